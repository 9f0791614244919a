// The main window's controls for verified conversion: "Verify outputs" and
// what becomes of a source after its verified output ("After conversion:").
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QMenu>

#include "app/ConversionPlan.h"

class QWidget;

// Adds both to the menu ATools (the output settings hold no further row at
// the window's design size).
void AddVerifyControls(QMenu& ATools, QCheckBox*& AVerify, QComboBox*& AAfter);

TSourceAfter SourceAfterOf(const QComboBox& AAfter);
void SetSourceAfter(QComboBox& AAfter, TSourceAfter AValue);

// The question asked once before a run moves sources; true to go on.
bool AskToMoveSources(QWidget* AParent, const std::string& AQuestion);

// The look shared by every window: the Fusion style with our palette, a
// light one, or a dark one when the desktop or SONDEL_PALETTE=dark asks.
#pragma once

#include <QColor>
#include <QPixmap>

class QApplication;

void ApplySondelTheme(QApplication& AApp);
// Whether the application's palette is a dark one (light text on dark ground).
bool DarkPalette();
// A colour for text on the palette's ground: AColour, lightened under a
// dark palette so that it stays readable.
QColor ReadableColour(const QColor& AColour);
// The ground of a field whose text is wrong, under either palette.
QColor WarningGround();
// The picture AFile, or its double beside it (name@2x.ext) on a screen
// scaled by more than 1, so that it stays sharp.
QPixmap SharpPicture(const QString& AFile);

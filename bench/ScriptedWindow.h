// The application's windows as main() builds them, for the benchmarks that
// script the window: create after the QApplication.
#pragma once

#include "app/qt/ErrorForm.h"
#include "app/qt/LogForm.h"
#include "app/qt/MainForm.h"
#include "app/qt/QtDispatcher.h"
#include "app/qt/Reporting.h"
#include "app/qt/Workflow.h"
#include "platform/Mail.h"
#include "platform/Settings.h"
#include "platform/ShellOpen.h"
#include "platform/UserFolders.h"

struct TScriptedWindow {
  TScriptedWindow();
  // The index of the profile titled ATitle; -1 when there is none.
  int ProfileIndex(const char* ATitle) const;

  bool Prepared; // numbers with ".", the application's names: before the rest
  TQtDispatcher Dispatcher;
  TIniSettingsStore Settings;
  TXdgUserFolders Folders;
  TShellOpener Opener;
  TCurlMailer Mailer;
  TLogForm LogForm;
  TErrorForm ErrorForm;
  TErrorReporter Reporter;
  TMainForm Form;
  TWorkflow Workflow;

private:
  TAppServices Services();
};

/*
 * Builds the application's windows and services in main()'s order for scripted benchmarks:
 * Prepared is the first member, so Prepare sets the numeric locale and application names before
 * the settings store and forms are built.
 */
#include "bench/ScriptedWindow.h"

#include <QApplication>
#include <clocale>

#include "app/AppPaths.h"

namespace {
bool Prepare() {
  std::setlocale(LC_NUMERIC, "C");
  QApplication::setApplicationName("Tavrik Sondel");
  QApplication::setOrganizationName("Tavrik");
  return true;
}
} // namespace

TAppServices TScriptedWindow::Services() {
  TAppServices s;
  s.Paths.AppFolder = RunningAppFolder();
  s.Settings = &Settings;
  s.Folders = &Folders;
  s.Opener = &Opener;
  return s;
}

TScriptedWindow::TScriptedWindow()
    : Prepared(Prepare()), Settings(DefaultSettingsFileName()), Reporter(&LogForm, &ErrorForm, &Settings, &Mailer, &Opener),
      Form(Services(), &Reporter), Workflow(&Form, &Reporter, &Opener) {
  Reporter.AttachLogger();
  Form.FormCreate();
  Form.show();
}

// The first profile whose title equals ATitle exactly wins.
int TScriptedWindow::ProfileIndex(const char* ATitle) const {
  for (size_t i = 0; i < Form.Profiles.size(); ++i)
    if (Form.Profiles[i].Title == ATitle) return static_cast<int>(i);
  return -1;
}

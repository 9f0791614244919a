// The window's controls for album images, in the Edit menu: whether added
// images are split by their cue sheets, where pregaps go ("Gaps:"), and
// "Cue sheet encoding…", which reads the selected track's sheet again in
// another encoding. The choices are kept with the settings.
#pragma once

#include <QObject>
#include <QStringList>
#include <functional>

#include "app/AlbumImage.h"

class QAction;
class ISettingsStore;
class TFileAdder;
class TFileListPanel;
class TMainForm;
class TErrorReporter;

class TAlbumMenu : public QObject {
  Q_OBJECT
public:
  TAlbumMenu(TMainForm* AForm, TFileListPanel* AList, TFileAdder* AAdder, TErrorReporter* AReporter,
             ISettingsStore* ASettings);

  // Asks for an encoding among AChoices (ACurrent first chosen); empty when
  // cancelled. Replaceable so that a test can answer it.
  std::function<QString(const QStringList& AChoices, const QString& ACurrent)> ChooseEncoding;

  TAlbumOptions Options() const { return FOptions; }
  bool Split() const { return FSplit; }
  // Reads the sheet of the row AIndex again in AEncoding; its tracks' rows
  // take the new texts. False with AError when it cannot be read.
  bool ReReadSheet(int AIndex, const std::string& AEncoding, std::string& AError);
  // The row AIndex (a whole file) split into a row per chapter of its file.
  // False with AError when it has no chapters.
  bool SplitByChapters(int AIndex, std::string& AError);

private:
  void CueEncodingClick();
  void SplitChaptersClick();
  void Changed();
  void Load();

  TMainForm* FForm;
  TFileListPanel* FList;
  TFileAdder* FAdder;
  TErrorReporter* FReporter;
  ISettingsStore* FSettings;
  TAlbumOptions FOptions;
  bool FSplit = true;
  QAction* FSplitAction = nullptr;
  QAction* FGapActions[3] = {};
};

// The main window's workflow: the encoder Vornel and the preview player
// DURivezu, the file list, adding files, the conversion run and its
// progress window, the preview, the trim window and the file information window, connected
// to the main window's menus and buttons.
#pragma once

#include <QPointer>
#include <QStringList>
#include <memory>

#include "engine/FFEncode.h"
#include "platform/Shutdown.h"
#include "player/FFPlay.h"

class IShellOpener;
class TAlbumMenu;
class TClipForm;
class TConvForm;
class TConversionRun;
class TErrorReporter;
class TFileAdder;
class TFileInfoForm;
class TFileListPanel;
class TMainForm;
class TPreview;
class TTagsForm;

class TWorkflow {
public:
  // AShutdown may be null: the system's shut-down is used.
  TWorkflow(TMainForm* AForm, TErrorReporter* AReporter, IShellOpener* AOpener,
            IShutdown* AShutdown = nullptr);
  ~TWorkflow();

  // Files named on the command line: added as dropped files are.
  void AddCommandLineFiles(const QStringList& APaths);

  TFFEncoder Vornel;
  TDURivezu DURivezu;
  TConvForm* ConvForm;
  TFileListPanel* List;
  TFileAdder* Adder;
  TConversionRun* Run;
  TPreview* Preview;
  TFileInfoForm* FileInfoForm;
  TClipForm* ClipForm;
  TTagsForm* TagsForm;
  TAlbumMenu* AlbumMenu;

  // The tags window for the selected rows (the current one when none is
  // selected); OK stores its edits with the rows.
  void EditTags();

private:
  QPointer<TMainForm> FForm;
  std::unique_ptr<IShutdown> FOwnShutdown;
};

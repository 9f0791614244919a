// Adding files to the list: loading the media libraries and the preview
// player's audio-output library when needed, the open dialog, and probing
// each file on a worker, so that the window never waits: rows appear as
// their files are probed, the status bar shows the progress and a Cancel
// button, and the files that cannot be added are reported once, together.
// Files from the dialog, from a folder, dropped onto the list and named on
// the command line all take the same path.
#pragma once

#include <QObject>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/AddFilesWorker.h"
#include "app/ConversionPlan.h"

class QFileDialog;
class TCustomEncoder;
class TDURivezu;
class TErrorReporter;
class TFileListPanel;
class TMainForm;

class TFileAdder : public QObject {
  Q_OBJECT
public:
  TFileAdder(TMainForm* AForm, TFileListPanel* APanel, TErrorReporter* AReporter, TCustomEncoder* AEncoder,
             TDURivezu* APlayer);
  ~TFileAdder() override;

  // The dialogs: the chosen files (empty when cancelled), the chosen folder
  // (empty when cancelled). Replaceable so that a test can answer them.
  std::function<QStringList()> ChooseFiles;
  std::function<QString()> ChooseFolder;

  // Loads the media libraries through the encoder and the player's copy of
  // the audio-output library, if not loaded yet. False (reported) when one
  // cannot be loaded.
  bool PrepareLibraries();
  // Starts adding files in order (folders give their media files). Returns
  // at once; the rows follow as the files are probed.
  void AddFiles(const QStringList& APaths);
  // Files are being probed.
  bool Adding() const;
  // How long one file's opening may block.
  void SetProbeTimeout(int64_t AMilliseconds) { FWorker->ProbeTimeoutMs = AMilliseconds; }
  // Album images added from now on are split by their sheets (or not), with AOptions.
  void SetAlbumOptions(bool ASplit, const TAlbumOptions& AOptions) { FWorker->SetAlbumOptions(ASplit, AOptions); }

public slots:
  // The "Open file" button, "Add audio files" and "Add Files...".
  void AddButtonClick();
  // "Add a folder...".
  void AddFolderClick();
  // Dropped files and files named on the command line.
  void AddDroppedFiles(const QStringList& APaths);
  // Stops adding; the files added so far stay.
  void CancelAdding();

  // The open-file dialog itself ("Open file", several existing files).
  QStringList RunOpenDialog();

signals:
  // All files asked for are probed (or adding was cancelled).
  void AddingFinished();

private:
  struct TRefusal {
    std::string Name, Reason;
  };
  void Deliver();
  // A probed file: its row joins ARows, or its refusal is noted.
  void Probed(const TProbeOutcome& AOutcome, std::vector<TAudioFile>& ARows);
  void AddTracks(const TProbeOutcome& AOutcome, std::vector<TAudioFile>& ARows);
  void Finished(bool ACancelled);
  void ShowProgress();
  void ReportRefusals();

  TMainForm* FForm;
  TFileListPanel* FPanel;
  TErrorReporter* FReporter;
  TCustomEncoder* FEncoder;
  TDURivezu* FPlayer;
  QFileDialog* FDialog = nullptr;

  // What the worker reported, waiting for the main thread.
  struct TReport {
    enum { Found, Probed, Idle } Kind;
    int Count = 0;
    bool Cancelled = false;
    TProbeOutcome Outcome;
  };
  std::mutex FInboxLock;
  std::deque<TReport> FInbox;
  bool FDeliveryPosted = false;

  int FTotal = 0;
  int FDone = 0;
  bool FScanning = false;
  bool FActive = false;
  bool FCancelled = false;
  std::vector<TRefusal> FRefusals;
  // What the rows of the delivery under way are made with.
  int FProfile = 0;
  std::string FPattern;
  bool FKeepTree = false;
  // Last member: destroyed (and its thread joined) first.
  std::unique_ptr<TAddFilesWorker> FWorker;
};

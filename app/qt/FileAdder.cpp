/*
 * Drives adding files to the list. The entry slots check for profiles and libraries, gather paths
 * from a dialog, a folder or a drop, and AddFiles hands them to a TAddFilesWorker. The worker's
 * callbacks run on its own thread and push TReport items into a mutex-guarded inbox, with
 * FDeliveryPosted keeping at most one queued Deliver pending. Deliver drains the inbox on the main
 * thread in time-bounded slices, turns probed outcomes into rows appended in one batch, and on an
 * Idle report calls Finished. Finished resets the counters, selects a row, reports refusals and
 * emits AddingFinished. FTotal, FDone, FScanning and FActive drive ShowProgress throughout.
 */
#include "app/qt/FileAdder.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "app/AddFiles.h"
#include "app/qt/FileListModel.h"
#include "app/qt/FileListPanel.h"
#include "app/qt/MainForm.h"
#include "app/qt/Reporting.h"
#include "engine/FFEncode.h"
#include "player/FFPlay.h"

namespace {
// At most this many refused files are listed in the message box itself.
constexpr size_t ListedRefusals = 15;
// The longest a delivery of probed files holds the main thread.
constexpr std::chrono::milliseconds DeliverySlice{30};
} // namespace

TFileAdder::TFileAdder(TMainForm* AForm, TFileListPanel* APanel, TErrorReporter* AReporter,
                       TCustomEncoder* AEncoder, TDURivezu* APlayer)
    : QObject(AForm), FForm(AForm), FPanel(APanel), FReporter(AReporter), FEncoder(AEncoder),
      FPlayer(APlayer), FWorker(std::make_unique<TAddFilesWorker>()) {
  // The default filter text is filled in only when the form holds none, so an existing filter is
  // kept.
  if (FForm->OpenDialogFilter.isEmpty())
    FForm->OpenDialogFilter = QString::fromStdString(OpenDialogFilterText());
  ChooseFiles = [this] { return RunOpenDialog(); };
  ChooseFolder = [this] {
    return QFileDialog::getExistingDirectory(FForm, tr("Add a folder"), FForm->OpenDialogInitialFolder);
  };
  // The worker's reports are gathered and handed to the main thread in one
  // queued call at a time.
  auto post = [this](TReport AReport) {
    // Runs on the worker's thread. If a Deliver is already pending, it will find this report in
    // the inbox. Otherwise the flag is set and one is queued; Deliver clears the flag at its
    // start, so reports that arrive during a delivery queue the next one.
    std::lock_guard lock(FInboxLock);
    FInbox.push_back(std::move(AReport));
    if (FDeliveryPosted) return;
    FDeliveryPosted = true;
    QMetaObject::invokeMethod(this, &TFileAdder::Deliver, Qt::QueuedConnection);
  };
  FWorker->OnFound = [post](int ACount) { post({TReport::Found, ACount, false, {}}); };
  FWorker->OnProbed = [post](const TProbeOutcome& AOutcome) { post({TReport::Probed, 0, false, AOutcome}); };
  FWorker->OnIdle = [post](bool ACancelled) { post({TReport::Idle, 0, ACancelled, {}}); };
  connect(FForm, &TMainForm::AddButtonClick, this, &TFileAdder::AddButtonClick);
  connect(FForm, &TMainForm::AddFolderClick, this, &TFileAdder::AddFolderClick);
  connect(FForm, &TMainForm::CancelAddingClick, this, &TFileAdder::CancelAdding);
  connect(FPanel, &TFileListPanel::FilesDropped, this, &TFileAdder::AddDroppedFiles);
}

TFileAdder::~TFileAdder() {
  // The worker goes first, because its callbacks capture this and use FInbox and FInboxLock, which
  // must still exist while it stops.
  FWorker.reset();
}

bool TFileAdder::PrepareLibraries() {
  // Whether the libraries are loaded is asked of the player, but loading goes through the encoder,
  // from the libav folder under AppFolder.
  if (!FPlayer->AVLibLoaded()) {
    if (!FEncoder->LoadAVLib(TAppPaths::LibAVFolderFor(FForm->AppFolder))) {
      QString msg = QString::fromStdString(FEncoder->LastErrMsg());
      FReporter->ShowErrorReport(msg, "CLM_FFLoadAVLib2");
      FReporter->AddEventLine(msg);
      return false;
    }
  }
  if (!FPlayer->SDLLibLoaded()) {
    if (!FPlayer->LoadSDLCopy(TAppPaths::LibAVFolderFor(FForm->AppFolder))) {
      // For the audio-output library, the player's own message goes to the log as a bare line, and
      // the report shows fixed text.
      FReporter->AddBareLine(QString::fromStdString(FPlayer->LastErrMsg()));
      FReporter->ShowErrorReport("Error loading SDL library", "CLM_SDlLibLoad");
      return false;
    }
  }
  return true;
}

QStringList TFileAdder::RunOpenDialog() {
  // A new dialog each time: no name is left in it from the last time; the
  // filter chosen last time is kept.
  QString lastFilter = FDialog ? FDialog->selectedNameFilter() : QString();
  delete FDialog;
  FDialog = new QFileDialog(FForm, tr("Open file"));
  FDialog->setObjectName("dlgopen");
  FDialog->setFileMode(QFileDialog::ExistingFiles);
  FDialog->setAcceptMode(QFileDialog::AcceptOpen);
  // Every format the libraries read first, then the listed formats, then
  // every file.
  QStringList filters =
      QString::fromStdString(QtOpenDialogFilter(FForm->OpenDialogFilter.toStdString())).split(";;");
  filters.prepend(QString::fromStdString(AllMediaFilter(MediaExtensions())));
  filters.append("All files (*)");
  // The first entry lists some hundred patterns: the list shows names only.
  FDialog->setOption(QFileDialog::HideNameFilterDetails);
  FDialog->setNameFilters(filters);
  FDialog->selectNameFilter(lastFilter.isEmpty() ? filters.value(0) : lastFilter);
  // The last folder files were added from, else the start folder (the
  // music folder), else home.
  QString folder =
      FForm->OpenDialogLastFolder ? QString::fromStdString(*FForm->OpenDialogLastFolder) : QString();
  // Each fallback also covers a stored folder that no longer exists; for example, a deleted last
  // folder falls back to the start folder, then to home.
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = FForm->OpenDialogInitialFolder;
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
  FDialog->setDirectory(folder);
  // A cancelled dialog yields an empty list, which AddButtonClick treats as nothing chosen.
  if (FDialog->exec() != QDialog::Accepted) return {};
  return FDialog->selectedFiles();
}

bool TFileAdder::Adding() const {
  return FActive;
}

void TFileAdder::AddButtonClick() {
  // All three entry points use the same guards, so no dialog opens and no worker starts without a
  // profile and loaded libraries.
  if (FForm->Profiles.empty()) {
    QMessageBox::warning(FForm, tr("Warning"), tr("No output profiles are loaded."));
    return;
  }
  if (!PrepareLibraries()) return;
  QStringList files = ChooseFiles();
  if (files.isEmpty()) return;
  // Only the first chosen file's folder is remembered, stored with native separators.
  QString folder = QFileInfo(files.first()).absolutePath();
  FForm->OpenDialogLastFolder = QDir::toNativeSeparators(folder).toStdString();
  AddFiles(files);
}

void TFileAdder::AddFolderClick() {
  if (FForm->Profiles.empty()) {
    QMessageBox::warning(FForm, tr("Warning"), tr("No output profiles are loaded."));
    return;
  }
  if (!PrepareLibraries()) return;
  QString folder = ChooseFolder();
  if (folder.isEmpty()) return;
  AddFiles({folder});
}

void TFileAdder::AddDroppedFiles(const QStringList& APaths) {
  if (APaths.isEmpty()) return;
  if (FForm->Profiles.empty()) {
    QMessageBox::warning(FForm, tr("Warning"), tr("No output profiles are loaded."));
    return;
  }
  if (!PrepareLibraries()) return;
  AddFiles(APaths);
}

void TFileAdder::AddFiles(const QStringList& APaths) {
  // ListFilesAdded is called even when the path list is empty.
  FForm->ListFilesAdded();
  if (APaths.isEmpty()) return;
  std::vector<std::string> paths;
  for (const QString& p : APaths) paths.push_back(p.toStdString());
  // FScanning stays set until the first Found report; FActive stays set until Finished resets it.
  FScanning = true;
  FActive = true;
  FWorker->Add(paths, MediaExtensions());
  ShowProgress();
}

void TFileAdder::CancelAdding() {
  // Cancelling has effect only while the worker is busy; the batch then still ends through the
  // worker's Idle report and Finished.
  if (!FWorker->Busy()) return;
  FWorker->Cancel();
  FForm->ShowAddingCancelling();
}

void TFileAdder::ShowProgress() {
  if (!Adding()) {
    FForm->HideAddingProgress();
    return;
  }
  // At the start (0 done of 0) and while nothing found is still waiting, the bar runs with a 0..0
  // range (busy indicator). Otherwise it shows "Adding files: 3 of 10"; max(FTotal, 1) keeps the
  // range above zero when FTotal is 0.
  if (FScanning && FDone >= FTotal)
    FForm->ShowAddingProgress(tr("Looking for media files..."), 0, 0);
  else
    FForm->ShowAddingProgress(tr("Adding files: %1 of %2").arg(FDone).arg(FTotal), FDone,
                              std::max(FTotal, 1));
}

void TFileAdder::Deliver() {
  {
    std::lock_guard lock(FInboxLock);
    // The flag is cleared first, under the lock, so a report posted while this delivery runs
    // queues another Deliver instead of waiting unseen.
    FDeliveryPosted = false;
  }
  // The rows of one delivery go into the list in one insertion.
  std::vector<TAudioFile> rows;
  // A delivery takes a slice of the main thread at most; what is left
  // waits in the inbox for the next one, so that the window stays
  // responsive (taken from its front: a long inbox is not moved about).
  const auto until = std::chrono::steady_clock::now() + DeliverySlice;
  size_t done = 0;
  bool idle = false, cancelled = false;
  while (!idle) {
    TReport r;
    {
      std::lock_guard lock(FInboxLock);
      // Stops when the inbox is empty or, checked only at every 16th report (16, 32, ...), when
      // the slice has run out; an Idle report also ends the loop, leaving anything behind it for
      // the next delivery.
      if (FInbox.empty() || (done > 0 && done % 16 == 0 && std::chrono::steady_clock::now() >= until)) break;
      r = std::move(FInbox.front());
      FInbox.pop_front();
    }
    ++done;
    switch (r.Kind) {
    case TReport::Found:
      // Found adds to the total and ends the scanning phase, so the progress bar switches to
      // counted progress.
      FTotal += r.Count;
      FScanning = false;
      break;
    case TReport::Probed:
      Probed(r.Outcome, rows);
      break;
    case TReport::Idle:
      idle = true;
      cancelled = r.Cancelled;
      break;
    }
  }
  if (!rows.empty()) {
    // All rows gathered in this delivery go into the model in one AppendFiles call.
    FPanel->Model()->AppendFiles(rows);
    FForm->ShowList();
  }
  // The rest is asked for before anything runs an event loop (the report
  // of the refused files does).
  {
    std::lock_guard lock(FInboxLock);
    // Leftovers get a new queued Deliver only if the worker has not already posted one since the
    // flag was cleared.
    if (!FInbox.empty() && !FDeliveryPosted) {
      FDeliveryPosted = true;
      QMetaObject::invokeMethod(this, &TFileAdder::Deliver, Qt::QueuedConnection);
    }
  }
  // Finished runs after this delivery's rows are appended, so its selection step sees them.
  if (idle) Finished(cancelled);
  ShowProgress();
}

void TFileAdder::Probed(const TProbeOutcome& AOutcome, std::vector<TAudioFile>& ARows) {
  if (!AOutcome.Note.empty()) FReporter->AddEventLine(QString::fromStdString(AOutcome.Note));
  // An outcome with neither Added nor an error carries only a note and does not count toward
  // FDone.
  if (!AOutcome.Added && AOutcome.Error.empty()) return; // a note alone
  ++FDone;
  if (!AOutcome.Added) {
    FReporter->AddBareLine("");
    FReporter->AddEventLine(QString::fromStdString("File load error: " + AOutcome.Error));
    FReporter->AddBareLine("");
    // Only the file name and reason are kept, for the single summary shown by ReportRefusals.
    FRefusals.push_back({std::filesystem::path(AOutcome.Path).filename().string(), AOutcome.Error});
    return;
  }
  // The first added row of each delivery takes a snapshot of profile, name pattern and keep-tree,
  // so all rows of one delivery share them; an out-of-range profile index, such as -1, falls back
  // to 0.
  if (ARows.empty()) {
    FProfile = FForm->CurrentProfileInd;
    if (FProfile < 0 || FProfile >= static_cast<int>(FForm->Profiles.size())) FProfile = 0;
    FPattern = FForm->NamePattern();
    FKeepTree = FForm->KeepTree();
  }
  // A file that carries tracks of an album image becomes one row per track in AddTracks instead of
  // a single row.
  if (!AOutcome.Tracks.empty()) {
    AddTracks(AOutcome, ARows);
    return;
  }
  FReporter->AddEventLine(QString::fromStdString("Added file " + AOutcome.Path));
  TAudioFile file = NewAudioFile(AOutcome.Path, AOutcome.Duration, FProfile);
  file.BaseFolder = AOutcome.BaseFolder;
  file.Tags = AOutcome.Tags;
  file.Audio = AOutcome.Audio;
  ApplyNamePattern(file, FPattern, FKeepTree);
  ARows.push_back(std::move(file));
}

// An album's tracks, each a row.
void TFileAdder::AddTracks(const TProbeOutcome& AOutcome, std::vector<TAudioFile>& ARows) {
  const TImageTrack& first = AOutcome.Tracks.front().Track;
  FReporter->AddEventLine(QString::fromStdString(
      fmt::format("Added {} tracks of {} (cue sheet {}, {})", AOutcome.Tracks.size(), AOutcome.Path,
                  first.Sheet.empty() ? "embedded" : first.Sheet, first.Encoding)));
  // Each track is taken as a copy, given the snapshot profile and the outcome's base folder, and
  // named before it joins ARows.
  for (TAudioFile file : AOutcome.Tracks) {
    file.ProfileInd = FProfile;
    file.BaseFolder = AOutcome.BaseFolder;
    ApplyNamePattern(file, FPattern, FKeepTree);
    ARows.push_back(std::move(file));
  }
}

void TFileAdder::Finished(bool ACancelled) {
  // The cancelled state is sticky across Idle reports, so a cancel is still logged if a later Idle
  // ends the batch.
  FCancelled = FCancelled || ACancelled;
  // More was queued meanwhile: the batch ends with the worker's last report.
  if (FWorker->Busy()) return;
  if (FCancelled)
    FReporter->AddEventLine(tr("Adding files cancelled: %1 of %2 done").arg(FDone).arg(FTotal));
  FTotal = 0;
  FDone = 0;
  FScanning = false;
  FCancelled = false;
  FActive = false;
  FForm->HideAddingProgress();
  FForm->ShowList();
  TFileListModel* model = FPanel->Model();
  if (model->Count() > 0) {
    // The current selection is kept; if there is none, the first row is selected.
    int sel = FPanel->SelectedFile();
    FPanel->SelectFile(sel < 0 ? 0 : sel);
  }
  // Refusals are shown last; the message box runs its own event loop, which is why Deliver
  // re-posts leftovers before calling Finished.
  ReportRefusals();
  emit AddingFinished();
}

void TFileAdder::ReportRefusals() {
  if (FRefusals.empty()) return;
  std::vector<TRefusal> refused;
  // The swap empties FRefusals before the modal box runs, so refusals noted during it wait for the
  // next batch instead of being shown twice.
  refused.swap(FRefusals);
  QString text = refused.size() == 1
                     ? QString::fromStdString(RefusalMessage(refused[0].Name))
                     : tr("%1 files are not valid media files or their format is not supported.")
                           .arg(refused.size());
  QStringList reasons;
  for (const TRefusal& r : refused) reasons << QString::fromStdString(r.Reason);
  QMessageBox box(QMessageBox::Information, tr("Information"), text, QMessageBox::Ok, FForm);
  box.setObjectName("RefusedFiles");
  // Example: with 20 refusals, 15 reasons and "... and 5 more" are shown, and all 20 go into the
  // detailed text; with 15 or fewer, there is no detailed text.
  QStringList shown = reasons.mid(0, static_cast<int>(ListedRefusals));
  if (reasons.size() > static_cast<int>(ListedRefusals))
    shown << tr("... and %1 more (see Details and the events log)").arg(reasons.size() - shown.size());
  box.setInformativeText(shown.join("\n"));
  if (reasons.size() > static_cast<int>(ListedRefusals)) box.setDetailedText(reasons.join("\n"));
  box.exec();
}

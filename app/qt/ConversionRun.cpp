/*
 * Turns the main window's settings into a conversion session's settings, starts the session on a
 * set of list rows, and, as the session's observer, draws what it reports. The session numbers its
 * files 0..n-1, and FRows maps each of those numbers back to a list row. StartRows must fill FRows
 * before ReadRunSettings runs, because the merge limit and the selected file's index both read it.
 * FRows, FMerging, FOutputFolder, FLoudnessNotes and FMergedFile hold one run's state and are set
 * again at each start. SessionEnded then shows the summary on the progress window, releases held
 * reports, and opens the output folder or leaves a shut-down pending.
 */
#include "app/qt/ConversionRun.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fmt/format.h>
#include <sys/stat.h>
#include <thread>

#include "app/AppPaths.h"
#include "app/Settings.h"
#include "app/qt/ConversionForm.h"
#include "app/qt/FileListModel.h"
#include "app/qt/FileListPanel.h"
#include "app/qt/MainForm.h"
#include "app/qt/Reporting.h"
#include "app/qt/VerifyControls.h"
#include "platform/ShellOpen.h"
#include "platform/bus/DesktopBus.h"
#include "platform/Shutdown.h"
#include "platform/UserFolders.h"

namespace fs = std::filesystem;

// At most this many files join into one output.
constexpr int MaxMergedFiles = 20;

// Used by ReadRunSettings whenever the typed folder is empty, relative or missing.
std::string FallbackOutputFolder() {
  return (fs::path(HomeFolder()) / "tavrik_temp").string();
}

// The notifier and the sleep inhibitor are made once and serve every run; each run's session only
// borrows the inhibitor through its settings.
TConversionRun::TConversionRun(TMainForm* AForm, TFileListPanel* APanel, TErrorReporter* AReporter,
                               TCustomEncoder* AEncoder, TConvForm* AConvForm, IShellOpener* AOpener,
                               IShutdown* AShutdown)
    : QObject(AForm), FForm(AForm), FPanel(APanel), FReporter(AReporter), FEncoder(AEncoder),
      FConvForm(AConvForm), FOpener(AOpener), FShutdown(AShutdown),
      FNotifier(NewDesktopNotifier("Tavrik Sondel")),
      FInhibitor(NewSleepInhibitor("Tavrik Sondel", tr("Converting audio files").toStdString())) {
  connect(FForm, &TMainForm::StartButtonClick, this, &TConversionRun::StartButtonClick);
  connect(FConvForm, &TConvForm::CancelRequested, this, &TConversionRun::CancelRun);
  // FSession is null before the first run, so pause and shut-down box changes are only passed on
  // while a session exists.
  connect(FConvForm, &TConvForm::PauseChanged, this, [this](bool APaused) {
    if (FSession) FSession->SetPaused(APaused);
  });
  connect(FConvForm->cbShutdownPC, &QCheckBox::toggled, this, [this](bool AOn) {
    if (FSession) FSession->SetShutDownWhenDone(AOn);
  });
  connect(FForm->ConvertSelectedAction(), &QAction::triggered, this, &TConversionRun::ConvertSelectedClick);
  // The action starts from the reporter's stored choice, and each toggle writes back to it.
  FForm->ReportsAtEndAction()->setChecked(FReporter->ReportsAtEnd());
  connect(FForm->ReportsAtEndAction(), &QAction::toggled, this,
          [this](bool AOn) { FReporter->SetReportsAtEnd(AOn); });
  connect(FConvForm, &TConvForm::ShutdownRequested, this, [this] {
    // The settings are saved first so they are stored before the system goes down.
    FForm->SaveSettings();
    ShutDownWindows();
  });
}

TConversionRun::~TConversionRun() {
  // A session still working stops here; what it reports goes nowhere.
  FSession.reset();
}

void TConversionRun::Warning(const QString& AText) {
  QMessageBox::warning(FForm, "Warning", AText);
}

// Each encoder a session asks for loads the libav libraries from the application's folder and
// copies the progress interval and read timeout of the window's encoder.
std::unique_ptr<TCustomEncoder> TConversionRun::NewEncoder() {
  auto e = std::make_unique<TFFEncoder>();
  e->LoadAVLib(TAppPaths::LibAVFolderFor(FForm->AppFolder));
  e->SetProgressInterval(FEncoder->ProgressInterval());
  e->ReadTimeout = FEncoder->ReadTimeout;
  return e;
}

namespace {

// A typed folder: spaces around it dropped, "~" for the home folder.
std::string TypedFolder(const QString& AText) {
  // For example, "  ~/Music " becomes the home folder joined with "Music". "~user" stays as typed,
  // is not absolute, and so leads ReadRunSettings to the fallback folder.
  std::string folder = AText.trimmed().toStdString();
  if (folder == "~") return HomeFolder();
  if (folder.rfind("~/", 0) == 0) return (fs::path(HomeFolder()) / folder.substr(2)).string();
  return folder;
}

} // namespace

// Checks run in order and stop at the first problem, after a warning. FMerging is set before the
// merge check, so it keeps the window's choice even when the run is refused.
bool TConversionRun::ReadRunSettings(TSessionSettings& ASettings) {
  if (FForm->Profiles.empty()) {
    Warning(tr("No output profiles are loaded."));
    return false;
  }
  const TMainSettings window = FForm->RunSettings();
  // The list shows names from the last pattern that could name files; a
  // run does not use them while the field says otherwise.
  if (!window.NamePatternProblem.empty()) {
    Warning(QString::fromStdString("Output names: " + window.NamePatternProblem));
    return false;
  }
  TRunSettings& run = ASettings.Run;
  run.Merge = window.Merge;
  FMerging = run.Merge;
  // With merging on, 20 rows may start but 21 are refused.
  if (run.Merge && static_cast<int>(FRows.size()) > MaxMergedFiles) {
    Warning(tr("Cannot merge more than 20 files."));
    return false;
  }
  // An empty or relative folder text names no folder of the user's.
  std::string folder = TypedFolder(QString::fromStdString(window.OutputFolderText));
  // The creation offer is made only for an absolute path that is missing. The next test checks
  // again, so a declined or failed creation still ends at the fallback.
  if (!folder.empty() && fs::path(folder).is_absolute() && !FolderExists(folder)) OfferToCreate(folder);
  if (folder.empty() || !fs::path(folder).is_absolute() || !FolderExists(folder)) {
    std::string fallback = FallbackOutputFolder();
    Warning(QString::fromStdString("Output folder does not exit. Converting to \"" + fallback + "\"."));
    // The run is refused only when the fallback still does not exist after mkdir has failed.
    if (!FolderExists(fallback) && ::mkdir(fallback.c_str(), 0777) != 0 && !FolderExists(fallback)) {
      Warning(tr("Could not create temporary directory. Please choose another output folder."));
      return false;
    }
    folder = fallback;
  }
  FOutputFolder = folder;
  run.OutputFolder = folder;
  run.Volume = window.Volume;
  // The record of the selected file carries the joined output's settings.
  const int selected = FPanel->SelectedFile();
  auto it = std::find(FRows.begin(), FRows.end(), selected);
  // This is an index into the run's files, not a list row. With FRows {2,5,7} and row 5 selected
  // it is 1; a selection outside the run gives 0.
  run.SelectedFile = it == FRows.end() ? 0 : static_cast<int>(it - FRows.begin());
  run.ExistingFiles = window.ExistingFiles;
  // Mirroring is checked before the remaining fields are copied, and a refusal returns at once.
  if (window.MirrorFolders && !MirrorAddedFolders(window, ASettings)) return false;
  run.Verify = window.VerifyOutputs;
  run.SourceAfter = window.SourceAfter;
  run.Loudness = window.Loudness;
  run.LoudnessTarget = window.LoudnessTarget;
  run.LoudnessAlbum = window.LoudnessAlbum;
  run.MergedTitle = window.MergedTitle;
  run.Chapters = window.Chapters;
  run.ChapterTitle = window.ChapterTitle;
  run.WriteCue = window.WriteCue;
  run.MergeTrims = window.MergeTrims;
  ASettings.FilesAtOnce = window.FilesAtOnce;
  // The cores go to the files running at once; a long file running alone
  // gets them all, cut into chunks.
  ASettings.ChunkWorkers = DefaultFilesAtOnce();
  ASettings.MeasuringThreads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // This is only the box's state at start; later toggles reach the session through the
  // constructor's connection.
  ASettings.ShutDownWhenDone = FConvForm->cbShutdownPC->isChecked();
  return true;
}

// A mirror of the folders the run's rows were added from: its sources. The
// outputs keep the folders' trees whatever the list shows.
bool TConversionRun::MirrorAddedFolders(const TMainSettings& AWindow, TSessionSettings& ASettings) {
  if (AWindow.Merge) {
    Warning(tr("A mirror makes one output per file: turn merging off to mirror the added folders."));
    return false;
  }
  // Folders are kept once each in first-seen order; rows with an empty BaseFolder add none.
  ASettings.Mirror.Enabled = true;
  const std::vector<TAudioFile>& all = FPanel->Model()->AudioFiles();
  for (int r : FRows) {
    const std::string& folder = all[static_cast<size_t>(r)].BaseFolder;
    auto& folders = ASettings.Mirror.Folders;
    if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end())
      folders.push_back(folder);
  }
  // An empty window pattern falls back to DefaultNamePattern.
  FMirrorPattern = AWindow.NamePattern.empty() ? DefaultNamePattern : AWindow.NamePattern;
  return true;
}

void TConversionRun::StartButtonClick() {
  // Every list row, in list order.
  std::vector<int> rows(FPanel->Model()->AudioFiles().size());
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<int>(i);
  StartRows(rows);
}

void TConversionRun::ConvertSelectedClick() {
  std::vector<int> rows;
  if (QItemSelectionModel* sel = FForm->ListView()->selectionModel())
    for (const QModelIndex& i : sel->selectedRows()) rows.push_back(i.row());
  // The selection comes in click order, so it is sorted to give the session the list's order.
  // Stale rows are then dropped, and with nothing selected the current file is used when there is
  // one.
  std::sort(rows.begin(), rows.end());
  const int files = static_cast<int>(FPanel->Model()->AudioFiles().size());
  rows.erase(std::remove_if(rows.begin(), rows.end(), [&](int r) { return r < 0 || r >= files; }), rows.end());
  if (rows.empty() && FPanel->SelectedFile() >= 0) rows.push_back(FPanel->SelectedFile());
  StartRows(rows);
}

void TConversionRun::StartRows(const std::vector<int>& ARows) {
  const std::vector<TAudioFile>& all = FPanel->Model()->AudioFiles();
  if (ARows.empty()) {
    FForm->ShowStatusMessage(tr("Add files to convert first"));
    return;
  }
  // Refused while this object's session runs, or while the window's own encoder is working and not
  // terminated.
  if (Running() || (FEncoder->Working() && !FEncoder->Terminated())) {
    Warning(tr("A conversion is still running."));
    return;
  }
  // AddingFiles may be unset; in that case it is not asked.
  if (AddingFiles && AddingFiles()) {
    Warning(tr("Files are still being added. Start the conversion when they are all in the list."));
    return;
  }
  // Must precede ReadRunSettings, which reads FRows.
  FRows = ARows;
  TSessionSettings settings;
  if (!ReadRunSettings(settings)) return;
  settings.SleepInhibitor = FInhibitor.get();
  emit FForm->StopPreview();

  // The session gets copies of the rows' records, so mirror naming changes only the copies and not
  // the list.
  std::vector<TAudioFile> files;
  files.reserve(FRows.size());
  for (int r : FRows) files.push_back(all[static_cast<size_t>(r)]);
  if (settings.Mirror.Enabled)
    for (TAudioFile& f : files) ApplyNamePattern(f, FMirrorPattern, true);
  // The old session is destroyed before the new one is built, so two never exist at once.
  FSession.reset(); // the previous run's encoders go
  ISessionObserver& observer = *this;
  FSession = std::make_unique<TConversionSession>([this] { return NewEncoder(); }, observer);
  FShown = false;
  // Failures are shown as they come (the run goes on meanwhile), or all
  // after the summary.
  FReporter->HoldReports(FForm->ReportsAtEndAction()->isChecked());
  // These are per-run results: one empty note per file, and no merged name yet.
  FLoudnessNotes.assign(files.size(), std::string());
  FMergedFile.clear();
  std::string err;
  if (!FSession->Start(std::move(files), FForm->Profiles, settings, err)) {
    // A failed start has no summary to wait for, so holding is turned off before the warning.
    FReporter->HoldReports(false);
    Warning(QString::fromStdString(err));
    return;
  }
  // ShowForRun is modal and returns only when the window closes. FShown lets SessionEnded tell a
  // run with a window from one that never got going.
  if (FSession->Running()) {
    FShown = true;
    FConvForm->ShowForRun();
    return;
  }
  // Nothing started: there is no run to go on beside the reports; the
  // button returns when they were answered.
  FReporter->ShowPostedReports();
}

// ISessionObserver ----------------------------------------------------------

void TConversionRun::PhaseStarted(bool AMeasuring) {
  // Phases can start more than once per run (measuring, then converting), but the form's run
  // starts only once. Pause is disabled while measuring.
  if (!FConvForm->RunActive()) FConvForm->BeginRun();
  FConvForm->PauseButton->setEnabled(!AMeasuring);
  if (!AMeasuring) {
    FConvForm->lblConvertingTitle->setText(tr("Converting..."));
    FConvForm->SetGauges(0, 0);
  }
}

void TConversionRun::RowChanged(int AFile, const TRowStatus& AStatus) {
  // Reports for file numbers outside the run are ignored.
  if (AFile < 0 || static_cast<size_t>(AFile) >= FRows.size()) return;
  TRowStatus status = AStatus;
  // The measured loudness and the gain applied, in the row's tooltip.
  if (status.State == TRowState::Done && static_cast<size_t>(AFile) < FLoudnessNotes.size() &&
      !FLoudnessNotes[static_cast<size_t>(AFile)].empty())
    status.Detail += "\n" + FLoudnessNotes[static_cast<size_t>(AFile)];
  // The session's file number is mapped to its list row through FRows.
  FPanel->Model()->SetStatus(FRows[static_cast<size_t>(AFile)], status);
}

void TConversionRun::Progress(const TSessionProgress& AProgress) {
  // A merge's title: its output and the input being read.
  if (!AProgress.MergedOutput.empty() && AProgress.FileCount > 0)
    FConvForm->lblConvertingTitle->setText(tr("%1 — file %2 of %3")
                                               .arg(QString::fromStdString(AProgress.MergedOutput))
                                               .arg(AProgress.FileNumber)
                                               .arg(AProgress.FileCount));
  else
    FConvForm->lblConvertingTitle->setText(QString::fromStdString(AProgress.Title));
  // The total gauge is Done as a rounded, clamped percent. For example, 0.4567 gives 46, and 1.2
  // gives 100.
  const int total = static_cast<int>(std::clamp(std::floor(AProgress.Done * 100 + 0.5), 0.0, 100.0));
  FConvForm->SetGauges(AProgress.Current, total);
  if (AProgress.FileCount > 0) FConvForm->SetFileCount(AProgress.FileNumber, AProgress.FileCount);
  FConvForm->SetFilesLeft(AProgress.FilesLeft);
  // Only the converting phase's fraction feeds the remaining-time estimate.
  if (!AProgress.Measuring) FConvForm->SetDone(AProgress.Done);
}

void TConversionRun::OutputNamed(int, const TOutputOutcome& AOutcome) {
  FReporter->AddEventLine(QString::fromStdString(OutputOutcomeText(AOutcome)));
}

void TConversionRun::Line(TSessionLine AKind, int AFile, const std::string& AText) {
  // Loudness lines are kept for the tooltips and also logged like other lines.
  if (AKind == TSessionLine::Loudness) KeepLoudnessNote(AFile, AText);
  // The final line is written when the run ends (not before a shut-down).
  if (AKind != TSessionLine::Final) FReporter->AddEventLine(QString::fromStdString(AText));
}

bool TConversionRun::ConfirmSources(const std::string& AQuestion) {
  return AskToMoveSources(FForm, AQuestion);
}

void TConversionRun::FileEnded(const TFileOutcome& AOutcome) {
  if (AOutcome.End == TFileEnd::Converted) ShowWrittenName(AOutcome);
  // Only converted files with at least one damaged packet get the extra log line.
  if (AOutcome.End != TFileEnd::Converted || AOutcome.DamagedPackets <= 0) return;
  // The output lacks part of its source: the log says so.
  const TAudioFile& f = FSession->Files()[static_cast<size_t>(AOutcome.File)];
  FReporter->AddEventLine(QString::fromStdString(fmt::format(
      "Damaged input \"{}\": {}", f.SourceTitleExt, DecodeErrorText(AOutcome.DamagedPackets, AOutcome.Output))));
}

// Each failure goes to the events log and also becomes an error report, shown now or held for the
// summary.
void TConversionRun::Failure(const TSessionFailure& AFailure) {
  const QString msg = QString::fromStdString(AFailure.Message);
  FReporter->AddEventLine(msg);
  FReporter->PostErrorReport(msg, QString::fromStdString(AFailure.Mark), QString::fromStdString(AFailure.File));
}

void TConversionRun::SessionEnded(const TSessionSummary& ASummary) {
  // Without a shown window, the run ends quietly unless the form's run is active. In that case it
  // goes on to the summary below.
  if (!FShown) {
    // Nothing started: every output was there already, or every file was
    // refused (and reported).
    if (ASummary.NothingToDo) {
      // The wording follows the window's current existing-files choice.
      const QString text = FForm->ExistingFiles() == TExistingFiles::Update
                               ? "Nothing was converted: every output file is up to date."
                               : "Nothing was converted: every output file already exists.";
      FReporter->AddEventLine(text);
      QMessageBox::information(FForm, "Information", text);
    }
    if (!FConvForm->RunActive()) {
      FReporter->HoldReports(false);
      FReporter->ReleaseReports();
      emit RunEnded();
      return;
    }
  }
  const bool shutDown = ASummary.ShutDown;
  // Nothing written, nothing to look at.
  const bool open = FConvForm->cbOpenOutput->isChecked() && !shutDown && ASummary.Counts.Converted > 0;
  if (!shutDown) FReporter->AddEventLine(QString::fromStdString(ASummary.FinalLine));
  FConvForm->EndRun(MergedSummary(ASummary.Counts), shutDown);
  if (!shutDown) NotifyDesktop(ASummary.Counts);
  // Reports held for the summary come now, over it.
  FReporter->HoldReports(false);
  // Reports are released after EndRun, so they appear over the summary.
  FReporter->ReleaseReports();
  if (open) {
    std::string err;
    // Any error from the opener is dropped.
    FOpener->Open(FOutputFolder, err);
  }
  emit RunEnded();
}

void TConversionRun::CancelRun() {
  // Cancel without a running session does nothing.
  if (!Running()) return;
  FSession->Cancel();
}

void TConversionRun::ShutDownWindows() {
  std::string err;
  // This returns on a successful power-off; any other outcome shows err in a dialog.
  if (FShutdown && TConversionSession::PowerOff(*FShutdown, err)) return;
  QMessageBox::critical(nullptr, QString::fromStdString(err), "Exit Error");
}

// A typed output folder that does not exist yet is created when the user
// says so; otherwise the run goes to the fallback folder, with its warning.
void TConversionRun::OfferToCreate(const std::string& AFolder) {
  QMessageBox box(QMessageBox::Question, tr("Output folder"),
                  QString::fromStdString("Create the folder \"" + AFolder + "\"?"),
                  QMessageBox::Yes | QMessageBox::No, FForm);
  box.setObjectName("CreateFolderQuestion");
  box.setInformativeText(tr("The output folder does not exist."));
  box.setDefaultButton(QMessageBox::Yes);
  // Any answer but Yes creates nothing, and ReadRunSettings' recheck then picks the fallback.
  if (box.exec() != QMessageBox::Yes) return;
  std::error_code ec;
  // Missing parent folders are created too. Both outcomes go only to the events log.
  fs::create_directories(AFolder, ec);
  if (ec)
    FReporter->AddEventLine(
        QString::fromStdString("Could not create the folder \"" + AFolder + "\": " + ec.message()));
  else
    FReporter->AddEventLine(QString::fromStdString("Created the output folder \"" + AFolder + "\""));
}

// The run's summary; a merge says what it wrote.
QString TConversionRun::MergedSummary(const TRunCounts& ACounts) const {
  QString s;
  // The count form is used unless a merge wrote a named output. For example, 3 converted and 1
  // failed give "3 converted, 1 failed"; a merge gives "4 files merged into book.m4b".
  if (!FMerging || ACounts.Converted == 0 || FMergedFile.empty()) {
    s = tr("%n converted", nullptr, ACounts.Converted);
    if (ACounts.Copied > 0) s += tr(" (%n copied)", nullptr, ACounts.Copied);
    if (ACounts.Failed > 0) s += tr(", %n failed", nullptr, ACounts.Failed);
    if (ACounts.Skipped > 0) s += tr(", %n skipped", nullptr, ACounts.Skipped);
  } else {
    s = tr("%n files merged into %1", nullptr, ACounts.Converted).arg(QString::fromStdString(FMergedFile));
    if (ACounts.Failed > 0) s += tr(", %n failed", nullptr, ACounts.Failed);
  }
  if (ACounts.NotConverted > 0) s += tr(", %n not converted", nullptr, ACounts.NotConverted);
  if (ACounts.Verified > 0)
    s += FMerging && !FMergedFile.empty() ? tr(", verified") : tr(", %n verified", nullptr, ACounts.Verified);
  if (ACounts.SourcesMoved > 0) s += tr(", %n sources moved", nullptr, ACounts.SourcesMoved);
  return s;
}

void TConversionRun::NotifyDesktop(const TRunCounts& ACounts) {
  // WindowActive by default tests QApplication::activeWindow; while one of our windows is active,
  // no notice is sent.
  if (WindowActive && WindowActive()) return;
  TDesktopNotice n;
  n.Summary = MergedSummary(ACounts).toStdString();
  n.Body = tr("Tavrik Sondel has finished converting.").toStdString();
  if (ACounts.Converted > 0) {
    n.ActionText = tr("Open output folder").toStdString();
    // The folder is captured by value, so the notice opens this run's folder even after a later
    // run changes FOutputFolder.
    n.OnAction = [this, folder = FOutputFolder] {
      std::string err;
      FOpener->Open(folder, err);
    };
  }
  FNotifier->Notify(n);
}

// A row written under another name than it asked for shows that name,
// with the reason in its tooltip.
void TConversionRun::ShowWrittenName(const TFileOutcome& AOutcome) {
  if (AOutcome.File < 0 || static_cast<size_t>(AOutcome.File) >= FRows.size()) return;
  // In a merge, each converted outcome overwrites the name, so the last one reported stays.
  if (FMerging) FMergedFile = fs::path(AOutcome.Output).filename().string();
  const TOutputOutcome& o = AOutcome.Naming;
  // Only a renamed output with a path changes the row.
  if (o.Action != TOutputAction::Renamed || AOutcome.Output.empty()) return;
  const int row = FRows[static_cast<size_t>(AOutcome.File)];
  TRowStatus st = FPanel->Model()->Status(row);
  // The written name is shown relative to the output folder, without its extension. For example,
  // "/out/a/b (2).mp3" under "/out" gives "a/b (2)"; an empty relative path falls back to the bare
  // file name.
  fs::path written = fs::path(AOutcome.Output).lexically_relative(FOutputFolder);
  st.WrittenName =
      (written.empty() ? fs::path(AOutcome.Output).filename() : written).replace_extension().string();
  st.WrittenReason = OutputOutcomeText(o);
  FPanel->Model()->SetStatus(row, st);
}

// A loudness line names its file ("Loudness of "a.flac": ...") or the joined
// output; it is kept for the rows' tooltips.
void TConversionRun::KeepLoudnessNote(int AFile, const std::string& ALine) {
  if (!FSession) return;
  const std::vector<TAudioFile>& files = FSession->Files();
  // A line becomes a file's note when its number matches or its name prefix does. Files sharing
  // one title get the same line, and in a merge a joined-file line goes to every file.
  for (size_t i = 0; i < files.size() && i < FLoudnessNotes.size(); ++i) {
    const bool own = static_cast<int>(i) == AFile ||
                     ALine.rfind("Loudness of \"" + files[i].SourceTitleExt + "\"", 0) == 0;
    if (own || (FMerging && ALine.rfind("Loudness of the joined file", 0) == 0)) FLoudnessNotes[i] = ALine;
  }
}

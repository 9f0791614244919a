#include "app/qt/ConversionRun.h"

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <sys/stat.h>
#include <thread>

#include "app/Settings.h"
#include "app/qt/ConversionForm.h"
#include "app/qt/FileListModel.h"
#include "app/qt/FileListPanel.h"
#include "app/qt/MainForm.h"
#include "app/qt/Reporting.h"
#include "platform/ShellOpen.h"
#include "platform/Shutdown.h"
#include "platform/UserFolders.h"

namespace fs = std::filesystem;

// At most this many files join into one output.
constexpr int MaxMergedFiles = 20;

std::string FallbackOutputFolder() {
  return (fs::path(HomeFolder()) / "tavrik_temp").string();
}

TConversionRun::TConversionRun(TMainForm* AForm, TFileListPanel* APanel, TErrorReporter* AReporter,
                               TCustomEncoder* AEncoder, TConvForm* AConvForm, IShellOpener* AOpener,
                               IShutdown* AShutdown)
    : QObject(AForm), FForm(AForm), FPanel(APanel), FReporter(AReporter), FEncoder(AEncoder),
      FConvForm(AConvForm), FOpener(AOpener), FShutdown(AShutdown) {
  FEncoder->TriggerEventInMainThread = true;
  FMeasureTimer = new QTimer(this);
  FMeasureTimer->setInterval(100);
  connect(FMeasureTimer, &QTimer::timeout, this, &TConversionRun::MeasuringTick);
  FInbox = std::make_shared<TInbox>();
  FInbox->Owner = this;
  // Progress arrives on the main thread, where the owner also goes.
  FEncoder->OnProgress = [inbox = FInbox](TCustomEncoder*, TProgressInfo* AInfo) {
    if (inbox->Owner) inbox->Owner->VornelProgress(AInfo);
  };
  FEncoder->OnTerminate = [inbox = FInbox](TCustomEncoder*, const TTerminateInfo& AInfo) {
    std::lock_guard lock(inbox->Lock);
    if (inbox->Owner) inbox->Owner->QueueNotice(AInfo);
  };
  connect(FForm, &TMainForm::StartButtonClick, this, &TConversionRun::StartButtonClick);
  connect(FConvForm, &TConvForm::CancelRequested, this, &TConversionRun::CancelRun);
  connect(FConvForm, &TConvForm::ShutdownRequested, this, [this] {
    FForm->SaveSettings();
    ShutDownWindows();
  });
}

TConversionRun::~TConversionRun() {
  // The notifier thread may still deliver a stopped run's last notices: the
  // handler stays, its owner goes.
  std::lock_guard lock(FInbox->Lock);
  FInbox->Owner = nullptr;
}

void TConversionRun::Warning(const QString& AText) {
  QMessageBox::warning(FForm, "Warning", AText);
}

namespace {

// A typed folder: spaces around it dropped, "~" for the home folder.
std::string TypedFolder(const QString& AText) {
  std::string folder = AText.trimmed().toStdString();
  if (folder == "~") return HomeFolder();
  if (folder.rfind("~/", 0) == 0) return (fs::path(HomeFolder()) / folder.substr(2)).string();
  return folder;
}

} // namespace

void TConversionRun::StartButtonClick() {
  const std::vector<TAudioFile>& files = FPanel->Model()->AudioFiles();
  if (files.empty()) {
    FForm->ShowStatusMessage("Add files to convert first");
    return;
  }
  if (FRunning || (FEncoder->Working() && !FEncoder->Terminated())) {
    Warning("A conversion is still running.");
    return;
  }
  if (AddingFiles && AddingFiles()) {
    Warning("Files are still being added. Start the conversion when they are all in the list.");
    return;
  }
  if (FForm->Profiles.empty()) {
    Warning("No output profiles are loaded.");
    return;
  }
  const TMainSettings window = FForm->RunSettings();
  // The list shows names from the last pattern that could name files; a
  // run does not use them while the field says otherwise.
  if (!window.NamePatternProblem.empty()) {
    Warning(QString::fromStdString("Output names: " + window.NamePatternProblem));
    return;
  }
  bool merge = window.Merge;
  if (merge && static_cast<int>(files.size()) > MaxMergedFiles) {
    Warning("Cannot merge more than 20 files.");
    return;
  }

  // An empty or relative folder text names no folder of the user's.
  std::string folder = TypedFolder(QString::fromStdString(window.OutputFolderText));
  if (!folder.empty() && fs::path(folder).is_absolute() && !FolderExists(folder)) OfferToCreate(folder);
  if (folder.empty() || !fs::path(folder).is_absolute() || !FolderExists(folder)) {
    std::string fallback = FallbackOutputFolder();
    Warning(QString::fromStdString("Output folder does not exit. Converting to \"" + fallback + "\"."));
    if (!FolderExists(fallback) && ::mkdir(fallback.c_str(), 0777) != 0 && !FolderExists(fallback)) {
      Warning("Could not create temporary directory. Please choose another output folder.");
      return;
    }
    folder = fallback;
  }
  FOutputFolder = folder;

  emit FForm->StopPreview();

  TRunSettings settings;
  settings.OutputFolder = FOutputFolder;
  settings.Volume = window.Volume;
  settings.Merge = merge;
  settings.SelectedFile = FPanel->SelectedFile() >= 0 ? FPanel->SelectedFile() : 0;
  settings.ExistingFiles = window.ExistingFiles;
  settings.Loudness = window.Loudness;
  settings.LoudnessTarget = window.LoudnessTarget;
  settings.LoudnessAlbum = window.LoudnessAlbum;
  settings.MergedTitle = window.MergedTitle;
  FFiles = files;
  std::string err;
  if (!BuildConversionPlan(FFiles, FForm->Profiles, settings, FPlan, err)) {
    Warning(QString::fromStdString(err));
    return;
  }
  // Every rename, replacement and skip goes to the events log; failures
  // are reported below.
  bool allSkipped = !FPlan.Outcomes.empty();
  for (const TOutputOutcome& o : FPlan.Outcomes) {
    if (o.Action != TOutputAction::Skipped) allSkipped = false;
    // A replacement is told when it happens.
    if (o.Action != TOutputAction::New && o.Action != TOutputAction::Failed && o.Action != TOutputAction::Replaced)
      FReporter->AddEventLine(QString::fromStdString(OutputOutcomeText(o)));
  }
  // What "Original" could not keep, and what it took instead.
  for (const std::string& note : FPlan.AudioNotes) FReporter->AddEventLine(QString::fromStdString(note));
  FSettings = settings;
  FLoudnessNotes.clear();
  FMergedFile.clear();
  if (settings.Loudness != TLoudnessMode::Off && !allSkipped) {
    StartMeasuring();
    FConvForm->ShowForRun();
    return;
  }
  if (QueueAndStart()) FConvForm->ShowForRun();
}

void TConversionRun::StartMeasuring() {
  FSurvey = std::make_unique<TLoudnessSurvey>(LoudnessItems(FFiles, FPlan, FSettings));
  int toMeasure = 0;
  for (size_t i = 0; i < FFiles.size(); ++i) {
    TOutputAction action = OutcomeOfFile(FPlan, static_cast<int>(i)).Action;
    if (action == TOutputAction::Skipped || action == TOutputAction::Failed) continue;
    SetRow(static_cast<int>(i), TRowState::Waiting, 0, "Measuring loudness");
    ++toMeasure;
  }
  FReporter->AddEventLine("Measuring loudness");
  FRunning = true;
  FCancelled = false;
  FOutcome.Reset();
  FTaskFiles.clear();
  FConvForm->BeginRun();
  FConvForm->PauseButton->setEnabled(false);
  FConvForm->SetFilesLeft(toMeasure);
  FConvForm->lblConvertingTitle->setText(QString::fromStdString(MeasuringTitle(*FSurvey)));
  FSurvey->Start(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  FMeasureTimer->start();
}

void TConversionRun::MeasuringTick() {
  if (!FSurvey) return;
  bool finished = FSurvey->Finished();
  FConvForm->lblConvertingTitle->setText(QString::fromStdString(MeasuringTitle(*FSurvey)));
  FConvForm->SetFileCount(std::min(FSurvey->Done() + 1, FSurvey->Count()), FSurvey->Count());
  FConvForm->SetGauges(static_cast<int>(FSurvey->CurrentFraction() * 100),
                       static_cast<int>(FSurvey->Fraction() * 100));
  if (!finished) return;
  FMeasureTimer->stop();
  std::unique_ptr<TLoudnessSurvey> survey = std::move(FSurvey);
  FConvForm->PauseButton->setEnabled(true);
  if (FCancelled || survey->Cancelled()) {
    EndRun();
    return;
  }
  const std::vector<std::string> lines = ApplyLoudness(FFiles, FPlan, FSettings, *survey);
  for (const std::string& line : lines) FReporter->AddEventLine(QString::fromStdString(line));
  KeepLoudnessNotes(lines);
  if (!QueueAndStart()) EndRun();
}

bool TConversionRun::QueueAndStart() {
  const TRunSettings& settings = FSettings;
  bool allSkipped = !FPlan.Outcomes.empty();
  for (const TOutputOutcome& o : FPlan.Outcomes)
    if (o.Action != TOutputAction::Skipped) allSkipped = false;
  // A file the encoder refuses (deleted since it was added, say) is reported
  // and left out; the others are converted.
  std::vector<TQueueFailure> failures;
  try {
    QueueConversionPlan(*FEncoder, FFiles, FPlan, settings, false, failures, FTaskFiles);
  } catch (const std::exception&) {
    // The encoder refuses to change its tasks while it still works.
    Warning("A conversion is still running.");
    FPlan = TConversionPlan();
    return false;
  }
  // Each row starts afresh; a skipped one says which file was kept, and a
  // renamed or replaced one will say so once it is done.
  FOutcomeNotes.assign(FFiles.size(), std::string());
  for (size_t i = 0; i < FFiles.size(); ++i) {
    const TOutputOutcome& o = OutcomeOfFile(FPlan, static_cast<int>(i));
    if (o.Action == TOutputAction::Skipped)
      SetRow(static_cast<int>(i), TRowState::Skipped, 0, OutputOutcomeText(o));
    else
      SetRow(static_cast<int>(i), TRowState::None);
    if (o.Action == TOutputAction::Renamed || o.Action == TOutputAction::Replaced)
      FOutcomeNotes[i] = OutputOutcomeText(o);
  }
  for (const TQueueFailure& f : failures) {
    // The message names the file it concerns (for the output, its name).
    std::vector<std::string> inputs;
    if (f.FileIndex >= 0 && static_cast<size_t>(f.FileIndex) < FFiles.size())
      inputs.push_back(FFiles[static_cast<size_t>(f.FileIndex)].Source);
    std::string output = OutcomeOfFile(FPlan, f.FileIndex).WantedFile;
    if (output.empty() && !FPlan.Outcomes.empty()) output = FPlan.Outcomes[0].WantedFile;
    // The file goes after the text that says which step failed.
    std::string prefix;
    for (const char* p : {"Cannot set output file (Merge): ", "Cannot set output file: "})
      if (f.Message.rfind(p, 0) == 0) {
        prefix = p;
        break;
      }
    std::string named = prefix + NameFailedFile(f.Message.substr(prefix.size()), inputs, output);
    QString msg = QString::fromStdString(named);
    std::string file = inputs.empty() ? output : inputs[0];
    FReporter->ShowErrorReport(msg, QString::fromStdString(f.Mark), QString::fromStdString(file));
    FReporter->AddEventLine(msg);
    if (f.FileIndex >= 0)
      SetRow(f.FileIndex, TRowState::Failed, 0, named);
    else
      for (size_t i = 0; i < FFiles.size(); ++i) SetRow(static_cast<int>(i), TRowState::Failed, 0, named);
  }
  if (FTaskFiles.empty() || FEncoder->TasksCount() == 0) {
    if (allSkipped) {
      const QString text = settings.ExistingFiles == TExistingFiles::Update
                               ? "Nothing was converted: every output file is up to date."
                               : "Nothing was converted: every output file already exists.";
      FReporter->AddEventLine(text);
      QMessageBox::information(FForm, "Information", text);
    }
    FEncoder->ClearTasks();
    FPlan = TConversionPlan();
    return false;
  }

  FTaskWeights.clear();
  for (const std::vector<int>& task : FTaskFiles) {
    double weight = 0;
    for (int f : task) {
      SetRow(f, TRowState::Waiting);
      int64_t length = FFiles[static_cast<size_t>(f)].TrimmedLength;
      weight += length > 0 ? static_cast<double>(length) : 1e6;
    }
    FTaskWeights.push_back(weight);
  }
  FTaskEnded.assign(FTaskFiles.size(), false);
  FTaskParts.assign(FTaskFiles.size(), 0.0);

  FReporter->AddEventLine("Started conversion");
  if (!FRunning) {
    FRunning = true;
    FCancelled = false;
    FOutcome.Reset();
    FConvForm->BeginRun();
  }
  for (size_t i = 0; i < failures.size(); ++i) FOutcome.TaskRefused();
  FHeadlineTask = 0;
  FConvForm->lblConvertingTitle->setText(TaskTitle(0));
  FConvForm->SetGauges(0, 0);
  FConvForm->SetFilesLeft(FilesLeft());
  // The cores go to the files running at once; a long file running alone
  // gets them all, cut into chunks.
  FEncoder->ChunkWorkers = DefaultFilesAtOnce();
  FEncoder->Start(FForm->RunSettings().FilesAtOnce);
  return true;
}

void TConversionRun::SetRow(int AFile, TRowState AState, int APercent, const std::string& ADetail) {
  if (AFile < 0 || static_cast<size_t>(AFile) >= FFiles.size()) return;
  FPanel->Model()->SetStatus(AFile, {AState, APercent, ADetail});
}

std::string TConversionRun::OutcomeNote(int AFile) const {
  if (AFile < 0 || static_cast<size_t>(AFile) >= FOutcomeNotes.size() || FOutcomeNotes[AFile].empty())
    return {};
  return " (" + FOutcomeNotes[static_cast<size_t>(AFile)] + ")";
}

std::vector<std::string> TConversionRun::TaskInputs(int ATaskIndex) const {
  std::vector<std::string> inputs;
  if (ATaskIndex < 0 || static_cast<size_t>(ATaskIndex) >= FTaskFiles.size()) return inputs;
  for (int f : FTaskFiles[static_cast<size_t>(ATaskIndex)])
    if (f >= 0 && static_cast<size_t>(f) < FFiles.size())
      inputs.push_back(FFiles[static_cast<size_t>(f)].Source);
  return inputs;
}

std::string TConversionRun::TaskOutput(int ATaskIndex) const {
  if (ATaskIndex < 0 || static_cast<size_t>(ATaskIndex) >= FTaskFiles.size() ||
      FTaskFiles[static_cast<size_t>(ATaskIndex)].empty())
    return {};
  size_t out = FPlan.OutputFiles.size() == 1 ? 0 : static_cast<size_t>(FTaskFiles[ATaskIndex].front());
  return out < FPlan.OutputFiles.size() ? FPlan.OutputFiles[out] : std::string();
}

int TConversionRun::FilesLeft() const {
  int left = 0;
  for (size_t t = 0; t < FTaskFiles.size(); ++t)
    if (t >= FTaskEnded.size() || !FTaskEnded[t]) left += static_cast<int>(FTaskFiles[t].size());
  return left;
}

double TConversionRun::DoneFraction() const {
  double all = 0, done = 0;
  for (size_t t = 0; t < FTaskWeights.size(); ++t) {
    all += FTaskWeights[t];
    if (t < FTaskEnded.size() && FTaskEnded[t])
      done += FTaskWeights[t];
    else if (t < FTaskParts.size())
      done += FTaskWeights[t] * std::clamp(FTaskParts[t], 0.0, 1.0);
  }
  return all > 0 ? done / all : 0;
}

QString TConversionRun::TaskTitle(int ATaskIndex) const {
  if (ATaskIndex < 0 || static_cast<size_t>(ATaskIndex) >= FTaskFiles.size() ||
      FTaskFiles[ATaskIndex].empty())
    return "Converting...";
  int file = FTaskFiles[static_cast<size_t>(ATaskIndex)].front();
  if (file < 0 || static_cast<size_t>(file) >= FFiles.size()) return "Converting...";
  // The name of the file really written (it may carry a " (1)" suffix).
  std::string target = fs::path(TaskOutput(ATaskIndex)).filename().string();
  return QString::fromStdString("Converting \"" + FFiles[static_cast<size_t>(file)].SourceTitleExt +
                                "\" to \"" + target + "\"");
}

void TConversionRun::VornelProgress(TProgressInfo* AInfo) {
  if (!FRunning || !AInfo) return;
  int current = 0, total = 0;
  ProgressGauges(*AInfo, FEncoder->TasksCount(), current, total);
  FHeadlineTask = AInfo->TaskIndex;
  FConvForm->lblConvertingTitle->setText(TaskTitle(AInfo->TaskIndex));
  FConvForm->SetGauges(current, total);
  int task = AInfo->TaskIndex;
  if (task < 0 || static_cast<size_t>(task) >= FTaskFiles.size()) return;
  const std::vector<int>& files = FTaskFiles[static_cast<size_t>(task)];
  if (files.size() > 1) {
    // A merge: which of its inputs is being read.
    FConvForm->SetFileCount(std::clamp(AInfo->FileIndex, 0, static_cast<int>(files.size()) - 1) + 1,
                            static_cast<int>(files.size()));
  } else {
    FConvForm->SetFileCount(task + 1, static_cast<int>(FTaskFiles.size()));
  }
  for (int f : files) SetRow(f, TRowState::Converting, current);
  double part = AInfo->TotalDuration > 0
                    ? static_cast<double>(AInfo->CurrentDuration) / static_cast<double>(AInfo->TotalDuration)
                    : 0;
  if (static_cast<size_t>(task) < FTaskParts.size()) FTaskParts[static_cast<size_t>(task)] = part;
  FConvForm->SetDone(DoneFraction());
}

void TConversionRun::QueueNotice(const TTerminateInfo& AInfo) {
  {
    std::lock_guard lock(FNoticeLock);
    FNotices.push_back(AInfo);
  }
  QMetaObject::invokeMethod(
      this, [this] { DrainNotices(); }, Qt::QueuedConnection);
}

void TConversionRun::DrainNotices() {
  // One notice at a time, in arrival order, even when a report window of an
  // earlier notice runs its own event loop.
  if (FDraining) return;
  FDraining = true;
  for (;;) {
    TTerminateInfo info;
    {
      std::lock_guard lock(FNoticeLock);
      if (FNotices.empty()) break;
      info = std::move(FNotices.front());
      FNotices.pop_front();
    }
    VornelTerminate(info);
  }
  FDraining = false;
}

void TConversionRun::VornelTerminate(const TTerminateInfo& AInfo) {
  int task = AInfo.TaskIndex;
  std::string failure;
  if (AInfo.Exception) failure = NameFailedFile(AInfo.ExceptionMsg, TaskInputs(task), TaskOutput(task));
  if (task >= 0) {
    FOutcome.TaskEnded(AInfo);
    if (static_cast<size_t>(task) < FTaskEnded.size()) FTaskEnded[static_cast<size_t>(task)] = true;
    if (AInfo.Finished && !AInfo.Exception)
      FConvForm->SetGauges(100, TotalGaugeAfter(FOutcome.Ended(), FEncoder->TasksCount()));
    if (static_cast<size_t>(task) < FTaskFiles.size()) {
      const std::vector<int>& files = FTaskFiles[static_cast<size_t>(task)];
      const TFinalName name = AInfo.FinalNames.empty() ? TFinalName{} : AInfo.FinalNames[0];
      const TOutputOutcome planned = files.empty() ? TOutputOutcome{} : OutcomeOfFile(FPlan, files.front());
      const TOutputOutcome late = FinishedOutcome(planned, name);
      const std::string lateText = OutputOutcomeText(late);
      const bool told = AInfo.Finished && !AInfo.Exception &&
                        (late.TakenMeanwhile || late.Action == TOutputAction::Replaced);
      if (told) FReporter->AddEventLine(QString::fromStdString(lateText));
      for (size_t k = 0; k < files.size(); ++k) {
        const int f = files[k];
        const int damaged = k < AInfo.DecodeErrors.size() ? AInfo.DecodeErrors[k] : 0;
        if (AInfo.Exception) {
          SetRow(f, TRowState::Failed, 0, failure);
        } else if (AInfo.Finished && late.Action == TOutputAction::Skipped) {
          SetRow(f, TRowState::Skipped, 0, lateText);
        } else if (AInfo.Finished) {
          const std::string written = late.OutputFile.empty() ? TaskOutput(task) : late.OutputFile;
          const bool changed = late.TakenMeanwhile || late.Action != planned.Action;
          std::string detail =
              "Written to " + written + (!changed ? OutcomeNote(f) : lateText.empty() ? "" : " (" + lateText + ")");
          if (damaged > 0) {
            // The output lacks part of its source: the row and the log say so.
            const std::string text = DecodeErrorText(damaged, TaskOutput(task));
            detail += "; the source is damaged: " + text;
            FReporter->AddEventLine(QString::fromStdString(fmt::format(
                "Damaged input \"{}\": {}", FFiles[static_cast<size_t>(f)].SourceTitleExt, text)));
          }
          SetRow(f, TRowState::Done, 100, detail + LoudnessNote(f));
          ShowWrittenName(f);
        } else {
          SetRow(f, TRowState::NotConverted, 0, "The conversion was cancelled before this file was done");
        }
      }
    }
    FConvForm->SetFilesLeft(FilesLeft());
    FollowRunningTask(task);
  }
  if (task < 0 && AInfo.Finished) EndRun();
  if (AInfo.Exception) {
    QString msg = "Conversion terminated with error: " + QString::fromStdString(failure);
    std::vector<std::string> inputs = TaskInputs(task);
    QString file = inputs.empty() ? QString() : QString::fromStdString(inputs.front());
    FReporter->ShowErrorReport(msg, "CLM_Terminate", file);
    FReporter->AddEventLine(msg);
  }
}

void TConversionRun::EndRun() {
  FPlan = TConversionPlan();
  TRunCounts counts;
  for (size_t i = 0; i < FFiles.size(); ++i) {
    TRowState state = FPanel->Model()->Status(static_cast<int>(i)).State;
    if (state == TRowState::Waiting || state == TRowState::Converting)
      SetRow(static_cast<int>(i), TRowState::NotConverted, 0,
             "The conversion was cancelled before this file was done");
    switch (FPanel->Model()->Status(static_cast<int>(i)).State) {
    case TRowState::Done:
      ++counts.Converted;
      break;
    case TRowState::Failed:
      ++counts.Failed;
      break;
    case TRowState::Skipped:
      ++counts.Skipped;
      break;
    case TRowState::NotConverted:
      ++counts.NotConverted;
      break;
    default:
      break;
    }
  }
  bool shutDown = FConvForm->cbShutdownPC->isChecked() && !FCancelled;
  // Nothing written, nothing to look at.
  bool open = FConvForm->cbOpenOutput->isChecked() && !shutDown && counts.Converted > 0;
  if (!shutDown) FReporter->AddEventLine(QString::fromStdString(FOutcome.FinalLine(FCancelled)));
  FRunning = false;
  FConvForm->EndRun(QString::fromStdString(MergedSummary(counts)), shutDown);
  if (open) {
    std::string err;
    FOpener->Open(FOutputFolder, err);
  }
  emit RunEnded();
}

// A typed output folder that does not exist yet is created when the user
// says so; otherwise the run goes to the fallback folder, with its warning.
void TConversionRun::OfferToCreate(const std::string& AFolder) {
  QMessageBox box(QMessageBox::Question, "Output folder",
                  QString::fromStdString("Create the folder \"" + AFolder + "\"?"),
                  QMessageBox::Yes | QMessageBox::No, FForm);
  box.setObjectName("CreateFolderQuestion");
  box.setInformativeText("The output folder does not exist.");
  box.setDefaultButton(QMessageBox::Yes);
  if (box.exec() != QMessageBox::Yes) return;
  std::error_code ec;
  fs::create_directories(AFolder, ec);
  if (ec)
    FReporter->AddEventLine(
        QString::fromStdString("Could not create the folder \"" + AFolder + "\": " + ec.message()));
  else
    FReporter->AddEventLine(QString::fromStdString("Created the output folder \"" + AFolder + "\""));
}

// The run's summary; a merge says what it wrote.
std::string TConversionRun::MergedSummary(const TRunCounts& ACounts) const {
  if (!FSettings.Merge || ACounts.Converted == 0 || FMergedFile.empty()) return RunSummary(ACounts);
  std::string s = fmt::format("{} files merged into {}", ACounts.Converted, FMergedFile);
  if (ACounts.Failed > 0) s += fmt::format(", {} failed", ACounts.Failed);
  if (ACounts.NotConverted > 0) s += fmt::format(", {} not converted", ACounts.NotConverted);
  return s;
}

// A row written under another name than it asked for shows that name,
// with the reason in its tooltip.
void TConversionRun::ShowWrittenName(int AFile) {
  const TOutputOutcome& o = OutcomeOfFile(FPlan, AFile);
  if (FSettings.Merge) FMergedFile = fs::path(o.OutputFile).filename().string();
  if (o.Action != TOutputAction::Renamed || o.OutputFile.empty()) return;
  TRowStatus st = FPanel->Model()->Status(AFile);
  fs::path written = fs::path(o.OutputFile).lexically_relative(FOutputFolder);
  st.WrittenName =
      (written.empty() ? fs::path(o.OutputFile).filename() : written).replace_extension().string();
  st.WrittenReason = OutputOutcomeText(o);
  FPanel->Model()->SetStatus(AFile, st);
}

void TConversionRun::KeepLoudnessNotes(const std::vector<std::string>& ALines) {
  FLoudnessNotes.assign(FFiles.size(), std::string());
  for (size_t i = 0; i < FFiles.size(); ++i) {
    const std::string own = "Loudness of \"" + FFiles[i].SourceTitleExt + "\"";
    for (const std::string& line : ALines)
      if (line.rfind(own, 0) == 0 || (FSettings.Merge && line.rfind("Loudness of the joined file", 0) == 0))
        FLoudnessNotes[i] = line;
  }
}

std::string TConversionRun::LoudnessNote(int AFile) const {
  if (AFile < 0 || static_cast<size_t>(AFile) >= FLoudnessNotes.size() ||
      FLoudnessNotes[size_t(AFile)].empty())
    return {};
  return "\n" + FLoudnessNotes[static_cast<size_t>(AFile)];
}

// The headline names a file that is still converting: when its task ends,
// the next task not ended yet.
void TConversionRun::FollowRunningTask(int AEndedTask) {
  if (AEndedTask != FHeadlineTask) return;
  for (size_t t = 0; t < FTaskEnded.size(); ++t)
    if (!FTaskEnded[t]) {
      FHeadlineTask = static_cast<int>(t);
      FConvForm->lblConvertingTitle->setText(TaskTitle(FHeadlineTask));
      return;
    }
}

void TConversionRun::CancelRun() {
  if (!FRunning) return;
  FCancelled = true;
  if (FSurvey) FSurvey->Cancel();
  FEncoder->Stop(true);
  FReporter->AddEventLine("Conversion cancelled by user");
}

void TConversionRun::ShutDownWindows() {
  std::string err;
  if (FShutdown && FShutdown->PowerOff(err)) return;
  QMessageBox::critical(nullptr, QString::fromStdString(err), "Exit Error");
}

#include "app/ConversionSession.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "app/AlbumImage.h"
#include "app/LoudnessPlan.h"
#include "app/PlannedActions.h"
#include "app/MergeChapters.h"
#include "engine/ChunkShare.h"
#include "platform/DesktopSignals.h"
#include "platform/Shutdown.h"
#include "util/MainThread.h"

namespace fs = std::filesystem;

namespace {
const char* const CancelledDetail = "The conversion was cancelled before this file was done";
// A piece of unknown length weighs as much as a second of media.
constexpr double UnknownWeight = 1e6;

// The media a row converts, in microseconds; -1 when unknown.
int64_t RowLengthOf(const TAudioFile& ARow, bool AMerge) {
  if (!AMerge && (IsTrimmed(ARow) || JoinsTwoParts(ARow))) return RowMediaLength(ARow);
  return ARow.Duration > 0 ? ARow.Duration : -1;
}
} // namespace

// A piece of work for one encoder: one file, or every file of a merge.
struct TConversionSession::TWork {
  std::vector<int> Rows;
  std::string Name;
  int64_t Length = -1; // microseconds; -1 when unknown
  double Part = 0;     // its share done while it runs
  bool Ended = false;
  bool Dropped = false; // ended before converting (skipped, refused)
  int Number = 0; // its place among the launched pieces, from 1

  double Weight() const { return Length > 0 ? static_cast<double>(Length) : UnknownWeight; }
};

// An encoder converting one piece of work at a time.
struct TConversionSession::TWorker {
  std::unique_ptr<TCustomEncoder> Encoder;
  int Work = -1; // -1: free
  std::vector<TAudioFile> Rows;
  TConversionPlan Plan;
  std::vector<std::vector<int>> TaskFiles;
};

// What the encoders' notifier threads hold: notices wait here for the main
// thread, and a notice arriving after the session is gone finds no owner.
struct TConversionSession::TInbox {
  std::mutex Lock;
  TConversionSession* Owner = nullptr;
  std::deque<std::pair<TWorker*, TTerminateInfo>> Notices;
  bool Draining = false;

  void Drain() {
    // One notice at a time, in arrival order, also when the observer runs
    // an event loop of its own.
    if (!Owner || Draining) return;
    Draining = true;
    for (;;) {
      std::pair<TWorker*, TTerminateInfo> n;
      {
        std::lock_guard lock(Lock);
        if (Notices.empty() || !Owner) break;
        n = std::move(Notices.front());
        Notices.pop_front();
      }
      Owner->OnNotice(*n.first, n.second);
    }
    Draining = false;
  }
};

TConversionSession::TConversionSession(TEncoderFactory AFactory, ISessionObserver& AObserver)
    : FFactory(std::move(AFactory)), FObserver(AObserver), FInbox(std::make_shared<TInbox>()) {
  FInbox->Owner = this;
}

TConversionSession::~TConversionSession() {
  // Progress still delivered while the encoders stop goes nowhere.
  if (FRunning) LetSleep();
  FRunning = false;
  {
    std::lock_guard lock(FInbox->Lock);
    FInbox->Owner = nullptr;
  }
  FTickerStop = true;
  if (FTicker.joinable()) FTicker.join();
  FSurvey.reset();
  for (auto& w : FWorkers) {
    w->Encoder->Stop(true);
    w->Encoder->OnProgress = nullptr;
  }
  // The encoders' notifiers end with them; their handlers find no owner.
  FWorkers.clear();
}

TCustomEncoder& TConversionSession::Encoder(int AIndex) const {
  return *FWorkers.at(static_cast<size_t>(AIndex))->Encoder;
}

bool TConversionSession::PowerOff(IShutdown& AShutdown, std::string& AError) {
  return AShutdown.PowerOff(AError);
}

bool TConversionSession::Start(std::vector<TAudioFile> AFiles, const std::vector<TProfile>& AProfiles,
                               const TSessionSettings& ASettings, std::string& AError) {
  if (FRunning) {
    AError = "A conversion is still running.";
    return false;
  }
  // A merge has one name, and a front end that completes the plan needs
  // every name: they are named at once; other rows a part at a time while
  // the first ones already convert.
  // So is a run that keeps a record of its outputs, only tells its plan, or
  // asks before it touches sources.
  const bool atOnce = ASettings.Run.Merge || ASettings.CompletePlan || ASettings.DryRun ||
                      RecordsOutputs(ASettings.Run, ASettings.Mirror) ||
                      ASettings.Run.SourceAfter != TSourceAfter::Keep;
  TConversionPlan plan;
  if (atOnce ? !BuildConversionPlan(AFiles, AProfiles, ASettings.Run, plan, AError)
             : !BuildPlanRecords(AFiles, AProfiles, ASettings.Run, plan, AError))
    return false;
  std::vector<std::string> notes;
  if (ASettings.CompletePlan) notes = ASettings.CompletePlan(AFiles, plan);
  plan.AudioNotes.insert(plan.AudioNotes.end(), notes.begin(), notes.end());
  std::unique_ptr<TMirrorRun> mirror;
  if (RecordsOutputs(ASettings.Run, ASettings.Mirror)) {
    mirror = std::make_unique<TMirrorRun>(ASettings.Run, ASettings.Mirror);
    if (!mirror->Prepare(AFiles, AProfiles, plan, AError)) return false;
  }
  if (ASettings.DryRun) {
    for (const std::string& line :
         PlannedActionLines(AFiles, plan, mirror ? mirror->Removals() : std::vector<TMirrorRemoval>(), ASettings.Run))
      FObserver.Line(TSessionLine::Planned, -1, line);
    return true;
  }
  if (mirror && !mirror->MarkPending(AError)) return false;
  FMirror = std::move(mirror);
  FFiles = std::move(AFiles);
  FPlan = std::move(plan);
  FSettings = ASettings;
  FNamer.reset();
  if (!atOnce) FNamer = std::make_unique<TOutputNamer>(FFiles, AProfiles, FSettings.Run);
  FNamed = 0;
  FEnds.assign(FFiles.size(), TFileEnd::NotConverted);
  FEnded.assign(FFiles.size(), false);
  FNext = 0;
  FLaunched = 0;
  FDropped = 0;
  FTaskFailures = 0;
  FVerifiedCount = 0;
  FCopiedCount = 0;
  FSourcesMoved = 0;
  FPaused = false;
  FCancelled = false;
  FConverting = false;
  FRunning = true;
  FSleepHeld = false;
  FAllSkipped = false;
  if (FMirror)
    for (const std::string& line : FMirror->Remove()) FObserver.Line(TSessionLine::Mirror, -1, line);
  ConfirmSources();
  PlanWork();
  // The totals the progress is told from are kept as the pieces end.
  for (const TWork& w : FWork) {
    FWeightAll += w.Weight();
    FRowsLeft += static_cast<int>(w.Rows.size());
  }
  NameRows();
  return true;
}

// Names the rows that follow for a while (all of them when named at once)
// and tells what became of their names; the next part follows as a queued
// call. Every rename, replacement and skip of a row is told before it
// converts; a skipped row has its outcome at once.
void TConversionSession::NameRows() {
  // (An empty list goes on at once to its end.)
  if (!FRunning || FCancelled || (FNamed >= FFiles.size() && !FFiles.empty())) return;
  const size_t from = FNamed;
  const auto until = std::chrono::steady_clock::now() + FSettings.NamingSlice;
  while (FNamed < FFiles.size()) {
    if (FNamer) FNamer->NameRow(FFiles, FNamed, FPlan);
    ++FNamed;
    if (FNamer && FNamed % 8 == 0 && std::chrono::steady_clock::now() >= until) break;
  }
  TellNaming(from, FNamed);
  if (from == 0)
    for (const std::string& note : FPlan.AudioNotes) FObserver.Line(TSessionLine::Note, -1, note);
  EndSkippedRows(from, FNamed);
  RefuseMissingSources(from, FNamed);
  if (FNamed < FFiles.size()) {
    PostToMainThread([inbox = FInbox] {
      if (inbox->Owner) inbox->Owner->NameRows();
    });
  } else {
    FNamer.reset();
    FAllSkipped = !FPlan.Outcomes.empty() &&
                  std::all_of(FPlan.Outcomes.begin(), FPlan.Outcomes.end(),
                              [](const TOutputOutcome& o) { return o.Action == TOutputAction::Skipped; });
  }
  const bool measure = FSettings.Run.Loudness != TLoudnessMode::Off;
  if (FConverting) {
    SetRowsWaiting(from, FNamed);
    Feed();
  } else if (!measure) {
    BeginConverting();
  } else if (FNamed == FFiles.size()) {
    // Loudness is measured over every file before anything converts.
    if (FAllSkipped)
      BeginConverting();
    else
      BeginMeasuring();
  }
}

void TConversionSession::TellNaming(size_t AFrom, size_t ATo) {
  for (size_t i = AFrom; i < ATo && i < FPlan.Outcomes.size(); ++i) {
    const TOutputOutcome& o = FPlan.Outcomes[i];
    // A replacement is told when it happens.
    if (o.Action != TOutputAction::New && o.Action != TOutputAction::Failed && o.Action != TOutputAction::Replaced)
      FObserver.OutputNamed(FSettings.Run.Merge ? -1 : static_cast<int>(i), o);
  }
}

void TConversionSession::EndSkippedRows(size_t AFrom, size_t ATo) {
  for (size_t i = AFrom; i < ATo; ++i) {
    const TOutputOutcome& o = OutcomeOfFile(FPlan, static_cast<int>(i));
    if (o.Action != TOutputAction::Skipped) continue;
    TFileOutcome out;
    out.File = static_cast<int>(i);
    out.End = TFileEnd::Skipped;
    out.Output = o.ExistingFile;
    out.Naming = o;
    out.Reason = OutputOutcomeText(o);
    EndFile(std::move(out));
    DropWork(i);
  }
}

// A source that is gone or unreadable is refused before it converts (a
// merge learns it when its inputs open).
void TConversionSession::RefuseMissingSources(size_t AFrom, size_t ATo) {
  if (FSettings.Run.Merge) return;
  for (size_t i = AFrom; i < ATo; ++i) {
    if (FEnded[i]) continue;
    const std::string& src = FFiles[i].Source;
    if (src.find("://") != std::string::npos || src.rfind("unicode:", 0) == 0) continue;
    if (::access(src.c_str(), R_OK) == 0) continue;
    const std::string reason = fmt::format("{}: {}", src, std::strerror(errno));
    FObserver.Failure({reason, "CLM_FFAddTaskToMerged", src});
    ++FTaskFailures;
    TFileOutcome out;
    out.File = static_cast<int>(i);
    out.End = TFileEnd::Failed;
    out.Reason = reason;
    out.Refused = true;
    EndFile(std::move(out));
    DropWork(i);
  }
}

// A row that ended before converting is no piece of work any more (the
// pieces are one per row without a merge).
void TConversionSession::DropWork(size_t AFile) {
  if (FSettings.Run.Merge || AFile >= FWork.size() || FWork[AFile].Ended) return;
  EndWork(AFile, true);
  ++FDropped;
  FObserver.WorkEnded(static_cast<int>(AFile), false);
}

void TConversionSession::SetRowsWaiting(size_t AFrom, size_t ATo) {
  for (size_t w = FSettings.Run.Merge ? 0 : AFrom; w < FWork.size() && (FSettings.Run.Merge || w < ATo); ++w)
    if (!FWork[w].Ended)
      for (int r : FWork[w].Rows) SetRow(r, TRowState::Waiting);
}

int TConversionSession::WorkCount() const {
  return static_cast<int>(FWork.size()) - FDropped;
}

void TConversionSession::BeginMeasuring() {
  std::vector<TLoudnessItem> items = LoudnessItems(FFiles, FPlan, FSettings.Run);
  for (size_t i = 0; i < FFiles.size() && i < items.size(); ++i)
    if (FEnded[i]) items[i].File.clear();
  FSurvey = std::make_unique<TLoudnessSurvey>(std::move(items));
  for (size_t i = 0; i < FFiles.size(); ++i)
    if (!FEnded[i]) SetRow(static_cast<int>(i), TRowState::Waiting, 0, "Measuring loudness");
  HoldOffSleep();
  FObserver.PhaseStarted(true);
  FObserver.Line(TSessionLine::Phase, -1, "Measuring loudness");
  TellProgress(MeasuringTitle(*FSurvey), 0, 0, 0);
  FSurvey->Start(std::max(FSettings.MeasuringThreads, 1));
  FTickerStop = false;
  FTicker = std::thread([this, inbox = FInbox] {
    while (!FTickerStop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      PostToMainThread([inbox] {
        if (inbox->Owner) inbox->Owner->MeasuringTick();
      });
    }
  });
}

void TConversionSession::MeasuringTick() {
  if (!FSurvey) return;
  bool finished = FSurvey->Finished();
  TellProgress(MeasuringTitle(*FSurvey), static_cast<int>(FSurvey->CurrentFraction() * 100),
               std::min(FSurvey->Done() + 1, FSurvey->Count()), FSurvey->Count());
  if (!finished) return;
  FTickerStop = true;
  if (FTicker.joinable()) FTicker.join();
  std::unique_ptr<TLoudnessSurvey> survey = std::move(FSurvey);
  if (FCancelled || survey->Cancelled()) {
    // What was being measured counts as begun.
    for (size_t i = 0; i < FFiles.size(); ++i)
      if (!FEnded[i]) {
        TFileOutcome out;
        out.File = static_cast<int>(i);
        out.Stopped = true;
        out.Reason = CancelledDetail;
        EndFile(std::move(out));
      }
    EndRun();
    return;
  }
  for (const std::string& line : ApplyLoudness(FFiles, FPlan, FSettings.Run, *survey))
    FObserver.Line(TSessionLine::Loudness, -1, line);
  BeginConverting();
}

void TConversionSession::PlanWork() {
  FWork.clear();
  FWeightAll = FWeightEnded = 0;
  FRowsLeft = 0;
  if (FSettings.Run.Merge) {
    if (FFiles.empty() || FPlan.Outcomes.empty() || FPlan.Outcomes[0].Action == TOutputAction::Skipped) return;
    TWork w;
    w.Length = 0;
    for (size_t i = 0; i < FFiles.size(); ++i) {
      w.Rows.push_back(static_cast<int>(i));
      int64_t length = RowLengthOf(FFiles[i], true);
      w.Length = w.Length < 0 || length < 0 ? -1 : w.Length + length;
    }
    w.Name = fs::path(FPlan.Outcomes[0].WantedFile).filename().string();
    FWork.push_back(std::move(w));
    return;
  }
  FWork.reserve(FFiles.size());
  for (size_t i = 0; i < FFiles.size(); ++i) {
    TWork w;
    w.Rows = {static_cast<int>(i)};
    w.Name = FFiles[i].SourceTitleExt;
    w.Length = RowLengthOf(FFiles[i], false);
    FWork.push_back(std::move(w));
  }
}

std::vector<int64_t> TConversionSession::WorkLengths() const {
  std::vector<int64_t> lengths;
  for (const TWork& w : FWork) lengths.push_back(w.Length);
  return lengths;
}

void TConversionSession::BeginConverting() {
  FConverting = true;
  SetRowsWaiting(0, FNamed);
  FTitle = "Converting...";
  FConvertingTold = false;
  Feed();
}

TConversionSession::TWorker& TConversionSession::NewWorker() {
  auto w = std::make_unique<TWorker>();
  w->Encoder = FFactory();
  w->Encoder->TriggerEventInMainThread = true;
  TWorker* worker = w.get();
  w->Encoder->OnProgress = [this, worker](TCustomEncoder*, TProgressInfo* AInfo) {
    if (AInfo) OnProgress(*worker, *AInfo);
  };
  w->Encoder->OnTerminate = [inbox = FInbox, worker](TCustomEncoder*, const TTerminateInfo& AInfo) {
    {
      std::lock_guard lock(inbox->Lock);
      if (!inbox->Owner) return;
      inbox->Notices.emplace_back(worker, AInfo);
    }
    PostToMainThread([inbox] { inbox->Drain(); });
  };
  FWorkers.push_back(std::move(w));
  return *FWorkers.back();
}

void TConversionSession::Feed() {
  if (FFeeding) return;
  FFeeding = true;
  const size_t limit = FSettings.Run.Merge ? 1 : static_cast<size_t>(std::max(FSettings.FilesAtOnce, 1));
  // Without a merge, piece n is row n: it waits for its name.
  const size_t named = FSettings.Run.Merge ? FWork.size() : std::min(FNamed, FWork.size());
  for (;;) {
    while (FNext < named && FWork[FNext].Ended) ++FNext;
    if (FCancelled || FNext >= named) break;
    TWorker* free = nullptr;
    for (auto& w : FWorkers)
      if (w->Work < 0) {
        free = w.get();
        break;
      }
    if (!free && FWorkers.size() < std::min(limit, FWork.size())) free = &NewWorker();
    if (!free) break;
    Launch(*free, FNext++);
  }
  FFeeding = false;
  bool busy = std::any_of(FWorkers.begin(), FWorkers.end(), [](auto& w) { return w->Work >= 0; });
  const bool allNamed = FNamed >= FFiles.size();
  if (!busy && FRunning && !FSurvey && !FStopping && (FCancelled || (allNamed && FNext >= FWork.size()))) EndRun();
}

bool TConversionSession::Launch(TWorker& AWorker, size_t AWork) {
  TWork& work = FWork[AWork];
  AWorker.Rows.clear();
  AWorker.Plan = TConversionPlan();
  if (FSettings.Run.Merge) {
    AWorker.Rows = FFiles;
    AWorker.Plan = FPlan;
  } else {
    const size_t i = static_cast<size_t>(work.Rows[0]);
    AWorker.Rows = {FFiles[i]};
    AWorker.Plan.InputOptionsList = {FPlan.InputOptionsList[i]};
    AWorker.Plan.OutputOptionsList = {FPlan.OutputOptionsList[i]};
    AWorker.Plan.OutputFiles = {FPlan.OutputFiles[i]};
    AWorker.Plan.Outcomes = {FPlan.Outcomes[i]};
  }
  std::vector<TQueueFailure> failures;
  QueueConversionPlan(*AWorker.Encoder, AWorker.Rows, AWorker.Plan, FSettings.Run, false, failures,
                      AWorker.TaskFiles);
  for (const TQueueFailure& f : failures) FailWork(AWork, f, work.Rows);
  if (AWorker.Encoder->TasksCount() == 0) {
    EndWork(AWork, false);
    FObserver.WorkEnded(static_cast<int>(AWork), false);
    AWorker.Rows.clear();
    AWorker.Plan = TConversionPlan();
    return false;
  }
  // The conversion has begun once something really starts.
  if (!FConvertingTold) {
    FConvertingTold = true;
    FObserver.PhaseStarted(false);
    FObserver.Line(TSessionLine::Phase, -1, "Started conversion");
    TellProgress(FTitle, 0, 0, 0);
  }
  AWorker.Work = static_cast<int>(AWork);
  work.Number = ++FLaunched;
  FObserver.WorkStarted(static_cast<int>(AWork), work.Name);
  // The pieces running beside this one, now and as far as the encoders
  // allow, share the chunk workers.
  const int running = static_cast<int>(
      std::count_if(FWorkers.begin(), FWorkers.end(), [](auto& w) { return w->Work >= 0; }));
  const int limit = FSettings.Run.Merge ? 1 : std::max(FSettings.FilesAtOnce, 1);
  AWorker.Encoder->ChunkWorkers =
      ShareOfChunkWorkers(FSettings.ChunkWorkers, running + static_cast<int>(FWork.size() - FNext), limit);
  HoldOffSleep();
  AWorker.Encoder->Start(1);
  if (FPaused) AWorker.Encoder->Pause();
  return true;
}

void TConversionSession::HoldOffSleep() {
  if (FSleepHeld || !FSettings.SleepInhibitor) return;
  FSleepHeld = true;
  FSettings.SleepInhibitor->Hold();
}

void TConversionSession::LetSleep() {
  if (FSleepHeld && FSettings.SleepInhibitor) FSettings.SleepInhibitor->Release();
  FSleepHeld = false;
}

// A piece that could not be queued: reported, and its rows failed.
void TConversionSession::FailWork(size_t AWork, const TQueueFailure& AFailure, const std::vector<int>& ARows) {
  std::vector<std::string> inputs;
  if (AFailure.FileIndex >= 0 && static_cast<size_t>(AFailure.FileIndex) < ARows.size())
    inputs.push_back(FFiles[static_cast<size_t>(ARows[static_cast<size_t>(AFailure.FileIndex)])].Source);
  std::string output = WorkOutput(AWork);
  if (output.empty() && !ARows.empty()) output = OutcomeOfFile(FPlan, ARows[0]).WantedFile;
  // The file goes after the text that says which step failed.
  std::string prefix;
  for (const char* p : {"Cannot set output file (Merge): ", "Cannot set output file: "})
    if (AFailure.Message.rfind(p, 0) == 0) {
      prefix = p;
      break;
    }
  const std::string named = prefix + NameFailedFile(AFailure.Message.substr(prefix.size()), inputs, output);
  FObserver.Failure({named, AFailure.Mark, inputs.empty() ? output : inputs[0]});
  ++FTaskFailures;
  for (size_t k = 0; k < ARows.size(); ++k) {
    // Without a merge a failure concerns its own row.
    if (!FSettings.Run.Merge && AFailure.FileIndex >= 0 && static_cast<int>(k) != AFailure.FileIndex) continue;
    TFileOutcome out;
    out.File = ARows[k];
    out.End = TFileEnd::Failed;
    out.Reason = named;
    out.Refused = true;
    EndFile(std::move(out));
  }
}

std::vector<std::string> TConversionSession::WorkInputs(size_t AWork) const {
  std::vector<std::string> inputs;
  if (AWork >= FWork.size()) return inputs;
  for (int r : FWork[AWork].Rows) inputs.push_back(FFiles[static_cast<size_t>(r)].Source);
  return inputs;
}

std::string TConversionSession::WorkOutput(size_t AWork) const {
  if (AWork >= FWork.size() || FWork[AWork].Rows.empty()) return {};
  const size_t out = FPlan.OutputFiles.size() == 1 ? 0 : static_cast<size_t>(FWork[AWork].Rows.front());
  return out < FPlan.OutputFiles.size() ? FPlan.OutputFiles[out] : std::string();
}

void TConversionSession::OnProgress(TWorker& AWorker, const TProgressInfo& AInfo) {
  if (!FRunning || AWorker.Work < 0) return;
  TWork& work = FWork[static_cast<size_t>(AWorker.Work)];
  int current = 0, total = 0;
  ProgressGauges(AInfo, 1, current, total);
  work.Part = AInfo.TotalDuration > 0
                  ? std::clamp(double(AInfo.CurrentDuration) / double(AInfo.TotalDuration), 0.0, 1.0)
                  : 0;
  for (int r : work.Rows) SetRow(r, TRowState::Converting, current);
  FObserver.WorkProgress(AWorker.Work, std::max<int64_t>(AInfo.CurrentDuration, 0), work.Part);
  const TAudioFile& first = FFiles[static_cast<size_t>(work.Rows.front())];
  // The name of the file really written (it may carry a " (1)" suffix).
  const std::string target = fs::path(WorkOutput(static_cast<size_t>(AWorker.Work))).filename().string();
  FTitle = "Converting \"" + first.SourceTitleExt + "\" to \"" + target + "\"";
  if (work.Rows.size() > 1) // a merge: which of its inputs is being read
    TellProgress(FTitle, current, std::clamp(AInfo.FileIndex, 0, int(work.Rows.size()) - 1) + 1,
                 static_cast<int>(work.Rows.size()));
  else
    TellProgress(FTitle, current, work.Number, WorkCount());
}

void TConversionSession::OnNotice(TWorker& AWorker, const TTerminateInfo& AInfo) {
  if (AInfo.TaskIndex < 0) {
    // The encoder is free for the next piece.
    AWorker.Work = -1;
    Feed();
    return;
  }
  if (AWorker.Work < 0 || static_cast<size_t>(AInfo.TaskIndex) >= AWorker.TaskFiles.size()) return;
  const size_t workIndex = static_cast<size_t>(AWorker.Work);
  TWork& work = FWork[workIndex];
  const bool converted = AInfo.Finished && !AInfo.Exception;
  const std::string output = WorkOutput(workIndex);
  std::string failure;
  if (AInfo.Exception) {
    failure = NameFailedFile(AInfo.ExceptionMsg, WorkInputs(workIndex), output);
    ++FTaskFailures;
  }
  EndWork(workIndex, false);
  work.Part = 1;
  const std::vector<int>& files = AWorker.TaskFiles[static_cast<size_t>(AInfo.TaskIndex)];
  // The name the finished output took: the planned one, or another when
  // the planned one was taken meanwhile (by another run, say).
  TOutputOutcome naming;
  if (converted && !files.empty()) {
    const int first = work.Rows[static_cast<size_t>(files[0])];
    naming = OutcomeOfFile(FPlan, first);
    if (!AInfo.FinalNames.empty()) naming = FinishedOutcome(naming, AInfo.FinalNames[0]);
    if (naming.TakenMeanwhile || naming.Action == TOutputAction::Replaced)
      FObserver.OutputNamed(FSettings.Run.Merge ? -1 : first, naming);
  }
  if (converted && FSettings.Run.Merge && naming.Action != TOutputAction::Skipped) {
    const std::string merged = naming.OutputFile.empty() ? output : naming.OutputFile;
    if (std::string note = NoChaptersNote(merged, FSettings.Run.Chapters); !note.empty())
      FObserver.Line(TSessionLine::Note, -1, note);
    if (FSettings.Run.WriteCue) WriteCueSheet(work, files, merged, AInfo);
  }
  for (size_t k = 0; k < files.size(); ++k) {
    TFileOutcome out;
    out.File = work.Rows[static_cast<size_t>(files[k])];
    out.Naming = OutcomeOfFile(FPlan, out.File);
    if (converted && naming.Action == TOutputAction::Skipped) {
      out.End = TFileEnd::Skipped;
      out.Naming = naming;
      out.Output = naming.ExistingFile;
      out.Reason = OutputOutcomeText(naming);
    } else if (converted) {
      out.End = TFileEnd::Converted;
      out.Naming = naming;
      out.Output = naming.OutputFile.empty() ? output : naming.OutputFile;
      out.DamagedPackets = k < AInfo.DecodeErrors.size() ? AInfo.DecodeErrors[k] : 0;
      out.Verified = !AInfo.FinalNames.empty() && AInfo.FinalNames[0].Verified;
      out.Copied = CopiesAudio(FPlan, out.File);
    } else if (AInfo.Exception) {
      out.End = TFileEnd::Failed;
      out.Reason = failure;
    } else {
      out.Stopped = true;
      out.Reason = CancelledDetail;
    }
    EndFile(std::move(out));
  }
  FObserver.WorkEnded(static_cast<int>(workIndex), converted);
  if (AInfo.Exception) {
    const std::vector<std::string> inputs = WorkInputs(workIndex);
    FObserver.Failure(
        {"Conversion terminated with error: " + failure, "CLM_Terminate", inputs.empty() ? output : inputs[0]});
  }
  if (work.Rows.size() > 1)
    TellProgress(FTitle, converted ? 100 : 0, int(work.Rows.size()), int(work.Rows.size()));
  else
    TellProgress(FTitle, converted ? 100 : 0, work.Number, WorkCount());
}

// The cue sheet beside a merged output, told as a note.
void TConversionSession::WriteCueSheet(const TWork& AWork, const std::vector<int>& AFiles,
                                       const std::string& AOutput, const TTerminateInfo& AInfo) {
  std::vector<TAudioFile> rows;
  for (int k : AFiles) rows.push_back(FFiles[static_cast<size_t>(AWork.Rows[static_cast<size_t>(k)])]);
  std::string error =
      WriteMergeCueSheet(AOutput, rows, AInfo.JoinStarts, AInfo.JoinRate, FSettings.Run.ChapterTitle);
  FObserver.Line(TSessionLine::Note, -1, error.empty() ? "Cue sheet written to " + CueSheetPathOf(AOutput) : error);
}

void TConversionSession::EndFile(TFileOutcome AOutcome) {
  const size_t i = static_cast<size_t>(AOutcome.File);
  if (i >= FFiles.size() || FEnded[i]) return;
  FEnded[i] = true;
  FEnds[i] = AOutcome.End;
  AOutcome.Source = FFiles[i].Source;
  std::string detail = AOutcome.Reason;
  TRowState state = TRowState::NotConverted;
  switch (AOutcome.End) {
  case TFileEnd::Converted: {
    state = TRowState::Done;
    TakeSource(AOutcome);
    detail = (AOutcome.Copied ? "Copied to " : "Written to ") + AOutcome.Output;
    const TOutputAction a = AOutcome.Naming.Action;
    if (a == TOutputAction::Renamed || a == TOutputAction::Replaced)
      detail += " (" + OutputOutcomeText(AOutcome.Naming) + ")";
    if (AOutcome.DamagedPackets > 0)
      // The output lacks part of its source: the row says so.
      detail += "; the source is damaged: " + DecodeErrorText(AOutcome.DamagedPackets, AOutcome.Output);
    if (AOutcome.SourceAction == TSourceAction::Kept) detail += "; " + AOutcome.SourceNote;
    if (i < FPlan.RowNotes.size() && !FPlan.RowNotes[i].empty()) detail += "; " + FPlan.RowNotes[i];
    if (AOutcome.Copied) {
      ++FCopiedCount;
      FObserver.Line(TSessionLine::Copied, AOutcome.File,
                     "Copied: \"" + AOutcome.Source + "\" -> \"" + AOutcome.Output +
                         "\" (its audio already fits the profile)");
    }
    break;
  }
  case TFileEnd::Failed:
    state = TRowState::Failed;
    break;
  case TFileEnd::Skipped:
    state = TRowState::Skipped;
    break;
  case TFileEnd::NotConverted:
    if (detail.empty()) detail = CancelledDetail;
    break;
  }
  TRowStatus status{state, state == TRowState::Done ? 100 : 0, detail};
  status.Verified = state == TRowState::Done && AOutcome.Verified;
  FObserver.RowChanged(AOutcome.File, status);
  std::string recordError;
  if (FMirror && AOutcome.End == TFileEnd::Converted && !FMirror->Converted(AOutcome.File, AOutcome.Output, recordError))
    FObserver.Line(TSessionLine::Mirror, AOutcome.File, recordError);
  FObserver.FileEnded(AOutcome);
}

// Before converting: the one question about the sources to be moved; a
// refusal keeps them all.
void TConversionSession::ConfirmSources() {
  if (FSettings.Run.SourceAfter == TSourceAfter::Keep) return;
  const int count = SourcesToTouch(FPlan, FFiles, FSettings.Run);
  if (count == 0 || FObserver.ConfirmSources(SourceQuestion(count, FSettings.Run.SourceAfter))) return;
  FSettings.Run.SourceAfter = TSourceAfter::Keep;
  FObserver.Line(TSessionLine::Source, -1, "Every source is kept");
}

// A converted file's source, once its output is verified.
void TConversionSession::TakeSource(TFileOutcome& AOutcome) {
  if (!AOutcome.Verified) return;
  ++FVerifiedCount;
  const TOutputOutcome& planned = OutcomeOfFile(FPlan, AOutcome.File);
  const TSourceOutcome s = ActOnSource(AOutcome.Source, AOutcome.Output, planned.WantedFile,
                                       AOutcome.Naming.Action, FSettings.Run.SourceAfter);
  AOutcome.SourceAction = s.Action;
  if (s.Action == TSourceAction::None) return;
  FSourcesMoved += s.Action == TSourceAction::Trashed || s.Action == TSourceAction::Deleted;
  AOutcome.SourceNote = s.Text;
  FObserver.Line(TSessionLine::Source, AOutcome.File, s.Text);
}

void TConversionSession::SetRow(int AFile, TRowState AState, int APercent, const std::string& ADetail) {
  if (AFile < 0 || static_cast<size_t>(AFile) >= FFiles.size()) return;
  FObserver.RowChanged(AFile, {AState, APercent, ADetail});
}

void TConversionSession::EndWork(size_t AWork, bool ADropped) {
  TWork& w = FWork[AWork];
  if (w.Ended) return;
  w.Ended = true;
  w.Dropped = ADropped;
  FRowsLeft -= static_cast<int>(w.Rows.size());
  if (ADropped)
    FWeightAll -= w.Weight();
  else
    FWeightEnded += w.Weight();
}

double TConversionSession::DoneFraction() const {
  // The ended pieces, and the share done of those converting.
  double done = FWeightEnded;
  for (const auto& worker : FWorkers) {
    if (worker->Work < 0) continue;
    const TWork& w = FWork[static_cast<size_t>(worker->Work)];
    if (!w.Ended) done += w.Weight() * std::clamp(w.Part, 0.0, 1.0);
  }
  return FWeightAll > 0 ? std::clamp(done / FWeightAll, 0.0, 1.0) : 0;
}

int TConversionSession::FilesLeft() const {
  return FRowsLeft;
}

void TConversionSession::TellProgress(const std::string& ATitle, int ACurrent, int AFileNumber,
                                      int AFileCount) {
  TSessionProgress p;
  p.Title = ATitle;
  p.Current = std::clamp(ACurrent, 0, 100);
  p.FileNumber = AFileNumber;
  p.FileCount = AFileCount;
  p.Measuring = FSurvey != nullptr;
  if (FSurvey) {
    p.Done = FSurvey->Fraction();
    p.FilesLeft = FSurvey->Count() - FSurvey->Done();
  } else {
    p.Done = DoneFraction();
    p.FilesLeft = FilesLeft();
  }
  FObserver.Progress(p);
}

void TConversionSession::SetPaused(bool APaused) {
  if (!FRunning || FPaused == APaused) return;
  FPaused = APaused;
  for (auto& w : FWorkers) {
    if (w->Work < 0) continue;
    if (APaused)
      w->Encoder->Pause();
    else
      w->Encoder->Resume();
  }
}

void TConversionSession::Cancel() {
  if (!FRunning || FCancelled) return;
  FCancelled = true;
  FPaused = false;
  if (FSurvey) FSurvey->Cancel();
  // Stopping waits, running queued calls: the stopped pieces' notices may be
  // handled meanwhile.
  FStopping = true;
  for (size_t i = 0; i < FWorkers.size(); ++i)
    if (FWorkers[i]->Work >= 0) FWorkers[i]->Encoder->Stop(true);
  FStopping = false;
  FObserver.Line(TSessionLine::Phase, -1, "Conversion cancelled by user");
  Feed();
}

void TConversionSession::EndRun() {
  if (!FRunning) return;
  // What was never begun is not converted.
  for (size_t i = 0; i < FFiles.size(); ++i)
    if (!FEnded[i]) {
      TFileOutcome out;
      out.File = static_cast<int>(i);
      EndFile(std::move(out));
    }
  TSessionSummary s;
  for (TFileEnd e : FEnds) {
    s.Counts.Converted += e == TFileEnd::Converted;
    s.Counts.Failed += e == TFileEnd::Failed;
    s.Counts.Skipped += e == TFileEnd::Skipped;
    s.Counts.NotConverted += e == TFileEnd::NotConverted;
  }
  s.Counts.Verified = FVerifiedCount;
  s.Counts.Copied = FCopiedCount;
  s.Counts.SourcesMoved = FSourcesMoved;
  s.Cancelled = FCancelled;
  s.NothingToDo = FAllSkipped;
  s.ShutDown = FSettings.ShutDownWhenDone && !FCancelled;
  TRunOutcome outcome;
  for (int i = 0; i < FTaskFailures; ++i) outcome.TaskRefused();
  s.FinalLine = outcome.FinalLine(FCancelled);
  // The events log counts what was verified and moved.
  const std::string verified = VerifiedSummary(FVerifiedCount, FSourcesMoved, FSettings.Run);
  if (!verified.empty()) FObserver.Line(TSessionLine::Source, -1, "Outputs:" + verified.substr(1));
  FRunning = false;
  FPaused = false;
  LetSleep();
  FObserver.Line(TSessionLine::Final, -1, s.FinalLine);
  FObserver.SessionEnded(s);
}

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
#include "app/ConversionSessionWork.h"
#include "app/LoudnessPlan.h"
#include "app/PlannedActions.h"
#include "engine/ChunkShare.h"
#include "platform/DesktopSignals.h"
#include "platform/Shutdown.h"
#include "util/MainThread.h"

namespace fs = std::filesystem;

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
  // Rows named a part at a time get their records as they are named.
  TConversionPlan plan;
  if (atOnce ? !BuildConversionPlan(AFiles, AProfiles, ASettings.Run, plan, AError)
             : !PrepareRowPlan(AFiles, AProfiles, ASettings.Run, plan, AError))
    return false;
  std::vector<std::string> notes;
  if (ASettings.CompletePlan) notes = ASettings.CompletePlan(AFiles, plan);
  plan.AudioNotes.insert(plan.AudioNotes.end(), notes.begin(), notes.end());
  std::unique_ptr<TMirrorRun> mirror;
  if (RecordsOutputs(ASettings.Run, ASettings.Mirror)) {
    mirror = std::make_unique<TMirrorRun>(ASettings.Run, ASettings.Mirror, !ASettings.DryRun);
    if (!mirror->Prepare(AFiles, AProfiles, plan, AError)) return false;
    for (const std::string& note : mirror->Notes()) FObserver.Line(TSessionLine::Mirror, -1, note);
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
  FProfiles.clear();
  if (!atOnce) {
    FNamer = std::make_unique<TOutputNamer>(FFiles, AProfiles, FSettings.Run);
    FProfiles = AProfiles;
  }
  FNamed = 0;
  FNotesTold = 0;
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
  FSources.Plan(FFiles, FSettings.Run);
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
  std::vector<std::pair<size_t, std::string>> unplanned; // rows whose records could not be made
  while (FNamed < FFiles.size()) {
    if (FNamer) {
      std::string error;
      if (!PlanRowRecords(FFiles, FNamed, FProfiles, FSettings.Run, FPlan, error))
        unplanned.emplace_back(FNamed, error);
      FNamer->NameRow(FFiles, FNamed, FPlan);
    }
    ++FNamed;
    if (FNamer && FNamed % 8 == 0 && std::chrono::steady_clock::now() >= until) break;
  }
  TellNaming(from, FNamed);
  for (; FNotesTold < FPlan.AudioNotes.size(); ++FNotesTold)
    FObserver.Line(TSessionLine::Note, -1, FPlan.AudioNotes[FNotesTold]);
  for (const auto& [row, error] : unplanned) RefuseRow(row, error, "CLM_SetOutputFile");
  EndSkippedRows(from, FNamed);
  RefuseMissingSources(from, FNamed);
  if (FNamed < FFiles.size()) {
    // The window's timers and painting come between the parts.
    PostToMainThreadNextTurn([inbox = FInbox] {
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
    RefuseRow(i, fmt::format("{}: {}", src, std::strerror(errno)), "CLM_FFAddTaskToMerged");
  }
}

// A row failed before it converts: reported, and no piece of work any more.
void TConversionSession::RefuseRow(size_t AFile, const std::string& AReason, const char* AMark) {
  if (FEnded[AFile]) return;
  FObserver.Failure({AReason, AMark, FFiles[AFile].Source});
  ++FTaskFailures;
  TFileOutcome out;
  out.File = static_cast<int>(AFile);
  out.End = TFileEnd::Failed;
  out.Reason = AReason;
  out.Refused = true;
  EndFile(std::move(out));
  DropWork(AFile);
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
      int64_t length = RowPlannedLength(FFiles[i], true, FSettings.Run.MergeTrims);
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
    w.Length = RowPlannedLength(FFiles[i], false);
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
  if (!FCancelled && FNext >= FWork.size()) GrowShares();
  bool busy = std::any_of(FWorkers.begin(), FWorkers.end(), [](auto& w) { return w->Work >= 0; });
  const bool allNamed = FNamed >= FFiles.size();
  if (!busy && FRunning && !FSurvey && !FStopping && (FCancelled || (allNamed && FNext >= FWork.size()))) EndRun();
}

// Shares the chunk workers anew among the pieces still running, once no
// piece waits to start.
void TConversionSession::GrowShares() {
  const int running = static_cast<int>(
      std::count_if(FWorkers.begin(), FWorkers.end(), [](auto& w) { return w->Work >= 0; }));
  if (running == 0) return;
  const int limit = FSettings.Run.Merge ? 1 : std::max(FSettings.FilesAtOnce, 1);
  const int share = ShareOfChunkWorkers(FSettings.ChunkWorkers, running, limit);
  for (auto& w : FWorkers)
    if (w->Work >= 0) w->Encoder->GrowChunkWorkers(share);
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
  const int waiting = static_cast<int>(FWork.size() - FNext);
  AWorker.Encoder->ChunkWorkers = ShareOfChunkWorkers(FSettings.ChunkWorkers, running + waiting, limit);
  // Nothing waits behind the last pieces: the workers of those that end
  // first go to those still running (GrowShares), so that the run's end
  // keeps every core busy.
  AWorker.Encoder->ChunkWorkersLimit = waiting == 0 ? FSettings.ChunkWorkers : 0;
  AWorker.Encoder->LongMp4Seconds = FSettings.LongMp4Seconds;
  HoldOffSleep();
  AWorker.Encoder->Start(1);
  if (FPaused) AWorker.Encoder->Pause();
  if (FSettings.Run.Merge) TellMergeProgress(AWork, 0, 1);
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
  // A merge is measured against the length planned for all of it.
  const int64_t planned = FSettings.Run.Merge && work.Length > 0 ? work.Length : AInfo.TotalDuration;
  work.Part = planned > 0 ? std::clamp(double(AInfo.CurrentDuration) / double(planned), 0.0, 1.0) : 0;
  if (FSettings.Run.Merge && work.Length > 0) current = static_cast<int>(work.Part * 100);
  for (int r : work.Rows) SetRow(r, TRowState::Converting, current);
  if (FSettings.Run.Merge) {
    // Which of its inputs is being read (the last report, all read, names none).
    const int count = static_cast<int>(work.Rows.size());
    work.File = AInfo.FileIndex >= 0 ? std::clamp(AInfo.FileIndex, 0, count - 1) + 1 : count;
    TellMergeProgress(static_cast<size_t>(AWorker.Work), current, work.File);
  }
  FObserver.WorkProgress(AWorker.Work, std::max<int64_t>(AInfo.CurrentDuration, 0), work.Part);
  if (FSettings.Run.Merge) return;
  const TAudioFile& first = FFiles[static_cast<size_t>(work.Rows.front())];
  // The name of the file really written (it may carry a " (1)" suffix).
  const std::string target = fs::path(WorkOutput(static_cast<size_t>(AWorker.Work))).filename().string();
  FTitle = "Converting \"" + first.SourceTitleExt + "\" to \"" + target + "\"";
  TellProgress(FTitle, current, work.Number, WorkCount());
}

// The merge's title names its output (as really written) and the input
// being read.
void TConversionSession::TellMergeProgress(size_t AWork, int ACurrent, int AFileNumber) {
  const std::string target = fs::path(WorkOutput(AWork)).filename().string();
  const int count = static_cast<int>(FWork[AWork].Rows.size());
  FTitle = MergeProgressTitle(target, AFileNumber, count);
  TellProgress(FTitle, ACurrent, AFileNumber, count, target);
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

void TConversionSession::TellProgress(const std::string& ATitle, int ACurrent, int AFileNumber, int AFileCount,
                                      const std::string& AMerged) {
  TSessionProgress p;
  p.Title = ATitle;
  p.MergedOutput = AMerged;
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

/*
 * Runs a list of conversion tasks for an encoder: tasks are built and given inputs and outputs
 * while the encoder is idle, then Start claims them in list order under FSchedLock, either one
 * after another on the calling thread or up to a thread limit at once, and splits ChunkWorkers
 * among the unfinished tasks at each claim. Each task reports back through lambdas to DoProgress
 * and DoTaskTerminate. Termination notices go straight to OnTerminate in a sequential run on the
 * starting thread, and otherwise through a queue that a notifier thread, started on the first
 * queued notice, delivers in order; the run ends with a notice of task index -1. Starts asked for
 * from inside a start are deferred through thread-local counters. The destructor stops runs,
 * detaches and clears tasks, ends the notifier, releases the decoder and then unloads the
 * libraries.
 */
#include "engine/FFEncode.h"
#include "engine/ChunkShare.h"
#include "engine/FFEncodeTasks.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "engine/options/Options.h"
#include "medialib/FFLoad.h"
#include "util/MainThread.h"

namespace {

// The notice that ends the task list (no task of its own).
TTerminateInfo FinalNotice() {
  // TaskIndex -1 is what marks this notice as the last one.
  TTerminateInfo info;
  info.TaskIndex = -1;
  info.Finished = true;
  return info;
}

// Libraries a job calls; a job created without them has no option state.
const std::pair<TLibrary, const char*> JobLibraries[] = {{avUtil, "LibAVUtil not loaded."},
                                                         {avCodec, "LibAVCodec not loaded."},
                                                         {avFormat, "LibAVFormat not loaded."},
                                                         {swResample, "LibSwResample not loaded."},
                                                         {swScale, "LibSwScale not loaded."}};

// Starting tasks from inside a start (a refused start terminates at once on
// the starting thread) is turned into further turns of the outer loop.
thread_local int GStartDepth = 0;
// Each thread keeps its own count; StartTasks adds it to its remaining starts after each task and
// then clears it.
thread_local int GStartsOwed = 0;

} // namespace

// ---------------------------------------------------------------------------
// Task and task list.

TFFmpeg::TFFmpeg(int AMaxFiles, TCustomEncoder* AParent) : TFFmpegJob(AMaxFiles), FParent(AParent) {}

TFFmpeg::~TFFmpeg() {
  // The run ends (its thread joined) before the event slots and the records go.
  Stop(true);
  OnProgress = nullptr;
  OnTerminate = nullptr;
}

int TFFmpegList::Add(std::unique_ptr<TFFmpeg> ATask) {
  // The new task's index is the last one.
  FItems.push_back(std::move(ATask));
  return Count() - 1;
}
void TFFmpegList::Clear() {
  // The tasks are moved out first, so the list is already empty while they are destroyed.
  auto items = std::move(FItems);
  FItems.clear();
  items.clear();
}
void TFFmpegList::Delete(int AIndex) {
  // Item throws out_of_range for a bad index before anything is moved.
  Item(AIndex);
  // The task leaves the list before it is destroyed, which happens when this function returns.
  auto task = std::move(FItems[AIndex]);
  FItems.erase(FItems.begin() + AIndex);
}
void TFFmpegList::Exchange(int AIndex1, int AIndex2) {
  Item(AIndex1);
  Item(AIndex2);
  std::swap(FItems[AIndex1], FItems[AIndex2]);
}
TFFmpeg* TFFmpegList::Item(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count())
    throw std::out_of_range(fmt::sprintf("List index out of bounds (%d)", AIndex));
  return FItems[AIndex].get();
}
int TFFmpegList::IndexOf(const TFFmpeg* ATask) const {
  for (int i = 0; i < Count(); ++i)
    if (FItems[i].get() == ATask) return i;
  return -1;
}
void TFFmpegList::PauseAll() {
  for (auto& t : FItems) t->Pause();
}
void TFFmpegList::ResumeAll() {
  for (auto& t : FItems) t->Resume();
}
void TFFmpegList::StopAll(bool AWaitForStop) {
  // Each task is stopped or terminated, waiting for it when AWaitForStop is set.
  for (auto& t : FItems) t->StopOrTerminate(AWaitForStop);
}

// ---------------------------------------------------------------------------
// Encoder.

TCustomEncoder::TCustomEncoder(TFFBaseComponent* AOwner)
    : TFFBaseComponent(AOwner), FTaskList(std::make_unique<TFFmpegList>()), FTasks(*FTaskList),
      FDecoder(std::make_unique<TFFDecoder>()) {}

const int TCustomEncoder::MaxFilesLimit = TCustomFFmpeg::MaxFilesLimit;

int TCustomEncoder::GetTaskIndex(const TFFmpeg* AFFmpeg) const {
  return FTasks.IndexOf(AFFmpeg);
}

int TCustomEncoder::TasksCount() const {
  return FTasks.Count();
}

TFFmpeg* TCustomEncoder::Task(int AIndex) const {
  return FTasks.Item(AIndex);
}

TCustomEncoder::~TCustomEncoder() {
  {
    // OnTerminate is cleared and queued notices are dropped first, so none is delivered for the
    // run being stopped.
    std::lock_guard lock(FNoticeLock);
    OnTerminate = nullptr;
    FNotices.clear();
  }
  // Every run ends (and its threads are joined) before the tasks go.
  if (FWorking) Stop(true);
  OnProgress = nullptr;
  // Detaching before Clear keeps a task being destroyed from calling into this encoder.
  for (int i = 0; i < FTasks.Count(); ++i) DetachTask(*FTasks.Item(i));
  FTasks.Clear();
  {
    std::lock_guard lock(FNoticeLock);
    // The notifier wakes and finds quit set; QueueNotice refuses new notices from here on, so the
    // thread returns and can be joined.
    FNoticeQuit = true;
  }
  FNoticeCond.notify_all();
  if (FNotifier.joinable()) FNotifier.join();
  FDecoder.reset();
  while (FLibLoads > 0) UnloadAVLib();
}

// Each successful load is counted, so the destructor unloads exactly as often as this encoder
// loaded.
bool TCustomEncoder::LoadAVLib(const std::string& APath) {
  FFLoader().SetLibraryPath(APath);
  if (!FFLoader().Load(EncoderLibraries)) {
    SetLastErrMsg(FFLoader().LastErrMsg());
    return false;
  }
  ++FLibLoads;
  return true;
}

bool TCustomEncoder::AVLibLoaded() const {
  return FFLoader().Loaded(EncoderLibraries);
}

void TCustomEncoder::UnloadAVLib() {
  // Never unloads more often than this encoder loaded.
  if (FLibLoads <= 0) return;
  --FLibLoads;
  FFLoader().Unload(EncoderLibraries);
}

void TCustomEncoder::CheckNotWorking(const char* AOperation) const {
  if (FWorking) throw std::runtime_error(fmt::sprintf("Cannot %s while working.", AOperation));
}

TFFmpeg* TCustomEncoder::TaskAt(int AIndex) const {
  return FTasks.Item(AIndex);
}

std::unique_ptr<TFFmpeg> TCustomEncoder::NewTask(int AMaxFiles) {
  return std::make_unique<TFFmpeg>(AMaxFiles, this);
}

void TCustomEncoder::ApplyInputRecord(TFFmpeg& ATask, TInputOptions& ARecord, const std::string& AFileName) {
  // The record goes to the slot of the input about to be opened (the number of inputs already
  // open), growing the vector when needed; an empty file name takes the opened file's name.
  if (ARecord.FileName.empty()) ARecord.FileName = AFileName;
  size_t index = static_cast<size_t>(ATask.nb_input_files());
  if (ATask.FInputOptions.size() <= index) ATask.FInputOptions.resize(index + 1);
  ATask.FInputOptions[index] = ARecord;
  ApplyInputOptions(ATask.Options(), ARecord);
}

// Opens input AIndex of ATask; on failure the stored record is reset and
// the job's text copied.
bool TCustomEncoder::OpenInputChecked(TFFmpeg& ATask, int AIndex, const std::string& AFileName,
                                      bool AHasRecord) {
  // Without a record, a slot already at this index is reset through InitInputOptions, so older
  // options are not taken as this input's.
  if (!AHasRecord && ATask.FInputOptions.size() > size_t(AIndex))
    InitInputOptions(ATask.FInputOptions[AIndex]);
  ATask.SetReadTimeout(ReadTimeout);
  if (ATask.OpenInput(AFileName)) return true;
  if (ATask.FInputOptions.size() > size_t(AIndex)) InitInputOptions(ATask.FInputOptions[AIndex]);
  SetLastErrMsg(ATask.LastErrMsg());
  return false;
}

int TCustomEncoder::AddTask(const std::string& AFileName, TInputOptions* AOptions) {
  CheckNotWorking("AddTask");
  // Returns -1 with an error text when any library a job needs is not loaded.
  for (auto& l : JobLibraries)
    if (!FFLoader().Loaded(l.first)) {
      SetLastErrMsg(l.second);
      return -1;
    }
  std::unique_ptr<TFFmpeg> task = NewTask(CustomMaxFiles); // a bad maximum raises to the caller
  try {
    task->HaltOnInvalidOption = HaltOnInvalidOption;
    task->Options().HaltOnInvalidOption = HaltOnInvalidOption;
    task->Options().Fverbose = Verbose;
    task->PreviewInterval = PreviewInterval;
    if (OnBeforeFindStreamInfo)
      task->OnBeforeFindStreamInfo = [this](TCustomFFmpeg* AJob, AVFormatContext* AContext) {
        if (OnBeforeFindStreamInfo) OnBeforeFindStreamInfo(static_cast<TFFmpeg*>(AJob), AContext);
      };
    task->SetPostHook(phPreview, FPreview);
    task->SetPostHook(phBitmap, FPreviewBitmap);
    if (OnPreviewBitmap) {
      // The raw pointer stays valid because the list owns the task after Add, and DetachTask
      // clears its slots before the task goes.
      TFFmpeg* job = task.get();
      task->OnPreviewBitmap = [this, job](TCustomFFmpeg*, const TBitmap& ABitmap, int AFrameNumber,
                                          int64_t APTS) {
        DoPreviewBitmap(job, ABitmap, AFrameNumber, APTS);
      };
    }
    if (AOptions) ApplyInputRecord(*task, *AOptions, AFileName);
    // When the open fails, the unique_ptr frees the task and nothing is added to the list.
    if (!OpenInputChecked(*task, 0, AFileName, AOptions != nullptr)) return -1;
  } catch (const std::exception& e) {
    SetLastErrMsg(e.what());
    return -1;
  }
  TFFmpeg* job = task.get();
  // The progress and termination slots are set only after a successful open, so a task that never
  // reached the list cannot report.
  job->OnProgress = [this, job](TCustomFFmpeg*, const TJobProgress& AInfo) { DoProgress(job, AInfo); };
  job->OnTerminate = [this, job](TCustomFFmpeg*) { DoTaskTerminate(job); };
  return FTasks.Add(std::move(task));
}

int TCustomEncoder::AddTask(const std::string& AFileName, const std::string& AExtOptions) {
  TInputOptions r = InputOptionsFromText(AExtOptions);
  return AddTask(AFileName, &r);
}

bool TCustomEncoder::AddInputFile(int ATaskIndex, const std::string& AFileName, TInputOptions* AOptions) {
  CheckNotWorking("AddInputFile");
  TFFmpeg* task = TaskAt(ATaskIndex);
  // Inputs are limited to the task's MaxFiles.
  if (task->nb_input_files() >= task->MaxFiles()) {
    SetLastErrMsgF("max input files %d reached", task->MaxFiles());
    return false;
  }
  // Inputs added after a joined output would have no output to go to.
  if (task->JoinMode()) {
    SetLastErrMsg("Cannot add an input file after a joined output file.");
    return false;
  }
  // The new input's index is the current input count, the slot its record goes to.
  int index = task->nb_input_files();
  try {
    task->HaltOnInvalidOption = HaltOnInvalidOption;
    task->Options().HaltOnInvalidOption = HaltOnInvalidOption;
    if (AOptions) ApplyInputRecord(*task, *AOptions, AFileName);
    return OpenInputChecked(*task, index, AFileName, AOptions != nullptr);
  } catch (const std::exception& e) {
    SetLastErrMsg(e.what());
    return false;
  }
}

bool TCustomEncoder::AddInputFile(int ATaskIndex, const std::string& AFileName,
                                  const std::string& AExtOptions) {
  TInputOptions r = InputOptionsFromText(AExtOptions);
  return AddInputFile(ATaskIndex, AFileName, &r);
}

bool TCustomEncoder::SetOutputFile(int ATaskIndex, const std::string& AFileName, TOutputOptions* AOptions) {
  CheckNotWorking("SetOutputFile");
  TFFmpeg* task = TaskAt(ATaskIndex);
  if (task->nb_output_files() >= task->MaxFiles()) {
    SetLastErrMsgF("max output files %d reached", task->MaxFiles());
    return false;
  }
  // A hook asked for without a handler would be silently ignored: refuse it.
  if (AOptions) {
    const std::pair<bool, bool> hooks[] = {{AOptions->AudioHook, bool(OnAudioHook)},
                                           {AOptions->VideoInputHook, bool(OnVideoInputHook)},
                                           {AOptions->VideoOutputHook, bool(OnVideoOutputHook)}};
    const char* names[] = {"AudioHook", "VideoInputHook", "VideoOutputHook"};
    const char* events[] = {"OnAudioHook", "OnVideoInputHook", "OnVideoOutputHook"};
    for (int i = 0; i < 3; ++i)
      if (hooks[i].first && !hooks[i].second) {
        SetLastErrMsgF("The output options ask for %s, but the encoder has no %s handler", names[i],
                       events[i]);
        return false;
      }
  }
  // The index of the output about to be opened, which is also the slot of its record.
  size_t index = static_cast<size_t>(task->nb_output_files());
  auto resetRecord = [&] {
    if (task->FOutputOptions.size() > index) InitOutputOptions(task->FOutputOptions[index]);
  };
  try {
    task->HaltOnInvalidOption = HaltOnInvalidOption;
    task->Options().HaltOnInvalidOption = HaltOnInvalidOption;
    TStreamDefaults defaults;
    bool join = false;
    if (AOptions) {
      if (AOptions->FileName.empty()) AOptions->FileName = AFileName;
      if (task->FOutputOptions.size() <= index) task->FOutputOptions.resize(index + 1);
      task->FOutputOptions[index] = *AOptions;
      defaults = ApplyOutputOptions(task->Options(), *AOptions);
      join = AOptions->Join;
    } else {
      // Without options, an older record at this slot is reset.
      resetRecord();
    }
    task->SetReadTimeout(ReadTimeout);
    if (task->OpenOutput(AFileName, join) < 0) {
      SetLastErrMsg(task->LastErrMsg());
      resetRecord();
      return false;
    }
    if (AOptions) {
      // These steps come after the open because they refer to the output just opened and its
      // streams.
      task->SetFinalNameRule(int(index), AOptions->FinalName);
      ApplyNewStreams(task->Options(), AOptions->ExtOptions, defaults);
      if (join) task->SetJoinChapters(AOptions->JoinChapters, AOptions->ChapterTitles);
      if (join) task->Join();
      RouteHooks(*task, *AOptions);
    }
    return true;
  } catch (const std::exception& e) {
    SetLastErrMsg(e.what());
    return false;
  }
}

bool TCustomEncoder::SetOutputFile(int ATaskIndex, const std::string& AFileName,
                                   const std::string& AExtOptions) {
  TOutputOptions r = OutputOptionsFromText(AExtOptions);
  return SetOutputFile(ATaskIndex, AFileName, &r);
}

void TCustomEncoder::DetachTask(TFFmpeg& ATask) {
  ATask.OnProgress = nullptr;
  ATask.OnTerminate = nullptr;
}

void TCustomEncoder::ClearTasks() {
  // Clearing is allowed during a run only once the run has terminated.
  if (FWorking && !FTerminated) throw std::runtime_error("Cannot ClearTasks while working.");
  // Tasks that never started must not give a notice when they go; the
  // tasks of a finished run have given theirs, and each is joined before its
  // event slots are cleared.
  if (!FWorking)
    for (int i = 0; i < FTasks.Count(); ++i) DetachTask(*FTasks.Item(i));
  FTasks.Clear();
  SetLastErrMsg("");
  std::lock_guard lock(FSchedLock);
  // The scheduler state is put back under FSchedLock, after which a new Start may run.
  FCompleteTasks = 0;
  FCurrentTask = -1;
  FPendingTasks = 0;
  FTerminated = false;
  FThreadMode = false;
  FWorking = false;
  FPaused = false;
}

void TCustomEncoder::Exchange(int ATaskIndex1, int ATaskIndex2) {
  CheckNotWorking("Exchange");
  FTasks.Exchange(ATaskIndex1, ATaskIndex2);
}

void TCustomEncoder::RemoveTask(int ATaskIndex) {
  CheckNotWorking("RemoveTask");
  DetachTask(*FTasks.Item(ATaskIndex));
  FTasks.Delete(ATaskIndex);
}

// A thread count of 0 or less runs the tasks one after another with a limit of 1: StartTasks is
// asked for every task and claims them in its loop. A positive count starts that many, and each
// termination starts one more.
void TCustomEncoder::Start(int AThreadCount) {
  CheckNotWorking("StartTask");
  bool empty;
  {
    std::lock_guard lock(FSchedLock);
    FCompleteTasks = 0;
    FCurrentTask = 0;
    FPendingTasks = FTasks.Count();
    FTerminated = false;
    FThreadMode = AThreadCount > 0;
    FThreadLimit = std::max(AThreadCount, 1);
    FStartThread = std::this_thread::get_id();
    FWorking = true;
    FPaused = false;
    empty = FTasks.Count() == 0;
    // For an empty list, a threaded run queues the final notice at once; a sequential run delivers
    // it directly once the lock is released.
    if (empty && FThreadMode) {
      FTerminated = true;
      QueueNotice(FinalNotice());
    }
  }
  if (empty) {
    if (!FThreadMode) {
      DeliverNotice(FinalNotice(), true);
      FTerminated = true;
    }
    return;
  }
  StartTasks(AThreadCount > 0 ? AThreadCount : INT_MAX);
}

int ShareOfChunkWorkers(int AChunkWorkers, int AUnfinished, int ALimit) {
  // 8 workers with 5 unfinished tasks and a limit of 2 gives 8/2=4; with 3 unfinished and a limit
  // of 4 it gives 8/3=2; 1 worker for 3 tasks gives 0, raised to 1.
  return std::max(1, AChunkWorkers / std::clamp(AUnfinished, 1, std::max(ALimit, 1)));
}

// Under FSchedLock, returns the task at FCurrentTask and advances it; returns null when nothing is
// pending, including after Stop cleared the pending count.
TFFmpeg* TCustomEncoder::ClaimNextTask(int* AShare) {
  std::lock_guard lock(FSchedLock);
  if (FPendingTasks <= 0 || FCurrentTask < 0 || FCurrentTask >= FTasks.Count()) return nullptr;
  --FPendingTasks;
  // The tasks that will run beside this one: those started and not ended,
  // and those still to start, as far as the thread limit lets them.
  const int unfinished = FCurrentTask + 1 - FCompleteTasks + FPendingTasks;
  *AShare = ShareOfChunkWorkers(ChunkWorkers, unfinished, FThreadLimit);
  return FTasks.Item(FCurrentTask++);
}

// Raises the default chunk workers of every task already started, capped at each task's own limit;
// it never lowers them.
void TCustomEncoder::GrowChunkWorkers(int AWorkers) {
  std::lock_guard lock(FSchedLock);
  for (int i = 0; i < FCurrentTask && i < FTasks.Count(); ++i) {
    TFFmpeg& task = *FTasks.Item(i);
    const int grown = std::min(AWorkers, task.ChunkWorkersLimit());
    if (grown > task.ChunkWorkers()) task.SetDefaultChunkWorkers(grown);
  }
}

void TCustomEncoder::StartTasks(int ACount) {
  // A nested call only records how many starts it wanted; the outer loop makes them.
  if (GStartDepth > 0) {
    GStartsOwed += ACount;
    return;
  }
  ++GStartDepth;
  int count = ACount;
  while (count > 0) {
    int share = 1;
    TFFmpeg* task = ClaimNextTask(&share);
    if (!task) break;
    // The share and the limits are set before StartConvert, so the task starts with them.
    task->SetDefaultChunkWorkers(share);
    task->SetChunkWorkersLimit(ChunkWorkersLimit);
    task->SetLongMp4Seconds(LongMp4Seconds);
    --count;
    bool threaded;
    {
      std::lock_guard lock(FSchedLock);
      // FThreadMode is read under the lock because ClearTasks can change it.
      threaded = FThreadMode;
    }
    // ReportInterval is FProgressInterval multiplied by 1000.
    task->ReportInterval = static_cast<int64_t>(FProgressInterval) * 1000;
    task->StartConvert(threaded, ThreadPriority);
    // A task started during a pause is paused at once, so the whole run stays paused.
    if (threaded && FPaused) task->Pause();
    // Starts owed by nested calls are added to the remaining count, kept from passing INT_MAX.
    if (count < INT_MAX - GStartsOwed) count += GStartsOwed;
    GStartsOwed = 0;
  }
  GStartsOwed = 0;
  --GStartDepth;
}

void TCustomEncoder::Pause() {
  if (!FWorking || FPaused) return;
  FTasks.PauseAll();
  FPaused = true;
}

void TCustomEncoder::Resume() {
  if (!FWorking || !FPaused) return;
  FTasks.ResumeAll();
  FPaused = false;
}

void TCustomEncoder::Stop(bool AWaitForStop) {
  {
    std::lock_guard lock(FSchedLock);
    // The pending count is cleared even when not working, so ClaimNextTask returns null and no
    // terminating task starts another.
    FPendingTasks = 0;
  }
  if (!FWorking) return;
  // Stop opens every pause gate.
  FPaused = false;
  FTasks.StopAll(AWaitForStop);
}

void TCustomEncoder::DoProgress(TFFmpeg* AJob, const TJobProgress& AProgress) {
  if (!OnProgress) return;
  // The report is copied out under the lock and delivered after it is
  // released: a handler that waits for another task's progress (on the main
  // thread) must not find that task blocked on this lock.
  TProgressInfo report;
  {
    std::lock_guard lock(FProgressLock);
    TProgressInfo& p = FProgressInfo;
    p.TaskIndex = FTasks.IndexOf(AJob);
    p.FileIndex = AProgress.FileIndex;
    p.FrameNumber = AProgress.FrameNumber;
    p.FPS = AProgress.FPS;
    p.Quality = AProgress.Quality;
    p.BitRate = AProgress.BitRate;
    p.CurrentSize = AProgress.CurrentSize;
    p.CurrentDuration = AProgress.CurrentDuration;
    p.TotalDuration = AProgress.TotalDuration;
    report = p;
  }
  if (TriggerEventInMainThread)
    RunInMainThread([&] {
      TCustomFFmpeg::TJobEventScope scope(*AJob);
      if (OnProgress) OnProgress(this, &report);
    });
  else
    OnProgress(this, &report);
}

void TCustomEncoder::DoTaskTerminate(TFFmpeg* AJob) {
  TTerminateInfo info;
  info.Finished = AJob->Finished();
  info.Exception = AJob->FatalException();
  info.ExceptionMsg = AJob->FatalMessage();
  info.DecodeErrors = AJob->DecodeErrors();
  info.LeftOutStreams = AJob->LeftOutStreams();
  info.JoinStarts = AJob->JoinStarts(info.JoinRate);
  info.FinalNames = AJob->FinalNames();
  const TTerminateInfo final = FinalNotice();
  bool direct = false, all = false, startNext = false;
  {
    std::lock_guard lock(FSchedLock);
    info.TaskIndex = FTasks.IndexOf(AJob);
    // Counted under FSchedLock, together with the pending check below, so two tasks ending at once
    // cannot both send the final notice.
    ++FCompleteTasks;
    {
      // Directly only for a sequential run on the thread that started it,
      // and only while nothing queued is still to be delivered.
      std::lock_guard nlock(FNoticeLock);
      direct = !FThreadMode && FWorking && std::this_thread::get_id() == FStartThread && FNotices.empty() &&
               !FNoticeBusy;
    }
    if (!direct) QueueNotice(info);
    // The final notice follows only when the completed count reaches the number of tasks in the
    // list.
    if (FPendingTasks < 1) {
      if (FCompleteTasks >= FTasks.Count()) {
        all = true;
        if (!direct) {
          FTerminated = true;
          QueueNotice(final);
        }
      }
    } else if (FThreadMode) {
      // A replacement is started after the lock is released, because StartTasks takes FSchedLock
      // itself.
      startNext = true;
    }
  }
  // Direct delivery runs outside both locks, so the handler may call back into the encoder.
  if (direct) {
    DeliverNotice(info, true);
    if (all) {
      DeliverNotice(final, true);
      FTerminated = true;
    }
  }
  if (startNext) StartTasks(1);
}

void TCustomEncoder::QueueNotice(const TTerminateInfo& AInfo) {
  // Callers may hold FSchedLock, and this lock is always taken after it, in the same order as in
  // DoTaskTerminate.
  std::lock_guard lock(FNoticeLock);
  if (FNoticeQuit) return;
  FNotices.push_back(AInfo);
  // The notifier thread is started on the first queued notice and then kept until the destructor
  // ends it.
  if (!FNotifier.joinable()) FNotifier = std::thread([this] { NotifierMain(); });
  FNoticeCond.notify_all();
}

// Delivers queued notices one at a time in order; the handler runs without the lock, and
// FNoticeBusy meanwhile keeps DoTaskTerminate from delivering a later notice directly ahead of
// this one.
void TCustomEncoder::NotifierMain() {
  std::unique_lock lock(FNoticeLock);
  for (;;) {
    FNoticeCond.wait(lock, [this] { return FNoticeQuit || !FNotices.empty(); });
    // A wake with an empty queue can only come from quit; with quit set and notices left, these
    // are delivered first.
    if (FNotices.empty()) return;
    TTerminateInfo info = std::move(FNotices.front());
    FNotices.pop_front();
    // The handler is copied under the lock, so the destructor clearing OnTerminate takes effect
    // from the next notice on.
    TTerminateEvent handler = OnTerminate;
    FNoticeBusy = true;
    lock.unlock();
    if (handler) {
      try {
        handler(this, info);
      } catch (...) {
        // A failing handler must not end the notices that follow.
      }
    }
    lock.lock();
    FNoticeBusy = false;
  }
}

// Reads the handler under the lock like the notifier does, but an exception from the handler goes
// to the caller.
void TCustomEncoder::DeliverNotice(const TTerminateInfo& AInfo, bool) {
  TTerminateEvent handler;
  {
    std::lock_guard lock(FNoticeLock);
    handler = OnTerminate;
  }
  if (handler) handler(this, AInfo);
}

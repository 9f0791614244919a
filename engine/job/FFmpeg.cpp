/*
 * Runs one conversion job around its transcode body: it starts the job on the caller or on a
 * worker thread the job owns, handles stopping and pausing, breaks off blocking library I/O, and
 * releases the files and codecs. StartConvert hands control to RunConvert, which runs Transcode,
 * closes the encoders and then the decoders, frees resources and calls DoTerminate. Protected
 * wraps each of those steps, so a failure in one does not skip the rest. FBroken, changed under
 * FGateLock, is the stop flag read by CheckPauseAndStop, by the interrupt callbacks and by
 * RunConvert's finished test, while lifecycle flags change under FStateLock. A thread-local stack
 * of jobs marks event scopes, so that waits can tell when they would wait for themselves.
 */
#include "engine/job/FFmpeg.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "log/FFLog.h"
#include "medialib/FFLoad.h"
#include "medialib/UnicodeProtocol.h"
#include "util/MainThread.h"

namespace {

// Uses the steady clock so changes to the wall clock neither trigger nor hold off the read
// time-out; FLastRead and ReadTimeoutCallback compare values taken from this clock.
int64_t MonotonicMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The jobs whose events the current thread is running, innermost last.
thread_local std::vector<const TCustomFFmpeg*> GEventJobs;

// InitDefaults and FreeResources return at once unless avutil, avcodec and avformat are all
// loaded.
bool LibrariesLoaded() {
  return FFLoader().Loaded(TLibraries{avUtil, avCodec, avFormat});
}

// Lower priorities become a higher nice value of the thread; raising needs
// privileges and is left alone.
void ApplyPriority(TThreadPriority APriority) {
  int nice = 0;
  // Maps the priority to a nice value, e.g. tpLower gives 5; tpNormal and anything above it fall
  // to default and make no call.
  switch (APriority) {
  case tpIdle:
    nice = 19;
    break;
  case tpLowest:
    nice = 10;
    break;
  case tpLower:
    nice = 5;
    break;
  default:
    return;
  }
  setpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadID()), nice);
}

} // namespace

// A function-local static, created on first use and shared by every job's encoder and decoder
// lists.
std::mutex& CodecLock() {
  static std::mutex lock;
  return lock;
}

// ---------------------------------------------------------------------------
void TCodecList::Add(const void* ASt, AVCodecContext* ACtx) {
  std::lock_guard lock(CodecLock());
  FItems.push_back({ASt, ACtx});
}

void TCodecList::Remove(const void* ASt) {
  std::lock_guard lock(CodecLock());
  // Walks from the newest entry; std::next(it).base() turns the reverse iterator into the forward
  // iterator of the same element, which is what erase takes.
  for (auto it = FItems.rbegin(); it != FItems.rend(); ++it)
    if (it->st == ASt) {
      FItems.erase(std::next(it).base());
      return;
    }
}

void TCodecList::CloseAll(bool AEncoders) {
  std::lock_guard lock(CodecLock());
  // Works newest first and pops each entry before closing it; entries with a null context are only
  // dropped.
  while (!FItems.empty()) {
    AVCodecContext* ctx = FItems.back().Ctx;
    FItems.pop_back();
    if (!ctx) continue;
    // av_freep frees the two-pass statistics buffer and sets stats_in to null.
    if (AEncoders) FF.av_freep(&ctx->stats_in);
    FF.avcodec_close(ctx);
  }
}

size_t TCodecList::Count() const {
  std::lock_guard lock(CodecLock());
  return FItems.size();
}

// ---------------------------------------------------------------------------
TCustomFFmpeg::TJobEventScope::TJobEventScope(const TCustomFFmpeg& AJob) {
  // The destructor pops this entry again, so scopes nest on one thread in LIFO order and
  // InOwnEvent holds for every job on the stack.
  GEventJobs.push_back(&AJob);
}

TCustomFFmpeg::TJobEventScope::~TJobEventScope() {
  GEventJobs.pop_back();
}

bool TCustomFFmpeg::InOwnEvent() const {
  // The thread running RunConvert counts as being inside the job's event, so a Stop(true) from
  // inside the transcode does not wait for itself.
  if (FRunThreadID.load() == CurrentThreadID()) return true;
  return std::find(GEventJobs.begin(), GEventJobs.end(), this) != GEventJobs.end();
}

// ---------------------------------------------------------------------------
template <typename F> bool TCustomFFmpeg::Protected(F&& ACall) {
  // Both std exceptions and any other throw become the job's fatal error; SetFatal keeps only the
  // first message.
  try {
    ACall();
    return true;
  } catch (const std::exception& e) {
    SetFatal(e.what());
  } catch (...) {
    SetFatal("Unknown exception");
  }
  return false;
}

TCustomFFmpeg::TCustomFFmpeg(int AMaxFiles) : TFFBaseComponent(nullptr), FMaxFiles(AMaxFiles) {
  if (AMaxFiles < 1 || AMaxFiles > MaxFilesLimit)
    throw std::out_of_range(fmt::sprintf("Assertion failed: max files %d is outside 1..%d (FFmpeg, line 980)",
                                         AMaxFiles, MaxFilesLimit));
  // Every per-file table gets FMaxFiles entries up front; Fnb_input_files and Fnb_output_files
  // count how many are in use.
  Finput_files.resize(FMaxFiles);
  Finput_files_ts_offset.assign(FMaxFiles, 0);
  Finput_files_ts_scale.assign(FMaxFiles, {});
  Foutput_files.resize(FMaxFiles);
  InitDefaults();
}

TCustomFFmpeg::~TCustomFFmpeg() {
  // Checked before anything else, since Stop(false) followed by WaitIdle would then wait for the
  // very thread doing the destroying.
  if (InOwnEvent()) {
    // Destroying the job under its own event or from its own transcode would
    // free it while its run still uses it.
    std::fputs("TCustomFFmpeg destroyed from inside its own event\n", stderr);
    std::abort();
  }
  // Stop(false) only raises the stop flag. WaitIdle then waits, pumping the main thread, until
  // both job threads have ended and are joined, and only after that are resources freed. Protected
  // keeps a raise from FreeResources from leaving the destructor.
  Stop(false);
  WaitIdle();
  Protected([this] { FreeResources(); });
}

void TCustomFFmpeg::InitDefaults() {
  if (!LibrariesLoaded()) return;
  for (auto& f : Finput_files) f.reset();
  std::fill(Finput_files_ts_offset.begin(), Finput_files_ts_offset.end(), 0);
  for (auto& s : Finput_files_ts_scale) s.clear();
  for (auto& f : Foutput_files) f.reset();
  Fnb_input_files = 0;
  Fnb_output_files = 0;
  // -1 means the total duration is unknown.
  FTotalOutputDuration = -1;
  InitOptionState();
}

void TCustomFFmpeg::InitOptionState() {
  // The option vocabulary's defaults are set here.
}

void TCustomFFmpeg::FreeOptionState() {
  // The option vocabulary's buffers, maps and contexts are released here.
}

std::string TCustomFFmpeg::FatalMessage() const {
  std::lock_guard lock(FStateLock);
  return FFatalMessage;
}

void TCustomFFmpeg::SetFatal(const std::string& AMessage) {
  // Every message is logged, before the lock is taken; exchange returns the previous value, so
  // only the first message is stored.
  Logger().Log(this, llQuiet, AMessage);
  std::lock_guard lock(FStateLock);
  // The first error is the cause; later ones are usually its consequences.
  if (!FFatalException.exchange(true)) FFatalMessage = AMessage;
}

// ---------------------------------------------------------------------------
bool TCustomFFmpeg::StartConvert(bool AUseThread, TThreadPriority APriority) {
  std::string refusal;
  {
    std::lock_guard lock(FStateLock);
    // A job that is already running or has claimed termination is refused without any effect.
    if (FConverting || FTerminated || FTerminating) return false;
    if (Fnb_output_files <= 0)
      refusal = "At least one output file must be specified";
    else if (Fnb_input_files <= 0)
      refusal = "At least one input file must be specified";
    if (!refusal.empty()) {
      // Claiming FTerminating under the lock keeps StopOrTerminate from starting a second
      // termination step.
      FTerminating = true;
    } else {
      FConverting = true;
      FFinished = false;
      FTerminated = false;
      FRunDone = false;
      {
        std::lock_guard gate(FGateLock);
        // Clears any stop requested before the start, so it cannot end the new run at once.
        FBroken = false;
      }
      if (AUseThread) {
        FThread = std::thread([this, APriority] { ThreadMain(APriority); });
        return true;
      }
    }
  }
  // Handled outside FStateLock, because SetFatal and DoTerminate take that lock themselves and
  // std::mutex is not recursive.
  if (!refusal.empty()) {
    Protected([this] { FreeResources(); });
    SetFatal(refusal);
    Protected([this] { DoTerminate(); });
    return false;
  }
  // Synchronous run on the calling thread.
  FRunThreadID = CurrentThreadID();
  RunConvert();
  FRunThreadID = 0;
  FRunDone = true;
  return false;
}

void TCustomFFmpeg::ThreadMain(TThreadPriority APriority) {
  FRunThreadID = CurrentThreadID();
  // Called on the worker itself, since ApplyPriority targets the current thread's ID.
  ApplyPriority(APriority);
  RunConvert();
  FRunThreadID = 0;
  FRunDone = true; // the last touch of the job by this thread
}

void TCustomFFmpeg::Transcode() {
  // The exception from RaiseFFmpeg reaches Protected in RunConvert and becomes the fatal message.
  if (!TranscodeStep) RaiseFFmpeg("No transcode step assigned");
  TranscodeStep(*this);
}

void TCustomFFmpeg::RunConvert() {
  FFinished = false;
  // Finished is set only when Transcode returned normally and no stop was requested; FreeResources
  // reads it to choose between committing and removing the outputs.
  if (Protected([this] { Transcode(); })) FFinished = !FBroken.load();
  // The codecs are closed before FreeResources, because the lists only close contexts that the
  // stream records own, and those records are freed there.
  Protected([this] { FEncoderList.CloseAll(true); });
  Protected([this] { FDecoderList.CloseAll(false); });
  Protected([this] { FreeResources(); });
  Protected([this] { DoTerminate(); });
}

void TCustomFFmpeg::DoTerminate() {
  // exchange lets this run once per job, whether reached from RunConvert, a refused start or the
  // termination thread.
  if (FNoticeGiven.exchange(true)) return;
  {
    std::lock_guard lock(FStateLock);
    FConverting = false;
    FTerminated = true;
    FTerminating = true;
  }
  if (OnTerminate) RunEvent([this] { OnTerminate(this); });
}

void TCustomFFmpeg::DoProgress(const TJobProgress& AInfo) {
  if (OnProgress) RunEvent([&] { OnProgress(this, AInfo); });
}

// ---------------------------------------------------------------------------
void TCustomFFmpeg::Stop(bool AWaitForStop) {
  {
    std::lock_guard gate(FGateLock);
    // Set under the gate lock, so a waiter in CheckPauseAndStop cannot test its predicate and then
    // miss this notify before it sleeps.
    FBroken = true;
  }
  FGateCond.notify_all();
  if (!AWaitForStop || InOwnEvent()) return;
  WaitIdle();
}

void TCustomFFmpeg::StopOrTerminate(bool AWaitForStop) {
  {
    std::unique_lock lock(FStateLock);
    if (FConverting) {
      // Unlocked before Stop because Stop(true) waits, and the run's DoTerminate needs FStateLock.
      lock.unlock();
      Stop(AWaitForStop);
      return;
    }
    if (!FTerminated && !FTerminating) {
      FTerminating = true;
      // Cleared before the thread starts so that WaitIdle waits for it.
      FTermDone = false;
      FTermThread = std::thread([this] {
        Protected([this] { DoTerminate(); });
        FTermDone = true; // the last touch of the job by this thread
      });
    }
  }
  if (AWaitForStop && !InOwnEvent()) WaitIdle();
}

void TCustomFFmpeg::WaitIdle() {
  // Both flags start true, so for a job that never started this returns at once.
  WaitPumping([this] { return FRunDone.load() && FTermDone.load(); });
  JoinThreads();
}

void TCustomFFmpeg::JoinThreads() {
  std::thread worker, term;
  {
    std::lock_guard lock(FStateLock);
    // A thread cannot join itself. Moving the threads out under the lock also stops two callers
    // from joining the same thread, and the joins then happen without the lock held.
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) worker = std::move(FThread);
    if (FTermThread.joinable() && FTermThread.get_id() != std::this_thread::get_id())
      term = std::move(FTermThread);
  }
  if (worker.joinable()) worker.join();
  if (term.joinable()) term.join();
}

void TCustomFFmpeg::Pause() {
  std::lock_guard lock(FStateLock);
  // A synchronous run is never paused, since nothing could resume its blocked thread; after a stop
  // the gate stays open.
  if (!FConverting || !FThread.joinable()) return;
  std::lock_guard gate(FGateLock);
  if (!FBroken) FPaused = true;
}

void TCustomFFmpeg::Resume() {
  {
    std::lock_guard gate(FGateLock);
    FPaused = false;
  }
  FGateCond.notify_all();
}

bool TCustomFFmpeg::CheckPauseAndStop() {
  std::unique_lock gate(FGateLock);
  // Wakes on Resume or on a stop; returns false whenever a stop was requested, paused or not.
  FGateCond.wait(gate, [this] { return !FPaused || FBroken; });
  return !FBroken;
}

// ---------------------------------------------------------------------------
bool TCustomFFmpeg::ReadTimeoutCallback(void* ASender) {
  auto* job = static_cast<TCustomFFmpeg*>(ASender);
  if (!job) return false;
  if (job->FBroken) {
    int none = irNone;
    // compare_exchange keeps the first reason recorded while the guard lives.
    job->FInterruptReason.compare_exchange_strong(none, irCanceled);
    return true;
  }
  int timeout = job->FReadTimeout.load();
  int64_t start = job->FLastRead.load();
  if (timeout <= 0 || start == NotReading) return false;
  // Example: with a timeout of 10000 ms and a start of 1,000,000 µs, at 11,000,001 µs 10,000,001
  // µs have passed, which exceeds 10,000,000, so the call is interrupted.
  if (MonotonicMicroseconds() - start <= int64_t(timeout) * 1000) return false;
  int none = irNone;
  job->FInterruptReason.compare_exchange_strong(none, irTimeout);
  return true;
}

bool TCustomFFmpeg::BrokenCallback(void* ASender) {
  auto* job = static_cast<TCustomFFmpeg*>(ASender);
  return job && job->FBroken.load();
}

TCustomFFmpeg::TReadTimeoutGuard::TReadTimeoutGuard(TCustomFFmpeg& AJob)
    : FJob(AJob), FThreadID(CurrentThreadID()) {
  // Set to NotReading before registering, so a callback that fires before the start time below is
  // set cannot compare against a stale start.
  FJob.FLastRead = NotReading;
  FJob.FInterruptReason = irNone;
  InterruptCB().Add(FThreadID, &FJob, &TCustomFFmpeg::ReadTimeoutCallback);
  FJob.FLastRead = MonotonicMicroseconds();
}

void TCustomFFmpeg::TReadTimeoutGuard::Restart() {
  FJob.FLastRead = MonotonicMicroseconds();
}

TCustomFFmpeg::TReadTimeoutGuard::~TReadTimeoutGuard() {
  FJob.FLastRead = NotReading;
  InterruptCB().Remove(FThreadID, &FJob, &TCustomFFmpeg::ReadTimeoutCallback);
  // Logged here rather than in the callback, which runs under the
  // registry's lock.
  switch (FJob.FInterruptReason.exchange(irNone)) {
  case irTimeout:
    Logger().Log(&FJob, llInfo, "connecting/reading/writing timeout");
    break;
  case irCanceled:
    Logger().Log(&FJob, llInfo, "connecting/reading/writing canceled");
    break;
  default:
    break;
  }
}

TCustomFFmpeg::TBrokenGuard::TBrokenGuard(TCustomFFmpeg& AJob) : FJob(AJob), FThreadID(CurrentThreadID()) {
  InterruptCB().Add(FThreadID, &FJob, &TCustomFFmpeg::BrokenCallback);
}

TCustomFFmpeg::TBrokenGuard::~TBrokenGuard() {
  InterruptCB().Remove(FThreadID, &FJob, &TCustomFFmpeg::BrokenCallback);
}

int TCustomFFmpeg::OpenInputWithTimeout(AVFormatContext** ACtx, const std::string& AFileName,
                                        const AVInputFormat* AFormat, AVDictionary** AOptions) {
  TReadTimeoutGuard guard(*this);
  return FFOpenInput(ACtx, AFileName, AFormat, AOptions);
}

// ---------------------------------------------------------------------------
void TCustomFFmpeg::AddEncoder(const TAVOutputStream* ASt, AVCodecContext* ACtx) {
  FEncoderList.Add(ASt, ACtx);
}
void TCustomFFmpeg::RemoveEncoder(const TAVOutputStream* ASt) {
  FEncoderList.Remove(ASt);
}
void TCustomFFmpeg::AddDecoder(const TAVInputStream* ASt, AVCodecContext* ACtx) {
  FDecoderList.Add(ASt, ACtx);
}
void TCustomFFmpeg::RemoveDecoder(const TAVInputStream* ASt) {
  FDecoderList.Remove(ASt);
}

void TCustomFFmpeg::SetFinalNameRule(int AFile, TFinalNameRule ARule) {
  // Indexes outside the outputs set so far, or empty slots, are ignored without notice.
  if (AFile >= 0 && AFile < Fnb_output_files && Foutput_files[size_t(AFile)])
    Foutput_files[size_t(AFile)]->SetFinalNameRule(std::move(ARule));
}

std::vector<TFinalName> TCustomFFmpeg::FinalNames() const {
  std::lock_guard lock(FStateLock);
  return FFinalNames;
}

void TCustomFFmpeg::FreeResources() {
  if (!LibrariesLoaded()) return;

  FreeStreamRecords();
  std::string failure;
  // Read once, before any output is closed.
  bool commit = FFinished.load();
  std::vector<TFinalName> names;
  for (auto& out : Foutput_files) {
    if (!out) continue;
    std::string reason = out->Close(commit);
    // A non-empty reason counts as a failure; only the first is kept, and the remaining outputs
    // are still closed.
    if (failure.empty()) failure = reason;
    names.push_back({out->FinalNameAction(), out->FinalPath(), out->Verified(), out->Stamp()});
    out.reset();
  }
  // Replaced only when some output existed, so a second call, such as the one from the destructor,
  // keeps the names from the run.
  if (!names.empty()) {
    std::lock_guard lock(FStateLock);
    FFinalNames = std::move(names);
  }
  Fnb_output_files = 0;

  for (int i = 0; i < FMaxFiles; ++i) {
    Finput_files[i].reset();
    Finput_files_ts_scale[i].clear();
  }
  Fnb_input_files = 0;

  FreeOptionState();
  // Raised only after everything was released; clearing Finished makes callers see the run as not
  // finished.
  if (!failure.empty()) {
    FFinished = false;
    RaiseFFmpeg(failure);
  }
}

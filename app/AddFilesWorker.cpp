/*
 * Runs add requests on one background thread. Add queues a job stamped with the current generation
 * and album options; Run takes jobs in order, expands folders, prefers album sheets, reports the
 * count and probes. ProbeFiles spreads files over lane threads that claim indices from a shared
 * counter and fill numbered slots, and the worker thread reports the slots strictly in file order.
 * Cancel bumps FGeneration; Cancelled and Interrupt compare it with the job's stamp, and a
 * per-lane deadline also makes blocking library calls give up.
 */
#include "app/AddFilesWorker.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "app/CueSheet.h"
#include "decode/FFDecode.h"
#include "medialib/FFLoad.h"

namespace {

int64_t NowMs() {
  // The steady clock keeps deadlines unaffected by changes to the wall clock.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

} // namespace

// Sheets in place of the images they split; the copies of an album's
// tracks beside its image are left out, with a note.
void TAddFilesWorker::PreferAlbumSheets(TFoundFiles& AFiles) {
  std::vector<std::string> paths, leftOut;
  for (auto& [f, base] : AFiles) paths.push_back(f);
  TFoundFiles kept;
  for (const std::string& p : PreferSheets(paths, MediaExtensions(), leftOut)) {
    std::string base;
    // The base folder is taken from the first input file that is the kept path or shares its
    // folder, so a sheet kept beside its image inherits the image's base; with no such file it
    // stays empty.
    for (auto& [f, b] : AFiles)
      if (f == p || std::filesystem::path(f).parent_path() == std::filesystem::path(p).parent_path()) {
        base = b;
        break;
      }
    kept.emplace_back(p, base);
  }
  // Left-out files are never probed; a single note outcome names them all, comma-separated.
  if (!leftOut.empty() && OnProbed) {
    TProbeOutcome note;
    std::string names;
    for (const std::string& l : leftOut) names += (names.empty() ? "" : ", ") + l;
    note.Note = "Left out (copies of the tracks of an album image added with its cue sheet): " + names;
    OnProbed(note);
  }
  AFiles = std::move(kept);
}

TAddFilesWorker::TAddFilesWorker() = default;

int TAddFilesWorker::DefaultProbeThreads() {
  // hardware_concurrency gives 0 when unknown, which the clamp turns into 1; 16 cores give 8.
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
}

TAddFilesWorker::~TAddFilesWorker() {
  {
    std::lock_guard lock(FLock);
    FQuit = true;
    // Clearing the queue and bumping the generation marks the running job as cancelled and lets
    // Interrupt end blocking probe calls, so the join need not wait out a time-out.
    FJobs.clear();
    ++FGeneration;
  }
  FWake.notify_all();
  if (FThread.joinable()) FThread.join();
}

void TAddFilesWorker::Add(const std::vector<std::string>& APaths, const TExtensionSet& AExtensions) {
  {
    std::lock_guard lock(FLock);
    if (FQuit) return;
    // The job copies the album options now, so a later SetAlbumOptions affects only jobs added
    // after it.
    FJobs.push_back({APaths, AExtensions, FGeneration, FSplit, FAlbum});
    FBusy = true;
    // Started lazily under the lock, so concurrent first calls cannot start two threads.
    if (!FThread.joinable()) FThread = std::thread([this] { Run(); });
  }
  FWake.notify_all();
}

void TAddFilesWorker::SetAlbumOptions(bool ASplit, const TAlbumOptions& AOptions) {
  std::lock_guard lock(FLock);
  FSplit = ASplit;
  FAlbum = AOptions;
}

void TAddFilesWorker::Cancel() {
  std::lock_guard lock(FLock);
  // A cancel while idle changes nothing, so no OnIdle(true) is reported for it.
  if (!FBusy) return;
  FJobs.clear();
  // Every job stamped before this, the running one included, now counts as cancelled; Run reports
  // OnIdle(true) when it reaches its idle step.
  ++FGeneration;
  FCancelledSinceIdle = true;
}

bool TAddFilesWorker::Interrupt(void* ASender) {
  // ASender is the lane registered for the calling thread in ProbeFiles; returning true makes the
  // library call give up. A deadline of 0 means no time limit.
  auto* lane = static_cast<TLane*>(ASender);
  const TAddFilesWorker* self = lane->Owner;
  if (self->FRunningGeneration != self->FGeneration) return true;
  int64_t deadline = lane->Deadline;
  if (deadline != 0 && NowMs() > deadline) {
    lane->TimedOut = true;
    return true;
  }
  return false;
}

// A sheet gives its tracks; an image with a sheet gives its tracks, or a
// note when the sheet cannot be used.
void TAddFilesWorker::ProbeAlbum(TProbeOutcome& AOutcome, const TJob& AJob) {
  // One decoder serves both the file's own probe and every track that the open callback probes.
  TFFDecoder probe;
  auto open = [&](const std::string& APath, TAlbumAudio& AAudio, std::string& AError) {
    return ProbeAlbumAudio(probe, APath, AAudio, AError);
  };
  if (IsCueSheetName(AOutcome.Path)) {
    AOutcome.Added = ExpandSheetFile(AOutcome.Path, AJob.Album, AJob.Extensions, open, 0, AOutcome.Tracks,
                                     AOutcome.Error);
    return;
  }
  TAlbumAudio image;
  std::string error;
  // An image is split only when it was added and its album audio probe succeeds.
  if (AOutcome.Added && ProbeAlbumAudio(probe, AOutcome.Path, image, error))
    ExpandImage(image, {}, AJob.Album, open, 0, AOutcome.Tracks, AOutcome.Note);
}

TProbeOutcome TAddFilesWorker::Probe(const std::string& APath, const TJob& AJob, TLane& ALane) {
  TProbeOutcome out;
  out.Path = APath;
  // With splitting on, a sheet skips the media checks and goes straight to its tracks.
  if (AJob.Split && IsCueSheetName(APath)) {
    ProbeAlbum(out, AJob);
    return out;
  }
  std::string why = UnprobeableReason(APath);
  if (!why.empty()) {
    out.Error = APath + ": " + why;
    return out;
  }
  TFFDecoder probe;
  std::string embedded;
  ALane.TimedOut = false;
  ALane.Deadline = NowMs() + ProbeTimeoutMs;
  try {
    out.Added = ProbeMediaFile(probe, APath, out.Duration, out.Error, &out.Tags, &out.Audio, &embedded);
  } catch (const std::exception& e) {
    out.Added = false;
    out.Error = APath + ": " + e.what();
  }
  ALane.Deadline = 0;
  // A time-out replaces the library's message, as in "x.mp4: no answer within 15 s; ..."; other
  // errors get the path in front unless they already name it.
  if (!out.Added && ALane.TimedOut)
    out.Error = fmt::format("{}: no answer within {:g} s; opening it was given up", APath,
                            static_cast<double>(ProbeTimeoutMs) / 1000.0);
  else if (!out.Added && out.Error.find(APath) == std::string::npos)
    out.Error = APath + ": " + out.Error;
  // Only a file with a sheet, in it or beside it, gives tracks: the others
  // are not opened again.
  if (out.Added && AJob.Split && (!embedded.empty() || !SheetBeside(APath).empty())) ProbeAlbum(out, AJob);
  return out;
}

void TAddFilesWorker::ProbeFiles(const TFoundFiles& AFiles, const TJob& AJob) {
  // No more lanes than files: 3 files with 8 threads give 3 lanes, and no files give none.
  const size_t lanes = std::min(AFiles.size(), static_cast<size_t>(std::max(ProbeThreads.load(), 1)));
  // The outcomes wait in their slots until those before them are reported.
  std::mutex lock;
  std::condition_variable ready;
  std::vector<std::optional<TProbeOutcome>> slots(AFiles.size());
  size_t claimed = 0;
  auto probeSome = [&] {
    TLane lane;
    lane.Owner = this;
    const uint32_t tid = CurrentThreadID();
    // Registered under this thread's ID and removed before the thread ends, since the lane lives
    // on its stack.
    InterruptCB().Add(tid, &lane, &TAddFilesWorker::Interrupt);
    for (;;) {
      size_t i;
      {
        std::lock_guard l(lock);
        if (claimed >= AFiles.size() || Cancelled(AJob)) break;
        i = claimed++;
      }
      TProbeOutcome outcome = Probe(AFiles[i].first, AJob, lane);
      outcome.BaseFolder = AFiles[i].second;
      {
        std::lock_guard l(lock);
        slots[i] = std::move(outcome);
      }
      ready.notify_all();
    }
    InterruptCB().Remove(tid, &lane, &TAddFilesWorker::Interrupt);
  };
  std::vector<std::thread> threads;
  for (size_t k = 0; k < lanes; ++k) threads.emplace_back(probeSome);
  // A slot is reported only once filled, so faster lanes never get ahead of earlier files.
  for (size_t next = 0; next < AFiles.size() && !Cancelled(AJob); ++next) {
    std::optional<TProbeOutcome> outcome;
    {
      std::unique_lock l(lock);
      // A cancel is noticed within a moment, also while a probe blocks.
      while (!slots[next] && !Cancelled(AJob)) ready.wait_for(l, std::chrono::milliseconds(50));
      if (!slots[next]) break;
      outcome.swap(slots[next]);
    }
    if (Cancelled(AJob)) break;
    // Called outside the lock, so a slow callback does not hold up lanes storing results.
    if (OnProbed) OnProbed(*outcome);
  }
  for (std::thread& t : threads) t.join();
}

void TAddFilesWorker::Run() {
  std::unique_lock lock(FLock);
  for (;;) {
    FWake.wait(lock, [this] { return FQuit || !FJobs.empty() || (FBusy && FCancelledSinceIdle); });
    if (FQuit) break;
    if (!FJobs.empty()) {
      TJob job = std::move(FJobs.front());
      FJobs.pop_front();
      // Unlocked for the whole job so Add and Cancel can run meanwhile; FRunningGeneration is what
      // Interrupt compares.
      lock.unlock();
      FRunningGeneration = job.Generation;
      auto cancelled = [this, &job] { return Cancelled(job); };
      TFoundFiles files;
      for (const std::string& path : job.Paths) {
        if (cancelled()) break;
        std::error_code ec;
        std::string base = std::filesystem::is_directory(path, ec) ? path : std::string();
        for (std::string& f : ExpandMediaPaths({path}, job.Extensions, cancelled))
          files.emplace_back(std::move(f), base);
      }
      if (job.Split) PreferAlbumSheets(files);
      if (!cancelled() && OnFound) OnFound(static_cast<int>(files.size()));
      if (!cancelled()) ProbeFiles(files, job);
      lock.lock();
      if (FQuit) break;
      // With more jobs queued, the idle step is skipped, so OnIdle comes once per run of jobs.
      if (!FJobs.empty()) continue;
    }
    // Everything queued is done.
    bool wasCancelled = FCancelledSinceIdle;
    FCancelledSinceIdle = false;
    FBusy = false;
    // Unlocked around OnIdle so the callback may call Add or Cancel.
    lock.unlock();
    if (OnIdle) OnIdle(wasCancelled);
    lock.lock();
  }
}

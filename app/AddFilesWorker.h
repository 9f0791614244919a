// Probing the files to add on threads of their own, so that adding never
// blocks the window: folders are expanded on the worker's thread, each file
// is checked (no FIFO, device or socket is opened) and probed by one of a
// few probe threads with a time-out on the libraries' blocking calls, and
// the outcomes are handed to the caller in the order of the files.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/AddFiles.h"
#include "app/AlbumImage.h"
#include "app/OutputNames.h"

struct TProbeOutcome {
  std::string Path;
  // The folder it was found in (with its subfolders) when a folder was
  // added; empty for a file added by itself.
  std::string BaseFolder;
  bool Added = false;
  int64_t Duration = -1; // microseconds, -1 when unknown
  TMediaTags Tags;
  TSourceAudio Audio; // its first audio stream
  std::string Error;  // why it was refused (names the file)
  // An album image (or its sheet): its tracks, added in place of the file.
  std::vector<TAudioFile> Tracks;
  // For the events log: why an image's sheet was not used, or which files
  // a folder's album image stands for. Added false and no Error: a note alone.
  std::string Note;
};

class TAddFilesWorker {
public:
  TAddFilesWorker();
  // Stops what is queued, gives up the current probe and joins the thread.
  ~TAddFilesWorker();
  TAddFilesWorker(const TAddFilesWorker&) = delete;
  TAddFilesWorker& operator=(const TAddFilesWorker&) = delete;

  // Called on the worker's thread; they must not block on the caller.
  // AFound: APaths files more are to be probed (after a folder was read).
  std::function<void(int AFound)> OnFound;
  std::function<void(const TProbeOutcome& AOutcome)> OnProbed;
  // Everything queued is done (or cancelled).
  std::function<void(bool ACancelled)> OnIdle;

  // Album images are split by their sheets (and how) in the jobs added from now on.
  void SetAlbumOptions(bool ASplit, const TAlbumOptions& AOptions);

  // A library call that blocks longer than this is given up.
  std::atomic<int64_t> ProbeTimeoutMs{15000};
  // Files probed at once (at least 1); read when a job's probing begins.
  std::atomic<int> ProbeThreads{DefaultProbeThreads()};
  // As many as the computer has cores, at most 8.
  static int DefaultProbeThreads();

  // Queues paths (files, or folders giving their files with one of
  // AExtensions). Starts the thread on first use.
  void Add(const std::vector<std::string>& APaths, const TExtensionSet& AExtensions);
  // Drops what is queued and gives up the probe under way; its outcome and
  // those after it are not reported, OnIdle(true) follows.
  void Cancel();
  bool Busy() const { return FBusy.load(); }

private:
  struct TJob {
    std::vector<std::string> Paths;
    TExtensionSet Extensions;
    uint64_t Generation = 0;
    bool Split = true;
    TAlbumOptions Album;
  };
  // A thread probing files: its blocking library calls ask it whether to
  // give up.
  struct TLane {
    TAddFilesWorker* Owner = nullptr;
    // Steady-clock milliseconds after which the current library call gives
    // up; 0 while no probe runs.
    std::atomic<int64_t> Deadline{0};
    std::atomic<bool> TimedOut{false};
  };
  // Each file with the folder it was found in.
  using TFoundFiles = std::vector<std::pair<std::string, std::string>>;
  bool FSplit = true;
  TAlbumOptions FAlbum;
  void ProbeAlbum(TProbeOutcome& AOutcome, const TJob& AJob);
  void PreferAlbumSheets(TFoundFiles& AFiles);
  void Run();
  // Probes AFiles on the probe threads and reports them in order; stops
  // when the job is cancelled.
  void ProbeFiles(const TFoundFiles& AFiles, const TJob& AJob);
  TProbeOutcome Probe(const std::string& APath, const TJob& AJob, TLane& ALane);
  bool Cancelled(const TJob& AJob) const { return AJob.Generation != FGeneration; }
  static bool Interrupt(void* ASender);

  std::mutex FLock;
  std::condition_variable FWake;
  std::deque<TJob> FJobs;
  bool FQuit = false;
  bool FCancelledSinceIdle = false;
  std::atomic<bool> FBusy{false};
  // Cancel starts a new generation: jobs of an older one are dropped.
  std::atomic<uint64_t> FGeneration{0};
  std::atomic<uint64_t> FRunningGeneration{0};
  std::thread FThread;
};

// The encoder component: an ordered list of conversion tasks.
//
// TFFEncoder is the one entry point through which conversions run. A caller
// builds tasks from option records (TInputOptions, TOutputOptions) or from
// option texts, starts them (Start(0): one after another on the calling
// thread; Start(n > 0): at most n at once on worker threads) and receives
// progress and termination events.
//
// Termination notices: every task gets exactly one (a task refused at its
// start and a task never started because of Stop included), then the final
// notice with TaskIndex -1 comes strictly last, after the handler of the
// previous notice has returned. In thread mode the notices are delivered in
// termination order, one at a time, by one notifier thread per encoder;
// Start(0) delivers them directly on the calling thread. Start on an empty
// list delivers the final notice as well.
//
// File names: a name given to AddTask, AddInputFile or SetOutputFile is a
// local file and is opened as that file and nothing else. "file:NAME" and
// "unicode:utf8:NAME" stand for the file NAME; any other name, such as
// "concat:a.mp3|b.mp3" or "pipe:1", is the name of a file. A caller that
// wants another protocol of the media libraries asks for it in the option
// text of that input or output with the line "protocol_whitelist=LIST"
// (for example "protocol_whitelist=pipe" with the name "pipe:0"): the name
// is then a URL, and only the protocols of LIST may be used.
//
// Outputs: SetOutputFile creates nothing. An output's file is created when
// its task starts, under a hidden temporary name in the output's folder,
// and takes its final name only when the task finished (replacing what had
// it, unless TOutputOptions::FinalName says to keep another file: see
// engine/OutputFile.h); a failed, stopped or never started task leaves the
// final name as it was. Each termination notice says the names the task's
// outputs ended with. An output that is the same file as one of the task's inputs is
// refused.
//
// Threads: build tasks, start, pause, resume, stop and clear from one owner
// thread (the main thread). OnProgress runs on the main thread when
// TriggerEventInMainThread is set (the job thread waits for it), otherwise on
// the job's thread. Assign the event slots while the encoder is idle.
// OnTerminate handlers may call ClearTasks (after the final notice) but must
// not destroy the encoder.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/job/FinalName.h"
#include "engine/job/ThreadPriority.h"
#include "engine/options/OptionRecords.h"
#include "util/FFBaseComponent.h"

// The task list's internals (engine/FFEncodeTasks.h) and the libraries' types
// stay behind this header: its callers compile none of them.
struct AVFormatContext;
class TBitmap;
class TFFDecoder;
class TMediaStream;
struct TJobProgress;
class TFFmpegList;

struct TProgressInfo {
  int TaskIndex = 0;
  int FileIndex = 0;
  int FrameNumber = 0;
  int FPS = 0;
  float Quality = 0;
  float BitRate = 0;
  int64_t CurrentSize = 0;
  int64_t CurrentDuration = 0; // microseconds
  int64_t TotalDuration = 0;   // microseconds
};

struct TTerminateInfo {
  int TaskIndex = 0; // -1 for the final notice
  bool Finished = false;
  bool Exception = false;
  std::string ExceptionMsg;
  // Per input file of the task: packets that could not be decoded, so that
  // part of the file is missing from the output.
  std::vector<int> DecodeErrors;
  // Per input file of the task: its audio and subtitle streams that are in
  // no output ("audio stream #1"); empty when each is in one.
  std::vector<std::string> LeftOutStreams;
  // Per output of the task: the name it ended with.
  std::vector<TFinalName> FinalNames;
  // A joined output: per input, the sample of the output (at JoinRate
  // samples a second) where that input begins, and one more entry for the
  // end; -1 where it is not known (a stopped run, copied audio).
  std::vector<int64_t> JoinStarts;
  int JoinRate = 0;
};

// The picture of a preview (the bitmap is the task's; valid during the call).
struct TPreviewInfo {
  int TaskIndex = 0;
  const TBitmap* Bitmap = nullptr;
  int FrameNumber = 0;
  int64_t PTS = 0; // microseconds
};

// A picture handed to a video hook: the handler may draw on Bitmap; with
// Update left set the bitmap goes back into the picture; StopHook ends the
// hook for the rest of the task.
struct THookInfo {
  int TaskIndex = 0;
  TBitmap* Bitmap = nullptr;
  int FrameNumber = 0;
  int64_t PTS = 0; // microseconds
  bool Update = true;
  bool StopHook = false;
};

class TCustomEncoder;
class TFFmpeg;

using TProgressEvent = std::function<void(TCustomEncoder* ASender, TProgressInfo* AProgressInfo)>;
using TTerminateEvent = std::function<void(TCustomEncoder* ASender, const TTerminateInfo& ATerminateInfo)>;

class TCustomEncoder : public TFFBaseComponent {
public:
  // The hook event types of the encoder (the player has its own of the same
  // names).
  // The hooks run on the task's thread; the samples are packed (interleaved),
  // in ASampleFormat, and may be changed in place (not their number).
  using TAudioHookEvent =
      std::function<void(TCustomEncoder* ASender, int ATaskIndex, int64_t APTS, uint8_t* ASample, int ASize,
                         int ASampleRate, int AChannels, int ASampleFormat)>;
  // Fired by the task (the sender) on the thread that opens an input, after
  // the file is opened and before its streams are probed.
  using TBeforeFindStreamInfoEvent = std::function<void(TFFmpeg* ASender, AVFormatContext* AContext)>;
  using TVideoHookEvent = std::function<void(TCustomEncoder* ASender, THookInfo* AHookInfo)>;
  using TPreviewBitmapEvent = std::function<void(TCustomEncoder* ASender, const TPreviewInfo& APreviewInfo)>;
  explicit TCustomEncoder(TFFBaseComponent* AOwner = nullptr);
  ~TCustomEncoder() override;

  // Sets the loader's library path and loads the encoder's library set.
  bool LoadAVLib(const std::string& APath);
  bool AVLibLoaded() const;
  void UnloadAVLib();

  int AddTask(const std::string& AFileName, TInputOptions* AOptions = nullptr);
  int AddTask(const std::string& AFileName, const std::string& AExtOptions);
  // The input is the caller's stream (read from where it stands); the task
  // keeps it until the task is removed. APrivateData is text for the
  // caller's own use that may end in an extension (".mkv") telling the
  // format.
  int AddTask(std::shared_ptr<TMediaStream> AStream, const std::string& APrivateData,
              TInputOptions* AOptions = nullptr);
  bool AddInputFile(int ATaskIndex, const std::string& AFileName, TInputOptions* AOptions = nullptr);
  bool AddInputFile(int ATaskIndex, const std::string& AFileName, const std::string& AExtOptions);
  bool SetOutputFile(int ATaskIndex, const std::string& AFileName, TOutputOptions* AOptions = nullptr);
  bool SetOutputFile(int ATaskIndex, const std::string& AFileName, const std::string& AExtOptions);
  // The output is written to the caller's stream as the task runs (it has no
  // temporary form: a failed task leaves what was written). The format is
  // the record's, else guessed from the extension APrivateData ends in.
  bool SetOutputStream(int ATaskIndex, std::shared_ptr<TMediaStream> AStream, const std::string& APrivateData,
                       TOutputOptions* AOptions = nullptr);

  void ClearTasks();
  void Exchange(int ATaskIndex1, int ATaskIndex2);
  void RemoveTask(int ATaskIndex);
  int GetTaskIndex(const TFFmpeg* AFFmpeg) const;
  int TasksCount() const;
  // The task (engine/FFEncodeTasks.h); std::out_of_range for a bad index.
  TFFmpeg* Task(int AIndex) const;

  void Start(int AThreadCount);
  void Pause();
  void Resume();
  void Stop(bool AWaitForStop);

  TFFDecoder& Decoder() { return *FDecoder; }
  const std::string& Version() const {
    static const std::string v = "3.9";
    return v;
  }
  bool Terminated() const { return FTerminated.load(); }
  bool Working() const { return FWorking.load(); }
  bool Paused() const { return FPaused.load(); }

  void* UserData = nullptr;
  int CustomMaxFiles = 20;
  // The most files (inputs and outputs) a task may have.
  static const int MaxFilesLimit;
  bool HaltOnInvalidOption = true;
  int ReadTimeout = 10000; // milliseconds
  int Verbose = 1;
  // Encoders that may work on one long audio output at once (in chunks;
  // 1: one encoder per output). The tasks running at once share them: a
  // task starts with ChunkWorkers divided by the tasks then running, unless
  // its options say "chunks".
  int ChunkWorkers = 1;
  // Above ChunkWorkers: a task that starts may later be given more chunk
  // workers (GrowChunkWorkers), up to this many; 0: it keeps its share.
  int ChunkWorkersLimit = 0;
  // The tasks begun may use AWorkers chunk workers from now on (never fewer
  // than they had, never more than their limit); any thread.
  void GrowChunkWorkers(int AWorkers);
  // Audio-only MPEG-4 outputs planned at least this many seconds long are
  // written by the streaming writer, whose memory stays flat (see
  // engine/job/Mp4Writer.h); shorter ones by the library's muxer.
  double LongMp4Seconds = 7200;

  // Preview: every task shows its output pictures in a preview window (when
  // the program has one, see engine/video/Previewer.h; closing it ends the
  // preview of that task, not its conversion). PreviewBitmap: every task
  // hands them to OnPreviewBitmap. Both reach the tasks already in the list,
  // also while they run, and the tasks added later.
  bool Preview() const { return FPreview; }
  void SetPreview(bool AValue);
  bool PreviewBitmap() const { return FPreviewBitmap; }
  void SetPreviewBitmap(bool AValue);
  int ProgressInterval() const { return FProgressInterval; }
  void SetProgressInterval(int AValue) { FProgressInterval = AValue > 100 ? AValue : 100; }
  TThreadPriority ThreadPriority = tpNormal;
  bool TriggerEventInMainThread = true;

  // Microseconds between preview bitmaps of a task.
  int64_t PreviewInterval = 100000;

  TProgressEvent OnProgress;
  TTerminateEvent OnTerminate;
  // OnAudioHook, OnVideoInputHook and OnVideoOutputHook serve the outputs
  // whose record asks for that hook (a record asking for one without a
  // handler is refused); they run on the task's thread. OnPreviewBitmap
  // (with PreviewBitmap set) gets the output picture of every task at most
  // every PreviewInterval, on the main thread when TriggerEventInMainThread.
  TAudioHookEvent OnAudioHook;
  TBeforeFindStreamInfoEvent OnBeforeFindStreamInfo;
  TVideoHookEvent OnVideoInputHook;
  TVideoHookEvent OnVideoOutputHook;
  TPreviewBitmapEvent OnPreviewBitmap;

protected:
  // Creates a task; a stand-in task may be returned by a subclass.
  virtual std::unique_ptr<TFFmpeg> NewTask(int AMaxFiles);

  virtual void DoProgress(TFFmpeg* AJob, const TJobProgress& AProgress);
  virtual void DoTaskTerminate(TFFmpeg* AJob);
  virtual void DoPreviewBitmap(TFFmpeg* AJob, const TBitmap& ABitmap, int AFrameNumber, int64_t APTS);

private:
  std::unique_ptr<TFFmpegList> FTaskList;
  TFFmpegList& FTasks; // *FTaskList
  std::unique_ptr<TFFDecoder> FDecoder;
  int FLibLoads = 0;
  std::atomic<bool> FPreview{false};
  std::atomic<bool> FPreviewBitmap{false};
  int FProgressInterval = 500;

  // Scheduling state, under FSchedLock.
  std::mutex FSchedLock;
  int FCompleteTasks = 0;
  int FCurrentTask = -1;
  int FPendingTasks = 0;
  int FThreadLimit = 1; // tasks at most running at once
  bool FThreadMode = false;
  std::thread::id FStartThread;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FWorking{false};
  std::atomic<bool> FPaused{false};

  std::mutex FProgressLock;
  TProgressInfo FProgressInfo;
  std::mutex FPreviewLock, FAudioHookLock, FVideoHookLock;
  void RouteHooks(TFFmpeg& ATask, const TOutputOptions& ARecord);

  // The notifier: one thread delivering queued notices in order.
  std::mutex FNoticeLock;
  std::condition_variable FNoticeCond;
  std::deque<TTerminateInfo> FNotices;
  bool FNoticeBusy = false; // a queued notice is being delivered
  bool FNoticeQuit = false;
  std::thread FNotifier;
  void QueueNotice(const TTerminateInfo& AInfo);
  void NotifierMain();
  void DeliverNotice(const TTerminateInfo& AInfo, bool ADirect);

  void CheckNotWorking(const char* AOperation) const;
  TFFmpeg* TaskAt(int AIndex) const;
  // Claims the next task under the lock; nullptr when none is pending.
  // AShare: the task's share of ChunkWorkers.
  TFFmpeg* ClaimNextTask(int* AShare);
  void StartTasks(int ACount);
  void ApplyInputRecord(TFFmpeg& ATask, TInputOptions& ARecord, const std::string& AFileName);
  bool OpenInputChecked(TFFmpeg& ATask, int AIndex, const std::string& AFileName, bool AHasRecord);
  void DetachTask(TFFmpeg& ATask);
};

class TFFEncoder : public TCustomEncoder {
public:
  using TCustomEncoder::TCustomEncoder;
};

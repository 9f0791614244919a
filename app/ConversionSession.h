// A conversion session: one run of the list's rows, driven alike by the main
// window and by sondel-convert.
//
// The session takes the rows and the run's settings, plans the outputs
// (names, the existing-file policy), measures loudness when asked, and then
// feeds the next piece of work (one file, or every file of a merge) to an
// encoder only when one is free: inputs are opened as the run goes, never
// all at its start. The encoders converting at once share the chunk workers
// by one formula (ShareOfChunkWorkers). What happens is told to an observer:
// row states, the run's progress, event lines, one outcome record per file,
// failures to report, and the end with its counts.
//
// Threads: create, start, pause, cancel and destroy on the main thread; the
// observer is called there too. The encoders' notices reach the session
// through the main-thread dispatcher (util/MainThread.h), so the main thread
// must run its queued calls while a session works (the window's event loop,
// THeadlessDispatcher::ProcessUntil on the command line).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <atomic>
#include <chrono>
#include <vector>

#include "app/ConversionPlan.h"
#include "app/ConversionProgress.h"
#include "app/FileList.h"
#include "app/Mirror.h"
#include "app/SourceAfter.h"

class IShutdown;
class ISleepInhibitor;
class TLoudnessSurvey;

struct TSessionSettings {
  TRunSettings Run;          // output folder, volume, merge, existing files, loudness
  int FilesAtOnce = 1;       // encoders converting at once (a merge uses one)
  int ChunkWorkers = 1;      // encoders that may share one long file, shared by the running files
  int MeasuringThreads = 1;  // files measured at once
  // MPEG-4 audio outputs planned this long (seconds) or longer are written
  // by the engine's streaming writer, which keeps memory flat.
  double LongMp4Seconds = 7200;
  bool ShutDownWhenDone = false;
  // Held from the run's first measuring or converting to its end (cancelled
  // or failed alike), so that the computer does not sleep meanwhile; a run
  // with nothing to convert holds nothing. Null: nothing held.
  ISleepInhibitor* SleepInhibitor = nullptr;
  // A long list is named a part at a time: each part this long on the main
  // thread, the first files converting meanwhile.
  std::chrono::milliseconds NamingSlice{40};
  // Called once the rows are planned, before anything is told or started:
  // the front end may complete the plan's output records (a subtitle
  // encoder its container takes, say); notes it returns are told as notes.
  std::function<std::vector<std::string>(const std::vector<TAudioFile>&, TConversionPlan&)> CompletePlan;
  // Mirror the source folders into the output folder (app/Mirror.h).
  TMirrorSettings Mirror;
  // Plan only: every planned action is told as a Planned line, and the run
  // ends at once without SessionEnded; nothing is written or removed.
  bool DryRun = false;
};

// Makes the encoders of a session (each converts one piece of work at a
// time). The session sets their events; the factory sets the rest
// (libraries, progress interval).
using TEncoderFactory = std::function<std::unique_ptr<TCustomEncoder>()>;

enum class TFileEnd {
  Converted,
  Failed,
  Skipped,      // its output exists and is kept (the existing-file policy)
  NotConverted, // the run was cancelled before the file was done
};

// What became of one row.
struct TFileOutcome {
  int File = -1;
  TFileEnd End = TFileEnd::NotConverted;
  std::string Source;
  // Converted: the file written; skipped: the file kept.
  std::string Output;
  // How its output was named (renamed around an existing file, replaced,
  // skipped); New when nothing was in the way.
  TOutputOutcome Naming;
  // Failed: the reason, naming the file; skipped: the naming's text.
  std::string Reason;
  // Not converted: its conversion (or its measuring) had begun when the run
  // was cancelled.
  bool Stopped = false;
  // Failed before its conversion started (the file or its output refused).
  bool Refused = false;
  // Converted, but this many of its packets could not be decoded.
  int DamagedPackets = 0;
  // Converted, and its output was decoded whole and checked (OutputStamp:
  // the file as it was checked and named).
  bool Verified = false;
  TFileStamp OutputStamp;
  // Converted: its sources' audio and subtitle streams that are in no
  // output ("audio stream #1 of "a.mkv""); empty when none.
  std::string LeftOutStreams;
  // Converted by copying its audio as it was (it already fitted the profile).
  bool Copied = false;
  // What became of its sources once the last of their rows ended, told
  // with the row that was last (app/SourceAfter.h): Kept when one of them
  // stays, else Trashed or Deleted when one went; SourceNote the lines told
  // for them (joined by "; "), SourcesMoved how many went.
  TSourceAction SourceAction = TSourceAction::None;
  std::string SourceNote;
  int SourcesMoved = 0;
};

// A failure the user is to be shown: the report's message and the mark of
// the step that failed; AFile the file concerned.
struct TSessionFailure {
  std::string Message;
  std::string Mark;
  std::string File;
};

struct TSessionProgress {
  std::string Title;        // "Converting "a.flac" to "a.mp3"", "Measuring loudness 2/5"
  int Current = 0;          // the reporting file's (or the measured file's) per cent
  double Done = 0;          // the whole run's share done, 0..1
  int FileNumber = 0;       // "File n of N" (0: nothing to show)
  int FileCount = 0;
  int FilesLeft = 0;        // files still to be converted
  // A merge: the name of its output (its title is "Joined.m4b — file 3 of
  // 12", FileNumber the file being read, Current over the merge's planned
  // length); empty otherwise.
  std::string MergedOutput;
  bool Measuring = false;
};

struct TSessionSummary {
  TRunCounts Counts;
  bool Cancelled = false;
  // Every file was skipped: nothing had to be converted.
  bool NothingToDo = false;
  // The computer is to be shut down now (asked for, and not cancelled).
  bool ShutDown = false;
  std::string FinalLine; // "Conversion successfully done." ...
};

enum class TSessionLine {
  Note,     // what "Original" could not keep
  Loudness, // a measured file's gain or tags
  Phase,    // "Measuring loudness", "Started conversion"
  Source,   // a source moved to the trash, deleted, or kept with the reason
  Final,    // the run's last line
  Planned,  // a dry run's planned action (app/PlannedActions.h)
  Mirror,   // an output of a gone source removed (or kept), the record's trouble
  Copied,   // a file's audio copied as it was into its output
};

class ISessionObserver {
public:
  virtual ~ISessionObserver() = default;
  // The measuring begins, or the converting (when its first file starts);
  // ended by SessionEnded.
  virtual void PhaseStarted(bool AMeasuring) { (void)AMeasuring; }
  virtual void RowChanged(int AFile, const TRowStatus& AStatus) {
    (void)AFile;
    (void)AStatus;
  }
  virtual void Progress(const TSessionProgress& AProgress) { (void)AProgress; }
  // An output renamed or skipped because of a file in its way (AFile -1: a
  // merge's output): before converting, or when a finished file found its
  // name taken meanwhile; a replacement is told when it happens.
  virtual void OutputNamed(int AFile, const TOutputOutcome& AOutcome) {
    (void)AFile;
    (void)AOutcome;
  }
  // The pieces of work (see WorkLengths): one started on an encoder, its
  // media done so far (microseconds, and its share 0..1), its end.
  virtual void WorkStarted(int AWork, const std::string& AName) {
    (void)AWork;
    (void)AName;
  }
  virtual void WorkProgress(int AWork, int64_t ADone, double AFraction) {
    (void)AWork;
    (void)ADone;
    (void)AFraction;
  }
  virtual void WorkEnded(int AWork, bool AConverted) {
    (void)AWork;
    (void)AConverted;
  }
  // AFile: the row (-1: the run, a merge's output).
  virtual void Line(TSessionLine AKind, int AFile, const std::string& AText) {
    (void)AKind;
    (void)AFile;
    (void)AText;
  }
  virtual void FileEnded(const TFileOutcome& AOutcome) { (void)AOutcome; }
  // Asked once, before converting, when sources are to be moved or deleted
  // after their outputs are verified (AQuestion: "12 source files will be
  // moved to the trash ..."); false keeps every source of the run.
  virtual bool ConfirmSources(const std::string& AQuestion) {
    (void)AQuestion;
    return true;
  }
  virtual void Failure(const TSessionFailure& AFailure) { (void)AFailure; }
  virtual void SessionEnded(const TSessionSummary& ASummary) { (void)ASummary; }
};

class TConversionSession {
public:
  TConversionSession(TEncoderFactory AFactory, ISessionObserver& AObserver);
  ~TConversionSession();
  TConversionSession(const TConversionSession&) = delete;
  TConversionSession& operator=(const TConversionSession&) = delete;

  // Plans the rows and starts. False with AError when the run cannot be
  // planned (a row without a usable profile, say): nothing started, no
  // SessionEnded. Otherwise true; a run with nothing to convert ends at once.
  bool Start(std::vector<TAudioFile> AFiles, const std::vector<TProfile>& AProfiles,
             const TSessionSettings& ASettings, std::string& AError);
  bool Running() const { return FRunning; }

  // Pauses or resumes every encoder (not the measuring).
  void SetPaused(bool APaused);
  bool Paused() const { return FPaused; }
  // Stops what runs, waiting for it, and says so ("Conversion cancelled by
  // user"); nothing more is started. The run then ends with the files not
  // done as not converted.
  void Cancel();
  bool Cancelled() const { return FCancelled; }
  // Read when the run ends.
  void SetShutDownWhenDone(bool AValue) { FSettings.ShutDownWhenDone = AValue; }
  // Shuts the computer down (after a summary that asked for it); false with
  // AError when the system refused.
  static bool PowerOff(IShutdown& AShutdown, std::string& AError);

  // The run's rows and plan (the plan's records carry the loudness once it
  // was measured).
  const std::vector<TAudioFile>& Files() const { return FFiles; }
  const TConversionPlan& Plan() const { return FPlan; }
  // The media length of each piece of work (a file, or a whole merge) in
  // microseconds, -1 when unknown; known once converting has begun.
  std::vector<int64_t> WorkLengths() const;
  // The encoders made so far (tests look at their tasks).
  int EncoderCount() const { return static_cast<int>(FWorkers.size()); }
  TCustomEncoder& Encoder(int AIndex) const;
  // The record of the outputs, when the run keeps one (app/Mirror.h).
  TMirrorRun* Mirror() const { return FMirror.get(); }

private:
  struct TWork;
  struct TWorker;
  struct TInbox;

  TEncoderFactory FFactory;
  ISessionObserver& FObserver;
  TSessionSettings FSettings;
  std::vector<TAudioFile> FFiles;
  TConversionPlan FPlan;
  std::vector<TWork> FWork;
  std::string FTitle; // the latest "Converting ..." title
  std::vector<std::unique_ptr<TWorker>> FWorkers;
  std::vector<TFileEnd> FEnds;
  std::vector<bool> FEnded;
  std::unique_ptr<TLoudnessSurvey> FSurvey;
  std::unique_ptr<TMirrorRun> FMirror;
  TSourceLedger FSources; // what becomes of the sources
  std::shared_ptr<TInbox> FInbox;
  std::thread FTicker; // posts the measuring's ticks
  std::atomic<bool> FTickerStop{false};
  std::unique_ptr<TOutputNamer> FNamer; // while rows wait for their names
  std::vector<TProfile> FProfiles;      // for the records of the rows named later
  size_t FNamed = 0;    // rows named so far (from the first)
  size_t FNotesTold = 0; // the plan's audio notes told so far
  int FDropped = 0;     // pieces that ended before converting
  double FWeightAll = 0;   // the pieces not dropped, weighed by their length
  double FWeightEnded = 0; // those of them that ended
  int FRowsLeft = 0;       // rows of the pieces not ended
  bool FConverting = false;
  size_t FNext = 0;     // the next piece of work to launch
  int FLaunched = 0;    // pieces launched (for "File n of N")
  int FTaskFailures = 0;
  int FVerifiedCount = 0;
  int FCopiedCount = 0;
  int FSourcesMoved = 0;
  bool FRunning = false;
  bool FPaused = false;
  bool FCancelled = false;
  bool FAllSkipped = false;
  bool FFeeding = false;
  bool FConvertingTold = false; // PhaseStarted(false) was told
  bool FStopping = false; // Cancel waits for the encoders
  bool FSleepHeld = false;

  void NameRows();
  void TellNaming(size_t AFrom, size_t ATo);
  void EndSkippedRows(size_t AFrom, size_t ATo);
  void RefuseMissingSources(size_t AFrom, size_t ATo);
  void RefuseRow(size_t AFile, const std::string& AReason, const char* AMark);
  void DropWork(size_t AFile);
  // A piece ended (ADropped: before converting); the progress's totals follow.
  void EndWork(size_t AWork, bool ADropped);
  void SetRowsWaiting(size_t AFrom, size_t ATo);
  int WorkCount() const; // the pieces converted or to convert
  void BeginMeasuring();
  void MeasuringTick();
  void BeginConverting();
  void PlanWork();
  // Launches work on every free encoder; ends the run when all is done.
  void Feed();
  bool Launch(TWorker& AWorker, size_t AWork);
  void GrowShares();
  void FailWork(size_t AWork, const TQueueFailure& AFailure, const std::vector<int>& ARows);
  void OnProgress(TWorker& AWorker, const TProgressInfo& AInfo);
  void OnNotice(TWorker& AWorker, const TTerminateInfo& AInfo);
  void EndFile(TFileOutcome AOutcome);
  void WriteCueSheet(const TWork& AWork, const std::vector<int>& AFiles, const std::string& AOutput,
                     const TTerminateInfo& AInfo);
  void ConfirmSources();
  void TakeSources(TFileOutcome& AOutcome);
  void SetRow(int AFile, TRowState AState, int APercent = 0, const std::string& ADetail = {});
  void TellProgress(const std::string& ATitle, int ACurrent, int AFileNumber, int AFileCount,
                    const std::string& AMerged = {});
  void TellMergeProgress(size_t AWork, int ACurrent, int AFileNumber);
  double DoneFraction() const;
  int FilesLeft() const;
  std::vector<std::string> WorkInputs(size_t AWork) const;
  std::string WorkOutput(size_t AWork) const;
  void EndRun();
  TWorker& NewWorker();
  void HoldOffSleep();
  void LetSleep();
};

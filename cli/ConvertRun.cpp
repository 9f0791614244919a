#include "cli/ConvertRun.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "app/AddFiles.h"
#include "app/CoverFiles.h"
#include "app/LoudnessPlan.h"
#include "cli/RunProgress.h"
#include "cli/SubtitleChoice.h"
#include "cli/TerminalText.h"
#include "engine/FFEncode.h"
#include "engine/options/Options.h"
#include "util/MainThread.h"
#include "util/TextUtils.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::atomic<bool> GInterrupted{false};
void OnSignal(int) {
  GInterrupted = true;
}

using TClock = std::chrono::steady_clock;

double SecondsSince(TClock::time_point AStart) {
  return std::chrono::duration<double>(TClock::now() - AStart).count();
}

size_t TerminalColumns() {
  winsize ws{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

// What the user sees of the progress on standard error: one line redrawn on
// a terminal; otherwise a line per file at every tenth, and a line for the
// whole run at every tenth of it.
class TProgressView {
public:
  explicit TProgressView(bool AQuiet) : FQuiet(AQuiet), FTty(::isatty(STDERR_FILENO) != 0) {}

  bool Terminal() const { return FTty; }

  void Reading(size_t ADone, size_t ACount) {
    if (FQuiet || !FTty || !Due(ADone + 1 == ACount)) return;
    std::fprintf(stderr, "\r\033[Kreading %zu/%zu", ADone + 1, ACount);
    std::fflush(stderr);
    FDrawn = true;
  }

  void FileProgress(const TRunProgress& AProgress, double AElapsed, int AItem, const std::string& AName,
                    double AFraction) {
    if (FQuiet) return;
    if (FTty) {
      if (Due(false)) Draw(AProgress, AElapsed);
      return;
    }
    int tenth = int(std::clamp(AFraction, 0.0, 1.0) * 10);
    int& last = FFileTenths[AItem];
    if (tenth > last) {
      last = tenth;
      PrintLine(stderr, fmt::format("progress: {} {}%", AName, tenth * 10));
    }
    RunLine(AProgress, AElapsed);
  }

  // A file ended, or time went by.
  void Refresh(const TRunProgress& AProgress, double AElapsed) {
    if (FQuiet) return;
    if (FTty)
      Draw(AProgress, AElapsed);
    else
      RunLine(AProgress, AElapsed);
  }

  // The measuring before the conversion: a bar of its own on a terminal,
  // otherwise a line at every tenth.
  void Measuring(const std::string& ATitle, double AFraction) {
    if (FQuiet) return;
    double f = std::clamp(AFraction, 0.0, 1.0);
    int tenth = int(f * 10);
    if (FTty) {
      if (!Due(false)) return;
      const int width = 30;
      int filled = int(f * width);
      std::string bar(size_t(filled), '#');
      bar.append(size_t(width - filled), '.');
      std::fprintf(stderr, "\r\033[K[%s] %3d%%  %s", bar.c_str(), int(f * 100), ATitle.c_str());
      std::fflush(stderr);
      FDrawn = true;
    } else if (tenth > FMeasuredTenth) {
      FMeasuredTenth = tenth;
      PrintLine(stderr, fmt::format("progress: measuring loudness {}%", tenth * 10));
    }
  }

  void Clear() {
    if (!FQuiet && FTty && FDrawn) std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    FDrawn = false;
  }

private:
  bool FQuiet, FTty;
  bool FDrawn = false;
  int FRunTenth = 0;
  int FMeasuredTenth = -1;
  std::map<int, int> FFileTenths;
  TClock::time_point FLastDraw{};

  // Redraws at most ten times a second.
  bool Due(bool AForce) {
    auto now = TClock::now();
    if (!AForce && now - FLastDraw < 100ms) return false;
    FLastDraw = now;
    return true;
  }
  void Draw(const TRunProgress& AProgress, double AElapsed) {
    std::fprintf(stderr, "\r\033[K%s", ProgressBarLine(AProgress, AElapsed, TerminalColumns() - 1).c_str());
    std::fflush(stderr);
    FDrawn = true;
  }
  void RunLine(const TRunProgress& AProgress, double AElapsed) {
    int tenth = AProgress.Percent() / 10;
    if (tenth <= FRunTenth) return;
    FRunTenth = tenth;
    PrintLine(stderr, ProgressTextLine(AProgress, AElapsed));
  }
};

// What became of a row.
enum class TRowEnd { Open, Converted, Skipped, Failed };

// A piece of work for one encoder: one file, or all files of a merge.
struct TWork {
  std::vector<int> Rows;
  std::string Name;
};

// An encoder that converts one piece of work at a time.
struct TWorker {
  std::unique_ptr<TFFEncoder> Encoder;
  int Work = -1; // the piece of work it converts; -1 when idle
  std::vector<int> RowIndexes;
  std::vector<TAudioFile> Rows;
  TConversionPlan Plan;
  std::vector<std::vector<int>> TaskFiles;
};

class TRun {
public:
  TRun(THeadlessDispatcher& ADispatcher, TFFEncoder& AEncoder, const std::vector<TProfile>& AProfiles,
       const TConvertRequest& ARequest)
      : FDispatcher(ADispatcher), FEncoder(AEncoder), FProfiles(AProfiles), FRequest(ARequest),
        FView(ARequest.Quiet) {}

  int Execute() {
    FStart = TClock::now();
    ReadInputs();
    std::string error;
    if (!BuildConversionPlan(FRows, FProfiles, FRequest.Settings, FPlan, error)) {
      PrintLine(stderr, "sondel-convert: " + error);
      return 2;
    }
    FEnds.assign(FRows.size(), TRowEnd::Open);
    if (FRequest.Settings.KeepVideo) ChooseSubtitleEncoders();
    TellOutcomes();
    if (!MeasureLoudness()) return Summary();
    PlanWork();
    Convert();
    if (FRequest.CopyCovers && !FRequest.Settings.Merge) CopyCovers();
    return Summary();
  }

private:
  THeadlessDispatcher& FDispatcher;
  TFFEncoder& FEncoder;
  const std::vector<TProfile>& FProfiles;
  const TConvertRequest& FRequest;
  TProgressView FView;
  TClock::time_point FStart, FConvertStart;

  std::vector<TAudioFile> FRows;
  std::vector<TSourceSubtitle> FSubtitles; // of each row
  std::vector<std::string> FSubtitleNotes;
  TConversionPlan FPlan;
  std::vector<TRowEnd> FEnds;
  std::vector<TWork> FWork;
  std::unique_ptr<TRunProgress> FProgress;
  std::vector<std::unique_ptr<TWorker>> FWorkers;
  bool FWorkerFreed = false;
  int FReadFailures = 0; // inputs that could not be read
  int FNotRead = 0;      // inputs not read because the run was stopped
  bool FCoverFailed = false;

  bool Merge() const { return FRequest.Settings.Merge; }

  void Fail(const std::string& AFile, const std::string& AReason) {
    FView.Clear();
    PrintLine(stdout, fmt::format("failed: {}: {}", AFile, AReason));
    std::fflush(stdout);
  }
  void FailRow(int ARow, const std::string& AReason) {
    FEnds[size_t(ARow)] = TRowEnd::Failed;
    Fail(FRows[size_t(ARow)].Source, AReason);
  }

  // Every input opened once: its duration and tags.
  void ReadInputs() {
    TFFDecoder& d = FEncoder.Decoder();
    const size_t n = FRequest.Inputs.size();
    for (size_t i = 0; i < n; ++i) {
      if (GInterrupted) {
        FNotRead = int(n - i);
        break;
      }
      const TInput& in = FRequest.Inputs[i];
      FView.Reading(i, n);
      std::string problem = InputProblem(in.Path);
      bool ok = false;
      if (problem.empty()) {
        try {
          ok = d.LoadFile(in.Path);
        } catch (const std::exception& e) {
          problem = e.what();
        }
        if (!ok && problem.empty()) {
          std::string reason = d.LastErrMsg();
          if (reason.rfind(in.Path + ": ", 0) == 0) reason.erase(0, in.Path.size() + 2);
          problem = fmt::format("File {} is not a valid media file or its format is not supported.", in.Path);
          if (!reason.empty()) problem += " (" + reason + ")";
        }
      }
      if (!ok) {
        d.CloseFile();
        ++FReadFailures;
        Fail(in.Path, problem);
        continue;
      }
      TFileStreamInfo info = d.FileStreamInfo();
      TSourceAudio audio = ProbedSourceAudio(d); // what "Original" keeps
      TSourceSubtitle subtitle = FirstSubtitle(d.FileHandle());
      d.CloseFile();
      AddRow(in, info, audio, subtitle);
    }
    FView.Clear();
  }

  static TSourceSubtitle FirstSubtitle(const AVFormatContext* AFile) {
    for (unsigned i = 0; AFile && i < AFile->nb_streams; ++i)
      if (AFile->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE)
        return {int(i), AFile->streams[i]->codecpar->codec_id};
    return {};
  }

  void AddRow(const TInput& AInput, const TFileStreamInfo& AInfo, const TSourceAudio& AAudio,
              const TSourceSubtitle& ASubtitle) {
    int64_t duration = AInfo.Duration;
    TAudioFile row = NewAudioFile(AInput.Path, duration, FRequest.ProfileInd);
    row.Audio = AAudio;
    row.BaseFolder = AInput.Base;
    row.Tags = MediaTagsOf(AInfo);
    const size_t index = size_t(&AInput - FRequest.Inputs.data());
    row.Edits = FRequest.NumberTracks ? NumberedEdits(FRequest.TagEdits, index, FRequest.Inputs.size())
                                      : FRequest.TagEdits;
    if (FRequest.Start) row.TimeStart = *FRequest.Start;
    if (FRequest.End)
      row.TimeEnd = *FRequest.End;
    else if (duration <= 0)
      row.TimeEnd = row.TimeStart; // unknown length: the start only
    if (duration > 0 && row.TimeStart >= duration) {
      ++FReadFailures;
      Fail(AInput.Path, "the start lies after the end of the file");
      return;
    }
    if (!FRequest.NamePattern.empty() || FRequest.KeepTree)
      ApplyNamePattern(row, FRequest.NamePattern.empty() ? DefaultNamePattern : FRequest.NamePattern,
                       FRequest.KeepTree);
    FRows.push_back(row);
    FSubtitles.push_back(ASubtitle);
  }

  // Subtitles kept with the pictures get an encoder their container takes
  // (text into MP4: mov_text) unless the options name one; subtitles no
  // encoder can put into the container are told of.
  void ChooseSubtitleEncoders() {
    for (size_t i = 0; i < FRows.size(); ++i) {
      TOutputOptions& out = FPlan.OutputOptionsList[i];
      if (Merge() != out.Join || out.DisableSubtitle || !out.SubtitleCodec.empty()) continue;
      const std::string& file = FPlan.OutputFiles[Merge() ? 0 : i];
      bool named = false;
      for (const TOptionLine& l : SplitOptionText(out.ExtOptions))
        named = named || SameText(l.Name, "scodec") || (SameText(l.Name, "sn") && l.Value != "0");
      if (named || file.empty()) continue;
      TSubtitleChoice c = ChooseSubtitleEncoder(out.ForceFormat, file, FSubtitles[i]);
      out.SubtitleCodec = c.Encoder;
      if (!c.Note.empty()) FSubtitleNotes.push_back(fmt::format("\"{}\": {}", FRows[i].Source, c.Note));
    }
  }

  // Every rename, replacement and skip is told; failed names come back from
  // the queueing.
  void TellOutcomes() {
    static const std::map<TOutputAction, const char*> notes{{TOutputAction::Renamed, "renamed"},
                                                            {TOutputAction::Replaced, "replaced"},
                                                            {TOutputAction::Skipped, "skipped"}};
    for (size_t i = 0; i < FPlan.Outcomes.size(); ++i) {
      const TOutputOutcome& o = FPlan.Outcomes[i];
      auto note = notes.find(o.Action);
      if (note == notes.end()) continue;
      // A replacement is told when it happens.
      if (o.Action == TOutputAction::Replaced) continue;
      // An output that is up to date is what a re-run expects.
      if (o.Action == TOutputAction::Skipped && o.ComparedTimes && FRequest.Quiet) continue;
      std::string subject = Merge() ? "merge" : FRows[i].Source;
      PrintLine(stdout, fmt::format("{}: {}: {}", note->second, subject, OutputOutcomeText(o)));
    }
    for (size_t i = 0; i < FRows.size(); ++i)
      if (OutcomeOfFile(FPlan, int(i)).Action == TOutputAction::Skipped) FEnds[i] = TRowEnd::Skipped;
    for (const std::string& note : FPlan.AudioNotes) PrintLine(stdout, "note: " + note);
    for (const std::string& note : FSubtitleNotes) PrintLine(stdout, "note: " + note);
    std::fflush(stdout);
  }

  // With a loudness mode every file is measured first (on as many threads
  // as files are converted at once), then its gain or tags go into the
  // plan. False when the run was stopped while measuring: every file not
  // skipped is then reported as stopped.
  bool MeasureLoudness() {
    if (FRequest.Settings.Loudness == TLoudnessMode::Off || FRows.empty()) return true;
    TLoudnessSurvey survey(LoudnessItems(FRows, FPlan, FRequest.Settings));
    survey.Start(std::max(FRequest.Jobs, 1));
    while (!survey.Finished()) {
      FDispatcher.ProcessUntil([&] { return GInterrupted.load() || survey.Done() == survey.Count(); }, 200ms);
      if (GInterrupted) survey.Cancel();
      FView.Measuring(MeasuringTitle(survey), survey.Fraction());
    }
    FView.Clear();
    if (survey.Cancelled()) {
      for (size_t i = 0; i < FRows.size(); ++i)
        if (FEnds[i] == TRowEnd::Open) FailRow(int(i), "stopped");
      return false;
    }
    for (const std::string& line : ApplyLoudness(FRows, FPlan, FRequest.Settings, survey))
      if (!FRequest.Quiet) PrintLine(stdout, "loudness: " + line);
    std::fflush(stdout);
    return true;
  }

  // The media length a row converts; -1 when unknown.
  int64_t RowLength(const TAudioFile& ARow) const {
    if (!Merge() && IsTrimmed(ARow)) return ARow.TimeEnd - ARow.TimeStart;
    return ARow.Duration;
  }

  void PlanWork() {
    std::vector<int64_t> lengths;
    if (Merge()) {
      if (!FRows.empty() && FPlan.Outcomes[0].Action != TOutputAction::Skipped) {
        TWork w;
        int64_t length = 0;
        for (size_t i = 0; i < FRows.size(); ++i) {
          w.Rows.push_back(int(i));
          length = length < 0 || FRows[i].Duration <= 0 ? -1 : length + FRows[i].Duration;
        }
        w.Name = fs::path(FPlan.Outcomes[0].WantedFile).filename().string();
        FWork.push_back(w);
        lengths.push_back(length);
      }
    } else {
      for (size_t i = 0; i < FRows.size(); ++i) {
        if (FEnds[i] == TRowEnd::Skipped) continue;
        FWork.push_back({{int(i)}, FRows[i].SourceTitleExt});
        lengths.push_back(RowLength(FRows[i]));
      }
    }
    FProgress = std::make_unique<TRunProgress>(lengths);
  }

  TWorker& NewWorker() {
    auto w = std::make_unique<TWorker>();
    w->Encoder = std::make_unique<TFFEncoder>();
    w->Encoder->LoadAVLib(FRequest.LibAVFolder);
    w->Encoder->SetProgressInterval(FView.Terminal() ? 200 : 500);
    TWorker* worker = w.get();
    w->Encoder->OnProgress = [this, worker](TCustomEncoder*, TProgressInfo* AInfo) {
      OnProgress(*worker, *AInfo);
    };
    // Notices come on the encoder's notifier thread; the main thread prints.
    w->Encoder->OnTerminate = [this, worker](TCustomEncoder*, const TTerminateInfo& AInfo) {
      TTerminateInfo info = AInfo;
      PostToMainThread([this, worker, info] { OnTerminate(*worker, info); });
    };
    FWorkers.push_back(std::move(w));
    return *FWorkers.back();
  }

  // Queues a piece of work on an idle worker and starts it; false when
  // nothing of it could be queued (the failures are told).
  bool Launch(TWorker& AWorker, int AWork) {
    const TWork& work = FWork[size_t(AWork)];
    AWorker.RowIndexes = work.Rows;
    AWorker.Rows.clear();
    AWorker.Plan = TConversionPlan();
    if (Merge()) {
      AWorker.Rows = FRows;
      AWorker.Plan = FPlan;
    } else {
      size_t i = size_t(work.Rows[0]);
      AWorker.Rows = {FRows[i]};
      AWorker.Plan.InputOptionsList = {FPlan.InputOptionsList[i]};
      AWorker.Plan.OutputOptionsList = {FPlan.OutputOptionsList[i]};
      AWorker.Plan.OutputFiles = {FPlan.OutputFiles[i]};
      AWorker.Plan.Outcomes = {FPlan.Outcomes[i]};
    }
    std::vector<TQueueFailure> failures;
    QueueConversionPlan(*AWorker.Encoder, AWorker.Rows, AWorker.Plan, FRequest.Settings, false, failures,
                        AWorker.TaskFiles);
    for (const TQueueFailure& f : failures) {
      if (f.FileIndex >= 0)
        FailRow(AWorker.RowIndexes[size_t(f.FileIndex)], f.Message);
      else
        for (int r : AWorker.RowIndexes) FailRow(r, f.Message);
    }
    if (AWorker.Encoder->TasksCount() == 0) {
      FProgress->Finished(AWork, false);
      return false;
    }
    AWorker.Work = AWork;
    FProgress->Started(AWork, work.Name);
    // The files running beside this one, now and as far as the workers
    // allow, share the chunk encoders.
    const size_t running =
        size_t(std::count_if(FWorkers.begin(), FWorkers.end(), [](auto& w) { return w->Work >= 0; }));
    const size_t alongside = std::min(FWorkers.size(), running + (FWork.size() - size_t(AWork) - 1));
    AWorker.Encoder->ChunkWorkers = std::max(1, FRequest.Chunks / int(std::max<size_t>(alongside, 1)));
    AWorker.Encoder->Start(1);
    return true;
  }

  void OnProgress(TWorker& AWorker, const TProgressInfo& AInfo) {
    if (AWorker.Work < 0) return;
    FProgress->Progress(AWorker.Work, AInfo.CurrentDuration);
    double f = AInfo.TotalDuration > 0 ? double(AInfo.CurrentDuration) / double(AInfo.TotalDuration) : 0.0;
    FView.FileProgress(*FProgress, SecondsSince(FConvertStart), AWorker.Work,
                       FWork[size_t(AWorker.Work)].Name, f);
  }

  void OnTerminate(TWorker& AWorker, const TTerminateInfo& AInfo) {
    if (AInfo.TaskIndex < 0) {
      AWorker.Work = -1;
      FWorkerFreed = true;
      return;
    }
    if (AWorker.Work < 0 || size_t(AInfo.TaskIndex) >= AWorker.TaskFiles.size()) return;
    FView.Clear();
    bool converted = AInfo.Finished && !AInfo.Exception;
    const std::vector<int>& files = AWorker.TaskFiles[size_t(AInfo.TaskIndex)];
    std::string out = AWorker.Plan.OutputFiles[Merge() ? 0 : size_t(AInfo.TaskIndex)];
    if (converted && TellFinalName(AWorker, AInfo, files, out)) {
      FProgress->Finished(AWorker.Work, false);
      FView.Refresh(*FProgress, SecondsSince(FConvertStart));
      return;
    }
    for (size_t k = 0; k < files.size(); ++k) {
      int row = AWorker.RowIndexes[size_t(files[k])];
      if (converted) {
        FEnds[size_t(row)] = TRowEnd::Converted;
        if (!FRequest.Quiet)
          PrintLine(stdout, fmt::format("converted: {} -> {}", FRows[size_t(row)].Source, out));
        // Printed also when quiet: the output lacks part of its source.
        if (k < AInfo.DecodeErrors.size() && AInfo.DecodeErrors[k] > 0)
          PrintLine(stdout, fmt::format("damaged: {}: {}", FRows[size_t(row)].Source,
                                        DecodeErrorText(AInfo.DecodeErrors[k], out)));
      } else {
        std::string reason = AInfo.Exception ? AInfo.ExceptionMsg : std::string("stopped");
        // The line names the file already.
        const std::string& source = FRows[size_t(row)].Source;
        if (reason.rfind(source + ": ", 0) == 0) reason.erase(0, source.size() + 2);
        FailRow(row, reason);
      }
    }
    std::fflush(stdout);
    FProgress->Finished(AWorker.Work, converted);
    FView.Refresh(*FProgress, SecondsSince(FConvertStart));
  }

  // Tells how a finished output took its name (a replacement, or a name
  // taken meanwhile) and sets AOutput to the file's name. True when the
  // output was dropped: its rows are skipped.
  bool TellFinalName(TWorker& AWorker, const TTerminateInfo& AInfo, const std::vector<int>& AFiles,
                     std::string& AOutput) {
    if (AInfo.FinalNames.empty()) return false;
    size_t index = Merge() ? 0 : size_t(AInfo.TaskIndex);
    if (index >= AWorker.Plan.Outcomes.size()) return false;
    TOutputOutcome o = FinishedOutcome(AWorker.Plan.Outcomes[index], AInfo.FinalNames[0]);
    std::string subject = Merge() ? "merge" : FRows[size_t(AWorker.RowIndexes[size_t(AFiles[0])])].Source;
    const char* note = o.Action == TOutputAction::Skipped   ? "skipped"
                       : o.Action == TOutputAction::Renamed ? "renamed"
                       : o.Action == TOutputAction::Replaced ? "replaced"
                                                             : nullptr;
    if (note && (o.TakenMeanwhile || o.Action == TOutputAction::Replaced))
      PrintLine(stdout, fmt::format("{}: {}: {}", note, subject, OutputOutcomeText(o)));
    if (o.Action != TOutputAction::Skipped) {
      if (!o.OutputFile.empty()) AOutput = o.OutputFile;
      return false;
    }
    for (int f : AFiles) FEnds[size_t(AWorker.RowIndexes[size_t(f)])] = TRowEnd::Skipped;
    std::fflush(stdout);
    return true;
  }

  void Convert() {
    FConvertStart = TClock::now();
    if (FWork.empty()) return;
    size_t workers = Merge() ? 1 : std::min(size_t(std::max(FRequest.Jobs, 1)), FWork.size());
    for (size_t i = 0; i < workers; ++i) NewWorker();
    size_t next = 0;
    bool stopping = false;
    for (;;) {
      for (auto& w : FWorkers)
        while (!stopping && w->Work < 0 && next < FWork.size()) Launch(*w, int(next++));
      bool busy = std::any_of(FWorkers.begin(), FWorkers.end(), [](auto& w) { return w->Work >= 0; });
      if (!busy) break;
      FDispatcher.ProcessUntil([&] { return FWorkerFreed || GInterrupted.load(); }, 500ms);
      FWorkerFreed = false;
      if (GInterrupted && !stopping) {
        stopping = true;
        for (auto& w : FWorkers)
          if (w->Work >= 0) w->Encoder->Stop(false);
      }
      FView.Refresh(*FProgress, SecondsSince(FConvertStart));
    }
    FView.Clear();
    for (auto& w : FWorkers) {
      w->Encoder->OnTerminate = nullptr;
      w->Encoder->OnProgress = nullptr;
    }
  }

  // The covers of each source folder go next to the outputs made from it.
  void CopyCovers() {
    std::set<std::pair<std::string, std::string>> folders;
    for (size_t i = 0; i < FRows.size(); ++i) {
      const TOutputOutcome& o = FPlan.Outcomes[i];
      std::string output = FEnds[i] == TRowEnd::Converted ? FPlan.OutputFiles[i]
                           : FEnds[i] == TRowEnd::Skipped ? o.ExistingFile
                                                          : std::string();
      if (output.empty()) continue;
      folders.emplace(fs::path(FRows[i].Source).parent_path().string(),
                      fs::path(output).parent_path().string());
    }
    for (auto& [from, to] : folders)
      for (const TCoverCopy& c :
           CopyCoverFiles(from.empty() ? "." : from, to, FRequest.Settings.ExistingFiles))
        TellCover(c);
    std::fflush(stdout);
  }

  void TellCover(const TCoverCopy& ACopy) {
    switch (ACopy.Action) {
    case TCoverAction::Copied:
      if (!FRequest.Quiet) PrintLine(stdout, fmt::format("copied: {} -> {}", ACopy.Source, ACopy.Target));
      break;
    case TCoverAction::Replaced:
      PrintLine(stdout, fmt::format("replaced: {} -> {}", ACopy.Source, ACopy.Target));
      break;
    case TCoverAction::Kept:
      PrintLine(stdout,
                fmt::format("skipped: {}: \"{}\" already exists and is kept", ACopy.Source, ACopy.Target));
      break;
    case TCoverAction::UpToDate:
      if (!FRequest.Quiet)
        PrintLine(stdout, fmt::format("skipped: {}: \"{}\" is up to date", ACopy.Source, ACopy.Target));
      break;
    case TCoverAction::Failed:
      FCoverFailed = true;
      Fail(ACopy.Source, fmt::format("Cannot copy it to \"{}\": {}", ACopy.Target, ACopy.Message));
      break;
    }
  }

  int Summary() {
    int converted = 0, skipped = 0, failed = FReadFailures, open = FNotRead;
    for (TRowEnd e : FEnds) {
      converted += e == TRowEnd::Converted;
      skipped += e == TRowEnd::Skipped;
      failed += e == TRowEnd::Failed;
      open += e == TRowEnd::Open;
    }
    if (!FRequest.Quiet)
      PrintLine(stdout, "summary: " + SummaryText(converted, skipped, failed, open, SecondsSince(FStart)));
    std::fflush(stdout);
    return failed > 0 || open > 0 || FCoverFailed ? 1 : 0;
  }
};

} // namespace

bool Interrupted() {
  return GInterrupted.load();
}

void CatchInterruptions() {
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
}

int RunConversion(THeadlessDispatcher& ADispatcher, TFFEncoder& AEncoder,
                  const std::vector<TProfile>& AProfiles, const TConvertRequest& ARequest) {
  return TRun(ADispatcher, AEncoder, AProfiles, ARequest).Execute();
}

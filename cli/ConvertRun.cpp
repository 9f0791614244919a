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
#include "app/ConversionProgress.h"
#include "app/ConversionSession.h"
#include "cli/RunProgress.h"
#include "cli/SubtitleChoice.h"
#include "cli/TerminalText.h"
#include "decode/FFDecode.h"
#include "engine/FFEncode.h"
#include "engine/options/Options.h"
#include "platform/bus/DesktopBus.h"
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

class TRun : private ISessionObserver {
public:
  TRun(THeadlessDispatcher& ADispatcher, TFFEncoder& AEncoder, const std::vector<TProfile>& AProfiles,
       const TConvertRequest& ARequest)
      : FDispatcher(ADispatcher), FEncoder(AEncoder), FProfiles(AProfiles), FRequest(ARequest),
        FView(ARequest.Quiet) {}

  int Execute() {
    FStart = TClock::now();
    if (!ReadInputs()) return 1;
    // Each input of a merge is held open while the merged file is written.
    if (Merge() && FRows.size() > size_t(TCustomEncoder::MaxFilesLimit)) {
      PrintLine(stderr, fmt::format("sondel-convert: a merge joins at most {} inputs (files or tracks) into one "
                                    "output, each held open while it is written; {} were given",
                                    TCustomEncoder::MaxFilesLimit, FRows.size()));
      return 2;
    }
    TSessionSettings settings;
    settings.Run = FRequest.Settings;
    settings.FilesAtOnce = std::max(FRequest.Jobs, 1);
    settings.ChunkWorkers = std::max(FRequest.Chunks, 1);
    settings.MeasuringThreads = std::max(FRequest.Jobs, 1);
    settings.Mirror = FRequest.Mirror;
    settings.DryRun = FRequest.DryRun;
    if (FRequest.Settings.KeepVideo)
      settings.CompletePlan = [this](const std::vector<TAudioFile>& ARows, TConversionPlan& APlan) {
        return ChooseSubtitleEncoders(ARows, APlan);
      };
    // The computer does not sleep while the files convert.
    std::unique_ptr<ISleepInhibitor> inhibitor = NewSleepInhibitor("sondel-convert", "Converting audio files");
    settings.SleepInhibitor = inhibitor.get();
    TConversionSession session([this] { return NewEncoder(); }, *this);
    FSession = &session;
    std::string error;
    FConvertStart = TClock::now();
    if (!session.Start(FRows, FProfiles, settings, error)) {
      PrintLine(stderr, "sondel-convert: " + error);
      return 2;
    }
    if (FRequest.DryRun) return 0;
    bool stopping = false;
    while (session.Running()) {
      FDispatcher.ProcessUntil([&] { return !session.Running() || GInterrupted.load(); }, 200ms);
      if (GInterrupted && !stopping) {
        stopping = true;
        session.Cancel();
      }
      if (!session.Running()) break;
      if (FMeasuring)
        FView.Measuring(FMeasuringTitle, FMeasuredFraction);
      else if (FProgress)
        FView.Refresh(*FProgress, SecondsSince(FConvertStart));
    }
    FView.Clear();
    FSession = nullptr;
    FMirrorRun = session.Mirror();
    if (FRequest.CopyCovers && !FRequest.Settings.Merge) CopyCovers(session.Plan());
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
  TConversionSession* FSession = nullptr;
  std::vector<TFileOutcome> FOutcomes; // one per row, as the session told them
  std::vector<std::string> FWorkNames;
  std::unique_ptr<TRunProgress> FProgress;
  bool FMeasuring = false;
  std::string FMeasuringTitle;
  double FMeasuredFraction = 0;
  int FReadFailures = 0; // inputs that could not be read
  int FNotRead = 0;      // inputs not read because the run was stopped
  bool FCoverFailed = false;
  TMirrorRun* FMirrorRun = nullptr; // the record of the outputs, when kept

  bool Merge() const { return FRequest.Settings.Merge; }

  // The media libraries, loaded once, when first needed; false (told) when
  // they cannot be.
  bool LoadLibraries() {
    if (FEncoder.AVLibLoaded()) return true;
    if (FEncoder.LoadAVLib(FRequest.LibAVFolder)) return true;
    FView.Clear();
    PrintLine(stderr, "sondel-convert: " + FEncoder.LastErrMsg());
    return false;
  }

  void Fail(const std::string& AFile, const std::string& AReason) {
    FView.Clear();
    PrintLine(stdout, fmt::format("failed: {}: {}", AFile, AReason));
    std::fflush(stdout);
  }

  std::unique_ptr<TCustomEncoder> NewEncoder() {
    auto e = std::make_unique<TFFEncoder>();
    e->LoadAVLib(FRequest.LibAVFolder);
    e->SetProgressInterval(FView.Terminal() ? 200 : 500);
    // A merge takes every file of the command line (an audiobook's parts).
    if (FRequest.Settings.Merge)
      e->CustomMaxFiles = std::clamp(int(FRequest.Inputs.size()), e->CustomMaxFiles, TCustomEncoder::MaxFilesLimit);
    return e;
  }

  // ISessionObserver: the lines printed and the progress drawn.
  void PhaseStarted(bool AMeasuring) override {
    if (FMeasuring && !AMeasuring) FView.Clear();
    FMeasuring = AMeasuring;
    if (!AMeasuring) FConvertStart = TClock::now();
  }

  // The pieces of work are known once converting begins (a piece may be
  // refused before the first one starts).
  TRunProgress& RunProgress() {
    if (!FProgress) {
      FProgress = std::make_unique<TRunProgress>(FSession->WorkLengths());
      FWorkNames.assign(FSession->WorkLengths().size(), std::string());
    }
    return *FProgress;
  }

  void Progress(const TSessionProgress& AProgress) override {
    // A merge, its one piece of work, names the file it reads.
    if (!AProgress.Measuring && !AProgress.MergedOutput.empty() && FSession && !FSession->WorkLengths().empty()) {
      RunProgress().Rename(0, AProgress.Title);
      if (!FWorkNames.empty()) FWorkNames[0] = AProgress.Title;
    }
    if (!AProgress.Measuring) return;
    FMeasuringTitle = AProgress.Title;
    FMeasuredFraction = AProgress.Done;
    FView.Measuring(FMeasuringTitle, FMeasuredFraction);
  }

  // Every rename, replacement and skip is told.
  void OutputNamed(int AFile, const TOutputOutcome& AOutcome) override {
    static const std::map<TOutputAction, const char*> notes{{TOutputAction::Renamed, "renamed"},
                                                            {TOutputAction::Replaced, "replaced"},
                                                            {TOutputAction::Skipped, "skipped"}};
    auto note = notes.find(AOutcome.Action);
    if (note == notes.end()) return;
    // An output that is up to date is what a re-run expects.
    if (AOutcome.Action == TOutputAction::Skipped && AOutcome.ComparedTimes && FRequest.Quiet) return;
    std::string subject = AFile < 0 ? "merge" : FRows[size_t(AFile)].Source;
    PrintLine(stdout, fmt::format("{}: {}: {}", note->second, subject, OutputOutcomeText(AOutcome)));
    std::fflush(stdout);
  }

  void Line(TSessionLine AKind, int, const std::string& AText) override {
    if (AKind == TSessionLine::Note) PrintLine(stdout, "note: " + AText);
    if (AKind == TSessionLine::Loudness && !FRequest.Quiet) PrintLine(stdout, "loudness: " + AText);
    if (AKind == TSessionLine::Planned || AKind == TSessionLine::Mirror) PrintLine(stdout, AText);
    std::fflush(stdout);
  }

  void WorkStarted(int AWork, const std::string& AName) override {
    RunProgress().Started(AWork, AName);
    FWorkNames[size_t(AWork)] = AName;
  }

  void WorkProgress(int AWork, int64_t ADone, double AFraction) override {
    RunProgress().Progress(AWork, ADone);
    FView.FileProgress(*FProgress, SecondsSince(FConvertStart), AWork, FWorkNames[size_t(AWork)], AFraction);
  }

  void WorkEnded(int AWork, bool AConverted) override {
    RunProgress().Finished(AWork, AConverted);
    FView.Refresh(*FProgress, SecondsSince(FConvertStart));
  }

  void FileEnded(const TFileOutcome& AOutcome) override {
    if (FOutcomes.size() < FRows.size()) FOutcomes.resize(FRows.size());
    FOutcomes[size_t(AOutcome.File)] = AOutcome;
    const std::string& source = AOutcome.Source;
    switch (AOutcome.End) {
    case TFileEnd::Converted:
      FView.Clear();
      if (!FRequest.Quiet)
        PrintLine(stdout, fmt::format("{}: {} -> {}{}", AOutcome.Copied ? "copied" : "converted", source,
                                      AOutcome.Output, AOutcome.Verified ? " (verified)" : ""));
      // Printed also when quiet: the output lacks part of its source.
      if (AOutcome.DamagedPackets > 0)
        PrintLine(stdout, fmt::format("damaged: {}: {}", source,
                                      DecodeErrorText(AOutcome.DamagedPackets, AOutcome.Output)));
      std::fflush(stdout);
      break;
    case TFileEnd::Failed: {
      // The line names the file already.
      std::string reason = AOutcome.Reason;
      if (reason.rfind(source + ": ", 0) == 0) reason.erase(0, source.size() + 2);
      Fail(source, reason);
      break;
    }
    case TFileEnd::NotConverted:
      // What was being worked on when the run was stopped.
      if (AOutcome.Stopped) Fail(source, "stopped");
      break;
    case TFileEnd::Skipped:
      break;
    }
    // What became of the sources whose last row this was; one that stays
    // against the run's wish is told also when quiet.
    if (AOutcome.SourceAction == TSourceAction::Kept || (AOutcome.SourceAction != TSourceAction::None && !FRequest.Quiet))
      PrintLine(stdout, "source: " + AOutcome.SourceNote);
    std::fflush(stdout);
  }

  // Every input opened once: its duration and tags. An input the output
  // folder's record knows as converted and unchanged is not opened. False
  // (told) when the libraries that read them cannot be loaded.
  bool ReadInputs() {
    TFFDecoder& d = FEncoder.Decoder();
    const size_t n = FRequest.Inputs.size();
    std::unique_ptr<TUpToDateOutputs> known;
    if (RecordsOutputs(FRequest.Settings, FRequest.Mirror) && !FRequest.Start && !FRequest.End)
      known = std::make_unique<TUpToDateOutputs>(
          FRequest.Settings.OutputFolder,
          OutputSettingsKey(FProfiles[size_t(FRequest.ProfileInd)], FRequest.Settings));
    for (size_t i = 0; i < n; ++i) {
      if (GInterrupted) {
        FNotRead = int(n - i);
        break;
      }
      const TInput& in = FRequest.Inputs[i];
      FView.Reading(i, n);
      if (known) {
        if (std::string output = known->Find(in.Path); !output.empty() && AddKnownRow(in, output)) continue;
      }
      if (!LoadLibraries()) return false;
      if (ReadAlbum(in)) continue;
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
    return true;
  }

  // An album image or its sheet: a row per track. False for a plain file.
  bool ReadAlbum(const TInput& AInput) {
    TAlbumInput album = ReadAlbumInput(FEncoder.Decoder(), AInput.Path, FRequest.Album, FRequest.ProfileInd);
    if (!album.Note.empty()) {
      FView.Clear();
      PrintLine(stdout, "note: " + album.Note);
    }
    if (!album.Handled) return false;
    if (!album.Error.empty()) {
      ++FReadFailures;
      Fail(AInput.Path, ReasonAfterName(album.Error, AInput.Path));
    }
    for (TAudioFile& row : album.Rows) {
      row.BaseFolder = AInput.Base;
      row.Edits = FRequest.TagEdits;
      if (!FRequest.NamePattern.empty() || FRequest.KeepTree)
        ApplyNamePattern(row, FRequest.NamePattern.empty() ? DefaultNamePattern : FRequest.NamePattern,
                         FRequest.KeepTree);
      FRows.push_back(std::move(row));
      FSubtitles.push_back({});
    }
    return true;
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
    row.Edits = RowEdits(AInput);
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

  // A row whose name, made without reading its source, is that of its
  // recorded output (AOutput, below the output folder): that output is then
  // found up to date. False when the names differ (the pattern names tags,
  // say): the source is to be read.
  bool AddKnownRow(const TInput& AInput, const std::string& AOutput) {
    TAudioFile row = NewAudioFile(AInput.Path, -1, FRequest.ProfileInd);
    row.BaseFolder = AInput.Base;
    row.Edits = RowEdits(AInput);
    if (!FRequest.NamePattern.empty() || FRequest.KeepTree)
      ApplyNamePattern(row, FRequest.NamePattern.empty() ? DefaultNamePattern : FRequest.NamePattern,
                       FRequest.KeepTree);
    if (DestinationName(row) + FProfiles[size_t(FRequest.ProfileInd)].FormatExt != AOutput) return false;
    FRows.push_back(row);
    FSubtitles.push_back({});
    return true;
  }

  TTagEdits RowEdits(const TInput& AInput) const {
    const size_t index = size_t(&AInput - FRequest.Inputs.data());
    return FRequest.NumberTracks ? NumberedEdits(FRequest.TagEdits, index, FRequest.Inputs.size())
                                 : FRequest.TagEdits;
  }

  // Subtitles kept with the pictures get an encoder their container takes
  // (text into MP4: mov_text) unless the options name one; subtitles no
  // encoder can put into the container are told of.
  std::vector<std::string> ChooseSubtitleEncoders(const std::vector<TAudioFile>& ARows, TConversionPlan& APlan) const {
    std::vector<std::string> notes;
    for (size_t i = 0; i < ARows.size() && i < FSubtitles.size(); ++i) {
      TOutputOptions& out = APlan.OutputOptionsList[i];
      if (Merge() != out.Join || out.DisableSubtitle || !out.SubtitleCodec.empty()) continue;
      const std::string& file = APlan.OutputFiles[Merge() ? 0 : i];
      bool named = false;
      for (const TOptionLine& l : SplitOptionText(out.ExtOptions))
        named = named || SameText(l.Name, "scodec") || (SameText(l.Name, "sn") && l.Value != "0");
      if (named || file.empty()) continue;
      TSubtitleChoice c = ChooseSubtitleEncoder(out.ForceFormat, file, FSubtitles[i]);
      out.SubtitleCodec = c.Encoder;
      if (!c.Note.empty()) notes.push_back(fmt::format("\"{}\": {}", ARows[i].Source, c.Note));
    }
    return notes;
  }

  // The covers of each source folder go next to the outputs made from it.
  void CopyCovers(const TConversionPlan& APlan) {
    std::set<std::pair<std::string, std::string>> folders;
    for (size_t i = 0; i < FRows.size() && i < FOutcomes.size(); ++i) {
      const TFileEnd end = FOutcomes[i].End;
      std::string output = end == TFileEnd::Converted ? FOutcomes[i].Output
                           : end == TFileEnd::Skipped ? APlan.Outcomes[i].ExistingFile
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
    std::string recordError;
    const bool kept = ACopy.Action == TCoverAction::Copied || ACopy.Action == TCoverAction::Replaced ||
                      ACopy.Action == TCoverAction::UpToDate;
    if (FMirrorRun && kept && !FMirrorRun->Copied(ACopy.Source, ACopy.Target, recordError))
      PrintLine(stdout, recordError);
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

  // Counted from the outcome records; a file stopped while it was being
  // converted (or measured) counts as failed.
  int Summary() {
    TRunCounts c;
    c.Failed = FReadFailures;
    c.NotConverted = FNotRead;
    for (const TFileOutcome& o : FOutcomes) {
      c.Converted += o.End == TFileEnd::Converted;
      c.Skipped += o.End == TFileEnd::Skipped;
      c.Failed += o.End == TFileEnd::Failed || (o.End == TFileEnd::NotConverted && o.Stopped);
      c.NotConverted += o.End == TFileEnd::NotConverted && !o.Stopped;
      c.Verified += o.End == TFileEnd::Converted && o.Verified;
      c.Copied += o.End == TFileEnd::Converted && o.Copied;
      c.SourcesMoved += o.SourcesMoved;
    }
    c.NotConverted += int(FRows.size()) - int(FOutcomes.size());
    if (!FRequest.Quiet)
      PrintLine(stdout, "summary: " + SummaryText(c.Converted, c.Skipped, c.Failed, c.NotConverted,
                                                   SecondsSince(FStart)) +
                            (c.Copied > 0 ? fmt::format(" ({} copied)", c.Copied) : std::string()) +
                            VerifiedSummary(c.Verified, c.SourcesMoved, FRequest.Settings));
    std::fflush(stdout);
    if (FRequest.Notify) Notify(c);
    return c.Failed > 0 || c.NotConverted > 0 || FCoverFailed ? 1 : 0;
  }

  // The process ends with the run: the notice offers no action to wait for.
  void Notify(const TRunCounts& ACounts) const {
    TDesktopNotice n;
    n.Summary = RunSummary(ACounts);
    n.Body = "sondel-convert has finished: " + FRequest.Settings.OutputFolder;
    NewDesktopNotifier("sondel-convert")->Notify(n);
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

// The conversion session that the window and sondel-convert both drive:
// first with stand-in encoders (which files are opened when, how chunk
// workers are shared, pause, cancel, the outcome records), then with the real
// engine on small generated files (outputs, the existing-file policy, the
// loudness phase, a cancel in the middle of a file).
#include <algorithm>
#include <functional>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/ConversionSession.h"
#include "app/LoudnessPlan.h"
#include "engine/FFEncodeTasks.h"
#include "log/FFLog.h"
#include "medialib/FFLoad.h"
#include "platform/DesktopSignals.h"
#include "platform/Shutdown.h"
#include "tests/support/TestSupport.h"
#include "util/MainThread.h"

using namespace std::chrono_literals;
using namespace testsupport;
namespace fs = std::filesystem;

namespace {

class TLibraryEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
    Logger().SetLogLevel(llQuiet);
  }
};
const auto* const gLibraries = ::testing::AddGlobalTestEnvironment(new TLibraryEnvironment);

// What the stand-in tasks of every encoder of a test share.
struct TScript {
  std::atomic<int> Open{0};    // inputs opened and not yet ended
  std::atomic<int> MaxOpen{0}; // the most opened at once
  std::atomic<int> Started{0};
  std::chrono::milliseconds StepTime{5};
  int Steps = 10;
  int64_t MediaPerStep = 0; // microseconds of media a step reports (0: steps are counted)
  int64_t MediaTotal = 0;   // the total the tasks report with it
};

// A task that opens nothing: it "converts" in steps, reporting progress, and
// fails when its input's name begins with "fail".
class TStandInTask : public TFFmpeg {
public:
  TStandInTask(int AMaxFiles, TCustomEncoder* AParent, TScript& AScript)
      : TFFmpeg(AMaxFiles, AParent), FScript(AScript) {}
  ~TStandInTask() override {
    Stop(true);
    if (FOpened) --FScript.Open;
  }
  bool OpenInput(const std::string& AFileName) override {
    FName = fs::path(AFileName).filename().string();
    if (!FOpened) {
      FOpened = true;
      int now = ++FScript.Open;
      int seen = FScript.MaxOpen.load();
      while (now > seen && !FScript.MaxOpen.compare_exchange_weak(seen, now)) {
      }
    }
    Fnb_input_files = Fnb_input_files + 1;
    Options().ConsumeInputOptions();
    return true;
  }
  int OpenOutput(const std::string&, bool) override {
    Options().ConsumeOutputOptions();
    Fnb_output_files = Fnb_output_files + 1;
    return nb_output_files();
  }
  void Join() override {}
  const std::string& Name() const { return FName; }

protected:
  void Transcode() override {
    ++FScript.Started;
    bool forever = FName.rfind("long", 0) == 0;
    for (int i = 0; forever || i < FScript.Steps; ++i) {
      if (!CheckPauseAndStop()) return;
      std::this_thread::sleep_for(FScript.StepTime);
      TJobProgress p;
      p.CurrentDuration = FScript.MediaPerStep > 0 ? (i + 1) * FScript.MediaPerStep : i + 1;
      p.TotalDuration = FScript.MediaPerStep > 0 ? FScript.MediaTotal : FScript.Steps;
      p.FileIndex = std::min(i * nb_input_files() / FScript.Steps, nb_input_files() - 1);
      DoProgress(p);
    }
    if (FName.rfind("fail", 0) == 0) throw FFmpegException("stand-in failure");
  }

private:
  TScript& FScript;
  std::string FName;
  bool FOpened = false;
};

class TStandInEncoder : public TFFEncoder {
public:
  explicit TStandInEncoder(TScript& AScript) : FScript(AScript) {}

protected:
  std::unique_ptr<TFFmpeg> NewTask(int AMaxFiles) override {
    return std::make_unique<TStandInTask>(AMaxFiles, this, FScript);
  }

private:
  TScript& FScript;
};

// What the session told.
struct TRecorder : ISessionObserver {
  std::map<int, TRowStatus> Rows;
  std::vector<TFileOutcome> Outcomes;
  std::vector<TSessionFailure> Failures;
  std::vector<std::pair<TSessionLine, std::string>> Lines;
  std::vector<std::pair<int, TOutputOutcome>> Named;
  std::vector<TSessionProgress> Progresses;
  std::vector<bool> Phases;
  std::vector<TSessionSummary> Ends;
  std::function<void(const TSessionProgress&)> OnProgress;

  void PhaseStarted(bool AMeasuring) override { Phases.push_back(AMeasuring); }
  void RowChanged(int AFile, const TRowStatus& AStatus) override { Rows[AFile] = AStatus; }
  void Progress(const TSessionProgress& AProgress) override {
    Progresses.push_back(AProgress);
    if (OnProgress) OnProgress(AProgress);
  }
  void OutputNamed(int AFile, const TOutputOutcome& AOutcome) override { Named.emplace_back(AFile, AOutcome); }
  void Line(TSessionLine AKind, int, const std::string& AText) override { Lines.emplace_back(AKind, AText); }
  void FileEnded(const TFileOutcome& AOutcome) override { Outcomes.push_back(AOutcome); }
  void Failure(const TSessionFailure& AFailure) override { Failures.push_back(AFailure); }
  void SessionEnded(const TSessionSummary& ASummary) override { Ends.push_back(ASummary); }

  std::vector<std::string> LinesOf(TSessionLine AKind) const {
    std::vector<std::string> l;
    for (auto& [k, t] : Lines)
      if (k == AKind) l.push_back(t);
    return l;
  }
  const TFileOutcome* OutcomeOf(int AFile) const {
    for (const TFileOutcome& o : Outcomes)
      if (o.File == AFile) return &o;
    return nullptr;
  }
};

std::vector<TProfile> Profiles() {
  TProfile wav;
  wav.Title = "WAV";
  wav.FormatExt = ".wav";
  wav.AudioCodecName = "pcm_s16le";
  wav.SampleRate = "44100";
  wav.AudioBitRate = "1411200";
  wav.Channel = "1";
  TProfile broken = wav; // its codec does not exist: the task fails at its start
  broken.Title = "broken";
  broken.FormatExt = ".mka";
  broken.AudioCodecName = "nonexistent_codec";
  TProfile mp3 = wav;
  mp3.Title = "MP3";
  mp3.FormatExt = ".mp3";
  mp3.AudioCodecName = "libmp3lame";
  mp3.AudioBitRate = "128000";
  return {wav, broken, mp3};
}

class SessionTest : public ::testing::Test {
protected:
  THeadlessDispatcher Dispatcher;
  TTempDir Dir;
  TScript Script;
  TRecorder Seen;
  std::vector<TCustomEncoder*> Made;

  TEncoderFactory StandIns() {
    return [this] {
      auto e = std::make_unique<TStandInEncoder>(Script);
      e->SetProgressInterval(100);
      Made.push_back(e.get());
      return std::unique_ptr<TCustomEncoder>(std::move(e));
    };
  }
  static TEncoderFactory RealEncoders() {
    return [] {
      auto e = std::make_unique<TFFEncoder>();
      e->SetProgressInterval(100);
      return std::unique_ptr<TCustomEncoder>(std::move(e));
    };
  }
  // Rows for files of these names (created empty: stand-ins open nothing).
  std::vector<TAudioFile> Rows(const std::vector<std::string>& ANames, int64_t ADuration = 1000000) {
    std::vector<TAudioFile> rows;
    for (const std::string& n : ANames) {
      std::string path = Dir / n;
      if (!fs::exists(path)) WriteFile(path, "x");
      rows.push_back(NewAudioFile(path, ADuration, 0));
    }
    return rows;
  }
  TSessionSettings Settings(int AFilesAtOnce = 1) {
    TSessionSettings s;
    fs::create_directories(Dir.Path() / "out");
    s.Run.OutputFolder = Dir / "out";
    s.FilesAtOnce = AFilesAtOnce;
    return s;
  }
  void Run(TConversionSession& ASession, std::vector<TAudioFile> ARows, const TSessionSettings& ASettings) {
    std::string err;
    ASSERT_TRUE(ASession.Start(std::move(ARows), Profiles(), ASettings, err)) << err;
    Dispatcher.ProcessUntil([&] { return !ASession.Running(); }, 60s);
    ASSERT_FALSE(ASession.Running());
    ASSERT_EQ(Seen.Ends.size(), 1u);
  }
  std::string Sine(const std::string& AName, double ASeconds, double AVolume = 0.5) {
    std::string f = Dir / AName;
    if (!fs::exists(f))
      MakeMedia({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(ASeconds),
                 "-af", "volume=" + std::to_string(AVolume), "-ac", "1", f});
    return f;
  }
  std::vector<TAudioFile> MediaRows(const std::vector<std::string>& AFiles, int AProfile = 0) {
    std::vector<TAudioFile> rows;
    for (const std::string& f : AFiles) rows.push_back(NewAudioFile(f, 1000000, AProfile));
    return rows;
  }
};

std::vector<int> Numbers(const std::vector<TSessionProgress>& AProgress) {
  std::vector<int> n;
  for (const TSessionProgress& p : AProgress)
    if (p.FileNumber > 0 && (n.empty() || n.back() != p.FileNumber)) n.push_back(p.FileNumber);
  return n;
}

} // namespace

// A long list is converted on as many encoders as asked, each fed the next
// file when it is free: never more inputs are open than files convert at once.
TEST_F(SessionTest, FeedsTheNextFileOnlyToAFreeEncoder) {
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) names.push_back("f" + std::to_string(i) + ".wav");
  TConversionSession session(StandIns(), Seen);
  Run(session, Rows(names), Settings(3));
  EXPECT_EQ(Made.size(), 3u);
  EXPECT_LE(Script.MaxOpen.load(), 3);
  EXPECT_EQ(Script.Started.load(), 12);
  ASSERT_EQ(Seen.Outcomes.size(), 12u);
  for (const TFileOutcome& o : Seen.Outcomes) {
    EXPECT_EQ(o.End, TFileEnd::Converted) << o.Source;
    EXPECT_EQ(o.Output, (fs::path(Dir / "out") / fs::path(o.Source).filename()).string());
    EXPECT_EQ(Seen.Rows[o.File].State, TRowState::Done);
  }
  EXPECT_EQ(Seen.Ends[0].Counts.Converted, 12);
  EXPECT_EQ(Seen.Ends[0].FinalLine, "Conversion successfully done.");
  EXPECT_FALSE(Seen.Ends[0].ShutDown);
  // "File n of 12" names every file once it started; the run ends at 100 %.
  std::vector<int> numbers = Numbers(Seen.Progresses);
  std::set<int> named(numbers.begin(), numbers.end());
  EXPECT_EQ(named.size(), 12u);
  EXPECT_EQ(*named.begin(), 1);
  EXPECT_EQ(*named.rbegin(), 12);
  EXPECT_TRUE(std::all_of(Seen.Progresses.begin(), Seen.Progresses.end(),
                          [](auto& p) { return p.FileCount == 0 || p.FileCount == 12; }));
  EXPECT_DOUBLE_EQ(Seen.Progresses.back().Done, 1.0);
  EXPECT_EQ(Seen.Progresses.back().FilesLeft, 0);
  EXPECT_EQ(Seen.LinesOf(TSessionLine::Phase), std::vector<std::string>{"Started conversion"});
  EXPECT_EQ(Seen.LinesOf(TSessionLine::Final), std::vector<std::string>{"Conversion successfully done."});
}

// A long list is named a part at a time: the first files convert before the
// last ones are named, and yet no two rows take one name, a name taken by an
// existing file is avoided, and every rename is told before its row starts.
TEST_F(SessionTest, ALongListIsNamedInPartsWhileTheFirstFilesConvert) {
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("r" + std::to_string(i) + ".wav");
  std::vector<TAudioFile> rows = Rows(names);
  rows[3].DestinationTitle = rows[30].DestinationTitle = "same";
  fs::remove(rows[25].Source);
  TSessionSettings s = Settings(2);
  s.NamingSlice = 0ms; // the smallest parts
  WriteFile(Dir / "out/r20.wav", "older");
  struct TOrder : TRecorder {
    std::vector<std::string> Events;
    void OutputNamed(int AFile, const TOutputOutcome& AOutcome) override {
      Events.push_back("named " + std::to_string(AFile));
      TRecorder::OutputNamed(AFile, AOutcome);
    }
    // The records of the last row when the first file started.
    const TConversionSession* Session = nullptr;
    std::string LastInputAtFirstStart = "-";
    void WorkStarted(int AWork, const std::string&) override {
      if (LastInputAtFirstStart == "-") LastInputAtFirstStart = Session->Plan().InputOptionsList.back().FileName;
      Events.push_back("started " + std::to_string(AWork));
    }
  } seen;
  TConversionSession session(StandIns(), seen);
  seen.Session = &session;
  std::string err;
  ASSERT_TRUE(session.Start(rows, Profiles(), s, err)) << err;
  // The plan's records, too, are made as the rows are named.
  EXPECT_EQ(seen.LastInputAtFirstStart, "");
  // Converting has begun; the rows further down are not named yet.
  EXPECT_EQ(session.EncoderCount(), 2);
  EXPECT_TRUE(seen.Named.empty());
  EXPECT_TRUE(seen.Failures.empty());
  Dispatcher.ProcessUntil([&] { return !session.Running(); }, 60s);
  ASSERT_EQ(seen.Ends.size(), 1u);
  EXPECT_EQ(seen.Ends[0].Counts.Converted, 39);
  EXPECT_EQ(seen.Ends[0].Counts.Failed, 1);
  EXPECT_TRUE(seen.OutcomeOf(25)->Refused);
  std::set<std::string> outputs;
  for (const TFileOutcome& o : seen.Outcomes)
    if (o.End == TFileEnd::Converted) outputs.insert(o.Output);
  EXPECT_EQ(outputs.size(), 39u);
  EXPECT_EQ(seen.OutcomeOf(3)->Output, Dir / "out/same.wav");
  EXPECT_EQ(seen.OutcomeOf(30)->Output, Dir / "out/same (1).wav");
  EXPECT_EQ(seen.OutcomeOf(20)->Output, Dir / "out/r20 (1).wav");
  EXPECT_EQ(ReadFile(Dir / "out/r20.wav"), "older");
  // In the end every row has the records a plan made at once gives it.
  TConversionPlan whole;
  ASSERT_TRUE(BuildPlanRecords(rows, Profiles(), s.Run, whole, err)) << err;
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(session.Plan().InputOptionsList[i].FileName, whole.InputOptionsList[i].FileName) << i;
    EXPECT_EQ(session.Plan().OutputOptionsList[i].AudioCodec, whole.OutputOptionsList[i].AudioCodec) << i;
    EXPECT_EQ(session.Plan().OutputOptionsList[i].FileExt, whole.OutputOptionsList[i].FileExt) << i;
  }
  for (int row : {20, 30}) {
    auto named = std::find(seen.Events.begin(), seen.Events.end(), "named " + std::to_string(row));
    auto started = std::find(seen.Events.begin(), seen.Events.end(), "started " + std::to_string(row));
    ASSERT_NE(named, seen.Events.end()) << row;
    EXPECT_LT(named, started) << row;
  }
  // "File n of N" counts the files converted, not the refused one.
  ASSERT_FALSE(seen.Progresses.empty());
  EXPECT_EQ(seen.Progresses.back().FileCount, 39);
  EXPECT_DOUBLE_EQ(seen.Progresses.back().Done, 1.0);
  EXPECT_EQ(seen.Progresses.back().FilesLeft, 0);
}

// A row far down the list whose profile cannot be used stops the whole run
// before anything starts, as when the plan was made at once.
TEST_F(SessionTest, AnUnusableProfileFarDownRefusesTheRun) {
  std::vector<std::string> names;
  for (int i = 0; i < 30; ++i) names.push_back("p" + std::to_string(i) + ".wav");
  std::vector<TProfile> profiles = Profiles();
  profiles.push_back(profiles[0]);
  profiles.back().Title = "odd rate";
  profiles.back().SampleRate = "fast";
  struct TCase {
    int Profile;
    const char* Error;
  };
  for (const TCase& c : {TCase{7, "has no valid profile"}, TCase{3, "is not a whole number"}}) {
    std::vector<TAudioFile> rows = Rows(names);
    rows[27].ProfileInd = c.Profile;
    TSessionSettings s = Settings(2);
    s.NamingSlice = 0ms;
    TConversionSession session(StandIns(), Seen);
    std::string err;
    EXPECT_FALSE(session.Start(rows, profiles, s, err)) << c.Profile;
    EXPECT_NE(err.find(c.Error), std::string::npos) << err;
    EXPECT_EQ(session.EncoderCount(), 0);
    EXPECT_FALSE(session.Running());
  }
  EXPECT_TRUE(Seen.Ends.empty());
}

// Every output there already, found a part at a time: nothing converts and
// the run says there was nothing to do.
TEST_F(SessionTest, EverythingSkippedInPartsIsNothingToDo) {
  TSessionSettings s = Settings(2);
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) {
    names.push_back("s" + std::to_string(i) + ".wav");
    WriteFile(Dir / ("out/s" + std::to_string(i) + ".wav"), "kept");
  }
  s.NamingSlice = 0ms;
  s.Run.ExistingFiles = TExistingFiles::Skip;
  TConversionSession session(StandIns(), Seen);
  Run(session, Rows(names), s);
  EXPECT_TRUE(Seen.Ends[0].NothingToDo);
  EXPECT_EQ(Seen.Ends[0].Counts.Skipped, 20);
  EXPECT_EQ(session.EncoderCount(), 0);
  EXPECT_EQ(Script.Started.load(), 0);
}

// A file that is gone is refused before anything converts; a file whose
// conversion fails is reported with its name; neither holds up the others.
TEST_F(SessionTest, FailuresAreOutcomesAndTheRunGoesOn) {
  std::vector<TAudioFile> rows = Rows({"gone.wav", "a.wav", "fail.wav", "b.wav"});
  fs::remove(rows[0].Source);
  // The refusal comes before any file began converting.
  struct TAtFailure : TRecorder {
    TScript* Script = nullptr;
    int StartedAtFirst = -1;
    void Failure(const TSessionFailure& A) override {
      if (Failures.empty()) StartedAtFirst = Script->Started.load();
      TRecorder::Failure(A);
    }
  } first;
  first.Script = &Script;
  TConversionSession session(StandIns(), first);
  std::string err;
  ASSERT_TRUE(session.Start(rows, Profiles(), Settings(1), err)) << err;
  ASSERT_EQ(first.Failures.size(), 1u);
  const int startedAtFirstFailure = first.StartedAtFirst;
  Dispatcher.ProcessUntil([&] { return !session.Running(); }, 30s);
  ASSERT_EQ(first.Failures.size(), 2u);
  EXPECT_EQ(startedAtFirstFailure, 0);
  EXPECT_EQ(first.Failures[0].Mark, "CLM_FFAddTaskToMerged");
  EXPECT_NE(first.Failures[0].Message.find(rows[0].Source), std::string::npos) << first.Failures[0].Message;
  EXPECT_EQ(first.Failures[1].Mark, "CLM_Terminate");
  EXPECT_EQ(first.Failures[1].Message.rfind("Conversion terminated with error: " + rows[2].Source + ": ", 0), 0u)
      << first.Failures[1].Message;
  EXPECT_TRUE(first.OutcomeOf(0)->Refused);
  EXPECT_EQ(first.OutcomeOf(0)->End, TFileEnd::Failed);
  EXPECT_EQ(first.OutcomeOf(1)->End, TFileEnd::Converted);
  EXPECT_EQ(first.OutcomeOf(2)->End, TFileEnd::Failed);
  EXPECT_FALSE(first.OutcomeOf(2)->Refused);
  EXPECT_NE(first.Rows[2].Detail.find("stand-in failure"), std::string::npos) << first.Rows[2].Detail;
  EXPECT_EQ(first.OutcomeOf(3)->End, TFileEnd::Converted);
  const TRunCounts& c = first.Ends[0].Counts;
  EXPECT_EQ(std::make_pair(c.Converted, c.Failed), std::make_pair(2, 2));
  EXPECT_EQ(first.Ends[0].FinalLine, "Conversion finished with errors.");
}

// The files running at once share the chunk workers: a file alone gets them
// all, files started together an equal part each.
TEST_F(SessionTest, ChunkWorkersAreSharedByTheRunningFiles) {
  struct TCase {
    int Files, AtOnce, Chunks, Expected;
  };
  for (TCase c : {TCase{1, 4, 8, 8}, TCase{3, 1, 8, 8}, TCase{3, 3, 8, 2}, TCase{2, 2, 3, 1}}) {
    SCOPED_TRACE(fmt::format("{} files, {} at once, {} chunk workers", c.Files, c.AtOnce, c.Chunks));
    TRecorder seen;
    Made.clear();
    std::vector<std::string> names;
    for (int i = 0; i < c.Files; ++i) names.push_back("c" + std::to_string(i) + ".wav");
    TSessionSettings s = Settings(c.AtOnce);
    s.ChunkWorkers = c.Chunks;
    TConversionSession session(StandIns(), seen);
    std::string err;
    ASSERT_TRUE(session.Start(Rows(names), Profiles(), s, err)) << err;
    // Every encoder has its first task now; each asks for its share.
    for (int e = 0; e < session.EncoderCount(); ++e)
      EXPECT_EQ(session.Encoder(e).Task(0)->ChunkWorkers(), c.Expected) << "encoder " << e;
    Dispatcher.ProcessUntil([&] { return !session.Running(); }, 30s);
  }
}

// Once no file waits to start, the files that started last take over the
// chunk workers of those that end; a file started while others waited keeps
// its share.
TEST_F(SessionTest, TheLastFilesTakeTheChunkWorkersOfThoseThatEnd) {
  struct TCase {
    std::vector<std::string> Names;
    int Grown; // the chunk workers of the long file once the others ended
  };
  for (const TCase& c : {TCase{{"a.wav", "b.wav", "long_c.wav"}, 2}, TCase{{"long_a.wav", "b.wav", "c.wav"}, 1}}) {
    SCOPED_TRACE(c.Names.front());
    TRecorder seen;
    Made.clear();
    TSessionSettings s = Settings(2);
    s.ChunkWorkers = 2;
    TConversionSession session(StandIns(), seen);
    std::string err;
    ASSERT_TRUE(session.Start(Rows(c.Names), Profiles(), s, err)) << err;
    // The short files end; the long one runs on.
    ASSERT_TRUE(Dispatcher.ProcessUntil([&] { return seen.Outcomes.size() == 2; }, 30s));
    TFFmpeg* longTask = nullptr;
    for (int e = 0; e < session.EncoderCount(); ++e) {
      auto* task = dynamic_cast<TStandInTask*>(session.Encoder(e).Task(0));
      if (task && task->Name().rfind("long", 0) == 0) longTask = task;
    }
    ASSERT_NE(longTask, nullptr);
    // The share is made anew when the encoder of the last short file tells
    // it is free, which may come just after that file's outcome.
    Dispatcher.ProcessUntil([&] { return longTask->ChunkWorkers() != 1; }, 1s);
    EXPECT_EQ(longTask->ChunkWorkers(), c.Grown);
    session.Cancel();
    Dispatcher.ProcessUntil([&] { return !session.Running(); }, 30s);
  }
}

// Pause holds every encoder, Cancel stops the file being converted and
// starts no other; a cancelled run never shuts the computer down.
TEST_F(SessionTest, PauseAndCancel) {
  TSessionSettings s = Settings(1);
  s.ShutDownWhenDone = true;
  TConversionSession session(StandIns(), Seen);
  std::string err;
  ASSERT_TRUE(session.Start(Rows({"long.wav", "b.wav"}), Profiles(), s, err)) << err;
  ASSERT_TRUE(Dispatcher.ProcessUntil([&] { return !Seen.Progresses.empty() && Seen.Rows[0].State == TRowState::Converting; }, 10s));
  session.SetPaused(true);
  EXPECT_TRUE(session.Encoder(0).Paused());
  Dispatcher.ProcessFor(150ms); // a report under way may still come
  size_t seen = Seen.Progresses.size();
  Dispatcher.ProcessFor(400ms);
  EXPECT_EQ(Seen.Progresses.size(), seen);
  session.SetPaused(false);
  EXPECT_FALSE(session.Encoder(0).Paused());
  ASSERT_TRUE(Dispatcher.ProcessUntil([&] { return Seen.Progresses.size() > seen; }, 5s));
  session.Cancel();
  Dispatcher.ProcessUntil([&] { return !session.Running(); }, 10s);
  ASSERT_EQ(Seen.Ends.size(), 1u);
  EXPECT_TRUE(Seen.Ends[0].Cancelled);
  EXPECT_FALSE(Seen.Ends[0].ShutDown);
  EXPECT_EQ(Seen.Ends[0].Counts.NotConverted, 2);
  EXPECT_TRUE(Seen.OutcomeOf(0)->Stopped);
  EXPECT_FALSE(Seen.OutcomeOf(1)->Stopped);
  EXPECT_EQ(Script.Started.load(), 1);
  EXPECT_EQ(Seen.Rows[1].State, TRowState::NotConverted);
  std::vector<std::string> texts;
  for (auto& [k, t] : Seen.Lines) texts.push_back(t);
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(texts.end() - 2, texts.end()),
            (std::vector<std::string>{"Conversion cancelled by user", "Conversion cancelled."}));
}

// Sleep is held off from a run's start to its end, however it ends: done,
// every file failed or refused, cancelled, or the session destroyed while
// it works; a run that cannot be planned, or has nothing to convert, holds
// nothing.
TEST_F(SessionTest, SleepIsHeldOffWhileTheRunWorks) {
  struct TInhibitor : ISleepInhibitor {
    int Holds = 0, Releases = 0;
    bool Held = false;
    bool Hold() override {
      Holds += !Held;
      Held = true;
      return true;
    }
    void Release() override {
      Releases += Held;
      Held = false;
    }
  };
  enum TEnd { Done, Failed, Cancelled, Destroyed };
  struct TCase {
    TEnd End;
    std::vector<std::string> Names;
  };
  const TCase cases[] = {{Done, {"a.wav"}},
                         {Failed, {"fail.wav", "gone.wav"}},
                         {Cancelled, {"long.wav", "b.wav"}},
                         {Destroyed, {"long.wav"}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Names[0] + " " + std::to_string(c.End));
    TInhibitor inhibitor;
    TRecorder seen;
    TSessionSettings s = Settings(1);
    s.SleepInhibitor = &inhibitor;
    std::vector<TAudioFile> rows = Rows(c.Names);
    if (c.End == Failed) fs::remove(rows[1].Source);
    auto session = std::make_unique<TConversionSession>(StandIns(), seen);
    std::string err;
    ASSERT_TRUE(session->Start(rows, Profiles(), s, err)) << err;
    EXPECT_TRUE(inhibitor.Held);
    if (c.End == Cancelled || c.End == Destroyed) {
      ASSERT_TRUE(Dispatcher.ProcessUntil([&] { return seen.Rows[0].State == TRowState::Converting; }, 10s));
    }
    EXPECT_TRUE(inhibitor.Held);
    if (c.End == Cancelled) session->Cancel();
    if (c.End == Destroyed) session.reset();
    if (session) Dispatcher.ProcessUntil([&] { return !session->Running(); }, 10s);
    EXPECT_FALSE(inhibitor.Held);
    EXPECT_EQ(std::make_pair(inhibitor.Holds, inhibitor.Releases), std::make_pair(1, 1));
  }
  TInhibitor unplanned;
  TSessionSettings s = Settings(1);
  s.SleepInhibitor = &unplanned;
  std::vector<TAudioFile> rows = Rows({"a.wav"});
  rows[0].ProfileInd = 7; // no such profile
  TConversionSession session(StandIns(), Seen);
  std::string err;
  EXPECT_FALSE(session.Start(rows, Profiles(), s, err));
  EXPECT_EQ(unplanned.Holds, 0);

  TInhibitor idle;
  s = Settings(1);
  s.SleepInhibitor = &idle;
  s.Run.ExistingFiles = TExistingFiles::Skip;
  WriteFile(Dir / "out/a.wav", "kept");
  TConversionSession nothing(StandIns(), Seen);
  Run(nothing, Rows({"a.wav"}), s);
  EXPECT_TRUE(Seen.Ends[0].NothingToDo);
  EXPECT_EQ(idle.Holds, 0);
}

// Shut-down follows a run that asked for it, through the platform's command.
TEST_F(SessionTest, ShutDownAfterTheRun) {
  struct TFakeShutdown : IShutdown {
    int Calls = 0;
    bool PowerOff(std::string&) override {
      ++Calls;
      return true;
    }
  } shutdown;
  TSessionSettings s = Settings(1);
  TConversionSession session(StandIns(), Seen);
  session.SetShutDownWhenDone(true); // asked for before the run: the settings say no
  std::string err;
  ASSERT_TRUE(session.Start(Rows({"a.wav"}), Profiles(), s, err)) << err;
  session.SetShutDownWhenDone(true); // the check box ticked while it runs
  Dispatcher.ProcessUntil([&] { return !session.Running(); }, 10s);
  ASSERT_EQ(Seen.Ends.size(), 1u);
  ASSERT_TRUE(Seen.Ends[0].ShutDown);
  ASSERT_TRUE(TConversionSession::PowerOff(shutdown, err));
  EXPECT_EQ(shutdown.Calls, 1);
}

// The real engine: outputs written, and a name taken by a file from before
// the run handled as the policy says; a row whose codec does not exist fails
// with its file named.
TEST_F(SessionTest, RealOutputsAndTheExistingFilePolicy) {
  const std::string a = Sine("a.wav", 0.5), b = Sine("b.wav", 0.7);
  struct TCase {
    TExistingFiles Policy;
    TFileEnd BEnd;
    TOutputAction Named;
    std::string BOutput;
  };
  for (const TCase& c : {TCase{TExistingFiles::KeepBoth, TFileEnd::Converted, TOutputAction::Renamed, "b (1).wav"},
                         TCase{TExistingFiles::Replace, TFileEnd::Converted, TOutputAction::Replaced, "b.wav"},
                         TCase{TExistingFiles::Skip, TFileEnd::Skipped, TOutputAction::Skipped, "b.wav"}}) {
    SCOPED_TRACE(ExistingFilesName(c.Policy));
    fs::remove_all(Dir.Path() / "out");
    TSessionSettings s = Settings(2);
    WriteFile(Dir / "out/b.wav", "older");
    s.Run.ExistingFiles = c.Policy;
    TRecorder seen;
    std::vector<TAudioFile> rows = MediaRows({a, b});
    rows.push_back(NewAudioFile(a, 500000, 1)); // the broken profile
    rows.back().DestinationTitle = "c";
    TConversionSession session(RealEncoders(), seen);
    std::string err;
    ASSERT_TRUE(session.Start(rows, Profiles(), s, err)) << err;
    Dispatcher.ProcessUntil([&] { return !session.Running(); }, 60s);
    ASSERT_EQ(seen.Named.size(), 1u);
    EXPECT_EQ(seen.Named[0].first, 1);
    EXPECT_EQ(seen.Named[0].second.Action, c.Named);
    EXPECT_EQ(seen.OutcomeOf(0)->End, TFileEnd::Converted);
    EXPECT_EQ(seen.OutcomeOf(1)->End, c.BEnd);
    EXPECT_EQ(seen.OutcomeOf(1)->Output, Dir / ("out/" + c.BOutput));
    EXPECT_EQ(seen.OutcomeOf(2)->End, TFileEnd::Failed);
    EXPECT_NE(seen.OutcomeOf(2)->Reason.find("nonexistent_codec"), std::string::npos) << seen.OutcomeOf(2)->Reason;
    // What was converted decodes to its length; a kept file is untouched.
    auto seconds = [](const std::string& f) {
      auto r = RunProgram({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", f});
      return r.ExitCode == 0 ? std::stod(r.Out) : -1.0;
    };
    EXPECT_NEAR(seconds(Dir / "out/a.wav"), 0.5, 0.01);
    if (c.BEnd == TFileEnd::Converted) {
      EXPECT_NEAR(seconds(seen.OutcomeOf(1)->Output), 0.7, 0.01);
    }
    EXPECT_EQ(ReadFile(Dir / "out/b.wav") == "older", c.Policy != TExistingFiles::Replace);
    EXPECT_FALSE(fs::exists(Dir / "out/c.mka"));
  }
}

// With loudness asked for, every file is measured before anything converts,
// and the measured gain or tags go into the outputs.
TEST_F(SessionTest, TheLoudnessPhaseComesFirst) {
  const std::string loud = Sine("loud.wav", 1.0, 0.9), soft = Sine("soft.wav", 1.0, 0.05);
  TSessionSettings s = Settings(2);
  s.Run.Loudness = TLoudnessMode::Normalize;
  s.Run.LoudnessTarget = -20;
  s.MeasuringThreads = 2;
  TConversionSession session(RealEncoders(), Seen);
  Run(session, MediaRows({loud, soft}), s);
  EXPECT_EQ(Seen.Phases, (std::vector<bool>{true, false}));
  EXPECT_EQ(Seen.LinesOf(TSessionLine::Phase),
            (std::vector<std::string>{"Measuring loudness", "Started conversion"}));
  EXPECT_EQ(Seen.LinesOf(TSessionLine::Loudness).size(), 2u);
  EXPECT_TRUE(std::any_of(Seen.Progresses.begin(), Seen.Progresses.end(), [](auto& p) {
    return p.Measuring && p.Title.rfind("Measuring loudness", 0) == 0;
  }));
  // Both come out at about the same loudness: the mean volume of each.
  auto mean = [](const std::string& f) {
    auto r = RunProgram({"ffmpeg", "-nostats", "-i", f, "-af", "volumedetect", "-f", "null", "-"});
    auto at = r.Err.find("mean_volume: ");
    return at == std::string::npos ? 0.0 : std::stod(r.Err.substr(at + 13));
  };
  EXPECT_NEAR(mean(Dir / "out/loud.wav"), mean(Dir / "out/soft.wav"), 1.0);
  EXPECT_EQ(Seen.Ends[0].Counts.Converted, 2);
}

// Cancel in the middle of a real file: nothing of it is left, and the file
// after it is not started.
TEST_F(SessionTest, RealCancelLeavesNoPartialOutput) {
  const std::string longFile = Sine("longer.wav", 120), next = Sine("next.wav", 0.5);
  TConversionSession session(RealEncoders(), Seen);
  std::string err;
  ASSERT_TRUE(session.Start(MediaRows({longFile, next}, 2), Profiles(), Settings(1), err)) << err;
  ASSERT_TRUE(Dispatcher.ProcessUntil([&] { return !Seen.Progresses.empty() && Seen.Progresses.back().Current >= 5; }, 30s));
  session.Cancel();
  Dispatcher.ProcessUntil([&] { return !session.Running(); }, 10s);
  ASSERT_EQ(Seen.Ends.size(), 1u);
  EXPECT_EQ(Seen.Ends[0].Counts.NotConverted, 2);
  EXPECT_TRUE(Seen.OutcomeOf(0)->Stopped);
  EXPECT_TRUE(fs::is_empty(Dir.Path() / "out"));
}

// A merge's progress shows the merge: its output and the file being read
// ("Joined.wav — file 2 of 3", never the first file's name), the current
// gauge over the merge's planned length (a trimmed row counts its part when
// the merge joins trimmed parts).
TEST_F(SessionTest, AMergesProgressShowsTheWholeMerge) {
  std::vector<TAudioFile> rows = Rows({"a.wav", "b.wav", "c.wav"});
  rows[1].TimeStart = 250000;
  rows[1].TimeEnd = 750000;
  TSessionSettings s = Settings();
  s.Run.Merge = true;
  s.Run.MergeTrims = true;
  // 2.5 s planned; the task reports against a total of its own (3 s).
  Script.Steps = 10;
  Script.StepTime = 30ms;
  Script.MediaPerStep = 250000;
  Script.MediaTotal = 3000000;
  TConversionSession session(StandIns(), Seen);
  Run(session, rows, s);
  EXPECT_EQ(session.WorkLengths(), std::vector<int64_t>{2500000});
  std::vector<int> numbers;
  std::set<int> currents;
  for (const TSessionProgress& p : Seen.Progresses) {
    if (p.FileCount == 0) continue; // "Converting..." before the merge starts
    EXPECT_EQ(p.MergedOutput, "Joined.wav");
    EXPECT_EQ(p.FileCount, 3);
    EXPECT_EQ(p.Title, fmt::format("Joined.wav — file {} of 3", p.FileNumber));
    EXPECT_EQ(p.Title.find("a.wav"), std::string::npos);
    if (numbers.empty() || numbers.back() != p.FileNumber) numbers.push_back(p.FileNumber);
    currents.insert(p.Current);
  }
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3}));
  // Whole tenths of 2.5 s (a tenth of the task's own 3 s is no step).
  EXPECT_GE(currents.size(), 3u);
  for (int c : currents) EXPECT_EQ(c % 10, 0) << c;
  EXPECT_EQ(*currents.rbegin(), 100);
  ASSERT_FALSE(Seen.Progresses.empty());
  EXPECT_DOUBLE_EQ(Seen.Progresses.back().Done, 1.0);
}

// A merge is one piece of work: one output, every row converted into it.
TEST_F(SessionTest, AMergeIsOnePiece) {
  const std::string a = Sine("a.wav", 0.5), b = Sine("b.wav", 0.7);
  TSessionSettings s = Settings(4);
  s.Run.Merge = true;
  TConversionSession session(RealEncoders(), Seen);
  Run(session, MediaRows({a, b, a}), s);
  EXPECT_EQ(session.EncoderCount(), 1);
  ASSERT_EQ(Seen.Outcomes.size(), 3u);
  for (const TFileOutcome& o : Seen.Outcomes) {
    EXPECT_EQ(o.End, TFileEnd::Converted);
    EXPECT_EQ(o.Output, Dir / "out/Joined.wav");
  }
  auto r = RunProgram({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                       Dir / "out/Joined.wav"});
  EXPECT_NEAR(std::stod(r.Out), 1.7, 0.01);
}

// What a conversion does to the files around it: outputs appear under their
// names only when complete, an existing file survives every failure, an
// output is never one of its inputs, and names are files, not library URLs.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "engine/FFEncode.h"
#include "log/FFLog.h"
#include "medialib/FFLoad.h"
#include "tests/engine/test_encoder_media.h"
#include "tests/support/TestSupport.h"
#include "util/MainThread.h"

using namespace std::chrono_literals;
using namespace testsupport;
using namespace encodertest;
namespace fs = std::filesystem;

namespace {

// Fixtures shared by the tests of this file.
class Outputs : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
    Logger().SetLogLevel(llQuiet);
    GMedia = new TTempDir();
    ASSERT_TRUE(
        MakeMedia({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-ac", "2", Media("short.wav")}));
    ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=frequency=440:duration=120", "-ac", "2", "-c:a", "flac",
                           Media("long.flac")}));
  }
  static void TearDownTestSuite() {
    delete GMedia;
    GMedia = nullptr;
  }
  static std::string Media(const std::string& AName) { return (*GMedia) / AName; }
  static TTempDir* GMedia;

  TTempDir Dir;
  THeadlessDispatcher Dispatcher;

  // The entries of Dir other than AKnown.
  std::set<std::string> Strangers(const std::set<std::string>& AKnown) {
    std::set<std::string> r;
    for (auto& e : fs::directory_iterator(Dir.Path()))
      if (!AKnown.count(e.path().filename().string())) r.insert(e.path().filename().string());
    return r;
  }
};
TTempDir* Outputs::GMedia = nullptr;

// Lowers the process's file size limit while alive: writes beyond it fail
// with "File too large", as on a full disk.
class TFileSizeLimit {
public:
  explicit TFileSizeLimit(rlim_t ABytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &FOld);
    rlimit l = FOld;
    l.rlim_cur = ABytes;
    setrlimit(RLIMIT_FSIZE, &l);
  }
  ~TFileSizeLimit() { setrlimit(RLIMIT_FSIZE, &FOld); }

private:
  rlimit FOld{};
};

// Runs a test body in another current folder.
class TCurrentFolder {
public:
  explicit TCurrentFolder(const fs::path& AFolder) : FOld(fs::current_path()) { fs::current_path(AFolder); }
  ~TCurrentFolder() { fs::current_path(FOld); }

private:
  fs::path FOld;
};

} // namespace

// A task that fails, is stopped or never starts leaves an existing file of
// its output's name byte for byte as it was, and nothing else behind; a
// finished task replaces it with the complete file, also when the name was
// a symbolic link or a FIFO (which is replaced, never followed or opened).
TEST_F(Outputs, AnExistingFileSurvivesEveryEndButSuccess) {
  enum TEnd { Finishes, HeaderFails, DiskFull, Stopped, NeverStarted };
  enum TPlanted { OldFile, Nothing, Symlink, Fifo };
  struct TCase {
    const char* Name;
    TEnd End;
    TPlanted Planted;
    const char* Output;
    const char* Options;
  } cases[] = {
      {"finished", Finishes, OldFile, "song.mp3", "acodec=libmp3lame"},
      {"finished, new name", Finishes, Nothing, "song.mp3", "acodec=libmp3lame"},
      {"finished over a symbolic link", Finishes, Symlink, "song.mp3", "acodec=libmp3lame"},
      {"finished over a FIFO", Finishes, Fifo, "song.flac", "acodec=flac"},
      {"the header cannot be written", HeaderFails, OldFile, "song.m4a", "acodec=pcm_s16le"},
      {"the disk is full", DiskFull, OldFile, "song.wav", "acodec=pcm_s16le"},
      {"stopped", Stopped, OldFile, "song.mp3", "acodec=libmp3lame"},
      {"never started", NeverStarted, OldFile, "song.mp3", "acodec=libmp3lame"},
  };
  const std::string old = "an old song that must survive";
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    for (auto& e : fs::directory_iterator(Dir.Path())) fs::remove_all(e.path());
    std::string out = Dir / c.Output, victim = Dir / "victim.txt";
    std::set<std::string> known{c.Output};
    switch (c.Planted) {
    case OldFile:
      WriteFile(out, old);
      break;
    case Symlink:
      WriteFile(victim, old);
      fs::create_symlink(victim, out);
      known.insert("victim.txt");
      break;
    case Fifo:
      ASSERT_EQ(mkfifo(out.c_str(), 0644), 0);
      break;
    case Nothing:
      break;
    }
    TFFEncoder enc;
    std::atomic<int> notices{0};
    std::atomic<bool> running{false}, final{false};
    TTerminateInfo mine;
    int task = -1;
    enc.OnTerminate = [&](TCustomEncoder*, const TTerminateInfo& AInfo) {
      if (AInfo.TaskIndex == task) mine = AInfo;
      if (AInfo.TaskIndex < 0) final = true;
      ++notices;
    };
    enc.OnProgress = [&](TCustomEncoder*, TProgressInfo* AInfo) {
      if (AInfo->CurrentDuration > 500000) running = true;
    };
    bool longRun = c.End == Stopped || c.End == NeverStarted;
    std::string in = longRun ? Media("long.flac") : Media("short.wav");
    if (c.End == NeverStarted) {
      // Task 0 runs into another file and is stopped; task 1 never starts.
      ASSERT_EQ(enc.AddTask(in, ""), 0);
      ASSERT_TRUE(enc.SetOutputFile(0, Dir / "first.mp3", c.Options)) << enc.LastErrMsg();
    }
    task = enc.AddTask(in, "");
    ASSERT_GE(task, 0) << enc.LastErrMsg();
    ASSERT_TRUE(enc.SetOutputFile(task, out, c.Options)) << enc.LastErrMsg();
    // Queuing creates nothing and touches nothing.
    if (c.Planted == OldFile) {
      EXPECT_EQ(ReadFile(out), old);
    }
    EXPECT_EQ(Strangers(known), std::set<std::string>{});
    if (longRun) {
      enc.Start(1);
      ASSERT_TRUE(Dispatcher.ProcessUntil([&] { return running.load(); }, 60s));
      enc.Stop(true);
      ASSERT_TRUE(Dispatcher.ProcessUntil([&] { return final.load(); }, 60s));
    } else if (c.End == DiskFull) {
      TFileSizeLimit limit(64 * 1024);
      enc.Start(0);
    } else {
      enc.Start(0);
    }
    EXPECT_EQ(notices, enc.TasksCount() + 1);
    bool finished = c.End == Finishes;
    EXPECT_EQ(mine.Finished && !mine.Exception, finished) << mine.ExceptionMsg;
    if (c.End == HeaderFails || c.End == DiskFull) {
      EXPECT_TRUE(mine.Exception);
      EXPECT_NE(mine.ExceptionMsg.find(c.End == DiskFull ? "File too large" : "Could not write header"),
                std::string::npos)
          << mine.ExceptionMsg;
    }
    if (finished) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out)));
      EXPECT_NEAR(DecodedDuration(out), 1.0, 0.06);
    } else if (c.Planted == OldFile) {
      EXPECT_EQ(ReadFile(out), old);
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(out)));
    }
    if (c.Planted == Symlink) {
      EXPECT_EQ(ReadFile(victim), old);
    }
    known.insert("first.mp3"); // the stopped first task leaves nothing either
    EXPECT_EQ(Strangers(known), std::set<std::string>{});
    EXPECT_FALSE(fs::exists(Dir / "first.mp3"));
  }
}

// A finished file that must not replace another takes its name only while
// it is free: when the name was taken after the output was set up (by
// another run), the file takes the next free name or is dropped, and what
// took the name stays. A planned replacement replaces only the very file
// it was planned for.
TEST_F(Outputs, AFinishedFileNeverReplacesAFileThatCameMeanwhile) {
  enum TPlanted { Nothing, Other, OtherAndFirstFree, Planned, PlannedSwapped, PlannedGone };
  struct TCase {
    const char* Name;
    TNameTaken Taken;
    bool ReplacePlanned;
    TPlanted Planted;
    TFinalNameAction Action;
    const char* Final; // the new file's name; empty when it was dropped
  } cases[] = {
      {"a free name", TNameTaken::KeepBoth, false, Nothing, TFinalNameAction::AsPlanned, "song.wav"},
      {"keep both: taken meanwhile", TNameTaken::KeepBoth, false, Other, TFinalNameAction::Renamed,
       "song (1).wav"},
      {"keep both: the next name taken too", TNameTaken::KeepBoth, false, OtherAndFirstFree,
       TFinalNameAction::Renamed, "song (2).wav"},
      {"skip: taken meanwhile", TNameTaken::Skip, false, Other, TFinalNameAction::Dropped, ""},
      {"replace: the planned file", TNameTaken::KeepBoth, true, Planned, TFinalNameAction::Replaced, "song.wav"},
      {"replace: another file came instead", TNameTaken::KeepBoth, true, PlannedSwapped,
       TFinalNameAction::Renamed, "song (1).wav"},
      {"replace: the planned file is gone", TNameTaken::KeepBoth, true, PlannedGone,
       TFinalNameAction::AsPlanned, "song.wav"},
      {"the old way: anything is replaced", TNameTaken::Replace, false, Other, TFinalNameAction::AsPlanned,
       "song.wav"},
  };
  const std::string other = "written by another run meanwhile";
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    for (auto& e : fs::directory_iterator(Dir.Path())) fs::remove_all(e.path());
    std::string out = Dir / "song.wav";
    TOutputOptions o = OutputOptionsFromText("acodec=pcm_s16le");
    o.FinalName.Taken = c.Taken;
    if (c.ReplacePlanned) {
      WriteFile(out, "the file there when the run was planned");
      struct stat st {};
      ASSERT_EQ(lstat(out.c_str(), &st), 0);
      o.FinalName.ReplacePlanned = true;
      o.FinalName.Device = st.st_dev;
      o.FinalName.Inode = st.st_ino;
    }
    TFFEncoder enc;
    ASSERT_EQ(enc.AddTask(Media("short.wav"), ""), 0) << enc.LastErrMsg();
    ASSERT_TRUE(enc.SetOutputFile(0, out, &o)) << enc.LastErrMsg();
    // What happens to the folder between the plan and the end of the task.
    std::set<std::string> others;
    if (c.Planted == Other || c.Planted == OtherAndFirstFree || c.Planted == PlannedSwapped) {
      // Written beside and moved in, so that it is surely another file.
      WriteFile(Dir / "incoming", other);
      fs::rename(Dir / "incoming", out);
      others.insert("song.wav");
    }
    if (c.Planted == OtherAndFirstFree) {
      WriteFile(Dir / "song (1).wav", other);
      others.insert("song (1).wav");
    }
    if (c.Planted == PlannedGone) fs::remove(out);
    std::vector<TTerminateInfo> notices;
    enc.OnTerminate = [&](TCustomEncoder*, const TTerminateInfo& AInfo) { notices.push_back(AInfo); };
    enc.Start(0);
    ASSERT_EQ(notices.size(), 2u);
    const TTerminateInfo& n = notices[0];
    EXPECT_TRUE(n.Finished && !n.Exception) << n.ExceptionMsg;
    ASSERT_EQ(n.FinalNames.size(), 1u);
    EXPECT_EQ(n.FinalNames[0].Action, c.Action);
    EXPECT_EQ(n.FinalNames[0].Path, *c.Final ? Dir / c.Final : "");
    std::set<std::string> names = others;
    if (*c.Final) {
      names.insert(c.Final);
      EXPECT_NEAR(DecodedDuration(Dir / c.Final), 1.0, 0.06);
    }
    if (c.Taken == TNameTaken::Replace) names = {"song.wav"};
    for (const std::string& name : others) {
      if (name != c.Final) {
        EXPECT_EQ(ReadFile(Dir / name), other) << name;
      }
    }
    EXPECT_EQ(Strangers({}), names); // no temporary stays either
  }
}

// The output is refused when it is the input under another name: through
// the file protocol's prefix, a relative name, "..", a symbolic or a hard
// link. The input is untouched.
TEST_F(Outputs, AnOutputThatIsTheInputIsRefused) {
  std::string in = Dir / "in.flac";
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "flac", in}));
  const std::string original = ReadFile(in);
  fs::create_directory(Dir / "sub");
  fs::create_symlink(in, Dir / "link.flac");
  fs::create_hard_link(in, Dir / "hard.flac");
  TCurrentFolder cwd(Dir.Path());
  for (std::string name : {"file:" + in, std::string("in.flac"), std::string("file:./in.flac"),
                           std::string("sub/../in.flac"), Dir / "link.flac", std::string("hard.flac")}) {
    SCOPED_TRACE(name);
    TFFEncoder enc;
    ASSERT_EQ(enc.AddTask(in, ""), 0) << enc.LastErrMsg();
    EXPECT_FALSE(enc.SetOutputFile(0, name, "acodec=flac"));
    EXPECT_EQ(enc.LastErrMsg(), fmt::format("Output file '{}' is the same as input file '{}'", name, in));
  }
  EXPECT_EQ(ReadFile(in), original);
  // A folder that does not exist is refused when the output is set, as
  // before, though nothing is created then.
  {
    TFFEncoder enc;
    ASSERT_EQ(enc.AddTask(in, ""), 0);
    EXPECT_FALSE(enc.SetOutputFile(0, "nowhere/out.flac", "acodec=flac"));
    EXPECT_EQ(enc.LastErrMsg(), "nowhere/out.flac: No such file or directory");
  }
  // Another file of the same folder is fine.
  TFFEncoder enc;
  ASSERT_EQ(enc.AddTask(in, ""), 0);
  EXPECT_TRUE(enc.SetOutputFile(0, "other.flac", "acodec=flac")) << enc.LastErrMsg();
}

// A name handed over as a file is that file, whatever it looks like; other
// protocols only when the option text asks for them.
TEST_F(Outputs, NamesAreFilesUnlessProtocolsAreAskedFor) {
  TCurrentFolder cwd(Dir.Path());
  auto sine = [](double ASeconds, const std::string& AFile) {
    return MakeMedia({"-f", "lavfi", "-i", fmt::format("sine=duration={}", ASeconds), "file:" + AFile});
  };
  ASSERT_TRUE(sine(1.0, "a.wav"));
  ASSERT_TRUE(sine(1.0, "b.wav"));
  ASSERT_TRUE(sine(0.5, "concat:a.wav|b.wav"));
  ASSERT_TRUE(sine(0.5, "pipe:0.wav"));
  ASSERT_TRUE(sine(2.0, "stdin.wav"));
  // Standard input holds a different file: reading it would show.
  int savedIn = dup(0);
  int stdinFile = open("stdin.wav", O_RDONLY);
  ASSERT_GE(stdinFile, 0);
  dup2(stdinFile, 0);
  close(stdinFile);
  struct TCase {
    const char* Input;
    const char* InputOptions;
    const char* Output;
    const char* OutputOptions;
    double Seconds; // 0: the task is refused with AError
    const char* Error;
  } cases[] = {
      {"concat:a.wav|b.wav", "", "c1.wav", "", 0.5, nullptr},
      {"pipe:0.wav", "", "c2.wav", "", 0.5, nullptr},
      {"file:pipe:0.wav", "", "c3.wav", "", 0.5, nullptr},
      {"a.wav", "", "pipe:1", "f=wav", 1.0, nullptr},
      {"pipe:0", "", "c4.wav", "", 0, "pipe:0: No such file or directory"},
      {"pipe:0", "protocol_whitelist=pipe", "c5.wav", "", 2.0, nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Input);
    TFFEncoder enc;
    int task = enc.AddTask(c.Input, c.InputOptions);
    if (!c.Seconds) {
      EXPECT_LT(task, 0);
      EXPECT_EQ(enc.LastErrMsg(), c.Error);
      continue;
    }
    ASSERT_EQ(task, 0) << enc.LastErrMsg();
    ASSERT_TRUE(enc.SetOutputFile(task, c.Output, c.OutputOptions)) << enc.LastErrMsg();
    std::atomic<bool> ok{false};
    enc.OnTerminate = [&](TCustomEncoder*, const TTerminateInfo& AInfo) {
      if (AInfo.TaskIndex == 0) ok = AInfo.Finished && !AInfo.Exception;
    };
    // Standard output must stay untouched by an output named "pipe:1".
    fflush(stdout);
    int savedOut = dup(1);
    int sink = open("stdout.bin", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(sink, 1);
    close(sink);
    enc.Start(0);
    dup2(savedOut, 1);
    close(savedOut);
    EXPECT_TRUE(ok);
    EXPECT_EQ(fs::file_size("stdout.bin"), 0u);
    ASSERT_TRUE(fs::is_regular_file(c.Output));
    EXPECT_NEAR(DecodedDuration((Dir.Path() / c.Output).string()), c.Seconds, 0.03);
  }
  dup2(savedIn, 0);
  close(savedIn);
}

namespace {

// The write system calls the process made so far.
uint64_t WriteCalls() {
  std::ifstream in("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (in >> key >> value)
    if (key == "syscw:") return value;
  return 0;
}

} // namespace

// An output is written a buffer at a time, copied or encoded, not with a
// system call per packet (20 s of MP3: some 770 packets, 320 kB).
TEST_F(Outputs, AnOutputIsWrittenInWholeBuffers) {
  const std::string in = Dir / "in.mp3";
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=duration=20", "-c:a", "libmp3lame", "-b:a", "128k", in}));
  for (const char* options : {"acodec=copy", "acodec=libmp3lame\nab=128000"}) {
    SCOPED_TRACE(options);
    TFFEncoder enc;
    ASSERT_EQ(enc.AddTask(in, ""), 0) << enc.LastErrMsg();
    const std::string out = Dir / "out.mp3";
    ASSERT_TRUE(enc.SetOutputFile(0, out, options)) << enc.LastErrMsg();
    const uint64_t before = WriteCalls();
    enc.Start(0);
    const uint64_t calls = WriteCalls() - before;
    EXPECT_NEAR(DecodedDuration(out), 20, 0.1);
    EXPECT_GT(calls, 0u);
    EXPECT_LT(calls, 60u);
    fs::remove(out);
  }
}

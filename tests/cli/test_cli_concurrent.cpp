// sondel-convert runs that share an output folder: two runs at once never
// lose each other's outputs under any existing-file choice, shards of one
// library with same-named sources both arrive, a killed run's temporaries
// go with the next run, and a replacement is told only when it happened.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/MirrorManifest.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

std::string Tool() {
  return BuiltProgram("sondel-convert");
}

// A run of the tool in the background, its output going to files.
class TRun {
public:
  TRun(const std::vector<std::string>& AArgs, const fs::path& ALogs, const std::string& AName)
      : FOut((ALogs / (AName + ".out")).string()), FErr((ALogs / (AName + ".err")).string()) {
    FPid = fork();
    if (FPid == 0) {
      int out = open(FOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open(FErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int in = open("/dev/null", O_RDONLY);
      dup2(out, 1);
      dup2(err, 2);
      dup2(in, 0);
      std::string tool = Tool();
      std::vector<char*> argv{tool.data()};
      for (auto& a : AArgs) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~TRun() {
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
  }
  pid_t Pid() const { return FPid; }
  // Waits for the end; the exit status, or -1 when it ended by a signal.
  int Wait() {
    int status = 0;
    if (FPid <= 0 || waitpid(FPid, &status, 0) != FPid) return -1;
    FPid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Out() const { return ReadFile(FOut); }
  std::string Err() const { return ReadFile(FErr); }

private:
  std::string FOut, FErr;
  pid_t FPid = -1;
};

std::vector<std::string> Lines(const std::string& AText, const std::string& APrefix) {
  std::vector<std::string> lines;
  std::istringstream in(AText);
  for (std::string l; std::getline(in, l);)
    if (l.rfind(APrefix, 0) == 0) lines.push_back(l.substr(APrefix.size()));
  return lines;
}

std::set<std::string> Names(const fs::path& AFolder) {
  std::set<std::string> names;
  // The record that runs with --update keep of their outputs (and its
  // lock) is no output.
  for (auto& e : fs::directory_iterator(AFolder))
    if (e.path().filename() != TMirrorManifest::FileName && e.path().filename() != TMirrorManifest::LockName)
      names.insert(e.path().filename().string());
  return names;
}

// A complete WAV file: its RIFF size is the file's, and its length is the
// one a complete conversion has.
bool CompleteWav(const fs::path& AFile, uintmax_t ASize) {
  std::string bytes = ReadFile(AFile.string());
  if (bytes.size() != ASize || bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0) return false;
  uint32_t riff = uint8_t(bytes[4]) | uint8_t(bytes[5]) << 8 | uint8_t(bytes[6]) << 16 | uint32_t(uint8_t(bytes[7])) << 24;
  return riff == bytes.size() - 8;
}

class SharedFolder : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    GMedia = new TTempDir();
    ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=frequency=440:duration=0.3", Media("a.wav")}));
    ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=frequency=660:duration=0.3", Media("b.wav")}));
  }
  static void TearDownTestSuite() {
    delete GMedia;
    GMedia = nullptr;
  }
  static std::string Media(const std::string& AName) { return (*GMedia) / AName; }
  static TTempDir* GMedia;
  TTempDir Dir;
};
TTempDir* SharedFolder::GMedia = nullptr;

// Two runs over the same inputs into one folder, 20 times under each
// choice: every file there is complete, no name is claimed by two
// "converted:" lines unless the later run told that it replaced the file,
// and nothing half-written or temporary stays.
TEST_F(SharedFolder, TwoRunsAtOnceLoseNothing) {
  // The size of a complete output.
  {
    TRun ref({"-q", "-p", "wav", "-o", Dir / "ref", Media("a.wav")}, Dir.Path(), "ref");
    ASSERT_EQ(ref.Wait(), 0) << ref.Err();
  }
  const uintmax_t size = fs::file_size(Dir / "ref/a.wav");
  struct TCase {
    const char* Flag; // empty: keep both
    bool OldFiles;    // outputs of an earlier run are there, older than the sources
  } cases[] = {{"", false}, {"--skip-existing", false}, {"--overwrite", true}, {"--update", true}};
  for (const TCase& c : cases) {
    for (int rep = 0; rep < 20; ++rep) {
      SCOPED_TRACE(std::string(*c.Flag ? c.Flag : "keep both") + " #" + std::to_string(rep));
      fs::path out = Dir.Path() / "out";
      fs::remove_all(out);
      fs::create_directories(out);
      if (c.OldFiles)
        for (const char* name : {"a.wav", "b.wav"}) {
          WriteFile((out / name).string(), "an older output");
          fs::last_write_time(out / name, fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
        }
      std::vector<std::string> args{"-p", "wav", "-j", "1", "-o", out.string(), Media("a.wav"), Media("b.wav")};
      if (*c.Flag) args.insert(args.begin(), c.Flag);
      TRun one(args, Dir.Path(), "one"), two(args, Dir.Path(), "two");
      ASSERT_EQ(one.Wait(), 0) << one.Err();
      ASSERT_EQ(two.Wait(), 0) << two.Err();
      const std::string said = one.Out() + two.Out();
      std::map<std::string, int> claims;
      for (const std::string& l : Lines(said, "converted: ")) ++claims[fs::path(l.substr(l.find(" -> ") + 4)).filename().string()];
      const std::set<std::string> names = Names(out);
      for (const std::string& name : names) EXPECT_TRUE(CompleteWav(out / name, size)) << name << "\n" << said;
      for (auto& [name, count] : claims) {
        EXPECT_TRUE(names.count(name)) << name << "\n" << said;
        size_t told = 0;
        for (const std::string& l : Lines(said, "replaced: "))
          told += l.find("\"" + (out / name).string() + "\"") != std::string::npos;
        EXPECT_LE(size_t(count), told + 1) << name << "\n" << said;
      }
      if (!*c.Flag) {
        EXPECT_EQ(names, (std::set<std::string>{"a.wav", "a (1).wav", "b.wav", "b (1).wav"})) << said;
        EXPECT_EQ(claims.size(), 4u) << said;
      } else if (std::string(c.Flag) == "--skip-existing") {
        EXPECT_EQ(names, (std::set<std::string>{"a.wav", "b.wav"})) << said;
        EXPECT_EQ(claims.size(), 2u) << said;
        EXPECT_EQ(Lines(said, "skipped: ").size(), 2u) << said;
      } else {
        // The older outputs are replaced; a run that found the other's new
        // file instead of the one it planned to replace keeps both.
        EXPECT_TRUE(names.count("a.wav") && names.count("b.wav")) << said;
        for (const std::string& name : names)
          EXPECT_TRUE(name == "a.wav" || name == "b.wav" || name == "a (1).wav" || name == "b (1).wav")
              << name << "\n" << said;
      }
    }
  }
}

// The shards of a library share the output folder; two sources of one name
// in different folders both arrive.
TEST_F(SharedFolder, ShardsWithSameNamedSourcesKeepBoth) {
  fs::path lib = Dir.Path() / "lib";
  fs::create_directories(lib / "x");
  fs::create_directories(lib / "y");
  // Long enough that both shards have planned before either is done.
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=frequency=440:duration=20", (lib / "x/song.wav").string()}));
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=frequency=660:duration=20", (lib / "y/song.wav").string()}));
  for (int rep = 0; rep < 5; ++rep) {
    SCOPED_TRACE(rep);
    fs::path out = Dir.Path() / "out";
    fs::remove_all(out);
    auto shard = [&](const char* AShard, const char* AName) {
      return std::make_unique<TRun>(std::vector<std::string>{"-p", "mp3", "-r", lib.string(), "--shard", AShard,
                                                             "-o", out.string()},
                                    Dir.Path(), AName);
    };
    auto one = shard("1/2", "one"), two = shard("2/2", "two");
    ASSERT_EQ(one->Wait(), 0) << one->Err();
    ASSERT_EQ(two->Wait(), 0) << two->Err();
    EXPECT_EQ(Names(out), (std::set<std::string>{"song.mp3", "song (1).mp3"})) << one->Out() << two->Out();
    EXPECT_NE(ReadFile((out / "song.mp3").string()), ReadFile((out / "song (1).mp3").string()));
  }
}

// Runs at once into one folder share its record: two shards with --update
// record every output, finished and as written, so that a re-run converts
// nothing; of two mirror runs at once the later is refused instead of
// making copies of what the other converts.
TEST_F(SharedFolder, RunsAtOnceShareTheRecord) {
  fs::path lib = Dir.Path() / "lib";
  fs::create_directories(lib);
  std::set<std::string> all;
  for (int k = 0; k < 8; ++k) {
    ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", fmt::format("sine=frequency={}:duration=0.5", 300 + 50 * k),
                           (lib / fmt::format("s{}.wav", k)).string()}));
    all.insert(fmt::format("s{}.mp3", k));
  }
  auto recordsAll = [&](const fs::path& AOut, const std::string& ASaid) {
    EXPECT_EQ(Names(AOut), all) << ASaid;
    TMirrorManifest record(AOut.string());
    std::string error;
    ASSERT_TRUE(record.Load(error)) << error;
    std::set<std::string> recorded;
    for (const TMirrorEntry& e : record.Entries()) {
      int64_t size = 0, time = 0;
      EXPECT_TRUE(FileStamp((AOut / e.Output).string(), size, time) && size == e.OutputSize && time == e.OutputTime &&
                  !e.Pending)
          << e.Output << "\n" << ASaid;
      recorded.insert(e.Output);
    }
    EXPECT_EQ(recorded, all) << ASaid;
  };
  auto args = [&](const fs::path& AOut, std::vector<std::string> AMore) {
    std::vector<std::string> a{"-p", "mp3", "-j", "1", "-r", lib.string(), "-o", AOut.string()};
    a.insert(a.end(), AMore.begin(), AMore.end());
    return a;
  };
  const fs::path shards = Dir.Path() / "shards";
  {
    TRun one(args(shards, {"--update", "--shard", "1/2"}), Dir.Path(), "one");
    TRun two(args(shards, {"--update", "--shard", "2/2"}), Dir.Path(), "two");
    ASSERT_EQ(one.Wait(), 0) << one.Err();
    ASSERT_EQ(two.Wait(), 0) << two.Err();
    recordsAll(shards, one.Out() + two.Out());
    TRun again(args(shards, {"--update"}), Dir.Path(), "again");
    ASSERT_EQ(again.Wait(), 0) << again.Err();
    EXPECT_NE(again.Out().find("summary: 0 converted, 8 skipped"), std::string::npos) << again.Out();
  }
  const fs::path mirror = Dir.Path() / "mirror";
  TRun one(args(mirror, {"--mirror"}), Dir.Path(), "one"), two(args(mirror, {"--mirror"}), Dir.Path(), "two");
  const int ends[] = {one.Wait(), two.Wait()};
  const std::string said = one.Out() + one.Err() + two.Out() + two.Err();
  EXPECT_TRUE(ends[0] == 0 || ends[1] == 0) << said;
  for (int end : ends) EXPECT_TRUE(end == 0 || end == 2) << said;
  if (ends[0] == 2 || ends[1] == 2) {
    EXPECT_NE(said.find("Not mirroring: another run is mirroring into \"" + mirror.string() + "\" now"),
              std::string::npos)
        << said;
  }
  recordsAll(mirror, said);
}

// Waits until the run prints its first progress line.
bool Converting(const TRun& ARun) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ARun.Err().find("progress:") == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A killed run cannot remove what it was writing; the next run that writes
// the name removes it, and a run stopped before its end does not claim to
// have replaced the file it kept.
TEST_F(SharedFolder, KilledAndStoppedRunsLeaveNothingBehind) {
  std::string in = Dir / "long.flac";
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=frequency=440:duration=600", "-c:a", "flac", in}));
  fs::path out = Dir.Path() / "out";
  auto temporaries = [&] {
    std::set<std::string> t;
    for (const std::string& n : Names(out))
      if (n.find(".sondel-part-") != std::string::npos) t.insert(n);
    return t;
  };
  const std::vector<std::string> args{"-p", "mp3", "-j", "1", "--chunks", "1", "-o", out.string(), in};
  {
    TRun killed(args, Dir.Path(), "killed");
    ASSERT_TRUE(Converting(killed)) << killed.Err();
    kill(killed.Pid(), SIGKILL);
    EXPECT_EQ(killed.Wait(), -1);
  }
  EXPECT_EQ(temporaries().size(), 1u);
  std::vector<std::string> update = args;
  update.insert(update.begin(), "--update");
  TRun again(update, Dir.Path(), "again");
  ASSERT_EQ(again.Wait(), 0) << again.Err();
  EXPECT_EQ(Names(out), std::set<std::string>{"long.mp3"});

  // Stopped while replacing: the old file stays, and no line says otherwise.
  const std::string old = ReadFile((out / "long.mp3").string());
  std::vector<std::string> overwrite = args;
  overwrite.insert(overwrite.begin(), "--overwrite");
  {
    TRun stopped(overwrite, Dir.Path(), "stopped");
    ASSERT_TRUE(Converting(stopped)) << stopped.Err();
    kill(stopped.Pid(), SIGTERM);
    EXPECT_EQ(stopped.Wait(), 1);
    EXPECT_TRUE(Lines(stopped.Out(), "replaced: ").empty()) << stopped.Out();
    EXPECT_EQ(Lines(stopped.Out(), "failed: "), std::vector<std::string>{in + ": stopped"}) << stopped.Out();
  }
  EXPECT_EQ(ReadFile((out / "long.mp3").string()), old);
  EXPECT_TRUE(temporaries().empty());
}

} // namespace

// sondel-convert --verify and --after: what it prints, the source deleted or
// moved to the trash after a verified output, and a run killed at random
// moments that never loses a source.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/TestSupport.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

std::string Tool() {
  return BuiltProgram("sondel-convert");
}

// A trash of the test's own: the tool's GIO reads XDG_DATA_HOME.
class CliVerify : public ::testing::Test {
protected:
  TTempDir Dir;
  void SetUp() override {
    setenv("HOME", Dir.Path().c_str(), 1);
    setenv("XDG_DATA_HOME", (Dir.Path() / "data").c_str(), 1);
    fs::create_directories(Dir.Path() / "data");
    fs::create_directories(Dir.Path() / "in");
  }
  fs::path Trash() const { return Dir.Path() / "data/Trash/files"; }
  std::string Sine(const std::string& AName, double ASeconds) {
    std::string f = (Dir.Path() / "in" / AName).string();
    EXPECT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(ASeconds), "-ac",
                           "2", f}));
    return f;
  }
};

pid_t Spawn(const std::vector<std::string>& AArgs) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (auto& a : AArgs) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

} // namespace

TEST_F(CliVerify, VerifyDeleteAndTheirWords) {
  const std::string a = Sine("a.wav", 0.5);
  auto run = RunProgram({Tool(), "-p", "flac", "--verify", "-o", Dir / "out", a});
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_NE(run.Out.find("converted: " + a + " -> " + (Dir / "out/a.flac") + " (verified)"), std::string::npos)
      << run.Out;
  EXPECT_NE(run.Out.find(", 1 verified"), std::string::npos) << run.Out;
  EXPECT_TRUE(fs::exists(a));

  run = RunProgram({Tool(), "-p", "mp3", "--after", "delete", "-o", Dir / "out", a});
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_FALSE(fs::exists(a));
  EXPECT_NE(run.Out.find("source: Deleted the source \"" + a + "\""), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("1 source deleted"), std::string::npos) << run.Out;

  run = RunProgram({Tool(), "--after", "shred", a});
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_NE(run.Err.find("--after: expected keep, trash or delete, got \"shred\""), std::string::npos) << run.Err;
}

// A dry run tells what will become of each source, with its output's name,
// and touches nothing: not the sources, not the trash, not the output folder.
TEST_F(CliVerify, DryRunTellsTheSourcesFate) {
  const std::string a = Sine("a.wav", 0.3), b = Sine("b.wav", 0.3);
  fs::create_directories(Dir.Path() / "out");
  WriteFile(Dir / "out/b.mp3", "there before"); // b's output is skipped: b stays
  auto tree = [&] {
    std::map<std::string, std::string> files;
    for (auto& e : fs::recursive_directory_iterator(Dir.Path()))
      if (e.is_regular_file()) files[e.path().string()] = ReadFile(e.path().string());
    return files;
  };
  const auto before = tree();
  const std::string out = Dir / "out";
  for (const std::string after : {"trash", "delete"}) {
    SCOPED_TRACE(after);
    auto run = RunProgram({Tool(), "-p", "mp3", "--after", after, "--skip-existing", "--dry-run", "-o", out, a, b});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    const std::string action = after == "trash" ? "move \"" + a + "\" to the trash" : "delete \"" + a + "\"";
    const std::string lines = "convert: " + a + " -> " + out + "/a.mp3\nsource: " + action + " once \"" + out +
                              "/a.mp3\" is verified\nskip: " + b;
    EXPECT_NE(run.Out.find(lines), std::string::npos) << run.Out;
    EXPECT_EQ(run.Out.find("source: move \"" + b), std::string::npos) << run.Out;
    EXPECT_EQ(run.Out.find("source: delete \"" + b), std::string::npos) << run.Out;
    EXPECT_EQ(tree(), before);
  }
}

// Killed at twenty random moments of a thirty-file run: each source is in
// place as it was, or in the trash with its output under its final name;
// a re-run of what is left finishes the job.
TEST_F(CliVerify, KilledAtAnyMomentNoSourceIsLost) {
  std::vector<std::string> names;
  std::map<std::string, std::string> original;
  for (int i = 0; i < 30; ++i) {
    names.push_back("t" + std::to_string(i) + ".wav");
    original[names.back()] = ReadFile(Sine(names.back(), 0.2 + 0.01 * i));
  }
  const fs::path in = Dir.Path() / "in", out = Dir.Path() / "out";
  auto args = [&] {
    std::vector<std::string> a{Tool(), "-p", "mp3", "--update", "--after", "trash", "-j", "2", "-o", out.string()};
    for (const std::string& n : names)
      if (fs::exists(in / n)) a.push_back((in / n).string());
    return a;
  };
  std::set<std::string> checked; // trashed sources whose outputs were probed
  auto check = [&] {
    for (const std::string& n : names) {
      SCOPED_TRACE(n);
      const fs::path output = out / (n.substr(0, n.size() - 4) + ".mp3");
      if (fs::exists(in / n)) {
        EXPECT_EQ(ReadFile((in / n).string()), original[n]);
        continue;
      }
      ASSERT_TRUE(fs::exists(Trash() / n)) << "lost";
      EXPECT_EQ(ReadFile((Trash() / n).string()), original[n]);
      ASSERT_TRUE(fs::exists(output));
      if (checked.insert(n).second) {
        auto probe = RunProgram({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                                 output.string()});
        EXPECT_NEAR(std::stod(probe.Out.empty() ? "0" : probe.Out), 0.2 + 0.01 * std::stoi(n.substr(1)), 0.06);
      }
    }
  };
  std::mt19937 random(20261213);
  std::uniform_int_distribution<int> moment(20, 2500);
  for (int k = 0; k < 20; ++k) {
    pid_t pid = Spawn(args());
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    check();
  }
  // What is left: converted, or kept as up to date (its output was finished
  // before the kill, so that its source stays where it is).
  // (When the killed runs got through every file, no source is left to name.)
  const bool left = std::any_of(names.begin(), names.end(), [&](const std::string& n) { return fs::exists(in / n); });
  TRunResult last;
  if (left) {
    last = RunProgram(args(), 600);
    EXPECT_EQ(last.ExitCode, 0) << last.Out << last.Err;
  }
  check();
  for (const std::string& n : names) {
    const fs::path output = out / (n.substr(0, n.size() - 4) + ".mp3");
    EXPECT_TRUE(fs::exists(output)) << n;
    EXPECT_TRUE(fs::exists(Trash() / n) || last.Out.find("skipped: " + (in / n).string()) != std::string::npos)
        << n << "\n" << last.Out;
  }
  // Nothing but outputs under final names (a killed run's hidden temporaries aside).
  for (auto& e : fs::directory_iterator(out)) {
    if (e.path().filename().string()[0] != '.') {
      EXPECT_EQ(e.path().extension(), ".mp3") << e.path();
    }
  }
}

// The files sondel-convert reads for itself (the user's profiles, lists of
// files) cannot hang it, fill its memory or lead its outputs astray: a FIFO,
// a device or a folder in their place is told at once, a list on standard
// input can be interrupted, and a profile's extension stays an extension.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

using namespace testsupport;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string Tool() {
  return BuiltProgram("sondel-convert");
}

// The bound that tells a bounded read from one that fills memory; the
// programs built with AddressSanitizer carry its shadow memory on top.
#if defined(__SANITIZE_ADDRESS__)
constexpr long MemoryBoundKb = 400 * 1024;
#else
constexpr long MemoryBoundKb = 100 * 1024;
#endif

struct TEnded {
  int ExitCode = -1; // -1: killed after the time allowed
  double Seconds = 0;
  long MaxResidentKb = 0;
  std::string Out, Err;
};

// Runs the tool with AInput as its standard input; when ASignal is given it
// is sent after ASignalAfter. Killed after ALimit.
TEnded RunTool(const std::vector<std::string>& AArgs, int AInput, const fs::path& ALogs,
               std::chrono::milliseconds ALimit = 10s, int ASignal = 0,
               std::chrono::milliseconds ASignalAfter = 0ms) {
  const std::string out = (ALogs / "out.txt").string(), err = (ALogs / "err.txt").string();
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    if (AInput >= 0) dup2(AInput, 0);
    std::string tool = Tool();
    std::vector<char*> argv{tool.data()};
    for (auto& a : AArgs) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  TEnded r;
  bool signalled = ASignal == 0;
  int status = 0;
  rusage usage{};
  for (;;) {
    auto elapsed = std::chrono::steady_clock::now() - start;
    if (wait4(pid, &status, WNOHANG, &usage) == pid) break;
    if (!signalled && elapsed >= ASignalAfter) {
      kill(pid, ASignal);
      signalled = true;
      start = std::chrono::steady_clock::now(); // the time counted from here is the answer's
    }
    if (elapsed > ALimit) {
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      status = -1;
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  r.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.ExitCode = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.MaxResidentKb = usage.ru_maxrss;
  r.Out = ReadFile(out);
  r.Err = ReadFile(err);
  return r;
}

bool Has(const std::string& AText, const std::string& APart) {
  return AText.find(APart) != std::string::npos;
}

class OwnFiles : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", (Dir.Path() / "config").c_str(), 1);
    fs::create_directories(Dir.Path() / "config/Tavrik");
  }
  void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }
  std::string UserProfiles() const { return Dir / "config/Tavrik/Tavrik Sondel profiles.txt"; }

  // Puts a special file (or a folder, or bytes) at APath.
  void Plant(const std::string& APath, const std::string& AKind) {
    if (AKind == "fifo")
      ASSERT_EQ(mkfifo(APath.c_str(), 0600), 0);
    else if (AKind == "folder")
      fs::create_directory(APath);
    else if (AKind.rfind("/dev/", 0) == 0)
      fs::create_symlink(AKind, APath);
    else
      WriteFile(APath, AKind);
  }

  TTempDir Dir;
};

// In place of the user's profiles: each ends at once, the shipped profiles
// are listed, and the message names the user's file and what is wrong.
TEST_F(OwnFiles, TheUsersProfilesFileCannotHangOrFillTheListing) {
  std::string binary;
  for (int i = 0; i < 4096; ++i) binary += char(i * 7 % 256);
  const std::pair<std::string, std::string> cases[] = {
      {"fifo", "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {"/dev/urandom", "not a regular file"},
      {"folder", "a folder"},
      {binary, "is not a profile set"},
      {"<Profile>\n<ProfileName v=\"" + std::string(10 * 1024 * 1024, 'x') + "\"/>\n", "larger than 4 MB"},
  };
  for (auto& [kind, reason] : cases) {
    SCOPED_TRACE(kind.substr(0, 16));
    fs::remove_all(UserProfiles());
    Plant(UserProfiles(), kind);
    TEnded r = RunTool({"--list-profiles"}, -1, Dir.Path());
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_LT(r.Seconds, 2.0);
    EXPECT_LT(r.MaxResidentKb, MemoryBoundKb);
    EXPECT_TRUE(Has(r.Out, " 0  ")) << r.Out; // the shipped profiles
    EXPECT_TRUE(Has(r.Err, "your own profiles were not loaded")) << r.Err;
    EXPECT_TRUE(Has(r.Err, "\"" + UserProfiles() + "\"")) << r.Err;
    EXPECT_TRUE(Has(r.Err, reason)) << r.Err;
    EXPECT_FALSE(Has(r.Err, "formats.dat")) << r.Err; // the shipped file is not blamed
  }
}

// An extension that is more than a point and a few letters or digits would
// take the output elsewhere: the profile is refused by name, the others
// stay.
TEST_F(OwnFiles, AProfileWhoseExtensionLeavesTheFolderIsRefused) {
  WriteFile(UserProfiles(), "<Profile>\n<ProfileName value=\"Escape\"/>\n<FormatExt value=\"/../../../escaped.mp3\"/>\n"
                            "<AudioCodecName value=\"libmp3lame\"/>\n</Profile>\n"
                            "<Profile>\n<ProfileName value=\"Mine\"/>\n<FormatExt value=\".mp3\"/>\n"
                            "<AudioCodecName value=\"libmp3lame\"/>\n</Profile>\n");
  TEnded list = RunTool({"--list-profiles"}, -1, Dir.Path());
  EXPECT_EQ(list.ExitCode, 0) << list.Err;
  EXPECT_TRUE(Has(list.Err, "Profile \"Escape\" of \"" + UserProfiles() +
                                "\" is refused: its extension \"/../../../escaped.mp3\" is not a point followed "
                                "by 1 to 16 letters or digits"))
      << list.Err;
  EXPECT_FALSE(Has(list.Out, "Escape")) << list.Out;
  EXPECT_TRUE(Has(list.Out, "Mine")) << list.Out;

  std::string in = Dir / "in.wav";
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=duration=0.2", in}));
  fs::create_directories(Dir.Path() / "a/b/c/out");
  TEnded run = RunTool({"-p", "Escape", "-o", Dir / "a/b/c/out", in}, -1, Dir.Path(), 60s);
  EXPECT_EQ(run.ExitCode, 2) << run.Err;
  EXPECT_FALSE(fs::exists(Dir / "escaped.mp3"));
  EXPECT_FALSE(fs::exists(Dir / "a/escaped.mp3"));
}

// --files-from takes a regular file or standard input: a FIFO, a device or a
// folder is a usage error told at once.
TEST_F(OwnFiles, AListMustBeARegularFile) {
  const std::pair<std::string, std::string> cases[] = {
      {"fifo", "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {"/dev/urandom", "not a regular file"},
      {"folder", "a folder"},
  };
  for (auto& [kind, reason] : cases) {
    SCOPED_TRACE(kind);
    std::string list = Dir / "list";
    fs::remove_all(list);
    Plant(list, kind);
    TEnded r = RunTool({"-p", "mp3", "-o", Dir / "out", "--files-from", list}, -1, Dir.Path());
    EXPECT_EQ(r.ExitCode, 2) << r.Out << r.Err;
    EXPECT_LT(r.Seconds, 2.0);
    EXPECT_LT(r.MaxResidentKb, MemoryBoundKb);
    EXPECT_TRUE(Has(r.Err, "--files-from: cannot read " + list + ": " + reason)) << r.Err;
    EXPECT_FALSE(Has(r.Out, "converted")) << r.Out;
  }
}

// A list on standard input that never ends is interrupted as a run is; one
// that is endless is cut at its bound.
TEST_F(OwnFiles, AListOnStandardInputEndsOnASignalOrAtItsBound) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    int stalled[2];
    ASSERT_EQ(pipe(stalled), 0); // the writing end stays open and silent
    TEnded r = RunTool({"-p", "mp3", "-o", Dir / "out", "--files-from", "-"}, stalled[0], Dir.Path(), 10s, sig,
                       1500ms);
    close(stalled[0]);
    close(stalled[1]);
    EXPECT_EQ(r.ExitCode, 1) << r.Err;
    EXPECT_LT(r.Seconds, 1.0);
    EXPECT_TRUE(Has(r.Err, "stopped while reading the list of files")) << r.Err;
  }
  int random = open("/dev/urandom", O_RDONLY);
  ASSERT_GE(random, 0);
  TEnded r = RunTool({"-p", "mp3", "-o", Dir / "out", "--files-from", "-"}, random, Dir.Path());
  close(random);
  EXPECT_EQ(r.ExitCode, 2) << r.Err;
  EXPECT_LT(r.Seconds, 2.0);
  EXPECT_LT(r.MaxResidentKb, MemoryBoundKb);
  EXPECT_TRUE(Has(r.Err, "--files-from: standard input holds more than 16 MB")) << r.Err;
}

} // namespace

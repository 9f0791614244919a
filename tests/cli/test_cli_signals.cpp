// sondel-convert ended by a signal in the middle of a conversion: an
// existing file of the output's name survives byte for byte, and nothing
// is left under a final name.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

std::string Tool() {
  return BuiltProgram("sondel-convert");
}

// Starts the tool with stdout and stderr going to files.
pid_t Spawn(const std::vector<std::string>& AArgs, const std::string& AOut, const std::string& AErr) {
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(AOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(AErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    dup2(out, 1);
    dup2(err, 2);
    dup2(in, 0);
    std::vector<char*> argv;
    for (auto& a : AArgs) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

} // namespace

TEST(CliSignals, AnExistingFileSurvivesTheEndOfTheTool) {
  TTempDir media;
  std::string in = media / "long.flac";
  ASSERT_TRUE(
      MakeMedia({"-f", "lavfi", "-i", "sine=frequency=440:duration=240", "-ac", "2", "-c:a", "flac", in}));
  const std::string old = "the old long.mp3, which must survive";
  for (int sig : {SIGTERM, SIGINT, SIGKILL}) {
    SCOPED_TRACE(strsignal(sig));
    TTempDir out;
    fs::create_directory(out.Path() / "o");
    WriteFile(out / "o/long.mp3", old);
    std::string log = out / "stderr.txt", printed = out / "stdout.txt";
    pid_t pid =
        Spawn({Tool(), "-p", "mp3", "-j", "1", "--chunks", "1", "-o", (out.Path() / "o").string(), in},
              printed, log);
    ASSERT_GT(pid, 0);
    // Signalled once the conversion is under way (one encoder, so that the
    // work outlasts the signal on a busy machine).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ReadFile(log).find("progress:") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(ReadFile(log).find("progress:"), std::string::npos) << ReadFile(log);
    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (sig == SIGKILL) {
      EXPECT_TRUE(WIFSIGNALED(status));
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
      EXPECT_EQ(WEXITSTATUS(status), 1);
      EXPECT_NE(ReadFile(printed).find("failed: " + in + ": stopped"), std::string::npos)
          << ReadFile(printed);
    }
    EXPECT_EQ(ReadFile(out / "o/long.mp3"), old);
    std::set<std::string> names;
    for (auto& e : fs::directory_iterator(out.Path() / "o")) {
      std::string n = e.path().filename().string();
      // Only a killed process cannot remove its hidden temporary file (named
      // after the free name the new output was given beside the old file).
      if (sig == SIGKILL && n.rfind(".long (1).mp3.sondel-part-", 0) == 0) continue;
      names.insert(n);
    }
    EXPECT_EQ(names, std::set<std::string>{"long.mp3"});
  }
}

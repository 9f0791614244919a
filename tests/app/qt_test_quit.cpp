// The window asked to end from outside (SIGTERM when the session ends,
// SIGINT, SIGHUP) ends within moments, whatever its settings file is: one
// that cannot be written is told on standard error instead of in a report
// that waits for a click, and a FIFO or a device in its place is neither
// waited for nor read.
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

struct TQuit {
  bool Ended = false;
  int ExitCode = -1;
  double Seconds = 0; // from the signal to the end
  long MaxResidentKb = 0;
  std::string Err;
};

// Starts the window with AConfig as XDG_CONFIG_HOME, waits until it has set
// itself up, sends ASignal and waits at most 10 s for its end.
TQuit StartAndSignal(const fs::path& AHome, const fs::path& AConfig, int ASignal) {
  const std::string log = (AHome / "sondel.err").string();
  const fs::path ready = AHome / "Documents/Tavrik/Tavrik Sondel/Output";
  fs::remove_all(AHome / "Documents");
  pid_t pid = fork();
  if (pid == 0) {
    int e = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int n = open("/dev/null", O_RDWR);
    dup2(n, 0);
    dup2(n, 1);
    dup2(e, 2);
    setenv("HOME", AHome.c_str(), 1);
    setenv("XDG_CONFIG_HOME", AConfig.c_str(), 1);
    setenv("XDG_CACHE_HOME", (AHome / ".cache").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SONDEL_SHUTDOWN_CMD", "false", 1);
    setenv("SONDEL_OPEN_CMD", "true", 1);
    const char* bin = std::getenv("SONDEL_TEST_BIN");
    std::string tool = std::string(bin ? bin : ".") + "/sondel";
    execl(tool.c_str(), tool.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  TQuit q;
  int status = 0;
  rusage usage{};
  // Set up once its output folder is made; then its event loop runs.
  for (int i = 0; i < 1200 && !fs::exists(ready); ++i) {
    if (wait4(pid, &status, WNOHANG, &usage) == pid) {
      q.Err = ReadFile(log);
      return q;
    }
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(500ms);
  kill(pid, ASignal);
  auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < 10s) {
    if (wait4(pid, &status, WNOHANG, &usage) == pid) {
      q.Ended = true;
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  q.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!q.Ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  } else {
    q.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    q.MaxResidentKb = usage.ru_maxrss;
  }
  q.Err = ReadFile(log);
  return q;
}

bool Has(const std::string& AText, const std::string& APart) {
  return AText.find(APart) != std::string::npos;
}

// Settings that cannot be saved (the configuration folder is a file): the
// failure goes to standard error and the window ends at once.
TEST(QuitBySignal, UnsaveableSettingsDoNotHoldTheWindow) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    TTempDir home;
    WriteFile(home / "config", "not a folder");
    TQuit q = StartAndSignal(home.Path(), home.Path() / "config", sig);
    ASSERT_TRUE(q.Ended) << q.Err;
    EXPECT_LT(q.Seconds, 2.0);
    EXPECT_EQ(q.ExitCode, 0) << q.Err;
    EXPECT_TRUE(Has(q.Err, "sondel: Error writing data to Registry: ")) << q.Err;
  }
}

// A FIFO or an endless device as the settings file: the window starts, says
// so, keeps its memory, ends on SIGTERM, and leaves the file as it was.
TEST(QuitBySignal, SpecialSettingsFilesAreNeitherWaitedForNorRead) {
  for (const std::string kind : {"fifo", "/dev/zero"}) {
    SCOPED_TRACE(kind);
    TTempDir home;
    fs::create_directories(home.Path() / "config/Tavrik");
    const std::string file = home / "config/Tavrik/Tavrik Sondel.conf";
    if (kind == "fifo")
      ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    else
      fs::create_symlink(kind, file);
    TQuit q = StartAndSignal(home.Path(), home.Path() / "config", SIGTERM);
    ASSERT_TRUE(q.Ended) << q.Err;
    EXPECT_LT(q.Seconds, 2.0);
    EXPECT_EQ(q.ExitCode, 0) << q.Err;
    EXPECT_LT(q.MaxResidentKb, 100 * 1024) << q.MaxResidentKb; // a window, not a read of the device
    EXPECT_TRUE(Has(q.Err, "sondel: Cannot read the settings file \"" + file + "\": not a regular file")) << q.Err;
    EXPECT_EQ(fs::symlink_status(file).type(), kind == "fifo" ? fs::file_type::fifo : fs::file_type::symlink);
  }
}

} // namespace

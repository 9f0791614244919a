// The desktop of the tests that drive the real application on a real X
// server (Xvfb) under a window manager (openbox) with keys and window
// commands (xdotool): the programs they start, and the steps they take.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/TestSupport.h"

namespace desktoptest {

using namespace testsupport;
namespace fs = std::filesystem;

// A program started by the test, ended by its id.
class TChild {
public:
  // Forks, and only the child goes on to run AArgs. The child sends its stdout and stderr to ALog,
  // opened for appending and created with mode 0600 if missing. It then searches PATH for argv[0].
  // If fork fails, FPid stays -1, which Ended treats as already ended.
  TChild(const std::vector<std::string>& AArgs, const std::string& ALog, int AKeepFd = -1) {
    FPid = fork();
    if (FPid == 0) {
      int log = open(ALog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (log >= 0) {
        dup2(log, 1);
        dup2(log, 2);
      }
      // Clearing the descriptor flags removes close-on-exec, so the program started by execvp
      // inherits AKeepFd.
      if (AKeepFd >= 0) fcntl(AKeepFd, F_SETFD, 0);
      std::vector<char*> argv;
      for (auto& a : AArgs) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      // Exits with 127 if execvp returns. _exit skips the atexit handlers and stdio flushing that
      // the forked copy of the test would otherwise run.
      _exit(127);
    }
  }
  ~TChild() { Stop(); }
  pid_t Pid() const { return FPid; }
  // Whether it has ended; its exit status then.
  bool Ended(int* AStatus = nullptr) {
    // A pid of 0 or below means fork failed or the child was already reaped, so there is nothing
    // left to wait for.
    if (FPid <= 0) return true;
    int st = 0;
    // WNOHANG polls without blocking. Once the child is reaped, FPid becomes -1, so later calls
    // never wait on a pid the system may have given to another process.
    if (waitpid(FPid, &st, WNOHANG) == FPid) {
      FPid = -1;
      FStatus = st;
    }
    // Until the child is reaped, the status reported is 0.
    if (AStatus) *AStatus = FStatus;
    return FPid <= 0;
  }
  void Stop() {
    // Sends SIGTERM, then polls up to 100 times at 50 ms, about 5 s. If the child is still
    // running, SIGKILL and a blocking waitpid reap it.
    if (Ended()) return;
    kill(FPid, SIGTERM);
    for (int i = 0; i < 100 && !Ended(); ++i) usleep(50'000);
    if (!Ended()) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
      FPid = -1;
    }
  }

private:
  pid_t FPid = -1;
  int FStatus = 0;
};

inline bool Have(const char* AProgram) {
  // std::system returns 0 only when the shell exits 0, which `command -v` does when it finds the
  // program.
  return std::system(fmt::format("command -v {} >/dev/null 2>&1", AProgram).c_str()) == 0;
}

inline void Pause(int AMs) {
  std::this_thread::sleep_for(std::chrono::milliseconds(AMs));
}

// Waits for a condition, giving up after ASeconds.
template <typename F> inline bool WaitFor(F ACondition, int ASeconds = 30) {
  // Polls every 50 ms, ASeconds * 20 times; 30 s gives 600 tries. The last check after the final
  // pause catches a condition that turns true right at the deadline.
  for (int i = 0; i < ASeconds * 20; ++i) {
    if (ACondition()) return true;
    Pause(50);
  }
  return ACondition();
}

inline TRunResult XDo(const std::vector<std::string>& AArgs, int ATimeout = 30) {
  std::vector<std::string> args = {"xdotool"};
  args.insert(args.end(), AArgs.begin(), AArgs.end());
  return RunProgram(args, ATimeout);
}

// The ids of the visible windows titled exactly ATitle.
inline std::vector<std::string> FindWindows(const std::string& ATitle) {
  // The ^ and $ anchors make xdotool's regular expression match the whole title, not a part of it.
  auto r = XDo({"search", "--onlyvisible", "--name", "^" + ATitle + "$"}, 10);
  std::vector<std::string> ids;
  if (r.ExitCode != 0) return ids;
  // Splits the output on newlines, skipping empty lines and keeping a last line that has no
  // newline. "12\n34\n" gives "12" and "34"; at then reaches 6, the size, and the loop stops.
  for (size_t at = 0; at < r.Out.size();) {
    size_t end = r.Out.find('\n', at);
    if (end == std::string::npos) end = r.Out.size();
    if (end > at) ids.push_back(r.Out.substr(at, end - at));
    at = end + 1;
  }
  return ids;
}

inline std::string FindWindow(const std::string& ATitle) {
  auto ids = FindWindows(ATitle);
  return ids.empty() ? std::string() : ids.front();
}

inline std::string WaitWindow(const std::string& ATitle, int ASeconds = 30) {
  std::string id;
  // The lambda stores each lookup in id, so after a timeout id is empty.
  WaitFor([&] { return !(id = FindWindow(ATitle)).empty(); }, ASeconds);
  return id;
}

// Keys to the window with the focus, after giving it the focus.
inline void Keys(const std::string& AWindow, const std::vector<std::string>& AKeys) {
  // --sync waits until the window is active, so the keys do not go to another window.
  XDo({"windowactivate", "--sync", AWindow}, 10);
  for (const std::string& k : AKeys) {
    // --clearmodifiers releases any modifier keys held down, so k is sent as written. The pause
    // gives the application time to handle each key before the next.
    XDo({"key", "--clearmodifiers", k});
    Pause(150);
  }
}

inline void Type(const std::string& AText) {
  XDo({"type", "--delay", "15", AText});
}

inline std::string Codec(const std::string& AFile) {
  auto r = RunProgram({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                       "stream=codec_name", "-of", "csv=p=0", AFile});
  // Keeps only the first line of ffprobe's output, the codec of the first audio stream. Gives an
  // empty string if ffprobe fails.
  return r.ExitCode == 0 ? r.Out.substr(0, r.Out.find_first_of("\r\n")) : std::string();
}

// The X server and its window manager, for one test.
struct TDesktop {
  std::unique_ptr<TChild> Xvfb, Wm;
  std::string Display;
  // Xvfb writes its display number to the -displayfd descriptor once it accepts clients. Reading
  // that number therefore waits for the server to be ready. The one-second pause gives openbox
  // time to start; nothing checks that it did.
  bool Start(const std::string& ALog, const std::string& AScreen = "1280x900x24") {
    int fds[2];
    if (pipe(fds) != 0) return false;
    Xvfb = std::make_unique<TChild>(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]),
                                                             "-screen", "0", AScreen, "-nolisten", "tcp"},
                                    ALog, fds[1]);
    // Closing the parent's write end lets read see end-of-file if Xvfb exits without writing. The
    // start then fails instead of hanging.
    close(fds[1]);
    // The buffer is zeroed and the read stops one byte short, so strcspn always finds a
    // terminator. For "1\n", Display becomes ":1".
    char number[16] = {};
    ssize_t n = read(fds[0], number, sizeof number - 1);
    close(fds[0]);
    if (n <= 0) return false;
    Display = ":" + std::string(number, strcspn(number, "\n"));
    // Setting DISPLAY makes openbox, xdotool and the application use this server.
    setenv("DISPLAY", Display.c_str(), 1);
    Wm = std::make_unique<TChild>(std::vector<std::string>{"openbox", "--sm-disable"}, ALog);
    Pause(1000);
    return true;
  }
  ~TDesktop() {
    // The window manager is stopped before the X server it is connected to.
    if (Wm) Wm->Stop();
    if (Xvfb) Xvfb->Stop();
  }
};

// A fresh home for the application, its output going to AOut.
inline void UseHome(const fs::path& AHome, const fs::path& AOut, const fs::path& AMusic) {
  fs::create_directories(AHome / ".config/Tavrik");
  WriteFile((AHome / ".config/Tavrik/Tavrik Sondel.conf").string(),
            "[Tavrik Sondel]\nOutputPath=" + AOut.string() + "\nOpenAudioDialogPath=" + AMusic.string() +
                "\n");
  // The script appends its first argument as one line to $RECORD_TO. Pointing SONDEL_OPEN_CMD at
  // it logs each open request to opened.log.
  WriteFile((AHome / "record.sh").string(), "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$RECORD_TO\"\n");
  // owner_all gives the owner read, write and execute, so the script can run.
  fs::permissions(AHome / "record.sh", fs::perms::owner_all);
  setenv("HOME", AHome.c_str(), 1);
  // The XDG variables keep configuration, cache and data under AHome.
  setenv("XDG_CONFIG_HOME", (AHome / ".config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (AHome / ".cache").c_str(), 1);
  setenv("XDG_DATA_HOME", (AHome / ".local/share").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  // SDL's dummy drivers need no sound device and open no window.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("RECORD_TO", (AHome / "opened.log").c_str(), 1);
  setenv("SONDEL_OPEN_CMD", (AHome / "record.sh").c_str(), 1);
  // "false" does nothing and exits with status 1.
  setenv("SONDEL_SHUTDOWN_CMD", "false", 1);
}

inline double Seconds(const std::string& AFile) {
  auto r =
      RunProgram({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", AFile});
  // Gives -1 if ffprobe fails. atof gives 0 for output that is not a number.
  return r.ExitCode == 0 ? std::atof(r.Out.c_str()) : -1;
}

} // namespace desktoptest

/*
 * Starts external programs with fork and execvp, reporting a failed exec through a close-on-exec
 * pipe: the child writes errno into it when execvp returns, and the parent reads nothing when the
 * exec succeeded. SpawnDetached forks twice under a new session so the program is not our child,
 * while RunAndWait forks once and waits for the exit code. TShellOpener and OpenManualPage start
 * their handlers through SpawnDetached; WebBrowserSet checks the environment, then asks xdg-mime.
 */
#include "platform/ShellOpen.h"

#include <cstdio>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The pointers point into AArgs' strings, so AArgs must outlive the vector unchanged; the trailing
// null ends the list for execvp.
std::vector<char*> Argv(const std::vector<std::string>& AArgs) {
  std::vector<char*> argv;
  for (auto& a : AArgs) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Reads the errno an exec failure wrote into the pipe; 0 when the pipe closed
// without data (the exec succeeded).
int ReadExecError(int AFd) {
  int err = 0;
  ssize_t n;
  do n = ::read(AFd, &err, sizeof err);
  while (n < 0 && errno == EINTR);
  // A failed or short read also gives 0, which counts as success.
  return n == static_cast<ssize_t>(sizeof err) ? err : 0;
}

// In a forked child: runs the program; when it cannot, writes the errno
// into the pipe for the parent and ends the child.
[[noreturn]] void ExecOrReport(std::vector<char*>& AArgv, int AFd) {
  ::execvp(AArgv[0], AArgv.data());
  // Saved before write can change errno.
  int err = errno;
  ssize_t w = ::write(AFd, &err, sizeof err);
  (void)w;
  // _exit skips the atexit handlers and stdio buffers copied from the parent; 127 is what a shell
  // reports for a command it could not run.
  _exit(127);
}

} // namespace

bool SpawnDetached(const std::vector<std::string>& AArgs, std::string& AError) {
  if (AArgs.empty() || AArgs[0].empty()) {
    AError = "No program to run";
    return false;
  }
  auto argv = Argv(AArgs);
  int fds[2];
  // O_CLOEXEC makes a successful exec close the write end, so the parent's read ends with no data
  // exactly then.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    AError = std::strerror(errno);
    return false;
  }
  pid_t child = ::fork();
  if (child < 0) {
    AError = std::strerror(errno);
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  if (child == 0) {
    ::close(fds[0]);
    ::setsid();
    pid_t grand = ::fork();
    // Exit code 1 when the second fork failed, which the parent reports as "Cannot start".
    if (grand != 0) _exit(grand < 0 ? 1 : 0);
    // Standard input and output go to /dev/null; standard error stays inherited.
    int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::close(devnull);
    }
    ExecOrReport(argv, fds[1]);
  }
  ::close(fds[1]);
  int status = 0;
  // Reaps the short-lived intermediate child first; the read below then waits for the grandchild,
  // which still holds the write end until it execs or reports.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int err = ReadExecError(fds[0]);
  ::close(fds[0]);
  if (err != 0) {
    AError = "Cannot run " + AArgs[0] + ": " + std::strerror(err);
    return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    AError = "Cannot start " + AArgs[0];
    return false;
  }
  return true;
}

int RunAndWait(const std::vector<std::string>& AArgs, std::string& AError) {
  if (AArgs.empty() || AArgs[0].empty()) {
    AError = "No program to run";
    return -1;
  }
  auto argv = Argv(AArgs);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    AError = std::strerror(errno);
    return -1;
  }
  pid_t child = ::fork();
  if (child < 0) {
    AError = std::strerror(errno);
    ::close(fds[0]);
    ::close(fds[1]);
    return -1;
  }
  if (child == 0) {
    ::close(fds[0]);
    ExecOrReport(argv, fds[1]);
  }
  ::close(fds[1]);
  // Read before waiting: it returns as soon as the exec closes the write end or the child reports,
  // and waitpid then waits for the whole run.
  int err = ReadExecError(fds[0]);
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (err != 0) {
    AError = "Cannot run " + AArgs[0] + ": " + std::strerror(err);
    return -1;
  }
  // Ended by a signal: there is no exit code to return.
  if (!WIFEXITED(status)) {
    AError = AArgs[0] + " was killed";
    return -1;
  }
  return WEXITSTATUS(status);
}

bool TShellOpener::Open(const std::string& ATarget, std::string& AError) {
  // An empty variable counts as unset; execvp looks the program up on PATH, with the target as its
  // only argument.
  const char* cmd = std::getenv("SONDEL_OPEN_CMD");
  std::string program = cmd && *cmd ? cmd : "xdg-open";
  return SpawnDetached({program, ATarget}, AError);
}

bool WebBrowserSet() {
  for (const char* name : {"SONDEL_OPEN_CMD", "BROWSER"}) {
    const char* v = std::getenv(name);
    if (v && *v) return true;
  }
  // The desktop's default for web pages, as xdg-open would find it.
  std::string out;
  // Run through the shell; any non-blank output counts as a default handler.
  FILE* p = ::popen("xdg-mime query default text/html 2>/dev/null", "r");
  if (!p) return false;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  return out.find_first_not_of(" \t\r\n") != std::string::npos;
}

bool OpenManualPage(const std::string& APage, std::string& AError) {
  // Tried in turn; when both fail, AError holds xterm's failure.
  for (const char* terminal : {"x-terminal-emulator", "xterm"})
    if (SpawnDetached({terminal, "-e", "man", APage}, AError)) return true;
  return false;
}

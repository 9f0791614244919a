/*
 * Supplies the tests' helpers: temporary folders that are unique and removed afterwards, a runner
 * for outside programs, and thin wrappers that run ffmpeg, ffprobe and localedef through it.
 * RunProgramWithInput forks, points the child's stdout and stderr at two pipes, and reads both
 * with poll until both close, so a child that writes a lot cannot stall on a full pipe. RunProgram
 * is the same call with /dev/null as input. MakeMedia and ProbeJSON report a failed exit as a
 * gtest failure in the calling test, but still return.
 */
#include "tests/support/TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

namespace testsupport {

// Each name joins the pid, a counter shared by the process and a random number; the loop tries
// again whenever create_directory finds the folder already there, so an existing folder is never
// reused.
TTempDir::TTempDir() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (;;) {
    auto p = base / ("sondel-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" +
                     std::to_string(rd() % 100000));
    std::error_code ec;
    if (std::filesystem::create_directory(p, ec)) {
      FPath = p;
      return;
    }
  }
}

// Owner permissions are added first so that remove_all can enter folders a test made read-only;
// errors only land in ec, so the destructor does not throw.
TTempDir::~TTempDir() {
  std::error_code ec;
  std::filesystem::permissions(FPath, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                               ec);
  std::filesystem::remove_all(FPath, ec);
}

TRunResult RunProgram(const std::vector<std::string>& AArgs, int ATimeoutSec) {
  return RunProgramWithInput(AArgs, std::nullopt, ATimeoutSec);
}

TRunResult RunProgramWithInput(const std::vector<std::string>& AArgs,
                               const std::optional<std::string>& AInput, int ATimeoutSec) {
  TRunResult r;
  int out[2], err[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the executed program; dup2 in the child makes
  // descriptors 1 and 2 without that flag, so those stay open.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return r;
  // The input is a file of its own, so that no pipe can fill up.
  int in = -1;
  if (AInput) {
    in = memfd_create("input", MFD_CLOEXEC);
    if (in < 0 || write(in, AInput->data(), AInput->size()) != ssize_t(AInput->size()) ||
        lseek(in, 0, SEEK_SET) != 0)
      return r;
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    int stdinFd = in >= 0 ? in : open("/dev/null", O_RDONLY);
    if (stdinFd >= 0) dup2(stdinFd, 0);
    std::vector<char*> argv;
    for (auto& a : AArgs) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // 127 is the exit code when execvp fails, so the caller sees an ordinary failing exit.
    _exit(127);
  }
  // The parent must close its copies of the write ends; otherwise read never returns 0 and the
  // loop never ends.
  close(out[1]);
  close(err[1]);
  if (in >= 0) close(in);
  auto start = std::chrono::steady_clock::now();
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  bool killed = false;
  char buf[65536];
  while (open_fds > 0) {
    // The 200 ms timeout lets the time limit be checked even while the child prints nothing.
    int n = poll(fds, 2, 200);
    if (n > 0) {
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t k = read(fds[i].fd, buf, sizeof buf);
        // End of file and read errors are handled alike: the descriptor is closed and set to -1,
        // which poll then ignores.
        if (k <= 0) {
          close(fds[i].fd);
          fds[i].fd = -1;
          --open_fds;
        } else {
          (i == 0 ? r.Out : r.Err).append(buf, k);
        }
      }
    }
    // The kill is sent once; the loop keeps reading until the killed child's pipe ends close. With
    // ATimeoutSec 120 the kill comes after 120 s, and 0 or less sets no limit.
    if (!killed && ATimeoutSec > 0 &&
        std::chrono::steady_clock::now() - start > std::chrono::seconds(ATimeoutSec)) {
      kill(pid, SIGKILL);
      killed = true;
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal, including the timeout's SIGKILL, gives -1.
  r.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

bool MakeMedia(const std::vector<std::string>& AArgs) {
  std::vector<std::string> args{"ffmpeg", "-nostdin", "-y", "-hide_banner", "-loglevel", "error"};
  args.insert(args.end(), AArgs.begin(), AArgs.end());
  auto r = RunProgram(args);
  EXPECT_EQ(r.ExitCode, 0) << "ffmpeg failed: " << r.Err;
  return r.ExitCode == 0;
}

std::string ProbeJSON(const std::string& AFile, const std::vector<std::string>& AExtra) {
  std::vector<std::string> args{"ffprobe", "-v", "error", "-of", "json", "-show_format", "-show_streams"};
  args.insert(args.end(), AExtra.begin(), AExtra.end());
  args.push_back(AFile);
  auto r = RunProgram(args);
  EXPECT_EQ(r.ExitCode, 0) << "ffprobe failed: " << r.Err;
  return r.Out;
}

std::string MakeLatin1Locale(const std::string& AFolder) {
  const std::string name = "de_DE.ISO-8859-1";
  // The exit code is ignored: success is judged only by LC_CTYPE existing in the built locale,
  // which allows up to 60 s to build.
  RunProgram({"localedef", "-i", "de_DE", "-f", "ISO-8859-1", AFolder + "/" + name}, 60);
  return std::filesystem::exists(AFolder + "/" + name + "/LC_CTYPE") ? name : std::string();
}

std::string BuiltProgram(const std::string& AName) {
  const char* bin = std::getenv("SONDEL_TEST_BIN");
  return std::string(bin ? bin : ".") + "/" + AName;
}

std::string ReadFile(const std::string& AFile) {
  std::ifstream f(AFile, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteFile(const std::string& AFile, const std::string& AData) {
  std::ofstream f(AFile, std::ios::binary);
  f << AData;
}

} // namespace testsupport

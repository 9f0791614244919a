// A private D-Bus bus (Debian's dbus-daemon, no service activation) with
// tests/platform/desktop_service.py playing the desktop's services on it.
// While it runs, this process's session and system bus addresses both name
// it; afterwards they name a socket that does not exist. Header-only: the
// platform, application and command-line tests use it.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

class TTestDesktopBus {
public:
  // ARoles: see desktop_service.py ("notify", "notify-click", "portal",
  // "login1", comma-separated; empty: a bus without services).
  bool Start(const std::string& AFolder, const std::string& ARoles) {
    namespace fs = std::filesystem;
    FLog = (fs::path(AFolder) / "desktop-calls.log").string();
    std::string conf = (fs::path(AFolder) / "bus.conf").string();
    std::ofstream(conf) << "<busconfig><type>session</type><listen>unix:dir=" << AFolder
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "<allow own=\"*\"/></policy></busconfig>\n";
    std::string line;
    FDaemon = Spawn({"dbus-daemon", "--config-file=" + conf, "--nofork", "--print-address=1"}, line);
    if (FDaemon <= 0 || line.rfind("unix:", 0) != 0) return Fail("dbus-daemon: " + line);
    Address = line;
    setenv("DBUS_SESSION_BUS_ADDRESS", Address.c_str(), 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", Address.c_str(), 1);
    const char* src = std::getenv("SONDEL_SOURCE_DIR");
    std::string script = src ? std::string(src) + "/tests/platform/desktop_service.py"
                             : (fs::path(__FILE__).parent_path() / "desktop_service.py").string();
    FService = Spawn({"/usr/bin/python3", script, FLog, ARoles}, line);
    if (FService <= 0 || line != "READY") return Fail("service: " + line);
    return true;
  }

  ~TTestDesktopBus() { Stop(); }

  void Stop() {
    for (pid_t* p : {&FService, &FDaemon}) {
      if (*p <= 0) continue;
      kill(*p, SIGTERM);
      waitpid(*p, nullptr, 0);
      *p = -1;
    }
    NoBus();
  }

  // Every call the services recorded so far, one a line.
  std::vector<std::string> Calls() const {
    std::vector<std::string> l;
    std::ifstream in(FLog);
    for (std::string s; std::getline(in, s);) l.push_back(s);
    return l;
  }
  // Waits (at most ASeconds) until ACount calls are recorded.
  std::vector<std::string> WaitForCalls(size_t ACount, int ASeconds = 10) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(ASeconds);
    while (Calls().size() < ACount && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return Calls();
  }

  // Both bus addresses name nothing that answers.
  static void NoBus() {
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/sondel-test-bus", 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/sondel-test-bus", 1);
  }

  std::string Address;
  std::string Error;

private:
  std::string FLog;
  pid_t FDaemon = -1, FService = -1;

  bool Fail(const std::string& AWhy) {
    Error = AWhy;
    Stop();
    return false;
  }

  // Starts a program and reads its first line of output.
  static pid_t Spawn(const std::vector<std::string>& AArgs, std::string& AFirstLine) {
    int out[2];
    if (pipe(out) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      for (const std::string& a : AArgs) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    AFirstLine.clear();
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') AFirstLine += c;
    close(out[0]);
    return pid;
  }
};

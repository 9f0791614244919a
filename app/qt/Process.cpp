/*
 * Answers --help and --version before any window is needed, and turns SIGINT, SIGTERM and SIGHUP
 * into an orderly close through a pipe. The handler only writes one byte to the pipe; a
 * QSocketNotifier on its read end, made by TQuitOnSignal, drains it inside the event loop, records
 * the request and closes the windows. InstallQuitSignalHandlers must run first, since a
 * TQuitOnSignal made without the pipe does nothing.
 */
#include "app/qt/Process.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "util/FFBaseComponent.h"

namespace {

const char* const Usage = "Usage: sondel [FILE]...\n"
                          "Opens the Tavrik Sondel window: collect media files in a list, pick an output\n"
                          "profile and a volume, and convert every file into an output folder, one output\n"
                          "per file or all merged into one.\n"
                          "\n"
                          "Files named on the command line are added to the list as if they were dropped\n"
                          "on it.\n"
                          "\n"
                          "  -h, --help     show this help\n"
                          "      --version  show the version\n"
                          "\n"
                          "Qt's standard options are accepted as well (e.g. -platform NAME, -style NAME).\n";

// Read end first, write end second; both stay -1 until the pipe exists.
int GSignalPipe[2] = {-1, -1};
bool GQuitBySignal = false;

// Only calls write, which may run inside a signal handler; with the pipe non-blocking, a full pipe
// drops the byte instead of blocking.
void OnQuitSignal(int) {
  const char c = 'q';
  [[maybe_unused]] ssize_t n = write(GSignalPipe[1], &c, 1);
}

} // namespace

int AnswerHelpOrVersion(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    // Arguments after -- are file names, so a file called --help is not taken as the option.
    if (std::strcmp(argv[i], "--") == 0) break;
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(Usage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("sondel %s\n", SONDEL_VERSION_TEXT);
      return 0;
    }
  }
  return -1;
}

bool QuitRequestedBySignal() {
  return GQuitBySignal;
}

void InstallQuitSignalHandlers() {
  // A second call, or a pipe that cannot be made, installs no handlers.
  if (GSignalPipe[0] >= 0 || pipe2(GSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = OnQuitSignal;
  sigemptyset(&sa.sa_mask);
  // SA_RESTART lets system calls interrupted by the signal resume instead of failing with EINTR.
  sa.sa_flags = SA_RESTART;
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
}

TQuitOnSignal::TQuitOnSignal(QObject* AParent) : QObject(AParent) {
  if (GSignalPipe[0] < 0) return;
  auto* notifier = new QSocketNotifier(GSignalPipe[0], QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, [] {
    char buf[16];
    // Drains every byte, so several signals lead to one close and the notifier does not fire again
    // at once.
    while (read(GSignalPipe[0], buf, sizeof buf) > 0) {
    }
    GQuitBySignal = true;
    QApplication::closeAllWindows();
    // A window that stays open (a report in its own loop) does not keep
    // the process from ending.
    QApplication::quit();
  });
}

// sondel-play: a file played with the player component from a terminal.
//
// Keys (when the input is a terminal): space pauses and resumes, the left and
// right arrows seek 10 s back and forth, s steps one frame, q quits (so does
// Ctrl-C). The position and every change of state are printed.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "log/FFLog.h"
#include "medialib/FFLoad.h"
#include "player/FFPlay.h"

namespace {

const char* const Usage = "Usage: sondel-play [options] FILE\n"
                          "Plays a media file.\n"
                          "\n"
                          "  --start TIME     start at TIME (seconds, or [hh:]mm:ss[.fff])\n"
                          "  --volume N       volume from 0 to 128 (default 128)\n"
                          "  --no-video       play the audio only, without any window\n"
                          "  --autoexit       end at the end of the file (otherwise wait for q)\n"
                          "  -h, --help       show this help\n"
                          "      --version    show the version\n"
                          "\n"
                          "Keys: space pause/resume, left/right seek -/+10 s, s step one frame, q quit.\n"
                          "\n"
                          "Exit status: 0 after playing or quitting, 1 when the file cannot be played,\n"
                          "2 on a usage error.\n";

struct TUsageError {
  std::string Text;
};

struct TArgs {
  std::string File;
  std::optional<int64_t> Start;
  int Volume = MaxAudioVolume;
  bool NoVideo = false;
  bool AutoExit = false;
  bool Help = false;
  bool Version = false;
};

bool ParseNumber(const std::string& AText, double& AValue) {
  if (AText.empty()) return false;
  char* end = nullptr;
  errno = 0;
  AValue = std::strtod(AText.c_str(), &end);
  return errno == 0 && end && *end == '\0' && AValue >= 0;
}

// Seconds ("90", "12.5") or [hh:]mm:ss[.fff], in microseconds.
int64_t ParseTime(const std::string& AText) {
  double total = 0;
  size_t pos = 0;
  int parts = 0;
  for (;;) {
    const size_t colon = AText.find(':', pos);
    const std::string part = AText.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
    double v;
    const bool last = colon == std::string::npos;
    if (!ParseNumber(part, v) || (!last && part.find('.') != std::string::npos) ||
        (parts > 0 && v >= 60 && last) || ++parts > 3)
      throw TUsageError{fmt::format("--start: expected seconds or [hh:]mm:ss[.fff], got \"{}\"", AText)};
    total = total * 60 + v;
    if (last) break;
    pos = colon + 1;
  }
  return static_cast<int64_t>(total * 1e6 + 0.5);
}

TArgs ParseArgs(int argc, char** argv) {
  TArgs a;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw TUsageError{arg + " needs a value"};
      return argv[++i];
    };
    if (arg == "-h" || arg == "--help") {
      a.Help = true;
    } else if (arg == "--version") {
      a.Version = true;
    } else if (arg == "--start") {
      a.Start = ParseTime(value());
    } else if (arg == "--volume") {
      const std::string v = value();
      double n;
      if (!ParseNumber(v, n) || n != static_cast<int>(n) || n > MaxAudioVolume)
        throw TUsageError{fmt::format("--volume: expected a whole number from 0 to 128, got \"{}\"", v)};
      a.Volume = static_cast<int>(n);
    } else if (arg == "--no-video") {
      a.NoVideo = true;
    } else if (arg == "--autoexit") {
      a.AutoExit = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      throw TUsageError{"unknown option " + arg};
    } else if (a.File.empty()) {
      a.File = arg;
    } else {
      throw TUsageError{"only one file can be played"};
    }
  }
  if (!a.Help && !a.Version && a.File.empty()) throw TUsageError{"no file to play"};
  return a;
}

// The terminal in single-key mode while playing.
class TRawTerminal {
public:
  TRawTerminal() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &FSaved) != 0) return;
    termios raw = FSaved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    FActive = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
  ~TRawTerminal() {
    if (FActive) tcsetattr(STDIN_FILENO, TCSANOW, &FSaved);
  }
  bool Active() const { return FActive; }

private:
  termios FSaved{};
  bool FActive = false;
};

// Ctrl-C and termination reach the main loop through a pipe.
int GSignalPipe[2] = {-1, -1};

void OnSignal(int) {
  const char c = 'q';
  [[maybe_unused]] ssize_t n = write(GSignalPipe[1], &c, 1);
}

const char* StateName(TPlayState AState) {
  switch (AState) {
  case psPlay:
    return "play";
  case psPause:
    return "pause";
  case psResume:
    return "resume";
  case psStep:
    return "step";
  case psStop:
    return "stop";
  case psEnd:
    return "end";
  }
  return "?";
}

std::string Clock(int64_t AMicros, bool ATenths) {
  if (AMicros < 0) return "--:--";
  const int64_t tenths = AMicros / 100000;
  const int64_t s = tenths / 10;
  std::string text = s >= 3600 ? fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60)
                               : fmt::format("{:02}:{:02}", s / 60, s % 60);
  if (ATenths) text += fmt::format(".{}", tenths % 10);
  return text;
}

// Prints the position (rewritten in place on a terminal, one line per second
// otherwise) and the states.
class TPrinter {
public:
  explicit TPrinter(int64_t ADuration) : FDuration(ADuration), FTerminal(isatty(STDOUT_FILENO)) {}
  void Position(int64_t APTS) {
    std::lock_guard lock(FLock);
    const std::string text = fmt::format("{} / {}", Clock(APTS, FTerminal), Clock(FDuration, FTerminal));
    if (text == FLast) return;
    FLast = text;
    std::fputs(FTerminal ? ("\r" + text + "   ").c_str() : (text + "\n").c_str(), stdout);
    std::fflush(stdout);
  }
  void State(TPlayState AState) {
    std::lock_guard lock(FLock);
    std::printf("%s[%s]\n", FTerminal && !FLast.empty() ? "\n" : "", StateName(AState));
    std::fflush(stdout);
    if (FTerminal) FLast.clear();
  }

private:
  std::mutex FLock;
  int64_t FDuration;
  bool FTerminal;
  std::string FLast;
};

int Run(int argc, char** argv) {
  TArgs args;
  try {
    args = ParseArgs(argc, argv);
  } catch (const TUsageError& e) {
    std::fprintf(stderr, "sondel-play: %s\n%s", e.Text.c_str(), Usage);
    return 2;
  }
  if (args.Help) {
    std::fputs(Usage, stdout);
    return 0;
  }
  if (args.Version) {
    std::printf("sondel-play %s\n", SONDEL_VERSION_TEXT);
    return 0;
  }

  if (pipe(GSignalPipe) != 0) return 1;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // No window at all: SDL's video runs without a display.
  if (args.NoVideo) setenv("SDL_VIDEODRIVER", "dummy", 1);

  Logger().SetLogLevel(llQuiet);
  TDURivezu player;
  if (!player.LoadAVLib(LibraryFolderFor(ApplicationFolder()))) {
    std::fprintf(stderr, "sondel-play: %s\n", player.LastErrMsg().c_str());
    return 1;
  }
  player.SetTriggerEventInMainThread(false);
  player.SetAudioVolume(args.Volume);
  if (args.NoVideo) {
    player.SetDisableVideo(true);
    player.SetDisableDisplay(true);
  }
  if (args.Start) player.set_start_time(*args.Start);

  std::optional<TPrinter> printer;
  player.OnPosition = [&](TCustomPlayer*, int64_t APTS) {
    if (printer) printer->Position(APTS);
  };
  player.OnState = [&](TCustomPlayer*, TPlayState AState) {
    if (printer) printer->State(AState);
    if (AState == psStop || (AState == psEnd && args.AutoExit)) OnSignal(0); // ends the main loop
  };
  // Open announces the file before any other event, on this thread.
  player.OnFileOpen = [&](TCustomPlayer*, int64_t ADuration, int, int, int&, int&) {
    printer.emplace(ADuration);
  };
  if (!player.Open(args.File)) {
    std::fprintf(stderr, "sondel-play: %s\n", player.LastErrMsg().c_str());
    return 1;
  }

  TRawTerminal terminal;
  for (;;) {
    pollfd fds[2] = {{GSignalPipe[0], POLLIN, 0}, {terminal.Active() ? STDIN_FILENO : -1, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents & POLLIN) break; // a signal, or the end
    if (!(fds[1].revents & POLLIN)) continue;
    char keys[8];
    const ssize_t n = read(STDIN_FILENO, keys, sizeof keys);
    if (n <= 0) continue;
    const std::string k(keys, static_cast<size_t>(n));
    if (k == "q" || k == "Q") break;
    if (k == " ") player.TogglePause();
    if (k == "s" || k == "S") player.StepToNextFrame();
    if (k == "\x1b[C") player.Seek(10.0, TSeekFlags{}, false);
    if (k == "\x1b[D") player.Seek(-10.0, TSeekFlags{}, false);
  }
  player.Stop(true);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  return Run(argc, argv);
}

// sondel-play: a file played with the player component from a terminal.
//
// Keys work on the terminal and in the video window (see the usage text);
// the position, the state and the volume are shown. Without a terminal on
// standard input the file plays to its end. Ctrl-C (or SIGTERM) ends it at
// any moment, an open that hangs included; a second one ends it at once.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "cli/PlayTerminal.h"
#include "log/FFLog.h"
#include "medialib/FFLoad.h"
#include "player/FFPlay.h"

namespace {

// Signals and the player's events reach the main loop through pipes.
int GSignalPipe[2] = {-1, -1};
int GEventPipe[2] = {-1, -1};
volatile sig_atomic_t GSignal = 0;

void OnSignal(int ASignal) {
  if (GSignal != 0) _exit(128 + ASignal); // a second one: at once
  GSignal = ASignal;
  const char c = 's';
  [[maybe_unused]] ssize_t n = write(GSignalPipe[1], &c, 1);
}

void PostEvent(char AEvent) {
  [[maybe_unused]] ssize_t n = write(GEventPipe[1], &AEvent, 1);
}

// Events of the main loop besides the keys.
constexpr char EndEvent = 'e';
constexpr char StopEvent = 'x';
constexpr char KeyEvent = 'k'; // followed by the key

void InstallSignals() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

// Why AFile is not played: only regular files (a pipe or a device would
// block the opening), unless it names a protocol of the media libraries.
std::string InputRefusal(const std::string& AFile) {
  if (AFile.find("://") != std::string::npos || AFile.rfind("unicode:", 0) == 0) return {};
  struct stat sb {};
  if (::stat(AFile.c_str(), &sb) != 0) return std::strerror(errno);
  if (S_ISDIR(sb.st_mode)) return std::strerror(EISDIR);
  if (!S_ISREG(sb.st_mode)) return "not a regular file";
  return {};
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

// The media libraries' and the player's warnings and errors, each text once.
class TWarnings {
public:
  void Attach(std::optional<TStatusLine>& AStatus) {
    Logger().TriggerEventInMainThread = false;
    Logger().SetLogLevel(llWarning);
    Logger().OnLog = [this, &AStatus](void*, uint32_t, TLogLevel, const std::string& AMsg) {
      std::string text = AMsg;
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      std::lock_guard lock(FLock);
      if (text.empty() || !FSeen.insert(text).second || FSeen.size() > 20) return;
      if (AStatus)
        AStatus->Message("warning: " + text);
      else
        std::fprintf(stderr, "sondel-play: warning: %s\n", text.c_str());
    };
  }
  ~TWarnings() { Logger().OnLog = nullptr; }

private:
  std::mutex FLock;
  std::set<std::string> FSeen;
};

// Opens the file; a signal meanwhile cancels the opening.
bool OpenCancellable(TDURivezu& APlayer, const std::string& AFile) {
  std::atomic<bool> opened{false};
  std::thread watcher([&] {
    pollfd fd{GSignalPipe[0], POLLIN, 0};
    while (!opened && poll(&fd, 1, 20) <= 0) {
    }
    if (!opened) APlayer.Stop(false);
  });
  const bool ok = APlayer.Open(AFile);
  opened = true;
  watcher.join();
  return ok;
}

class TSession {
public:
  TSession(TDURivezu& APlayer, const TPlayArgs& AArgs, TStatusLine& AStatus, bool AInteractive)
      : FPlayer(APlayer), FArgs(AArgs), FStatus(AStatus), FInteractive(AInteractive), FVolume(AArgs.Volume) {}
  // The exit status.
  int Run();

private:
  TDURivezu& FPlayer;
  const TPlayArgs& FArgs;
  TStatusLine& FStatus;
  bool FInteractive;
  int FVolume;
  bool FMute = false;
  int FPlays = 0;
  std::string FTyped; // terminal bytes not yet taken as keys

  bool Act(TPlayKey AKey);
  bool AtEnd();
  bool OnEvent();
  bool OnTyped();
};

bool TSession::Act(TPlayKey AKey) {
  switch (AKey) {
  case TPlayKey::Quit:
    return false;
  case TPlayKey::Pause:
    FPlayer.TogglePause();
    break;
  case TPlayKey::Step:
    if (FPlayer.VideoStreamIndex() >= 0) {
      FPlayer.StepToNextFrame();
    } else {
      FStatus.Message("s steps through pictures only; this plays no video: paused");
      FPlayer.Pause();
    }
    break;
  case TPlayKey::Back:
  case TPlayKey::Forward:
  case TPlayKey::BackMore:
  case TPlayKey::ForwardMore: {
    const double by = AKey == TPlayKey::Back ? -10 : AKey == TPlayKey::Forward ? 10 : AKey == TPlayKey::BackMore ? -60 : 60;
    // Each press from where the one before landed.
    FPlayer.Seek(by, TSeekFlags{}, true);
    break;
  }
  case TPlayKey::VolumeDown:
  case TPlayKey::VolumeUp:
    FVolume = std::clamp(FVolume + (AKey == TPlayKey::VolumeUp ? 8 : -8), 0, MaxAudioVolume);
    FMute = false;
    FPlayer.SetMute(false);
    FPlayer.SetAudioVolume(FVolume);
    FStatus.Volume(FVolume, FMute);
    break;
  case TPlayKey::Mute:
    FMute = !FMute;
    FPlayer.SetMute(FMute);
    FStatus.Volume(FVolume, FMute);
    break;
  }
  return true;
}

// At the end of the file: again, or done.
bool TSession::AtEnd() {
  ++FPlays;
  if (FArgs.Loop == 0 || FPlays < FArgs.Loop) {
    FPlayer.Seek(FArgs.Start.value_or(0), TSeekFlags{}, false);
    return true;
  }
  return FInteractive && !FArgs.AutoExit;
}

bool TSession::OnEvent() {
  char event;
  if (read(GEventPipe[0], &event, 1) != 1) return true;
  if (event == EndEvent) return AtEnd();
  if (event == StopEvent) return false;
  char key;
  if (event == KeyEvent && read(GEventPipe[0], &key, 1) == 1) return Act(static_cast<TPlayKey>(key));
  return true;
}

bool TSession::OnTyped() {
  char bytes[64];
  const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
  if (n <= 0) return true;
  FTyped.append(bytes, static_cast<size_t>(n));
  for (TPlayKey key : TakeKeys(FTyped))
    if (!Act(key)) return false;
  return true;
}

int TSession::Run() {
  for (;;) {
    pollfd fds[3] = {{GSignalPipe[0], POLLIN, 0},
                     {GEventPipe[0], POLLIN, 0},
                     {FInteractive ? STDIN_FILENO : -1, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if (fds[0].revents & POLLIN) return 128 + GSignal;
    if ((fds[1].revents & POLLIN) && !OnEvent()) return 0;
    if ((fds[2].revents & POLLIN) && !OnTyped()) return 0;
  }
}

void AttachEvents(TDURivezu& APlayer, std::optional<TStatusLine>& AStatus) {
  APlayer.SetTriggerEventInMainThread(false);
  APlayer.OnPosition = [&](TCustomPlayer*, int64_t APTS) {
    if (AStatus) AStatus->Position(APTS);
  };
  APlayer.OnState = [&](TCustomPlayer*, TPlayState AState) {
    if (AStatus) AStatus->State(StateName(AState));
    if (AState == psEnd) PostEvent(EndEvent);
    if (AState == psStop) PostEvent(StopEvent);
  };
  APlayer.OnKey = [](TCustomPlayer*, int ASymbol) {
    if (auto key = KeyOfSymbol(ASymbol)) {
      const char bytes[2] = {KeyEvent, static_cast<char>(*key)};
      [[maybe_unused]] ssize_t n = write(GEventPipe[1], bytes, 2);
    }
  };
}

// Ends the playback; a playback that does not end in time ends the process.
void StopPlaying(TDURivezu& APlayer, int AStatus) {
  std::thread([AStatus] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    _exit(AStatus);
  }).detach();
  APlayer.Stop(true);
}

int Play(const TPlayArgs& AArgs) {
  if (pipe(GSignalPipe) != 0 || pipe(GEventPipe) != 0) return 1;
  InstallSignals();
  if (const std::string refusal = InputRefusal(AArgs.File); !refusal.empty()) {
    std::fprintf(stderr, "sondel-play: %s: %s\n", AArgs.File.c_str(), refusal.c_str());
    return 1;
  }
  // No window at all: SDL's video runs without a display.
  if (AArgs.NoVideo) setenv("SDL_VIDEODRIVER", "dummy", 1);

  std::optional<TStatusLine> status;
  TWarnings warnings;
  warnings.Attach(status);
  TDURivezu player;
  if (!player.LoadAVLib(LibraryFolderFor(ApplicationFolder()))) {
    std::fprintf(stderr, "sondel-play: %s\n", player.LastErrMsg().c_str());
    return 1;
  }
  player.SetAudioVolume(AArgs.Volume);
  if (AArgs.NoVideo) {
    player.SetDisableVideo(true);
    player.SetDisableDisplay(true);
  }
  if (AArgs.Start) player.set_start_time(*AArgs.Start);
  AttachEvents(player, status);
  // Open announces the file before any other event, on this thread.
  player.OnFileOpen = [&](TCustomPlayer*, int64_t ADuration, int, int, int&, int&) {
    status.emplace(ADuration, isatty(STDOUT_FILENO) != 0);
    status->Volume(AArgs.Volume, false);
  };
  if (!OpenCancellable(player, AArgs.File)) {
    if (GSignal != 0) return 128 + GSignal;
    std::fprintf(stderr, "sondel-play: %s\n", player.LastErrMsg().c_str());
    return 1;
  }
  const bool interactive = isatty(STDIN_FILENO) != 0;
  int result;
  {
    std::optional<TRawTerminal> terminal;
    if (interactive) terminal.emplace();
    result = TSession(player, AArgs, *status, interactive).Run();
  }
  StopPlaying(player, result);
  status->Finish();
  return result;
}

int Run(int argc, char** argv) {
  TPlayArgs args;
  try {
    args = ParsePlayArgs(argc, argv);
  } catch (const TPlayUsageError& e) {
    std::fprintf(stderr, "sondel-play: %s\n%s", e.Text.c_str(), PlayUsage);
    return 2;
  }
  if (args.Help) {
    std::fputs(PlayUsage, stdout);
    return 0;
  }
  if (args.Version) {
    std::printf("sondel-play %s\n", SONDEL_VERSION_TEXT);
    return 0;
  }
  return Play(args);
}

} // namespace

int main(int argc, char** argv) {
  return Run(argc, argv);
}

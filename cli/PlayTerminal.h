// sondel-play's dealings with the terminal: its arguments, the keys typed
// (on the terminal or in the video window), the terminal's single-key mode
// and the status line.
#pragma once

#include <termios.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct TPlayUsageError {
  std::string Text;
};

struct TPlayArgs {
  std::string File;
  std::optional<int64_t> Start; // µs
  int Volume = 128;
  bool NoVideo = false;
  bool AutoExit = false;
  int Loop = 1; // times the file is played; 0: until quit
  bool Help = false;
  bool Version = false;
};

extern const char* const PlayUsage;

// Throws TPlayUsageError.
TPlayArgs ParsePlayArgs(int argc, char** argv);

// Seconds ("90", "12.5") or [hh:]mm:ss[.fff], in µs; throws TPlayUsageError.
int64_t ParsePlayTime(const std::string& AText);

enum class TPlayKey {
  Quit,
  Pause,
  Step,
  Back,        // 10 s
  Forward,     // 10 s
  BackMore,    // 1 min
  ForwardMore, // 1 min
  VolumeDown,
  VolumeUp,
  Mute,
};

// Takes the complete keys off the front of ABuffer (bytes read from the
// terminal); an escape sequence cut short stays for the next read, and bytes
// of no key are dropped.
std::vector<TPlayKey> TakeKeys(std::string& ABuffer);
// The key an SDL key symbol of the video window stands for.
std::optional<TPlayKey> KeyOfSymbol(int ASymbol);

// The terminal in single-key mode while it lives.
class TRawTerminal {
public:
  TRawTerminal();
  ~TRawTerminal();
  TRawTerminal(const TRawTerminal&) = delete;
  TRawTerminal& operator=(const TRawTerminal&) = delete;
  bool Active() const { return FActive; }

private:
  termios FSaved{};
  bool FActive = false;
};

// What is printed while a file plays. On a terminal, one line redrawn in
// place: the position, the duration, the state and the volume; messages go
// above it. Otherwise a position line per second and a line per state.
class TStatusLine {
public:
  TStatusLine(int64_t ADuration, bool ATerminal);
  void Position(int64_t APTS);
  void State(const char* AState);
  void Volume(int AVolume, bool AMute);
  // A line of its own (a warning, a note on a key) on standard error.
  void Message(const std::string& AText);
  // Leaves the terminal's line for what follows.
  void Finish();

private:
  std::mutex FLock;
  int64_t FDuration;
  bool FTerminal;
  int64_t FPTS = -1;
  std::string FState = "play";
  int FVolume = 128;
  bool FMute = false;
  std::string FLast; // the line on screen
  void Draw();
};

// "mm:ss" or "h:mm:ss", with tenths when ATenths; "--:--" for no time.
std::string PlayClock(int64_t AMicros, bool ATenths);

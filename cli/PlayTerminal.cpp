/*
 * Parses sondel-play's command line, turns bytes typed on the terminal and the video window's SDL
 * key symbols into the same TPlayKey values, holds the terminal in single-key mode for a scope,
 * and prints the status line. TakeKeys leaves an unfinished escape sequence in the caller's buffer
 * so the next read can complete it. Each public TStatusLine method takes FLock before it touches
 * the shared fields or standard output, so several threads can report through one object. Draw
 * expects that lock to be held, and it writes nothing when its text equals the line already shown.
 */
#include "cli/PlayTerminal.h"

#include <unistd.h>

#include <SDL/SDL_keysym.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

const char* const PlayUsage =
    "Usage: sondel-play [options] FILE\n"
    "Plays a media file.\n"
    "\n"
    "  --start TIME     start at TIME (seconds, or [hh:]mm:ss[.fff])\n"
    "  --volume N       volume from 0 to 128 (default 128)\n"
    "  --no-video       play the audio only, without any window\n"
    "  --autoexit       end at the end of the file (otherwise wait for q)\n"
    "  --loop N         play the file N times (0: until q)\n"
    "  -h, --help       show this help\n"
    "      --version    show the version\n"
    "\n"
    "Keys (on the terminal or in the video window): space pause/resume,\n"
    "left/right seek -/+10 s, down/up seek -/+1 min, s step one picture,\n"
    "9 or / volume down, 0 or * volume up, m mute, q quit.\n"
    "Without a terminal on its input, it plays to the end and exits.\n"
    "\n"
    "Exit status: 0 after playing or quitting, 1 when the file cannot be played,\n"
    "2 on a usage error, 130 on Ctrl-C (128 + the signal's number).\n";

namespace {

// The whole text must be one non-negative number without a range error: "12.5" passes, while
// "12s", "-1" and "" fail.
bool ParseNumber(const std::string& AText, double& AValue) {
  if (AText.empty()) return false;
  char* end = nullptr;
  errno = 0;
  AValue = std::strtod(AText.c_str(), &end);
  return errno == 0 && end && *end == '\0' && AValue >= 0;
}

int ParseWhole(const std::string& AOption, const std::string& AText, int AMax) {
  double n;
  // A fraction fails because it differs from its int cast: "2.5" is refused, and "3.0" gives 3.
  if (!ParseNumber(AText, n) || n != static_cast<int>(n) || n > AMax)
    throw TPlayUsageError{fmt::format("{}: expected a whole number from 0 to {}, got \"{}\"", AOption, AMax, AText)};
  return static_cast<int>(n);
}

} // namespace

// Each colon-separated part shifts the total by a factor of 60. For example, "1:02:03.5" gives 1,
// then 62, then 3723.5 s, which is 3723500000 µs.
int64_t ParsePlayTime(const std::string& AText) {
  double total = 0;
  size_t pos = 0;
  int parts = 0;
  for (;;) {
    const size_t colon = AText.find(':', pos);
    const std::string part = AText.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
    double v;
    const bool last = colon == std::string::npos;
    // Only the last part may hold a decimal point; the last part must be under 60 when other parts
    // come before it; and a fourth part is refused. A lone number such as "90" may be 60 or more.
    if (!ParseNumber(part, v) || (!last && part.find('.') != std::string::npos) ||
        (parts > 0 && v >= 60 && last) || ++parts > 3)
      throw TPlayUsageError{fmt::format("--start: expected seconds or [hh:]mm:ss[.fff], got \"{}\"", AText)};
    total = total * 60 + v;
    if (last) break;
    pos = colon + 1;
  }
  // Adding 0.5 before the truncation rounds to the nearest microsecond.
  return static_cast<int64_t>(total * 1e6 + 0.5);
}

TPlayArgs ParsePlayArgs(int argc, char** argv) {
  TPlayArgs a;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Advances i past the value so the loop does not read the value as an argument; an option that
    // is the last argument throws.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw TPlayUsageError{arg + " needs a value"};
      return argv[++i];
    };
    if (arg == "-h" || arg == "--help") {
      a.Help = true;
    } else if (arg == "--version") {
      a.Version = true;
    } else if (arg == "--start") {
      a.Start = ParsePlayTime(value());
    } else if (arg == "--volume") {
      a.Volume = ParseWhole(arg, value(), 128);
    } else if (arg == "--loop") {
      a.Loop = ParseWhole(arg, value(), 1000000);
    } else if (arg == "--no-video") {
      a.NoVideo = true;
    } else if (arg == "--autoexit") {
      a.AutoExit = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      throw TPlayUsageError{"unknown option " + arg};
    } else if (a.File.empty()) {
      a.File = arg;
    } else {
      throw TPlayUsageError{"only one file can be played"};
    }
  }
  // --help and --version need no file.
  if (!a.Help && !a.Version && a.File.empty()) throw TPlayUsageError{"no file to play"};
  return a;
}

// ---------------------------------------------------------------------------
// Keys

namespace {

std::optional<TPlayKey> KeyOfByte(char AByte) {
  switch (AByte) {
  case 'q':
  case 'Q':
    return TPlayKey::Quit;
  case ' ':
  case 'p':
    return TPlayKey::Pause;
  case 's':
  case 'S':
    return TPlayKey::Step;
  case '9':
  case '/':
    return TPlayKey::VolumeDown;
  case '0':
  case '*':
    return TPlayKey::VolumeUp;
  case 'm':
  case 'M':
    return TPlayKey::Mute;
  default:
    return std::nullopt;
  }
}

std::optional<TPlayKey> KeyOfArrow(char AFinal) {
  switch (AFinal) {
  case 'A':
    // Up and down move by a minute, as the SDL mapping in KeyOfSymbol does.
    return TPlayKey::ForwardMore;
  case 'B':
    return TPlayKey::BackMore;
  case 'C':
    return TPlayKey::Forward;
  case 'D':
    return TPlayKey::Back;
  default:
    return std::nullopt;
  }
}

} // namespace

std::vector<TPlayKey> TakeKeys(std::string& ABuffer) {
  std::vector<TPlayKey> keys;
  size_t i = 0;
  while (i < ABuffer.size()) {
    if (ABuffer[i] != '\x1b') {
      if (auto key = KeyOfByte(ABuffer[i])) keys.push_back(*key);
      ++i;
      continue;
    }
    // ESC [ ... final or ESC O final (the cursor keys in either mode).
    if (i + 1 >= ABuffer.size()) break;
    if (ABuffer[i + 1] != '[' && ABuffer[i + 1] != 'O') {
      // The escape is dropped, and the byte after it is read as a key of its own.
      ++i; // a lone escape
      continue;
    }
    size_t end = i + 2;
    while (end < ABuffer.size() && (ABuffer[end] < 0x40 || ABuffer[end] > 0x7e)) ++end;
    if (end >= ABuffer.size()) break; // the rest comes with the next read
    if (auto key = KeyOfArrow(ABuffer[end])) keys.push_back(*key);
    i = end + 1;
  }
  // Only the bytes that were handled are removed. For example, from "q" followed by ESC [, the 'q'
  // gives Quit and ESC [ stays in the buffer.
  ABuffer.erase(0, i);
  return keys;
}

std::optional<TPlayKey> KeyOfSymbol(int ASymbol) {
  switch (ASymbol) {
  case SDLK_ESCAPE:
    return TPlayKey::Quit;
  case SDLK_LEFT:
    return TPlayKey::Back;
  case SDLK_RIGHT:
    return TPlayKey::Forward;
  case SDLK_UP:
    return TPlayKey::ForwardMore;
  case SDLK_DOWN:
    return TPlayKey::BackMore;
  case SDLK_KP_DIVIDE:
    return TPlayKey::VolumeDown;
  case SDLK_KP_MULTIPLY:
    return TPlayKey::VolumeUp;
  default:
    // Other ASCII symbols go through the terminal's byte table, so letters, space and digits act
    // the same in both places.
    return ASymbol > 0 && ASymbol < 128 ? KeyOfByte(static_cast<char>(ASymbol)) : std::nullopt;
  }
}

// ---------------------------------------------------------------------------
// The terminal

TRawTerminal::TRawTerminal() {
  // Without a terminal, or when its settings cannot be read, FActive stays false, and the
  // destructor restores nothing.
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &FSaved) != 0) return;
  termios raw = FSaved;
  // With canonical mode and echo off, each byte arrives without Enter and is not shown on the
  // screen.
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  // VMIN 1 with VTIME 0 makes a read wait for at least one byte, with no timeout.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  FActive = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
}

TRawTerminal::~TRawTerminal() {
  if (FActive) tcsetattr(STDIN_FILENO, TCSANOW, &FSaved);
}

std::string PlayClock(int64_t AMicros, bool ATenths) {
  if (AMicros < 0) return "--:--";
  // Truncates to tenths: 3725670000 µs gives 37256 tenths and 3725 s, so the text is "1:02:05", or
  // "1:02:05.6" with tenths.
  const int64_t tenths = AMicros / 100000;
  const int64_t s = tenths / 10;
  std::string text = s >= 3600 ? fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60)
                               : fmt::format("{:02}:{:02}", s / 60, s % 60);
  if (ATenths) text += fmt::format(".{}", tenths % 10);
  return text;
}

TStatusLine::TStatusLine(int64_t ADuration, bool ATerminal) : FDuration(ADuration), FTerminal(ATerminal) {}

void TStatusLine::Draw() {
  std::string text = fmt::format("{} / {}", PlayClock(FPTS, FTerminal), PlayClock(FDuration, FTerminal));
  if (FTerminal) {
    // The volume runs from 0 to 128, so 64 shows as "vol 50%".
    text += fmt::format(" [{}] {}", FState, FMute ? std::string("muted") : fmt::format("vol {}%", FVolume * 100 / 128));
    if (text == FLast) return;
    // The carriage return redraws the same row, and the erase-to-end removes what is left of a
    // longer earlier line.
    std::fputs(("\r" + text + "\x1b[K").c_str(), stdout);
  } else {
    // Off a terminal, tenths are off, so the text changes at most once per second; no line is
    // printed before the first position is known.
    if (text == FLast || FPTS < 0) return;
    std::fputs((text + "\n").c_str(), stdout);
  }
  FLast = text;
  std::fflush(stdout);
}

void TStatusLine::Position(int64_t APTS) {
  std::lock_guard lock(FLock);
  FPTS = APTS;
  Draw();
}

void TStatusLine::State(const char* AState) {
  std::lock_guard lock(FLock);
  FState = AState;
  if (FTerminal) {
    Draw();
  } else {
    // Off a terminal, the state goes on a line of its own, because Draw there prints only the
    // times.
    std::printf("[%s]\n", AState);
    std::fflush(stdout);
  }
}

void TStatusLine::Volume(int AVolume, bool AMute) {
  std::lock_guard lock(FLock);
  FVolume = AVolume;
  FMute = AMute;
  if (FTerminal) Draw();
}

void TStatusLine::Message(const std::string& AText) {
  std::lock_guard lock(FLock);
  if (FTerminal && !FLast.empty()) {
    // Clears the status row first so the message does not run into it; FLast is cleared after the
    // message so that Draw redraws the row even when its text is unchanged.
    std::fputs("\r\x1b[K", stdout);
    std::fflush(stdout);
  }
  std::fprintf(stderr, "sondel-play: %s\n", AText.c_str());
  std::fflush(stderr);
  if (FTerminal && !FLast.empty()) {
    FLast.clear();
    Draw();
  }
}

void TStatusLine::Finish() {
  std::lock_guard lock(FLock);
  // The newline leaves the status row standing. Clearing FLast keeps a later Message from erasing
  // the row and Draw from skipping equal text.
  if (FTerminal && !FLast.empty()) std::fputs("\n", stdout);
  FLast.clear();
  std::fflush(stdout);
}

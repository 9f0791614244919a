// sondel-play end to end on generated files, with SDL's disk audio driver
// writing what it plays into a file.
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

std::string Tool() {
  const char* bin = std::getenv("SONDEL_TEST_BIN");
  return std::string(bin ? bin : ".") + "/sondel-play";
}

bool Has(const std::string& AText, const std::string& APart) {
  return AText.find(APart) != std::string::npos;
}

// The headless drivers; the audio lands in ADir/capture.raw.
void Drivers(const TTempDir& ADir, int ADelayMs) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", (ADir / "capture.raw").c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", std::to_string(ADelayMs).c_str(), 1);
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("XDG_CACHE_HOME", (ADir / "cache").c_str(), 1);
}

// Stereo 16-bit frames that are not all zero.
std::vector<int32_t> SoundingFrames(const std::string& AFile) {
  const std::string data = ReadFile(AFile);
  std::vector<int32_t> frames;
  for (size_t i = 0; i + 4 <= data.size(); i += 4) {
    int32_t f;
    std::memcpy(&f, data.data() + i, 4);
    if (f != 0) frames.push_back(f);
  }
  return frames;
}

// The peak level of the stereo 16-bit frames in [AFrom, ATo) of a capture.
int Peak(const std::string& AData, size_t AFrom, size_t ATo) {
  int peak = 0;
  for (size_t i = AFrom * 4; i + 2 <= std::min(AData.size(), ATo * 4); i += 2) {
    int16_t v;
    std::memcpy(&v, AData.data() + i, 2);
    peak = std::max(peak, std::abs(int(v)));
  }
  return peak;
}

// sondel-play on a pseudo-terminal.
class TPty {
public:
  explicit TPty(const std::vector<std::string>& AArgs) {
    FPid = forkpty(&FMaster, nullptr, nullptr, nullptr);
    if (FPid == 0) {
      std::vector<char*> argv;
      for (auto& a : AArgs) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~TPty() {
    if (FPid > 0 && Status() < 0) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
    if (FMaster >= 0) close(FMaster);
  }
  bool Started() const { return FPid > 0; }
  pid_t Pid() const { return FPid; }
  // Reads what the program prints until APart is among it.
  bool ReadUntil(const std::string& APart, std::chrono::milliseconds ATimeout = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + ATimeout;
    while (Out.find(APart, FFrom) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{FMaster, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        char buf[4096];
        const ssize_t n = read(FMaster, buf, sizeof buf);
        if (n <= 0) break;
        Out.append(buf, static_cast<size_t>(n));
      }
    }
    const size_t at = Out.find(APart, FFrom);
    if (at == std::string::npos) return false;
    FFrom = at + APart.size();
    return true;
  }
  void Type(const std::string& AKeys) { ASSERT_EQ(write(FMaster, AKeys.data(), AKeys.size()), ssize_t(AKeys.size())); }
  // The exit status (128 + the signal for a killed program), waiting up to
  // ATimeout; -1 while it runs.
  int Wait(std::chrono::milliseconds ATimeout) {
    const auto end = std::chrono::steady_clock::now() + ATimeout;
    while (Status() < 0 && std::chrono::steady_clock::now() < end) {
      ReadUntil("\x01never", std::chrono::milliseconds(20));
    }
    return Status();
  }
  std::string Out;

private:
  pid_t FPid = -1;
  int FMaster = -1;
  size_t FFrom = 0;
  int FStatus = -1;
  int Status() {
    if (FStatus >= 0 || FPid <= 0) return FStatus;
    int status = 0;
    if (waitpid(FPid, &status, WNOHANG) == FPid)
      FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return FStatus;
  }
};

// A loopback TCP server that accepts a client and never answers.
class TStallServer {
public:
  TStallServer() {
    FListen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len);
    FPort = ntohs(addr.sin_port);
    listen(FListen, 1);
  }
  ~TStallServer() { close(FListen); }
  std::string Url() const { return fmt::format("tcp://127.0.0.1:{}", FPort); }

private:
  int FListen = -1;
  int FPort = 0;
};

std::string MakeTone(const TTempDir& ADir, const std::string& AName, int ASeconds) {
  const std::string file = ADir / AName;
  EXPECT_TRUE(MakeMedia({"-f", "lavfi", "-i", fmt::format("sine=frequency=440:duration={}", ASeconds), "-ac",
                         "2", "-ar", "44100", file}));
  return file;
}

} // namespace

// Played to its end, the file's whole audio lands in the driver's output;
// the position and the states are printed.
TEST(Play, AutoexitPlaysTheWholeFile) {
  TTempDir dir;
  Drivers(dir, 4);
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-ac", "2", "-ar", "44100",
                         "-c:a", "flac", dir / "tone.flac"}));
  ASSERT_TRUE(MakeMedia({"-i", dir / "tone.flac", "-f", "s16le", dir / "reference.raw"}));
  auto r = RunProgram({Tool(), "--autoexit", "--no-video", dir / "tone.flac"}, 60);
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_TRUE(Has(r.Out, "[play]\n")) << r.Out;
  EXPECT_TRUE(Has(r.Out, "00:01 / 00:02\n")) << r.Out;
  EXPECT_TRUE(Has(r.Out, "[end]\n[stop]\n")) << r.Out;
  EXPECT_EQ(SoundingFrames(dir / "capture.raw"), SoundingFrames(dir / "reference.raw"));
}

// --start and --volume reach the player: the output begins at the start
// time and is half as loud.
TEST(Play, StartAndVolume) {
  TTempDir dir;
  Drivers(dir, 4);
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-ac", "2", "-ar", "44100",
                         "-c:a", "pcm_s16le", dir / "tone.wav"}));
  ASSERT_TRUE(MakeMedia({"-ss", "1.5", "-i", dir / "tone.wav", "-f", "s16le", dir / "reference.raw"}));
  auto r = RunProgram(
      {Tool(), "--autoexit", "--no-video", "--start", "00:01.5", "--volume", "64", dir / "tone.wav"}, 60);
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  // The reference at half volume (some samples become silent then).
  std::string reference = ReadFile(dir / "reference.raw");
  for (size_t i = 0; i + 2 <= reference.size(); i += 2) {
    int16_t s;
    std::memcpy(&s, reference.data() + i, 2);
    s = static_cast<int16_t>((s * 128 + 128) >> 8);
    std::memcpy(reference.data() + i, &s, 2);
  }
  WriteFile(dir / "half.raw", reference);
  EXPECT_EQ(SoundingFrames(dir / "capture.raw"), SoundingFrames(dir / "half.raw"));
}

// A file that cannot be played exits 1 with the player's message; a usage
// error exits 2.
TEST(Play, FailuresAndUsageErrors) {
  TTempDir dir;
  Drivers(dir, 4);
  auto r = RunProgram({Tool(), "--autoexit", "--no-video", dir / "missing.wav"}, 60);
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err, "sondel-play: " + (dir / "missing.wav") + ": No such file or directory\n");
  const std::vector<std::vector<std::string>> usage = {
      {}, {"--volume", "300", "x.wav"}, {"--start", "ten", "x.wav"}, {"--loud", "x.wav"}, {"a.wav", "b.wav"}};
  for (const auto& args : usage) {
    std::vector<std::string> cmd{Tool()};
    cmd.insert(cmd.end(), args.begin(), args.end());
    r = RunProgram(cmd, 60);
    EXPECT_EQ(r.ExitCode, 2) << fmt::format("{}", fmt::join(args, " "));
    EXPECT_TRUE(Has(r.Err, "Usage: sondel-play")) << r.Err;
  }
}

// On a terminal the keys work: space pauses, s on a file without video
// says it steps pictures only and stays paused, q quits.
TEST(Play, KeysOnATerminal) {
  TTempDir dir;
  Drivers(dir, 23); // about real time
  const std::string file = MakeTone(dir, "long.flac", 20);
  TPty pty({Tool(), "--no-video", file});
  ASSERT_TRUE(pty.Started());
  EXPECT_TRUE(pty.ReadUntil("00:00.5 / 00:20.0")) << pty.Out;
  pty.Type(" ");
  EXPECT_TRUE(pty.ReadUntil("[pause]")) << pty.Out;
  pty.Type(" ");
  EXPECT_TRUE(pty.ReadUntil("[resume]")) << pty.Out;
  pty.Type("s");
  EXPECT_TRUE(pty.ReadUntil("steps through pictures only")) << pty.Out;
  EXPECT_TRUE(pty.ReadUntil("[pause]")) << pty.Out;
  pty.Type("q");
  EXPECT_TRUE(pty.ReadUntil("[stop]")) << pty.Out;
  EXPECT_EQ(pty.Wait(std::chrono::seconds(10)), 0);
}

// Two arrow presses that arrive together seek twice, and the next press
// counts from where they landed; up goes a minute on.
TEST(Play, EveryArrowPressSeeks) {
  TTempDir dir;
  Drivers(dir, 23);
  const std::string file = MakeTone(dir, "long.flac", 100);
  TPty pty({Tool(), "--no-video", file});
  ASSERT_TRUE(pty.ReadUntil("00:00.3 / 01:40.0")) << pty.Out;
  pty.Type("\x1b[C\x1b[C");
  EXPECT_TRUE(pty.ReadUntil("00:20.", std::chrono::seconds(3))) << pty.Out;
  pty.Type("\x1b[A");
  EXPECT_TRUE(pty.ReadUntil("01:20.", std::chrono::seconds(3))) << pty.Out;
  pty.Type("\x1b[D");
  EXPECT_TRUE(pty.ReadUntil("01:10.", std::chrono::seconds(3))) << pty.Out;
  pty.Type("q");
  EXPECT_EQ(pty.Wait(std::chrono::seconds(10)), 0);
}

// The volume keys change the level of what is played, and show it.
TEST(Play, VolumeKeys) {
  TTempDir dir;
  Drivers(dir, 23);
  const std::string file = MakeTone(dir, "long.wav", 20);
  TPty pty({Tool(), "--no-video", file});
  ASSERT_TRUE(pty.ReadUntil("vol 100%")) << pty.Out;
  ASSERT_TRUE(pty.ReadUntil("00:01.0")) << pty.Out;
  pty.Type("99/9/9/9");
  EXPECT_TRUE(pty.ReadUntil("vol 50%")) << pty.Out;
  const size_t switched = ReadFile(dir / "capture.raw").size() / 4;
  ASSERT_TRUE(pty.ReadUntil("00:02.5")) << pty.Out;
  pty.Type("m");
  EXPECT_TRUE(pty.ReadUntil("muted")) << pty.Out;
  pty.Type("q");
  EXPECT_EQ(pty.Wait(std::chrono::seconds(10)), 0);
  const std::string played = ReadFile(dir / "capture.raw");
  const int before = Peak(played, 0, switched - 4410), after = Peak(played, switched + 8820, switched + 30000);
  EXPECT_GT(before, 1000);
  EXPECT_NEAR(after, before / 2, before / 20) << before;
}

// Ctrl-C ends it with 130, while it plays and while its opening hangs.
TEST(Play, InterruptEndsIt) {
  TTempDir dir;
  Drivers(dir, 23);
  TStallServer server;
  const std::string file = MakeTone(dir, "long.flac", 20);
  for (const std::string& input : {file, server.Url()}) {
    SCOPED_TRACE(input);
    TPty pty({Tool(), "--no-video", input});
    if (input == file) {
      ASSERT_TRUE(pty.ReadUntil("00:00.5")) << pty.Out;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    const auto sent = std::chrono::steady_clock::now();
    pty.Type("\x03");
    EXPECT_EQ(pty.Wait(std::chrono::seconds(5)), 130) << pty.Out;
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(2));
  }
}

// Each failure says its reason: no audio device for an audio file (exit 1),
// no display for a video (the sound plays), a damaged file (warnings, and
// what can be played is), a pipe (refused at once). A video without an audio
// device still plays its pictures.
TEST(Play, FailuresSayTheirReason) {
  TTempDir dir;
  Drivers(dir, 4);
  const std::string tone = MakeTone(dir, "tone.wav", 2);
  ASSERT_TRUE(MakeMedia({"-i", tone, "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=2", "-c:v",
                         "mpeg4", "-c:a", "pcm_s16le", dir / "movie.mkv"}));
  ASSERT_TRUE(MakeMedia({"-i", tone, "-c:a", "libmp3lame", "-b:a", "128k", dir / "tone.mp3"}));
  std::string mp3 = ReadFile(dir / "tone.mp3");
  for (size_t i = mp3.size() / 3; i < mp3.size() / 3 + 3000; ++i) mp3[i] = static_cast<char>(i * 7);
  WriteFile(dir / "damaged.mp3", mp3);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
    std::vector<std::pair<const char*, const char*>> Env; // value nullptr: unset
    int Exit;
    std::string Err;
  };
  const TCase cases[] = {
      {"no audio device", {tone}, {{"SDL_AUDIODRIVER", "nonexistent"}}, 1, "sondel-play: no audio device: "},
      {"video, no audio device", {dir / "movie.mkv"}, {{"SDL_AUDIODRIVER", "nonexistent"}}, 0,
       "sondel-play: warning: no audio device: "},
      {"no display", {dir / "movie.mkv"}, {{"SDL_VIDEODRIVER", nullptr}, {"DISPLAY", nullptr}}, 0,
       "sondel-play: warning: no window system: playing the sound only\n"},
      {"damaged", {dir / "damaged.mp3"}, {}, 0, "sondel-play: warning: "},
      {"fifo", {dir / "fifo"}, {}, 1, "sondel-play: " + (dir / "fifo") + ": not a regular file\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Drivers(dir, 4);
    for (auto& [name, value] : c.Env) {
      if (value)
        setenv(name, value, 1);
      else
        unsetenv(name);
    }
    std::vector<std::string> cmd{Tool(), "--autoexit"};
    cmd.insert(cmd.end(), c.Args.begin(), c.Args.end());
    const auto start = std::chrono::steady_clock::now();
    auto r = RunProgram(cmd, 60);
    EXPECT_EQ(r.ExitCode, c.Exit) << r.Out << r.Err;
    EXPECT_TRUE(Has(r.Err, c.Err)) << r.Err;
    EXPECT_FALSE(Has(r.Err, "could not open codecs")) << r.Err;
    if (c.Exit == 0) {
      EXPECT_TRUE(Has(r.Out, "[end]\n[stop]\n")) << r.Out;
    }
    if (std::string(c.Name) == "fifo") {
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
  }
}

// With standard input not a terminal it plays to the end and exits;
// --loop 2 plays the file twice.
TEST(Play, PipedInputPlaysToTheEnd) {
  TTempDir dir;
  Drivers(dir, 4);
  const std::string tone = MakeTone(dir, "tone.wav", 1);
  ASSERT_TRUE(MakeMedia({"-i", tone, "-f", "s16le", dir / "reference.raw"}));
  auto r = RunProgramWithInput({Tool(), "--no-video", "--loop", "2", tone}, std::string("x"), 60);
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_TRUE(Has(r.Out, "[end]\n[stop]\n")) << r.Out;
  auto reference = SoundingFrames(dir / "reference.raw");
  auto twice = reference;
  twice.insert(twice.end(), reference.begin(), reference.end());
  EXPECT_EQ(SoundingFrames(dir / "capture.raw"), twice);
}

// A start past the end is the end: the position shown is the duration.
TEST(Play, StartPastTheEnd) {
  TTempDir dir;
  Drivers(dir, 4);
  const std::string tone = MakeTone(dir, "tone.wav", 2);
  auto r = RunProgram({Tool(), "--autoexit", "--no-video", "--start", "30", tone}, 60);
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_EQ(r.Out, "[play]\n00:02 / 00:02\n[end]\n[stop]\n");
  EXPECT_EQ(SoundingFrames(dir / "capture.raw"), std::vector<int32_t>{});
}

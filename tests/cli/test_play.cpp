// sondel-play end to end on generated files, with SDL's disk audio driver
// writing what it plays into a file.
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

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

// On a terminal the keys work: space pauses, q quits.
TEST(Play, KeysOnATerminal) {
  TTempDir dir;
  Drivers(dir, 23); // about real time
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=frequency=440:duration=20", "-ac", "2", "-ar", "44100",
                         "-c:a", "flac", dir / "long.flac"}));
  int master = -1;
  const std::string tool = Tool(), file = dir / "long.flac";
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(tool.c_str(), tool.c_str(), "--no-video", file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string out;
  auto readUntil = [&](const std::string& APart) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Has(out, APart) && std::chrono::steady_clock::now() < end) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        char buf[4096];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
      }
    }
    return Has(out, APart);
  };
  EXPECT_TRUE(readUntil("00:00.5 / 00:20.0")) << out;
  ASSERT_EQ(write(master, " ", 1), 1);
  EXPECT_TRUE(readUntil("[pause]")) << out;
  ASSERT_EQ(write(master, "q", 1), 1);
  EXPECT_TRUE(readUntil("[stop]")) << out;
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Drift handling (the audio sync method): an input whose audio starts late
// gets silence in front, one that starts early loses its first samples,
// with and without a resampler, and an output start position is not taken
// for drift.
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "engine/job/FFmpegJob.h"
#include "log/FFLog.h"
#include "medialib/FFLoad.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

struct TSamples {
  int Rate = 0;
  std::vector<int16_t> Data; // mono
};

TSamples Read(const std::string& AFile, int ARate) {
  auto r = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", AFile, "-f", "s16le", "-ac", "1", "-"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  TSamples s;
  s.Rate = ARate;
  s.Data.resize(r.Out.size() / 2);
  memcpy(s.Data.data(), r.Out.data(), s.Data.size() * 2);
  return s;
}

int64_t LeadingSilence(const TSamples& AS) {
  int64_t n = 0;
  while (n < int64_t(AS.Data.size()) && std::abs(AS.Data[n]) <= 1) ++n;
  return n;
}

} // namespace

TEST(Drift, SyncMethodsResamplersAndLateOrEarlyStarts) {
  ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
  Logger().SetLogLevel(llQuiet);
  TTempDir dir;
  std::string in = dir / "in.wav";
  // A tone that does not start at zero: leading silence is the inserted one.
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "aevalsrc=0.25*sin(2*PI*440*t+1):s=44100:d=2", in}));
  struct TCase {
    int Sync;
    int Rate;
    const char* InputOptions;
    const char* OutputOptions;
    double Silence; // seconds of silence in front
    double Seconds; // output length
  } cases[] = {
      {1, 44100, "itsoffset=0.5", "", 0.5, 2.5},
      {1, 48000, "itsoffset=0.5", "", 0.5, 2.5},
      {2, 44100, "itsoffset=0.5", "", 0.5, 2.5},
      {2, 48000, "itsoffset=0.5", "", 0.5, 2.5},
      {1, 44100, "itsoffset=-0.5", "", 0.0, 1.5},
      {1, 48000, "itsoffset=-0.5", "", 0.0, 1.5},
      {2, 44100, "itsoffset=-0.5", "", 0.0, 1.5},
      {2, 48000, "itsoffset=-0.5", "", 0.0, 1.5},
      {1, 48000, "", "", 0.0, 2.0},
      {2, 48000, "", "", 0.0, 2.0},
      {1, 48000, "", "ss=1", 0.0, 1.0},
      {2, 44100, "", "ss=1", 0.0, 1.0},
      {1, 44100, "itsoffset=0.05", "", 0.05, 2.05},
      {1, 44100, "itsoffset=-0.05", "", 0.0, 1.95},
  };
  int n = 0;
  for (auto& c : cases) {
    std::string label =
        fmt::format("async={} ar={} input [{}] output [{}]", c.Sync, c.Rate, c.InputOptions, c.OutputOptions);
    SCOPED_TRACE(label);
    std::string out = dir / fmt::format("out{}.wav", n++);
    TFFmpegJob job;
    job.SetExtOptions(c.InputOptions);
    ASSERT_TRUE(job.OpenInputFile(in)) << job.LastErrMsg();
    job.SetExtOptions(
        fmt::format("acodec=pcm_s16le<CRLF>async={}<CRLF>ar={}<CRLF>{}", c.Sync, c.Rate, c.OutputOptions));
    ASSERT_GT(job.OpenOutputFile(out, false), 0) << job.LastErrMsg();
    job.StartConvert(false);
    ASSERT_TRUE(job.Finished()) << job.FatalMessage();
    TSamples s = Read(out, c.Rate);
    double seconds = double(s.Data.size()) / c.Rate;
    double silence = double(LeadingSilence(s)) / c.Rate;
    // Stretching (async above 1) may move the length by its few samples per second.
    EXPECT_NEAR(seconds, c.Seconds, c.Sync > 1 ? 0.01 : 0.002);
    EXPECT_NEAR(silence, c.Silence, 0.002);
  }
}

// The first buffer half a second late at 44.1 kHz: exactly 22050 samples of
// silence before it.
TEST(Drift, HalfASecondLateGivesExactlyThatSilence) {
  ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
  TTempDir dir;
  std::string in = dir / "in.wav", out = dir / "out.wav";
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "aevalsrc=0.25*sin(2*PI*440*t+1):s=44100:d=1", in}));
  TFFmpegJob job;
  job.SetExtOptions("itsoffset=0.5");
  ASSERT_TRUE(job.OpenInputFile(in)) << job.LastErrMsg();
  job.SetExtOptions("acodec=pcm_s16le<CRLF>async=1");
  ASSERT_GT(job.OpenOutputFile(out, false), 0) << job.LastErrMsg();
  job.StartConvert(false);
  ASSERT_TRUE(job.Finished()) << job.FatalMessage();
  TSamples s = Read(out, 44100);
  EXPECT_EQ(LeadingSilence(s), 22050);
  EXPECT_EQ(s.Data.size(), 44100u + 22050u);
}

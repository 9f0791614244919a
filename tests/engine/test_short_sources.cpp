// Sources of a few samples, converted by the engine into every kind of
// output, with and without a change of rate: each output is a file Debian's
// ffmpeg decodes, to the source's length at the output's rate (rounded to the
// nearest sample, never to none), and whose gapless fields (an MP3's
// Xing/LAME header, an Ogg stream's last granule less its pre-skip, an MP4
// edit list) state that length.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/job/ContainerLength.h"
#include "engine/job/FFmpegJob.h"
#include "log/FFLog.h"
#include "medialib/FFLoad.h"
#include "tests/support/TestSupport.h"
#include "util/FFPtr.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

class ShortSources : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
    Logger().TriggerEventInMainThread = false;
    Logger().SetLogLevel(llQuiet);
  }
  TTempDir Dir;
};

// The engine's conversion of AInput into AOutput; empty, or why it failed.
std::string Convert(const std::string& AInput, const std::string& AOutput, const std::string& AOptions) {
  TFFmpegJob job;
  if (!job.OpenInputFile(AInput)) return "input: " + job.LastErrMsg();
  job.SetExtOptions(AOptions);
  if (job.OpenOutputFile(AOutput, false) < 0) return "output: " + job.LastErrMsg();
  job.JoinSetup();
  job.StartConvert(false);
  if (!job.Finished() || job.FatalException()) return "conversion: " + job.FatalMessage();
  return {};
}

// Samples per channel Debian's ffmpeg decodes from AFile (-1: it cannot).
int64_t DecodedByFfmpeg(const std::string& AFile, int AChannels) {
  const TRunResult r = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", AFile, "-map", "0:a:0", "-f", "s16le", "-"});
  if (r.ExitCode != 0) return -1;
  return int64_t(r.Out.size()) / (2 * AChannels);
}

// The length AFile's container states for its audio.
TContainerLength Stated(const std::string& AFile) {
  AVFormatContext* raw = nullptr;
  if (FF.avformat_open_input(&raw, AFile.c_str(), nullptr, nullptr) < 0) return {};
  TInputFormatPtr in(raw);
  if (FF.avformat_find_stream_info(raw, nullptr) < 0) return {};
  const int index = FF.av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index < 0) return {};
  return ReadContainerLength(AFile, raw->iformat->name, raw->streams[index]->codecpar);
}

enum class TGapless { None, Exact, EditList };

struct TFormat {
  const char* Ext;
  const char* Options;
  int FixedRate; // the only rate the encoder takes (0: any)
  TGapless Gapless;
  // The decoder of FFmpeg 5.1 does not cut an AAC track's last frame at the
  // edit list's end (other players do): it gives whole frames of 1024, less
  // the priming. That is the closest the libraries' own decoding comes.
  bool WholeAacFrames = false;
};

const TFormat KFormats[] = {
    {".opus", "acodec=libopus<CRLF>ab=64k", 48000, TGapless::Exact},
    {".mp3", "acodec=libmp3lame<CRLF>ab=128k", 0, TGapless::Exact},
    {".ogg", "acodec=libvorbis<CRLF>ab=128k", 0, TGapless::Exact},
    {".m4a", "acodec=aac<CRLF>ab=128k", 0, TGapless::EditList, true},
    {".flac", "acodec=flac", 0, TGapless::None},
    {".wav", "acodec=pcm_s16le", 0, TGapless::None},
};

} // namespace

TEST_F(ShortSources, OutputsHaveTheSourcesLengthAtTheirRate) {
  const int sizes[] = {1, 2, 7, 100, 1023};
  const std::pair<int, int> rates[] = {{44100, 44100}, {48000, 48000}, {44100, 48000}, {48000, 44100}};
  for (const int size : sizes)
    for (const int channels : {1, 2})
      for (const int rate : {44100, 48000}) {
        // Both layouts for one sample, one each for the other lengths.
        if (size != 1 && channels != 1 + (size % 2 == 0)) continue;
        const std::string src = Dir / fmt::format("s{}_{}_{}.wav", size, rate, channels);
        ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", fmt::format("sine=frequency=1000:sample_rate={}", rate), "-af",
                               fmt::format("atrim=end_sample={}", size), "-ac", std::to_string(channels), "-c:a",
                               "pcm_s16le", src}));
        for (const TFormat& f : KFormats)
          for (const auto& [from, to] : rates) {
            if (from != rate || (f.FixedRate && to != f.FixedRate)) continue;
            const std::string out = Dir / fmt::format("s{}_{}_{}_{}{}", size, rate, channels, to, f.Ext);
            SCOPED_TRACE(fmt::format("{} samples, {} channel(s), {} Hz -> {} Hz {}", size, channels, from, to, f.Ext));
            const std::string failure =
                Convert(src, out, fmt::format("{}<CRLF>ar={}<CRLF>ac={}", f.Options, to, channels));
            ASSERT_EQ(failure, "");
            const int64_t want = std::max<int64_t>(1, std::llround(double(size) * to / from));
            const int64_t decoded = DecodedByFfmpeg(out, channels);
            EXPECT_EQ(decoded, f.WholeAacFrames ? (want + 1023) / 1024 * 1024 : want);
            if (f.Gapless == TGapless::None) continue;
            const TContainerLength stated = Stated(out);
            ASSERT_TRUE(stated.Known);
            EXPECT_EQ(stated.Rate, to);
            EXPECT_EQ(stated.Samples, want);
            if (f.Gapless == TGapless::EditList) {
              EXPECT_EQ(stated.Edited, want);
            }
          }
      }
}

// A source without a single sample (and a start past a source's end) gives
// nothing to convert: the conversion fails saying so, and no output is left
// (an MP3, Ogg or MP4 file without a frame is a file most readers refuse).
TEST_F(ShortSources, NoSamplesIsAFailureWithoutAnOutput) {
  const std::string empty = Dir / "silent_source.wav";
  const std::string tone = Dir / "tone.wav";
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "anullsrc=r=44100:cl=stereo", "-t", "0", "-c:a", "pcm_s16le", empty}));
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=frequency=1000:duration=0.5", "-c:a", "pcm_s16le", tone}));
  for (const TFormat& f : KFormats) {
    SCOPED_TRACE(f.Ext);
    const std::string out = Dir / fmt::format("empty{}", f.Ext);
    const std::string failure = Convert(empty, out, f.Options);
    EXPECT_NE(failure.find("the audio of " + empty + " holds no samples"), std::string::npos) << failure;
    EXPECT_FALSE(fs::exists(out));
  }
  const std::string late = Dir / "late.mp3";
  EXPECT_NE(Convert(tone, late, "acodec=libmp3lame<CRLF>ss=2").find("holds no samples"), std::string::npos);
  EXPECT_FALSE(fs::exists(late));
}

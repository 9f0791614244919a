// The decoder: seeking, pictures, key frames, cover pictures, audio, the end
// of a file and contexts it does not own. Debian's ffmpeg makes the fixtures
// and says what the right picture, key frames and sample counts are.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "decode/FFDecode.h"
#include "medialib/FFLoad.h"
#include "tests/decode/DecoderLogCapture.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

class TLibraryEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable();
#endif
    bool ok = FFLoader().Load(ProbeLibraries);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
    ASSERT_TRUE(ok) << FFLoader().LastErrMsg();
  }
};
const auto* const gLibraries = ::testing::AddGlobalTestEnvironment(new TLibraryEnvironment);

const int64_t cSecond = 1000000;
const int64_t cFrame = 40000; // 25 fps

// Media made on first use, once per test program.
class TFixtures {
public:
  // H.264 with B-frames in MP4: a frame counter, 25 fps, 12 s, a key frame
  // every 12 pictures.
  const std::string& Video() {
    return Make(FVideo, "counter.mp4", [](const std::string& f) {
      MakeMedia({"-f",
                 "lavfi",
                 "-i",
                 "testsrc=size=320x240:rate=1:duration=300,settb=1/25,setpts=N",
                 "-r",
                 "25",
                 "-c:v",
                 "libx264",
                 "-preset",
                 "veryfast",
                 "-bf",
                 "2",
                 "-g",
                 "12",
                 "-keyint_min",
                 "12",
                 "-sc_threshold",
                 "0",
                 "-crf",
                 "30",
                 "-pix_fmt",
                 "yuv420p",
                 f});
    });
  }
  // The same in MPEG-TS (it starts at 1.48 s).
  const std::string& VideoTS() {
    return Make(FVideoTS, "counter.ts", [this](const std::string& f) {
      MakeMedia({"-i", Video(), "-c", "copy", "-f", "mpegts", f});
    });
  }
  // The MPEG-TS without its first third: it starts inside a group of
  // pictures that cannot be decoded.
  const std::string& CutTS() {
    return Make(FCutTS, "cut.ts", [this](const std::string& f) {
      std::string ts = ReadFile(VideoTS());
      WriteFile(f, ts.substr(ts.size() / 3 / 188 * 188));
    });
  }
  // 5 s, 22050 Hz mono s16: one second each of 440, 880, 1320, 1760 and
  // 2200 Hz.
  const std::string& Tone() {
    return Make(FTone, "tone.wav", [](const std::string& f) {
      MakeMedia({"-f", "lavfi", "-i", "aevalsrc=exprs='0.5*sin(2*PI*(440*(1+floor(t)))*t)':s=22050:d=5",
                 "-ac", "1", "-c:a", "pcm_s16le", f});
    });
  }
  // The tone as AAC in M4A (planar float samples).
  const std::string& ToneAAC() {
    return Make(FToneAAC, "tone.m4a", [this](const std::string& f) {
      MakeMedia({"-i", Tone(), "-c:a", "aac", "-b:a", "64k", f});
    });
  }
  // The tone as constant bit rate MP3.
  const std::string& ToneMP3() {
    return Make(FToneMP3, "tone.mp3", [this](const std::string& f) {
      MakeMedia({"-i", Tone(), "-c:a", "libmp3lame", "-b:a", "64k", f});
    });
  }
  // 2 s, 22050 Hz mono float: a 440 Hz sine of amplitude 0.5, then one of
  // amplitude 1.5 (above full scale).
  const std::string& LoudFloat() {
    return Make(FLoudFloat, "loud.wav", [](const std::string& f) {
      MakeMedia({"-f", "lavfi", "-i", "aevalsrc=exprs='(0.5+lt(1\\,t))*sin(2*PI*440*t)':s=22050:d=2", "-ac",
                 "1", "-c:a", "pcm_f32le", f});
    });
  }
  // 1 s of quad (front left, front right, back left, back right), each
  // channel a sine of its own frequency: 300, 500, 700, 900 Hz.
  const std::string& Quad() {
    return Make(FQuad, "quad.wav", [](const std::string& f) {
      MakeMedia(
          {"-f", "lavfi", "-i",
           "aevalsrc=exprs='0.5*sin(2*PI*300*t)|0.5*sin(2*PI*500*t)|0.5*sin(2*PI*700*t)|0.5*sin(2*PI*900*t)'"
           ":s=44100:d=1:c=quad",
           "-c:a", "pcm_s16le", f});
    });
  }
  // A 200x150 JPEG picture.
  const std::string& Cover() {
    return Make(FCover, "cover.jpg", [](const std::string& f) {
      MakeMedia({"-f", "lavfi", "-i", "testsrc=size=200x150:rate=1", "-frames:v", "1", f});
    });
  }
  // The tone as MP3 with the cover as its APIC frame, and as AAC in M4A with
  // the cover as its covr atom.
  const std::string& CoverMP3() {
    return Make(FCoverMP3, "cover.mp3", [this](const std::string& f) {
      MakeMedia({"-i", Tone(), "-i", Cover(), "-map", "0", "-map", "1", "-c:a", "libmp3lame", "-b:a", "64k",
                 "-c:v", "copy", "-disposition:v", "attached_pic", "-id3v2_version", "3", f});
    });
  }
  const std::string& CoverM4A() {
    return Make(FCoverM4A, "cover.m4a", [this](const std::string& f) {
      MakeMedia({"-i", Tone(), "-i", Cover(), "-map", "0", "-map", "1", "-c:a", "aac", "-b:a", "64k", "-c:v",
                 "copy", "-disposition:v", "attached_pic", f});
    });
  }
  // A PNG picture.
  const std::string& Still() {
    return Make(FStill, "still.png", [](const std::string& f) {
      MakeMedia({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=1", "-frames:v", "1", f});
    });
  }
  // Lossless video whose even lines are black and odd lines white.
  const std::string& Combed() {
    return Make(FCombed, "combed.nut", [](const std::string& f) {
      MakeMedia({"-f", "lavfi", "-i", "color=black:size=64x48:rate=25:duration=0.2,format=yuv420p", "-vf",
                 "geq=lum='if(mod(Y\\,2)\\,235\\,16)':cb=128:cr=128", "-c:v", "ffv1", f});
    });
  }
  // Lossless packed RGB video.
  const std::string& RGBVideo() {
    return Make(FRGBVideo, "rgb.nut", [](const std::string& f) {
      MakeMedia({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=0.2", "-pix_fmt", "rgb24", "-c:v",
                 "rawvideo", f});
    });
  }

private:
  TTempDir FDir;
  std::string FVideo, FVideoTS, FCutTS, FTone, FToneAAC, FToneMP3, FLoudFloat, FQuad, FCover, FCoverMP3,
      FCoverM4A, FStill, FCombed, FRGBVideo;

  template <typename F> const std::string& Make(std::string& AFile, const char* AName, F AMake) {
    if (AFile.empty()) {
      std::string f = FDir / AName;
      AMake(f);
      AFile = f;
    }
    return AFile;
  }
};

TFixtures& Fx() {
  static TFixtures fixtures;
  return fixtures;
}

class DecoderTest : public ::testing::Test {};

// ---------------------------------------------------------------------------
// Oracles

// Picture number AIndex of the file's video as ffmpeg decodes it, top-down
// BGR rows.
std::string FfmpegPicture(const std::string& AFile, int AIndex) {
  auto r = RunProgram({"ffmpeg", "-v", "error", "-i", AFile, "-vf", fmt::sprintf("select=eq(n\\,%d)", AIndex),
                       "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgr24", "-"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  return r.Out;
}

// Mean absolute difference of a 24-bit bitmap and top-down BGR rows.
double PictureDifference(const TBitmap& ABitmap, const std::string& ARows) {
  const int w = ABitmap.Width(), h = ABitmap.Height();
  if (w <= 0 || ARows.size() != static_cast<size_t>(w) * h * 3) return 1e9;
  double sum = 0;
  for (int y = 0; y < h; ++y) {
    const uint8_t* a = ABitmap.ScanLine(y);
    const auto* b = reinterpret_cast<const uint8_t*>(ARows.data()) + static_cast<size_t>(y) * w * 3;
    for (int x = 0; x < w * 3; ++x) sum += std::abs(int(a[x]) - int(b[x]));
  }
  return sum / (double(w) * h * 3);
}

double StreamStart(const std::string& AFile) {
  auto r = RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                       "stream=start_time", "-of", "csv=p=0", AFile});
  return std::stod(r.Out);
}

// Key frame times in µs from the video stream's start, as ffprobe lists them.
std::vector<int64_t> KeyFrameTimes(const std::string& AFile) {
  auto r = RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-skip_frame", "nokey",
                       "-show_entries", "frame=pts_time", "-of", "csv=p=0", AFile});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  const double start = StreamStart(AFile);
  std::vector<int64_t> times;
  std::istringstream in(r.Out);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line.find_first_of("0123456789") == 0)
      times.push_back(std::llround((std::stod(line) - start) * cSecond));
  return times;
}

int FfprobeFrameCount(const std::string& AFile) {
  auto r = RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                       "stream=nb_read_frames", "-of", "csv=p=0", AFile});
  return std::stoi(r.Out);
}

// What ffmpeg decodes as interleaved s16 (at the file's own rate and
// channels when those are 0).
std::string FfmpegSamples(const std::string& AFile, int AChannels = 0, int ARate = 0) {
  std::vector<std::string> args{"ffmpeg", "-v", "error", "-i", AFile, "-map", "0:a:0"};
  if (AChannels) args.insert(args.end(), {"-ac", std::to_string(AChannels)});
  if (ARate) args.insert(args.end(), {"-ar", std::to_string(ARate)});
  args.insert(args.end(), {"-f", "s16le", "-"});
  auto r = RunProgram(args);
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  return r.Out;
}

// Every audio buffer of the file, concatenated.
std::string DecodeAllAudio(TFFDecoder& ADecoder, int* ABuffers = nullptr) {
  std::string all;
  int n = 0;
  while (ADecoder.DecodeAudio()) {
    const TWaveInfo& w = ADecoder.WaveInfo();
    EXPECT_GT(w.Size, 0);
    all.append(reinterpret_cast<const char*>(w.Buffer), w.Size);
    ++n;
  }
  if (ABuffers) *ABuffers = n;
  return all;
}

// The frequency of one channel of interleaved s16 samples between AFrom and
// ATo seconds, from its zero crossings.
double Frequency(const std::string& ASamples, int AChannels, int ARate, double AFrom, double ATo,
                 int AChannel = 0) {
  const auto* s = reinterpret_cast<const int16_t*>(ASamples.data());
  const size_t frames = ASamples.size() / 2 / AChannels;
  size_t a = static_cast<size_t>(AFrom * ARate), b = std::min(frames, static_cast<size_t>(ATo * ARate));
  int crossings = 0;
  for (size_t i = a + 1; i < b; ++i) {
    int16_t p = s[(i - 1) * AChannels + AChannel], q = s[i * AChannels + AChannel];
    if ((p < 0) != (q < 0)) ++crossings;
  }
  return crossings / 2.0 / (double(b - a) / ARate);
}

void ExpectToneSequence(const std::string& ASamples, int AChannels, int ARate) {
  for (int k = 0; k < 5; ++k)
    for (int c = 0; c < AChannels; ++c)
      EXPECT_NEAR(Frequency(ASamples, AChannels, ARate, k + 0.1, k + 0.9, c), 440.0 * (k + 1),
                  440.0 * (k + 1) / 100)
          << "second " << k << ", channel " << c;
}

} // namespace

// ---------------------------------------------------------------------------
// Pictures

TEST_F(DecoderTest, SeekingToTenSecondsShowsThePictureOfTenSeconds) {
  for (const std::string& file : {Fx().Video(), Fx().VideoTS()}) {
    SCOPED_TRACE(file);
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(file)) << d.LastErrMsg();
    const std::string expected = FfmpegPicture(file, 250);

    // A seek goes to the first key frame at or after the time.
    const auto keys = KeyFrameTimes(file);
    int64_t next = 0;
    for (int64_t k : keys)
      if (k >= 10 * cSecond) {
        next = k;
        break;
      }
    ASSERT_GT(next, 10 * cSecond);
    ASSERT_TRUE(d.Seek(10 * cSecond)) << d.LastErrMsg();
    ASSERT_TRUE(d.Decode()) << d.LastErrMsg();
    EXPECT_EQ(d.FrameInfo().PTS, next);
    EXPECT_TRUE(d.FrameInfo().IsKeyFrame);
    EXPECT_EQ(d.FrameInfo().PictureType, TPictureType::ptI);
    TBitmap bitmap;
    ASSERT_TRUE(d.CopyToBitmap(bitmap)) << d.LastErrMsg();
    EXPECT_LT(PictureDifference(bitmap, FfmpegPicture(file, static_cast<int>(next / cFrame))), 2.0);

    // Back picture by picture to the one of 10 s.
    while (d.FrameInfo().PTS > 10 * cSecond) ASSERT_TRUE(d.DecodePreviousFrame()) << d.LastErrMsg();
    EXPECT_EQ(d.FrameInfo().PTS, 10 * cSecond);
    EXPECT_EQ(d.FrameInfo().Width, 320);
    EXPECT_EQ(d.FrameInfo().Height, 240);
    EXPECT_EQ(d.FrameInfo().PixFmt, AV_PIX_FMT_YUV420P);
    ASSERT_TRUE(d.CopyToBitmap(bitmap)) << d.LastErrMsg();
    ASSERT_EQ(bitmap.Width(), 320);
    ASSERT_EQ(bitmap.Height(), 240);
    EXPECT_LT(PictureDifference(bitmap, expected), 2.0);
    // The neighbours differ in the counter and the moving gradient.
    EXPECT_GT(PictureDifference(bitmap, FfmpegPicture(file, 249)), 5.0);
    EXPECT_GT(PictureDifference(bitmap, FfmpegPicture(file, 251)), 5.0);

    // With an index of key frames (MP4) a backward seek lands on the key
    // frame before 10 s, and decoding goes on from there. (MPEG-TS has no
    // such index: its backward seeks may land after that key frame.)
    if (file == Fx().Video()) {
      ASSERT_TRUE(d.Seek(10 * cSecond, {TSeekFlag::sfBackward})) << d.LastErrMsg();
      ASSERT_TRUE(d.Decode()) << d.LastErrMsg();
      EXPECT_TRUE(d.FrameInfo().IsKeyFrame);
      EXPECT_LT(d.FrameInfo().PTS, 10 * cSecond);
      while (d.FrameInfo().PTS < 10 * cSecond) ASSERT_TRUE(d.Decode()) << d.LastErrMsg();
      EXPECT_EQ(d.FrameInfo().PTS, 10 * cSecond);
      ASSERT_TRUE(d.CopyToBitmap(bitmap));
      EXPECT_LT(PictureDifference(bitmap, expected), 2.0);
    }
  }
}

TEST_F(DecoderTest, KeyFrameStepsLandOnTheKeyFramesFfprobeLists) {
  for (const std::string& file : {Fx().Video(), Fx().VideoTS()}) {
    SCOPED_TRACE(file);
    const auto keys = KeyFrameTimes(file);
    ASSERT_EQ(keys.size(), 25u);
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(file)) << d.LastErrMsg();

    // Before any picture: back from the end of the file to its last key frame.
    ASSERT_TRUE(d.DecodePreviousKeyFrame()) << d.LastErrMsg();
    EXPECT_EQ(d.FrameInfo().PTS, keys.back());

    // Backwards through every key frame down to the first.
    for (size_t i = keys.size() - 1; i-- > 0;) {
      ASSERT_TRUE(d.DecodePreviousKeyFrame()) << d.LastErrMsg();
      EXPECT_EQ(d.FrameInfo().PTS, keys[i]);
      EXPECT_TRUE(d.FrameInfo().IsKeyFrame);
    }
    // At the first picture there is nothing earlier: it stays.
    ASSERT_TRUE(d.DecodePreviousKeyFrame()) << d.LastErrMsg();
    EXPECT_EQ(d.FrameInfo().PTS, 0);

    // Forwards through every key frame up to the last.
    for (size_t i = 1; i < keys.size(); ++i) {
      ASSERT_TRUE(d.DecodeNextKeyFrame()) << d.LastErrMsg();
      EXPECT_EQ(d.FrameInfo().PTS, keys[i]);
      EXPECT_TRUE(d.FrameInfo().IsKeyFrame);
    }

    // Back picture by picture from the key frame after 5 s, then to the key
    // frame before.
    ASSERT_TRUE(d.Seek(5 * cSecond));
    ASSERT_TRUE(d.Decode());
    const int64_t key = d.FrameInfo().PTS;
    ASSERT_EQ(key, keys[11]);
    for (int64_t expected : {key - cFrame, key - 2 * cFrame, key - 3 * cFrame}) {
      ASSERT_TRUE(d.DecodePreviousFrame()) << d.LastErrMsg();
      EXPECT_EQ(d.FrameInfo().PTS, expected);
      EXPECT_FALSE(d.FrameInfo().IsKeyFrame);
    }
    ASSERT_TRUE(d.DecodePreviousKeyFrame());
    EXPECT_EQ(d.FrameInfo().PTS, keys[10]);
  }
}

TEST_F(DecoderTest, PreviousKeyFrameEndsWhenNothingEarlierDecodes) {
  // The cut stream's first decodable picture lies after the stream's start:
  // stepping back from it never finds an earlier one.
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Fx().CutTS())) << d.LastErrMsg();
  ASSERT_TRUE(d.Decode()) << d.LastErrMsg();
  const int64_t first = d.FrameInfo().PTS;
  ASSERT_GT(first, 0);
  EXPECT_FALSE(d.DecodePreviousKeyFrame());
  EXPECT_EQ(d.LastErrMsg().rfind("Could not seek to the previous key-frame. ", 0), 0u) << d.LastErrMsg();
  // The decoder still works.
  ASSERT_TRUE(d.Seek(0));
  ASSERT_TRUE(d.Decode());
  EXPECT_EQ(d.FrameInfo().PTS, first);
}

TEST_F(DecoderTest, TheEndOfTheFileGivesThePicturesTheDecoderHolds) {
  TFFDecoder d;
  TLogCapture log(&d);
  ASSERT_TRUE(d.LoadFile(Fx().Video())) << d.LastErrMsg();
  int count = 0;
  int64_t last = AV_NOPTS_VALUE;
  while (d.Decode()) {
    if (last != AV_NOPTS_VALUE) {
      EXPECT_EQ(d.FrameInfo().PTS, last + cFrame) << "picture " << count;
    }
    last = d.FrameInfo().PTS;
    ++count;
  }
  EXPECT_EQ(count, FfprobeFrameCount(Fx().Video()));
  EXPECT_EQ(last, 299 * cFrame);
  EXPECT_TRUE(d.IsEOF());
  EXPECT_EQ(d.LastErrMsg(), "stream eof reached.");
  auto lines = log.Take();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), std::make_pair(llInfo, std::string("stream eof reached.")));

  // Still the end; a seek starts again.
  EXPECT_FALSE(d.Decode());
  ASSERT_TRUE(d.Seek(0));
  EXPECT_FALSE(d.IsEOF());
  ASSERT_TRUE(d.Decode());
  EXPECT_EQ(d.FrameInfo().PTS, 0);
}

TEST_F(DecoderTest, BitmapsOfEveryDepth) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Fx().Video()));
  TBitmap bitmap;
  EXPECT_FALSE(d.CopyToBitmap(bitmap));
  EXPECT_EQ(d.LastErrMsg(), "picture not ready, please decode first");
  EXPECT_EQ(d.GetBitmapPtr(), nullptr);
  ASSERT_TRUE(d.Decode());
  const std::string expected = FfmpegPicture(Fx().Video(), 0);

  const std::pair<int, TBMPPixelFormat> depths[] = {
      {8, pf8bit}, {15, pf15bit}, {16, pf16bit}, {24, pf24bit}, {32, pf32bit}};
  for (auto [bits, format] : depths) {
    SCOPED_TRACE(bits);
    d.SetBitmapBitsPixel(bits);
    ASSERT_TRUE(d.CopyToBitmap(bitmap)) << d.LastErrMsg();
    EXPECT_EQ(bitmap.PixelFormat(), format);
    EXPECT_EQ(bitmap.Width(), 320);
    EXPECT_EQ(bitmap.Height(), 240);
    const uint8_t* bits0 = d.GetBitmapPtr();
    ASSERT_NE(bits0, nullptr);
    EXPECT_EQ(d.FormatConverter().DIB().BitsPixel, format == pf15bit ? 16 : bits);
    // The rows behind the pointer are the bitmap's rows.
    EXPECT_EQ(std::memcmp(bits0, bitmap.ScanLine(0), bitmap.Stride()), 0);
    if (format == pf24bit) {
      EXPECT_LT(PictureDifference(bitmap, expected), 2.0);
    }
  }
  EXPECT_THROW(d.SetBitmapBitsPixel(12), EFormatConverterError);
}

TEST_F(DecoderTest, StillPicturesDecodeOnceAndDoNotSeek) {
  TFFDecoder d;
  TLogCapture log(&d);
  ASSERT_TRUE(d.LoadFile(Fx().Still())) << d.LastErrMsg();
  ASSERT_TRUE(d.Decode()) << d.LastErrMsg();
  EXPECT_EQ(d.FrameInfo().Width, 64);
  const int64_t position = d.Position();
  ASSERT_TRUE(d.Decode());
  EXPECT_EQ(d.Position(), position);
  log.Take();
  EXPECT_FALSE(d.Seek(0));
  auto lines = log.Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::make_pair(llInfo, std::string("\"image2\" format cannot to be seeked.")));
  EXPECT_TRUE(d.FrameInfo().Ready);
}

TEST_F(DecoderTest, Deinterlacing) {
  TFFDecoder d;
  TLogCapture log(&d);
  ASSERT_TRUE(d.LoadFile(Fx().Combed())) << d.LastErrMsg();
  d.SetDeinterlace(true);
  ASSERT_TRUE(d.Decode()) << d.LastErrMsg();
  const TFrameInfo& p = d.FrameInfo();
  ASSERT_EQ(p.PixFmt, AV_PIX_FMT_YUV420P);
  // Black even lines: every odd line between two of them becomes black too;
  // the last line has no line below and takes the one above.
  for (int y = 0; y < p.Height; ++y) {
    const uint8_t* row = p.Picture.data[0] + y * p.Picture.linesize[0];
    for (int x = 0; x < p.Width; ++x) ASSERT_EQ(row[x], 16) << "line " << y << ", column " << x;
  }
  // Without deinterlacing the comb is there.
  d.SetDeinterlace(false);
  ASSERT_TRUE(d.Decode());
  EXPECT_EQ(p.Picture.data[0][p.Picture.linesize[0]], 235);

  // Packed RGB cannot be deinterlaced: said once, and switched off.
  ASSERT_TRUE(d.LoadFile(Fx().RGBVideo())) << d.LastErrMsg();
  d.SetDeinterlace(true);
  log.Take();
  ASSERT_TRUE(d.Decode());
  EXPECT_FALSE(d.Deinterlace());
  auto lines = log.Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::make_pair(llError, std::string("deinterlacing failed.")));
}

// ---------------------------------------------------------------------------
// Cover pictures

TEST_F(DecoderTest, CoverPicturesOfMP3AndM4A) {
  const std::string expected = [] {
    auto r =
        RunProgram({"ffmpeg", "-v", "error", "-i", Fx().Cover(), "-f", "rawvideo", "-pix_fmt", "bgr24", "-"});
    return r.Out;
  }();
  for (const std::string& file : {Fx().CoverMP3(), Fx().CoverM4A()}) {
    SCOPED_TRACE(file);
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(file)) << d.LastErrMsg();
    ASSERT_EQ(d.AttachedPictureIndex(), 1);
    ASSERT_TRUE(d.DecodeAttachedPicture()) << d.LastErrMsg();
    EXPECT_EQ(d.FrameInfo().StreamIndex, 1);
    TBitmap bitmap;
    ASSERT_TRUE(d.CopyToBitmap(bitmap)) << d.LastErrMsg();
    EXPECT_EQ(bitmap.Width(), 200);
    EXPECT_EQ(bitmap.Height(), 150);
    EXPECT_LT(PictureDifference(bitmap, expected), 2.0);

    // The reading position did not move: audio starts at the beginning.
    ASSERT_TRUE(d.DecodeAudio()) << d.LastErrMsg();
    EXPECT_LT(d.WaveInfo().PTS, 100000);
    // Again, on demand.
    ASSERT_TRUE(d.DecodeAttachedPicture(1)) << d.LastErrMsg();
    EXPECT_EQ(d.FrameInfo().Width, 200);

    // The audio stream, not the picture, is what seeks go by.
    for (int64_t t : {2 * cSecond, 4 * cSecond, cSecond}) {
      ASSERT_TRUE(d.Seek(t)) << d.LastErrMsg();
      ASSERT_TRUE(d.DecodeAudio()) << d.LastErrMsg();
      EXPECT_NEAR(double(d.WaveInfo().PTS), double(t), 0.1 * cSecond);
    }
  }

  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Fx().ToneMP3()));
  EXPECT_EQ(d.AttachedPictureIndex(), -1);
  EXPECT_FALSE(d.DecodeAttachedPicture());
  EXPECT_EQ(d.LastErrMsg(), "no attached picture.");
  EXPECT_FALSE(d.DecodeAttachedPicture(0));
  EXPECT_EQ(d.LastErrMsg(), "stream #0 has no attached picture.");
}

// ---------------------------------------------------------------------------
// Audio

TEST_F(DecoderTest, ToneSequenceInItsOwnFormatPassesThrough) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Fx().Tone())) << d.LastErrMsg();
  d.SetDesireAudioChannels(1);
  d.SetDesireAudioSampleRate(22050);
  int buffers = 0;
  const std::string samples = DecodeAllAudio(d, &buffers);
  EXPECT_GT(buffers, 1);
  EXPECT_EQ(samples.size(), 5u * 22050 * 2);
  EXPECT_TRUE(samples == FfmpegSamples(Fx().Tone()));
  ExpectToneSequence(samples, 1, 22050);
  EXPECT_EQ(d.LastErrMsg(), "stream eof reached.");
}

TEST_F(DecoderTest, ToneSequenceResampledToTheDefaults) {
  TFFDecoder d;
  TLogCapture log(&d);
  ASSERT_TRUE(d.LoadFile(Fx().Tone())) << d.LastErrMsg();
  ASSERT_TRUE(d.DecodeAudio()) << d.LastErrMsg();
  const TWaveInfo& w = d.WaveInfo();
  EXPECT_EQ(w.Channels, 2);
  EXPECT_EQ(w.SampleRate, 44100);
  EXPECT_EQ(w.SampleFormat, AV_SAMPLE_FMT_S16);
  EXPECT_EQ(w.BytesPerSample, 2);
  EXPECT_EQ(w.BytesPerSecond, 176400);
  EXPECT_EQ(w.PTS, 0);
  EXPECT_EQ(w.StreamIndex, 0);
  EXPECT_EQ(w.Duration, 500000LL * w.Size / (44100 * 2));
  auto lines = log.Take();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(
      lines[0],
      std::make_pair(llInfo, std::string("need resample 1 channels @ 22050 Hz to 2 channels @ 44100 Hz")));

  std::string samples(reinterpret_cast<const char*>(w.Buffer), w.Size);
  int64_t previous = w.PTS;
  while (d.DecodeAudio()) {
    EXPECT_GT(w.PTS, previous);
    previous = w.PTS;
    samples.append(reinterpret_cast<const char*>(w.Buffer), w.Size);
  }
  // The resampler's last samples are there: as many as ffmpeg gives, 5 s.
  EXPECT_EQ(samples.size(), FfmpegSamples(Fx().Tone(), 2, 44100).size());
  EXPECT_EQ(samples.size(), 5u * 44100 * 2 * 2);
  ExpectToneSequence(samples, 2, 44100);
}

TEST_F(DecoderTest, PlanarFloatSamplesBecomeInterleavedS16) {
  TFFDecoder d;
  TLogCapture log(&d);
  ASSERT_TRUE(d.LoadFile(Fx().ToneAAC())) << d.LastErrMsg();
  d.SetDesireAudioChannels(1);
  d.SetDesireAudioSampleRate(22050);
  const std::string samples = DecodeAllAudio(d);
  EXPECT_EQ(samples.size(), FfmpegSamples(Fx().ToneAAC()).size());
  ExpectToneSequence(samples, 1, 22050);
  auto lines = log.Take();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0],
            std::make_pair(llInfo, std::string("need convert fltp sample format to s16 sample format")));

  // A new wanted channel count holds from the next buffer on.
  ASSERT_TRUE(d.Seek(0));
  ASSERT_TRUE(d.DecodeAudio());
  EXPECT_EQ(d.WaveInfo().Channels, 1);
  d.SetDesireAudioChannels(2);
  ASSERT_TRUE(d.DecodeAudio());
  EXPECT_EQ(d.WaveInfo().Channels, 2);
  EXPECT_EQ(d.WaveInfo().BytesPerSecond, 22050 * 2 * 2);
  const auto* s = reinterpret_cast<const int16_t*>(d.WaveInfo().Buffer);
  bool sound = false;
  for (int i = 0; i < d.WaveInfo().Size / 4; ++i) {
    EXPECT_EQ(s[2 * i], s[2 * i + 1]);
    sound = sound || s[2 * i] != 0;
  }
  EXPECT_TRUE(sound);
}

TEST_F(DecoderTest, ReadAudioDeliversTheSameBytesInAnyPieces) {
  std::string whole;
  {
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(Fx().ToneMP3()));
    whole = DecodeAllAudio(d);
  }
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Fx().ToneMP3()));
  EXPECT_EQ(d.ReadAudio(nullptr, 0), 0);
  char probe[8];
  EXPECT_EQ(d.ReadAudio(probe, -5), 0);
  // Without a buffer: how much the next call gives, nothing consumed.
  const int ahead = d.ReadAudio(nullptr, 1 << 20);
  ASSERT_GT(ahead, 0);
  EXPECT_EQ(d.ReadAudio(nullptr, 1 << 20), ahead);
  EXPECT_EQ(d.ReadAudio(nullptr, 7), 7);

  std::string pieces;
  std::vector<char> buffer(4099);
  int sizes[] = {1, 7, 4099, 333, 2};
  for (int i = 0;; ++i) {
    int n = d.ReadAudio(buffer.data(), sizes[i % 5]);
    if (n < 0) break;
    ASSERT_GT(n, 0);
    ASSERT_LE(n, sizes[i % 5]);
    pieces.append(buffer.data(), n);
  }
  EXPECT_TRUE(pieces == whole) << pieces.size() << " bytes against " << whole.size();
  EXPECT_EQ(d.LastErrMsg(), "stream eof reached.");

  // A seek drops what was left of the old buffer.
  ASSERT_TRUE(d.Seek(0));
  ASSERT_EQ(d.ReadAudio(buffer.data(), 5), 5);
  ASSERT_TRUE(d.Seek(2 * cSecond));
  EXPECT_EQ(d.ReadAudio(nullptr, 1 << 20), d.WaveInfo().Size);
  EXPECT_NEAR(double(d.WaveInfo().PTS), 2e6, 0.1e6);
}

// Interleaved float is the s16 output without its rounding and its clipping:
// in the file's own shape (passed through or converted) and resampled.
TEST_F(DecoderTest, FloatSamplesAreTheS16SamplesWithoutClipping) {
  struct TCase {
    std::string File;
    int Channels, Rate;
  };
  const TCase cases[] = {{Fx().LoudFloat(), 1, 22050},
                         {Fx().LoudFloat(), 2, 44100},
                         {Fx().Tone(), 1, 22050},
                         {Fx().ToneAAC(), 2, 48000}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File + " at " + std::to_string(c.Channels) + " x " + std::to_string(c.Rate));
    auto decode = [&](AVSampleFormat AFormat) {
      TFFDecoder d;
      EXPECT_TRUE(d.LoadFile(c.File)) << d.LastErrMsg();
      d.SetDesireAudioChannels(c.Channels);
      d.SetDesireAudioSampleRate(c.Rate);
      d.SetDesireAudioSampleFormat(AFormat);
      const AVSampleFormat wanted = AFormat == AV_SAMPLE_FMT_FLTP ? AV_SAMPLE_FMT_FLT : AFormat;
      EXPECT_EQ(d.DesireAudioSampleFormat(), wanted);
      EXPECT_TRUE(d.DecodeAudio()) << d.LastErrMsg();
      EXPECT_EQ(d.WaveInfo().SampleFormat, wanted);
      EXPECT_EQ(d.WaveInfo().BytesPerSample, wanted == AV_SAMPLE_FMT_FLT ? 4 : 2);
      EXPECT_TRUE(d.Seek(0));
      return DecodeAllAudio(d);
    };
    const std::string s16 = decode(AV_SAMPLE_FMT_S16);
    // Asking for the planar form gives the interleaved one.
    const std::string flt = decode(AV_SAMPLE_FMT_FLTP);
    ASSERT_EQ(flt.size(), s16.size() * 2);
    const auto* s = reinterpret_cast<const int16_t*>(s16.data());
    const auto* f = reinterpret_cast<const float*>(flt.data());
    const size_t n = s16.size() / 2;
    double loudest = 0, worst = 0;
    for (size_t i = 0; i < n; ++i) {
      loudest = std::max(loudest, std::fabs(double(f[i])));
      if (std::fabs(f[i]) < 0.99) worst = std::max(worst, std::fabs(f[i] * 32768.0 - s[i]));
    }
    EXPECT_LE(worst, 1.0);
    if (c.File == Fx().LoudFloat()) {
      // s16 stops at full scale; float keeps the 1.5 peaks (the resampler
      // spreads mono over two channels at -3 dB).
      EXPECT_EQ(*std::max_element(s, s + n), 32767);
      EXPECT_GT(loudest, 1.45 * (c.Channels == 1 ? 1.0 : M_SQRT1_2));
    }
    if (c.File == Fx().Tone()) {
      EXPECT_EQ(worst, 0.0); // s16 converts to float exactly
    }
  }
}

// The wanted channel count of the stream keeps its channels (no remix into
// the default layout of that count); another count gets the default layout.
TEST_F(DecoderTest, TheStreamsOwnChannelsAreKept) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Fx().Quad())) << d.LastErrMsg();
  d.SetDesireAudioChannels(4);
  const std::string quad = DecodeAllAudio(d);
  ASSERT_TRUE(d.Seek(0));
  ASSERT_TRUE(d.DecodeAudio());
  EXPECT_EQ(d.WaveInfo().ChannelMask, uint64_t(AV_CH_LAYOUT_QUAD));
  const double frequencies[] = {300, 500, 700, 900};
  for (int c = 0; c < 4; ++c)
    EXPECT_NEAR(Frequency(quad, 4, 44100, 0.1, 0.9, c), frequencies[c], 5) << "channel " << c;
  d.SetDesireAudioChannels(2);
  ASSERT_TRUE(d.DecodeAudio());
  EXPECT_EQ(d.WaveInfo().ChannelMask, uint64_t(AV_CH_LAYOUT_STEREO));
}

TEST_F(DecoderTest, SeekingByBytes) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Fx().ToneMP3())) << d.LastErrMsg();
  const int64_t size = d.FileSize();
  // A constant bit rate file: the middle byte is the middle of the tone, in
  // its third second (1320 Hz).
  ASSERT_TRUE(d.Seek(size / 2, {TSeekFlag::sfByte})) << d.LastErrMsg();
  EXPECT_EQ(d.Position(), size / 2);
  std::string samples;
  while (samples.size() < 44100 * 4 / 4) {
    ASSERT_TRUE(d.DecodeAudio()) << d.LastErrMsg();
    samples.append(reinterpret_cast<const char*>(d.WaveInfo().Buffer), d.WaveInfo().Size);
  }
  EXPECT_NEAR(Frequency(samples, 2, 44100, 0.05, 0.25), 1320, 1320 / 100.0);
  // Past the end: the library stops at the last byte, and nothing follows.
  ASSERT_TRUE(d.Seek(size * 2, {TSeekFlag::sfByte})) << d.LastErrMsg();
  EXPECT_FALSE(d.DecodeAudio());
  EXPECT_TRUE(d.IsEOF());
}

// ---------------------------------------------------------------------------
// Refusals

TEST_F(DecoderTest, AnAdoptedContextIsNotDecoded) {
  TFFDecoder owner;
  ASSERT_TRUE(owner.LoadFile(Fx().CoverMP3())) << owner.LastErrMsg();
  TFFDecoder d;
  TLogCapture log(&d);
  d.SetFileHandle(owner.FileHandle());
  ASSERT_EQ(d.FileHandle(), owner.FileHandle());
  EXPECT_EQ(d.AudioStreamCount(), 1);

  const std::string text = "file cannot be seeked, handle is readonly.";
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"Seek", [&] { d.Seek(cSecond); }},
      {"Decode", [&] { d.Decode(); }},
      {"DecodeNextKeyFrame", [&] { d.DecodeNextKeyFrame(); }},
      {"DecodePreviousKeyFrame", [&] { d.DecodePreviousKeyFrame(); }},
      {"DecodePreviousFrame", [&] { d.DecodePreviousFrame(); }},
      {"DecodeAttachedPicture", [&] { d.DecodeAttachedPicture(); }},
      {"DecodeAudio", [&] { d.DecodeAudio(); }},
      {"ReadAudio", [&] {
         char b[4];
         d.ReadAudio(b, 4);
       }}};
  for (auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    log.Take();
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const EFFDecoderError& e) {
      EXPECT_EQ(e.what(), text);
    }
    EXPECT_EQ(d.LastErrMsg(), text);
    auto lines = log.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::make_pair(llWarning, text));
  }
  // The owner's file was not touched: it still decodes from its start.
  ASSERT_TRUE(owner.DecodeAudio()) << owner.LastErrMsg();
  EXPECT_LT(owner.WaveInfo().PTS, 100000);
  d.SetFileHandle(nullptr);
}

TEST_F(DecoderTest, RefusalsWithTheirTexts) {
  TFFDecoder d;
  TLogCapture log(&d);
  struct TCase {
    const char* What;
    std::function<bool()> Call;
    const char* Text;
    TLogLevel Level;
  };
  // Each refusal fails, keeps its text and logs it (first) at its level.
  auto check = [&](const std::vector<TCase>& ACases) {
    for (auto& c : ACases) {
      SCOPED_TRACE(c.What);
      log.Take();
      EXPECT_FALSE(c.Call());
      EXPECT_EQ(d.LastErrMsg(), c.Text);
      auto lines = log.Take();
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines[0], std::make_pair(c.Level, std::string(c.Text)));
    }
  };
  check({
      {"Seek", [&] { return d.Seek(0); }, "file not loaded.", llWarning},
      {"Decode", [&] { return d.Decode(); }, "file not loaded.", llWarning},
      {"DecodeAudio", [&] { return d.DecodeAudio(); }, "file not loaded.", llWarning},
      {"ReadAudio", [&] { return d.ReadAudio(nullptr, 10) != -1; }, "file not loaded.", llWarning},
      {"Position", [&] { return d.Position() != -1; }, "file not loaded.", llWarning},
  });

  ASSERT_TRUE(d.LoadFile(Fx().Tone()));
  check({
      {"Decode", [&] { return d.Decode(); }, "no video stream.", llError},
      {"Decode(5)", [&] { return d.Decode(5); }, "stream index #5 is invalid.", llError},
      {"Decode(0)", [&] { return d.Decode(0); }, "stream #0 is not video stream.", llError},
      {"DecodeNextKeyFrame", [&] { return d.DecodeNextKeyFrame(); }, "no video stream.", llError},
      {"DecodeAudio(1)", [&] { return d.DecodeAudio(1); }, "stream index #1 is invalid.", llError},
  });

  // Seeks the library refuses: past the last key frame, and by bytes in MP4.
  ASSERT_TRUE(d.LoadFile(Fx().Video()));
  check({
      {"Seek(60 s)", [&] { return d.Seek(60 * cSecond); }, "could not seek to position 60.000 seconds",
       llError},
      {"Seek(1000 bytes)", [&] { return d.Seek(1000, {TSeekFlag::sfByte}); },
       "could not seek to position 1000 bytes", llError},
  });

  ASSERT_TRUE(d.LoadFile(Fx().CoverMP3()));
  check({{"DecodeAudio(1)", [&] { return d.DecodeAudio(1); }, "stream #1 is not audio stream.", llError}});

  // Closing forgets everything decoded.
  ASSERT_TRUE(d.DecodeAudio());
  ASSERT_TRUE(d.DecodeAttachedPicture());
  d.CloseFile();
  EXPECT_FALSE(d.FrameInfo().Ready);
  EXPECT_EQ(d.FrameInfo().Width, -1);
  EXPECT_FALSE(d.WaveInfo().Ready);
  EXPECT_EQ(d.WaveInfo().Buffer, nullptr);
  EXPECT_EQ(d.AttachedPictureIndex(), -1);
}

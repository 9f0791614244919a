// Loudness measurement: files at known levels against ffmpeg's ebur128
// filter, parts of files against -ss/-to, albums against the files joined,
// progress and cancel, silence and short files, the true-peak meter and the
// gated-loudness meter alone against the loudness library (libebur128).
#include <ebur128.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/loudness/Loudness.h"
#include "engine/loudness/LoudnessBlocks.h"
#include "engine/loudness/LoudnessTruePeak.h"
#include "log/FFLog.h"
#include "medialib/FFLoad.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

class TLibraryEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    ASSERT_TRUE(FFLoader().Load(ProbeLibraries)) << FFLoader().LastErrMsg();
    Logger().SetLogLevel(llQuiet);
  }
};
const auto* const gLibraries = ::testing::AddGlobalTestEnvironment(new TLibraryEnvironment);

const int64_t cSecond = 1000000;

TTempDir& Dir() {
  static TTempDir dir;
  return dir;
}

// Amplitudes that give a sine or uniform white noise its RMS level in dBFS.
std::string SineAmplitude(double ADb) {
  return fmt::sprintf("%.6f", std::pow(10, ADb / 20) * std::sqrt(2.0));
}
std::string NoiseAmplitude(double ADb) {
  return fmt::sprintf("%.6f", std::pow(10, ADb / 20) * std::sqrt(3.0));
}

// A file made once per test program by ffmpeg from AInput (input options,
// or a filter graph of sources) and AOutput options.
std::string Make(const std::string& AName, std::vector<std::string> AInput,
                 std::vector<std::string> AOutput = {}) {
  const std::string file = Dir() / AName;
  if (!std::ifstream(file).good()) {
    AInput.insert(AInput.end(), AOutput.begin(), AOutput.end());
    AInput.push_back(file);
    MakeMedia(AInput);
  }
  return file;
}

// A 997 Hz sine at ADb dBFS RMS in every channel (mono or stereo).
std::string Sine(double ADb, int ARate, int AChannels, double ASeconds = 5) {
  std::string exprs = SineAmplitude(ADb) + "*sin(2*PI*997*t)";
  if (AChannels == 2) exprs += "|" + exprs;
  return Make(fmt::sprintf("sine%g_%d_%d_%g.flac", ADb, ARate, AChannels, ASeconds),
              {"-f", "lavfi", "-i",
               fmt::sprintf("aevalsrc=exprs='%s':s=%d:d=%g:c=%s", exprs, ARate, ASeconds,
                            AChannels == 2 ? "stereo" : "mono")});
}

// Uniform white noise at ADb dBFS RMS, independent in every channel.
std::string Noise(double ADb, int ARate, int AChannels) {
  std::string graph, pads;
  for (int c = 0; c < AChannels; ++c) {
    graph += fmt::sprintf("anoisesrc=d=5:c=white:a=%s:r=%d:s=%d[n%d];", NoiseAmplitude(ADb), ARate, c + 1, c);
    pads += fmt::sprintf("[n%d]", c);
  }
  graph += pads + fmt::sprintf("amerge=inputs=%d", AChannels);
  if (AChannels == 1) graph = fmt::sprintf("anoisesrc=d=5:c=white:a=%s:r=%d:s=1", NoiseAmplitude(ADb), ARate);
  return Make(fmt::sprintf("noise%g_%d_%d.flac", ADb, ARate, AChannels), {"-filter_complex", graph});
}

// 12 s of a stereo sine whose level steps every 3 s: -12, -30, -20, -16
// dBFS RMS.
std::string Steps() {
  const std::string e = "sin(2*PI*997*t)*if(lt(t,3),0.3557,if(lt(t,6),0.0447,if(lt(t,9),0.1414,0.2240)))";
  return Make("steps.flac",
              {"-f", "lavfi", "-i", "aevalsrc=exprs='" + e + "|" + e + "':s=48000:d=12:c=stereo"});
}

// 5.1 (side or back): front and surround channels at -30 dBFS RMS, each a
// tone of its own, and a loud low-frequency channel that must not count.
std::string Surround(const std::string& AName, const std::string& ALayout) {
  const std::string a = SineAmplitude(-30);
  return Make(AName + ".flac",
              {"-f", "lavfi", "-i",
               fmt::sprintf("aevalsrc=exprs='%s*sin(2*PI*500*t)|%s*sin(2*PI*700*t)|%s*sin(2*PI*900*t)|"
                            "0.5*sin(2*PI*60*t)|%s*sin(2*PI*1100*t)|%s*sin(2*PI*1300*t)':s=48000:d=5:c=%s",
                            a, a, a, a, a, ALayout)});
}

struct TOracle {
  double I = NAN, LRA = NAN, PeakDB = NAN;
};

// What ffmpeg's ebur128 filter says about the audio of the given inputs:
// integrated loudness and range from the filter's last metadata (three
// decimals), the true peak from its summary (one decimal).
TOracle FfmpegLoudness(const std::vector<std::string>& AInputs, const std::string& AChain = "") {
  static int runs = 0;
  const std::string meta = Dir() / fmt::sprintf("meta%d.txt", ++runs);
  std::vector<std::string> args{"ffmpeg", "-nostats", "-hide_banner"};
  args.insert(args.end(), AInputs.begin(), AInputs.end());
  args.insert(args.end(),
              {"-filter_complex", AChain + "ebur128=peak=true:metadata=1,ametadata=print:file=" + meta, "-f",
               "null", "-"});
  TRunResult r = RunProgram(args);
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  TOracle o;
  std::istringstream lines(ReadFile(meta));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("lavfi.r128.I=", 0) == 0) o.I = std::stod(line.substr(13));
    if (line.rfind("lavfi.r128.LRA=", 0) == 0) o.LRA = std::stod(line.substr(15));
  }
  // The graph is set up twice: the last summary is the one with the audio.
  const std::regex peak("Peak:\\s+(-?[0-9.]+|-inf) dBFS");
  for (auto i = std::sregex_iterator(r.Err.begin(), r.Err.end(), peak); i != std::sregex_iterator(); ++i)
    o.PeakDB = (*i)[1] == "-inf" ? -HUGE_VAL : std::stod((*i)[1]);
  return o;
}

TLoudness Measure(const std::string& AFile, int64_t AStart = 0, int64_t AEnd = -1) {
  TLoudnessMeter m;
  EXPECT_TRUE(m.Measure(AFile, AStart, AEnd)) << m.LastErrMsg();
  return m.Result();
}

// The loudness ranges are not compared: the filter takes a short-term
// block every 0.1 s, the library every second, and short files differ.
void ExpectLikeFfmpeg(const TLoudness& AOurs, const TOracle& AFfmpeg) {
  ASSERT_TRUE(AOurs.HasIntegrated);
  EXPECT_NEAR(AOurs.Integrated, AFfmpeg.I, 0.1);
  // The summary rounds to a tenth.
  EXPECT_NEAR(AOurs.TruePeakDB(), AFfmpeg.PeakDB, 0.2 + 0.05);
}

} // namespace

// ---------------------------------------------------------------------------
// Files at known levels

TEST(Loudness, TonesAndNoiseAtKnownLevelsMeasureAsFfmpegDoes) {
  struct TCase {
    const char* What;
    std::string File;
    int Rate, Channels;
  };
  const TCase cases[] = {
      {"sine -30 dBFS mono 44.1 kHz", Sine(-30, 44100, 1), 44100, 1},
      {"sine -23 dBFS stereo 48 kHz", Sine(-23, 48000, 2), 48000, 2},
      {"sine -12 dBFS stereo 44.1 kHz", Sine(-12, 44100, 2), 44100, 2},
      {"noise -30 dBFS stereo 48 kHz", Noise(-30, 48000, 2), 48000, 2},
      {"noise -23 dBFS mono 44.1 kHz", Noise(-23, 44100, 1), 44100, 1},
      {"noise -12 dBFS stereo 44.1 kHz", Noise(-12, 44100, 2), 44100, 2},
      {"pink noise as MP3",
       Make("noise.mp3", {"-f", "lavfi", "-i", "anoisesrc=d=5:c=pink:a=0.4:s=3"},
            {"-ac", "2", "-b:a", "192k"}),
       48000, 2},
      {"steps of level", Steps(), 48000, 2},
      {"5.1 (side)", Surround("side", "5.1"), 48000, 6},
      {"5.1 (back)", Surround("back", "FL+FR+FC+LFE+BL+BR"), 48000, 6},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TLoudness ours = Measure(c.File);
    EXPECT_EQ(ours.SampleRate, c.Rate);
    EXPECT_EQ(ours.Channels, c.Channels);
    EXPECT_LE(ours.SamplePeak, ours.TruePeak);
    ExpectLikeFfmpeg(ours, FfmpegLoudness({"-i", c.File}));
  }
}

// A 1 kHz sine at -23 dBFS RMS in one channel is -23 LUFS by definition;
// in two channels 3 LU louder. Its range is 0; the level steps have one.
TEST(Loudness, TheDefinitionsReferenceLevels) {
  TLoudness mono = Measure(Sine(-23, 48000, 1));
  EXPECT_NEAR(mono.Integrated, -23.0, 0.05);
  EXPECT_NEAR(mono.SamplePeakDB(), -23 + 3.01, 0.02);
  EXPECT_NEAR(Measure(Sine(-23, 48000, 2)).Integrated, -23.0 + 3.01, 0.05);
  EXPECT_NEAR(mono.Range, 0, 0.05);
  EXPECT_GT(Measure(Steps()).Range, 5);
}

// ---------------------------------------------------------------------------
// Parts, albums

TEST(Loudness, APartMeasuresAsFfmpegCutsIt) {
  struct TCase {
    double Start, End;
  };
  for (TCase c : {TCase{3.5, 6.5}, TCase{1.25, 9.75}, TCase{8.0, -1}, TCase{0, 2.6}}) {
    SCOPED_TRACE(fmt::sprintf("%g to %g s", c.Start, c.End));
    const int64_t end = c.End < 0 ? -1 : std::llround(c.End * cSecond);
    TLoudness ours = Measure(Steps(), std::llround(c.Start * cSecond), end);
    // Sample-accurate: exactly the frames between the two times.
    EXPECT_EQ(ours.Frames, std::llround(((c.End < 0 ? 12 : c.End) - c.Start) * 48000));
    std::vector<std::string> in{"-ss", fmt::sprintf("%g", c.Start)};
    if (c.End >= 0) in.insert(in.end(), {"-to", fmt::sprintf("%g", c.End)});
    in.insert(in.end(), {"-i", Steps()});
    ExpectLikeFfmpeg(ours, FfmpegLoudness(in));
  }
}

TEST(Loudness, NothingToMeasureInAPartOutsideTheFile) {
  TLoudnessMeter m;
  ASSERT_TRUE(m.Measure(Steps(), 20 * cSecond, 25 * cSecond)) << m.LastErrMsg();
  EXPECT_EQ(m.Result().Frames, 0);
  EXPECT_FALSE(m.Result().HasIntegrated);
  ASSERT_TRUE(m.Measure(Steps(), 5 * cSecond, 4 * cSecond)) << m.LastErrMsg();
  EXPECT_EQ(m.Result().Frames, 0);
}

TEST(Loudness, AnAlbumMeasuresAsItsFilesJoined) {
  const std::vector<std::string> files{Sine(-30, 48000, 2), Noise(-12, 48000, 2), Steps(),
                                       Sine(-23, 48000, 2)};
  std::vector<std::unique_ptr<TLoudnessMeter>> meters;
  std::vector<TLoudnessMeter*> album;
  std::vector<std::string> inputs;
  std::string chain;
  double loudest = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    meters.push_back(std::make_unique<TLoudnessMeter>());
    ASSERT_TRUE(meters.back()->Measure(files[i])) << meters.back()->LastErrMsg();
    album.push_back(meters.back().get());
    loudest = std::max(loudest, meters.back()->Result().TruePeak);
    inputs.insert(inputs.end(), {"-i", files[i]});
    chain += fmt::sprintf("[%d:a]", i);
  }
  // A meter that measured nothing is left out.
  TLoudnessMeter failed;
  EXPECT_FALSE(failed.Measure(Dir() / "missing.flac"));
  album.push_back(&failed);
  album.push_back(nullptr);

  TLoudness joined = AlbumLoudness(album);
  EXPECT_EQ(joined.TruePeak, loudest);
  EXPECT_EQ(joined.SampleRate, 48000);
  EXPECT_EQ(joined.Channels, 2);
  EXPECT_EQ(joined.Frames, 48000 * (5 + 5 + 12 + 5));
  ExpectLikeFfmpeg(joined,
                   FfmpegLoudness(inputs, chain + fmt::sprintf("concat=n=%d:v=0:a=1,", files.size())));

  // Files of other rates and channel counts make one album too.
  TLoudnessMeter other;
  ASSERT_TRUE(other.Measure(Sine(-23, 44100, 1)));
  TLoudness mixed = AlbumLoudness({album[0], &other});
  EXPECT_EQ(mixed.SampleRate, 0);
  EXPECT_EQ(mixed.Channels, 0);
  EXPECT_TRUE(mixed.HasIntegrated);
  EXPECT_FALSE(AlbumLoudness({}).HasIntegrated);
}

// ---------------------------------------------------------------------------
// Progress, cancel, refusals

TEST(Loudness, ProgressGoesUpToOne) {
  std::vector<double> steps;
  TLoudnessMeter m;
  ASSERT_TRUE(m.Measure(Steps(), 0, -1, [&](double f) { steps.push_back(f); }));
  ASSERT_GE(steps.size(), 20u);
  EXPECT_LE(steps.size(), 102u);
  for (size_t i = 1; i < steps.size(); ++i) EXPECT_GT(steps[i], steps[i - 1]);
  EXPECT_EQ(steps.back(), 1.0);
  // A part counts from its start to its end.
  steps.clear();
  ASSERT_TRUE(m.Measure(Steps(), 6 * cSecond, 9 * cSecond, [&](double f) { steps.push_back(f); }));
  ASSERT_GE(steps.size(), 20u);
  EXPECT_LT(steps.front(), 0.1);
  for (size_t i = 1; i < steps.size(); ++i) EXPECT_GT(steps[i], steps[i - 1]);
  EXPECT_EQ(steps.back(), 1.0);
}

TEST(Loudness, CancelEndsTheMeasurementAtOnce) {
  std::atomic<bool> cancel{true};
  TLoudnessMeter m;
  ASSERT_TRUE(m.Measure(Steps()));
  EXPECT_FALSE(m.Measure(Steps(), 0, -1, nullptr, &cancel));
  EXPECT_TRUE(m.Cancelled());
  EXPECT_FALSE(m.Measured());
  EXPECT_EQ(m.Result().Frames, 0);
  EXPECT_EQ(m.LastErrMsg(), "Measuring the loudness of '" + Steps() + "' was cancelled.");
  // Cancelled from the first progress step: no further step, nothing kept.
  cancel = false;
  int calls = 0;
  EXPECT_FALSE(m.Measure(
      Steps(), 0, -1, [&](double) { ++calls, cancel = true; }, &cancel));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(m.Cancelled());
  EXPECT_EQ(m.Result().Frames, 0);
  EXPECT_FALSE(AlbumLoudness({&m}).HasIntegrated);
  // The next measurement starts afresh.
  cancel = false;
  ASSERT_TRUE(m.Measure(Steps(), 0, -1, nullptr, &cancel));
  EXPECT_FALSE(m.Cancelled());
  EXPECT_TRUE(m.Measured());
}

TEST(Loudness, FilesThatCannotBeMeasuredSayWhy) {
  const std::string text = Dir() / "text.flac";
  WriteFile(text, "not audio at all");
  const std::string picture =
      Make("picture.png", {"-f", "lavfi", "-i", "testsrc=size=32x32:rate=1"}, {"-frames:v", "1"});
  for (const std::string& f : {Dir() / "missing.flac", text, picture}) {
    SCOPED_TRACE(f);
    TLoudnessMeter m;
    EXPECT_FALSE(m.Measure(f));
    EXPECT_FALSE(m.Cancelled());
    EXPECT_EQ(m.LastErrMsg().rfind("Cannot measure the loudness of '" + f + "': ", 0), 0u) << m.LastErrMsg();
    EXPECT_GT(m.LastErrMsg().size(), f.size() + 40);
  }
}

// ---------------------------------------------------------------------------
// Silence, short and broken files: no integrated loudness, and no NaN.

TEST(Loudness, SilenceShortAndNonFiniteAudio) {
  struct TCase {
    const char* What;
    std::string File;
    bool HasIntegrated;
    bool Silent;
  };
  const TCase cases[] = {
      {"digital silence", Make("silence.flac", {"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo:d=5"}),
       false, true},
      {"0.3 s of sine", Sine(-12, 48000, 2, 0.3), false, false},
      {"0.45 s of sine", Sine(-12, 48000, 2, 0.45), true, false},
      {"infinite samples after a second of sine",
       Make("inf.wav",
            {"-f", "lavfi", "-i", "aevalsrc=exprs='if(lt(t,1),0.3*sin(2*PI*997*t),1/0)':s=48000:d=3"},
            {"-c:a", "pcm_f32le"}),
       true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TLoudness r = Measure(c.File);
    EXPECT_EQ(r.HasIntegrated, c.HasIntegrated);
    if (!c.HasIntegrated) {
      EXPECT_EQ(r.Integrated, -HUGE_VAL);
    }
    EXPECT_FALSE(std::isnan(r.Integrated));
    EXPECT_TRUE(std::isfinite(r.Range));
    EXPECT_TRUE(std::isfinite(r.TruePeak));
    EXPECT_TRUE(std::isfinite(r.SamplePeak));
    EXPECT_EQ(r.TruePeak == 0, c.Silent);
    if (c.Silent) {
      EXPECT_EQ(r.TruePeakDB(), -HUGE_VAL);
    }
  }
  // The infinite samples count as silence: the second of sine alone.
  TLoudness broken = Measure(Dir() / "inf.wav");
  EXPECT_NEAR(broken.TruePeak, 0.3, 0.01);
}

// ---------------------------------------------------------------------------
// The true-peak meter alone

namespace {

// A sine of amplitude 0.5 faded in over its first 2000 frames (a sound that
// starts at full level rings on any interpolator), each channel at its own
// phase.
std::vector<float> SineSamples(double AFrequency, double APhase, int ARate, int AChannels, size_t AFrames) {
  std::vector<float> s(AFrames * AChannels);
  for (size_t i = 0; i < AFrames; ++i)
    for (int c = 0; c < AChannels; ++c) {
      const double fade = i < 2000 ? 0.5 - 0.5 * std::cos(M_PI * double(i) / 2000) : 1;
      s[i * AChannels + c] =
          float(fade * 0.5 * std::sin(2 * M_PI * AFrequency * double(i) / ARate + APhase + c));
    }
  return s;
}

double LibraryTruePeak(const std::vector<float>& ASamples, int ARate, int AChannels) {
  ebur128_state* st = ebur128_init(AChannels, ARate, EBUR128_MODE_TRUE_PEAK);
  ebur128_add_frames_float(st, ASamples.data(), ASamples.size() / AChannels);
  double peak = 0, p;
  for (int c = 0; c < AChannels; ++c) {
    ebur128_true_peak(st, c, &p);
    peak = std::max(peak, p);
  }
  ebur128_destroy(&st);
  return peak;
}

} // namespace

TEST(TruePeakMeter, PeaksBetweenSamples) {
  // A quarter of the rate at 45 degrees: every sample is at 0.707 of the
  // peak, which lies between them.
  for (int rate : {44100, 48000}) {
    TTruePeakMeter m(1, rate);
    auto s = SineSamples(rate / 4.0, M_PI / 4, rate, 1, 4800);
    m.Add(s.data(), 4800);
    EXPECT_EQ(m.Factor(), 4);
    EXPECT_NEAR(m.SamplePeak(), 0.5 * M_SQRT1_2, 1e-6);
    EXPECT_NEAR(TLoudness::LinearToDB(m.TruePeak()), TLoudness::LinearToDB(0.5), 0.05);
  }
  // Tones below 16 kHz, on any phase, within 0.1 dB of their peak (the
  // grid of four points per sample misses at most that much at 16 kHz).
  for (double f : {100.0, 997.0, 5000.0, 10000.0, 16000.0})
    for (double phase : {0.0, 0.4, 1.3}) {
      TTruePeakMeter m(2, 44100);
      auto s = SineSamples(f, phase, 44100, 2, 9000);
      m.Add(s.data(), 9000);
      EXPECT_NEAR(TLoudness::LinearToDB(m.TruePeak()), TLoudness::LinearToDB(0.5), 0.1) << f << " Hz";
    }
  // Twice at 96 kHz; at 192 kHz the samples are the peaks.
  EXPECT_EQ(TTruePeakMeter(1, 96000).Factor(), 2);
  TTruePeakMeter high(1, 192000);
  auto s = SineSamples(48000, M_PI / 4, 192000, 1, 1000);
  high.Add(s.data(), 1000);
  EXPECT_EQ(high.Factor(), 1);
  EXPECT_EQ(high.TruePeak(), high.SamplePeak());
}

TEST(TruePeakMeter, AgreesWithTheLoudnessLibrarysMeterInAnyPieces) {
  // Noise through two low-pass poles at about 4 kHz: the two meters' filters
  // differ near the half of the rate, not below.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-1.5f, 1.5f);
  for (int channels : {1, 2, 6}) {
    SCOPED_TRACE(channels);
    std::vector<float> s(48000 * channels);
    std::vector<float> a(channels), b(channels);
    for (size_t i = 0; i < s.size(); ++i) {
      const int c = int(i % channels);
      a[c] += 0.4f * (noise(random) - a[c]);
      b[c] += 0.4f * (a[c] - b[c]);
      s[i] = b[c];
    }
    TTruePeakMeter whole(channels, 48000), pieces(channels, 48000);
    whole.Add(s.data(), 48000);
    // Pieces of odd sizes, larger and smaller than the meter's own blocks.
    size_t done = 0;
    for (size_t n : {1, 7, 3000, 5000, 11, 2049}) {
      pieces.Add(s.data() + done * channels, n);
      done += n;
    }
    pieces.Add(s.data() + done * channels, 48000 - done);
    EXPECT_EQ(pieces.TruePeak(), whole.TruePeak());
    EXPECT_EQ(pieces.SamplePeak(), whole.SamplePeak());
    EXPECT_NEAR(TLoudness::LinearToDB(whole.TruePeak()),
                TLoudness::LinearToDB(LibraryTruePeak(s, 48000, channels)), 0.1);
  }
}

// ---------------------------------------------------------------------------
// The gated-loudness meter alone

namespace {

// Noise whose level changes every 1.7 s (from -40 to -5 dBFS, and once
// silence), each channel its own, then three seconds of digital silence:
// blocks on both sides of both gates, and a filter that rings out.
std::vector<float> SteppedNoise(int ARate, int AChannels, double ASeconds, unsigned ASeed) {
  std::mt19937 random(ASeed);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  std::uniform_real_distribution<double> level(-40, -5);
  const size_t frames = size_t(ASeconds * ARate), loud = size_t((ASeconds - 3) * ARate);
  const size_t step = size_t(1.7 * ARate);
  std::vector<float> s(frames * size_t(AChannels), 0.0f);
  double gain = 0.1;
  for (size_t i = 0; i < loud; ++i) {
    if (i % step == 0) gain = i / step == 3 ? 0 : std::pow(10.0, level(random) / 20);
    for (int c = 0; c < AChannels; ++c) s[i * size_t(AChannels) + size_t(c)] = float(gain * noise(random));
  }
  return s;
}

struct TLibraryResult {
  double I = 0, LRA = 0;
};

// Feeds the library in one piece; the meters of an album in turn.
TLibraryResult LibraryLoudness(const std::vector<std::vector<float>>& ASignals, int ARate, int AChannels,
                               const std::vector<int>& APositions) {
  std::vector<ebur128_state*> states;
  for (const auto& signal : ASignals) {
    ebur128_state* st = ebur128_init(unsigned(AChannels), unsigned(ARate), EBUR128_MODE_I | EBUR128_MODE_LRA);
    for (int c = 0; c < AChannels; ++c) ebur128_set_channel(st, unsigned(c), APositions[size_t(c)]);
    ebur128_add_frames_float(st, signal.data(), signal.size() / size_t(AChannels));
    states.push_back(st);
  }
  TLibraryResult r;
  ebur128_loudness_global_multiple(states.data(), states.size(), &r.I);
  ebur128_loudness_range_multiple(states.data(), states.size(), &r.LRA);
  for (ebur128_state*& st : states) ebur128_destroy(&st);
  return r;
}

} // namespace

TEST(LoudnessBlocks, AgreesWithTheLoudnessLibrary) {
  struct TCase {
    const char* What;
    int Rate;
    std::vector<double> Weights;
    std::vector<int> Positions; // the library's names for the same channels
  };
  const TCase cases[] = {
      {"mono 44.1 kHz", 44100, {1}, {EBUR128_CENTER}},
      {"stereo 48 kHz", 48000, {1, 1}, {EBUR128_LEFT, EBUR128_RIGHT}},
      {"stereo 22.05 kHz", 22050, {1, 1}, {EBUR128_LEFT, EBUR128_RIGHT}},
      {"5.1 96 kHz", 96000, {1, 1, 1, 0, 1.41, 1.41},
       {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED, EBUR128_Mp110, EBUR128_Mm110}},
      {"7 channels 32 kHz", 32000, {1, 1, 1, 1.41, 1.41, 1, 1},
       {EBUR128_Mp030, EBUR128_Mm030, EBUR128_Mp000, EBUR128_Mp090, EBUR128_Mm090, EBUR128_Mp135,
        EBUR128_Mm135}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const int channels = int(c.Weights.size());
    const std::vector<float> first = SteppedNoise(c.Rate, channels, 14.3, 1);
    const std::vector<float> second = SteppedNoise(c.Rate, channels, 9.05, 2);
    // The first in pieces of odd sizes, shorter and longer than 100 ms.
    TLoudnessBlocks a(channels, c.Rate, c.Weights), b(channels, c.Rate, c.Weights);
    const size_t frames = first.size() / size_t(channels);
    size_t done = 0;
    for (size_t n = 1; done < frames; n = n * 7 % 9973 + 1) {
      const size_t take = std::min(n, frames - done);
      a.Add(first.data() + done * size_t(channels), take);
      done += take;
    }
    b.Add(second.data(), second.size() / size_t(channels));

    // The library's high pass passes the audio above it louder the lower
    // the rate (as its a0); ours passes it as at 48 kHz at every rate.
    auto a0 = [](double ARate) {
      const double k = std::tan(M_PI * 38.13547087602444 / ARate), q = 0.5003270373238773;
      return 1 + k / q + k * k;
    };
    const double shift = 20 * std::log10(a0(48000) / a0(c.Rate));
    const TLibraryResult one = LibraryLoudness({first}, c.Rate, channels, c.Positions);
    EXPECT_NEAR(IntegratedLoudness({&a}), one.I + shift, 0.01);
    EXPECT_NEAR(LoudnessRange({&a}), one.LRA, 0.01);
    EXPECT_GT(one.LRA, 3); // the steps are there
    const TLibraryResult both = LibraryLoudness({first, second}, c.Rate, channels, c.Positions);
    EXPECT_NEAR(IntegratedLoudness({&a, &b}), both.I + shift, 0.01);
    EXPECT_NEAR(LoudnessRange({&a, &b}), both.LRA, 0.01);
  }
  // A tone measures the same at every rate, also where the rate is too low
  // for the high shelf (which has nothing to act on there).
  auto tone = [](int ARate) {
    std::vector<float> s(size_t(ARate) * 5);
    for (size_t i = 0; i < s.size(); ++i) s[i] = float(0.125 * std::sin(2 * M_PI * 300 * double(i) / ARate));
    TLoudnessBlocks b(1, ARate, {1});
    b.Add(s.data(), s.size());
    return IntegratedLoudness({&b});
  };
  for (int rate : {2000, 3000, 8000, 22050})
    EXPECT_NEAR(tone(rate), tone(48000), 0.05) << rate;
  // Nothing above the absolute gate: no loudness, no range.
  TLoudnessBlocks quiet(1, 48000, {1});
  std::vector<float> faint(48000, 1e-5f);
  quiet.Add(faint.data(), faint.size());
  EXPECT_EQ(IntegratedLoudness({&quiet}), -HUGE_VAL);
  EXPECT_EQ(LoudnessRange({&quiet}), 0);
  EXPECT_EQ(IntegratedLoudness({}), -HUGE_VAL);
}

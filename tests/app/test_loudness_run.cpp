// Loudness in a run: files measured, then normalised or tagged through the
// real encoder, the outputs read back with ffmpeg's ebur128 filter, ffprobe
// and our own meter.
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/printf.h>
#include <gtest/gtest.h>

#include "app/ConversionPlan.h"
#include "app/LoudnessPlan.h"
#include "engine/loudness/LoudnessGain.h"
#include "log/FFLog.h"
#include "medialib/FFLoad.h"
#include "tests/support/TestSupport.h"
#include "util/MainThread.h"

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

class TLibraryEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
    Logger().SetLogLevel(llQuiet);
  }
};
const auto* const gLibraries = ::testing::AddGlobalTestEnvironment(new TLibraryEnvironment);

// Returns one temporary folder for the whole test program, made on first use. The fixture helpers
// below cache their files here by name, so a source made by one test is reused by every later test
// that asks for the same parameters.
TTempDir& Dir() {
  static TTempDir dir;
  return dir;
}

// A 997 Hz sine at ADb dBFS RMS, made once per test program; AExtra are
// further output options of ffmpeg (tags, say).
std::string Sine(double ADb, int ARate, int AChannels, const std::string& AExt = ".flac",
                 const std::vector<std::string>& AExtra = {}) {
  // The name holds the level, rate, channels and extension, so each different request gets its own
  // file; for example Sine(-12, 44100, 1) becomes "sine-12_44100_1.flac". The "tagged_" prefix
  // keeps a file with extra options apart from the plain one with the same parameters.
  std::string name = fmt::sprintf("sine%g_%d_%d%s", ADb, ARate, AChannels, AExt);
  if (!AExtra.empty()) name = "tagged_" + name;
  const std::string file = Dir() / name;
  // Only a missing file is generated; otherwise the cached path is returned without running ffmpeg
  // again.
  if (!std::ifstream(file).good()) {
    // A sine's RMS is its peak divided by √2, so the peak is 10^(dB/20)·√2; for -12 dB that is
    // 0.2512 × 1.4142 ≈ 0.3552.
    std::string e = fmt::sprintf("%.6f*sin(2*PI*997*t)", std::pow(10, ADb / 20) * std::sqrt(2.0));
    // aevalsrc takes one expression per channel, separated by '|', so stereo gets the same tone in
    // both channels.
    if (AChannels == 2) e += "|" + e;
    std::vector<std::string> args{
        "-f", "lavfi", "-i",
        fmt::sprintf("aevalsrc=exprs='%s':s=%d:d=4:c=%s", e, ARate, AChannels == 2 ? "stereo" : "mono")};
    args.insert(args.end(), AExtra.begin(), AExtra.end());
    args.push_back(file);
    // EXPECT rather than ASSERT because the helper returns a value; a failed generation is still
    // recorded and the path is returned anyway.
    EXPECT_TRUE(MakeMedia(args));
  }
  return file;
}

// Pink noise at ADb dBFS RMS (about) in two independent channels, 48 kHz:
// most of its energy lies where lossy encoders keep it.
std::string Noise(double ADb) {
  const std::string file = Dir() / fmt::sprintf("noise%g.flac", ADb);
  if (!std::ifstream(file).good()) {
    // The amplitude is 10^(dB/20)·√3; for -30 that is 0.03162 × 1.732 ≈ 0.0548. The level is only
    // approximate, as the note above says.
    std::string a = fmt::sprintf("%.6f", std::pow(10, ADb / 20) * std::sqrt(3.0));
    // Two generators with different seeds (s=1, s=2) give uncorrelated channels, and amerge joins
    // them into one stereo stream.
    EXPECT_TRUE(MakeMedia({"-filter_complex",
                           "anoisesrc=d=4:c=pink:r=48000:s=1:a=" + a +
                               "[a];anoisesrc=d=4:c=pink:r=48000:s=2:a=" + a + "[b];[a][b]amerge=inputs=2",
                           file}));
  }
  return file;
}

// A quiet tone with short loud clicks: normalising it would clip.
std::string Clicks() {
  const std::string file = Dir() / "clicks.flac";
  if (!std::ifstream(file).good()) {
    // The base tone peaks at 0.01 (-40 dBFS). Every 0.5 s, while mod(t,0.5) is below 0.002, a 2 ms
    // burst at 0.8 is added. The bursts barely move integrated loudness but set the true peak.
    EXPECT_TRUE(
        MakeMedia({"-f", "lavfi", "-i",
                   "aevalsrc=exprs='0.01*sin(2*PI*997*t)+if(lt(mod(t,0.5),0.002),0.8*sin(2*PI*500*t),0)':"
                   "s=44100:d=4:c=mono",
                   file}));
  }
  return file;
}

// Builds a bare profile whose title is the codec name. The channel count is fixed at two, so every
// output is stereo; the clip test relies on this.
TProfile Profile(const std::string& AExt, const std::string& ACodec, const std::string& ARate = "44100",
                 const std::string& ABitRate = "192000") {
  TProfile p;
  p.Title = ACodec;
  p.FormatExt = AExt;
  p.AudioCodecName = ACodec;
  p.SampleRate = ARate;
  p.AudioBitRate = ABitRate;
  p.Channel = "2";
  return p;
}

struct TRunResultOfPlan {
  TConversionPlan Plan;
  std::vector<std::string> Log;
  std::vector<std::string> Outputs; // per file (the joined file once for a merge)
};

// Measures, applies and converts, as the window and the command line do.
TRunResultOfPlan Convert(const std::vector<std::string>& ASources, const std::vector<TProfile>& AProfiles,
                         TRunSettings ASettings, const std::string& AFolder) {
  // Same order as a real run: build the plan, measure, apply the gains, then queue and encode.
  // Gains must be applied before queueing so that the encoder sees them.
  TRunResultOfPlan r;
  std::filesystem::create_directories(AFolder);
  ASettings.OutputFolder = AFolder;
  std::vector<TAudioFile> rows;
  for (size_t i = 0; i < ASources.size(); ++i) {
    // Row i takes profile i modulo the count, so a single profile serves every row. "outN" names
    // keep the outputs of one run apart.
    TAudioFile row = NewAudioFile(ASources[i], 4000000, int(i % AProfiles.size()));
    row.DestinationTitle = fmt::sprintf("out%d", int(i));
    rows.push_back(row);
  }
  std::string err;
  EXPECT_TRUE(BuildConversionPlan(rows, AProfiles, ASettings, r.Plan, err)) << err;
  // With loudness Off there is no survey, and r.Log stays empty.
  if (ASettings.Loudness != TLoudnessMode::Off) {
    TLoudnessSurvey survey(LoudnessItems(rows, r.Plan, ASettings));
    // Polls every 10 ms until the survey ends; there is no time limit here.
    survey.Start(2);
    while (!survey.Finished()) std::this_thread::sleep_for(10ms);
    // Every item must be measured before the gains are worked out.
    EXPECT_DOUBLE_EQ(survey.Fraction(), 1.0);
    // The log has one line per input; for a merge, the joined file's line comes after them (see
    // AMergedOutputIsNormalisedAsOne).
    r.Log = ApplyLoudness(rows, r.Plan, ASettings, survey);
  }
  THeadlessDispatcher dispatcher;
  TFFEncoder enc;
  std::vector<TQueueFailure> failures;
  std::vector<std::vector<int>> tasks;
  EXPECT_TRUE(QueueConversionPlan(enc, rows, r.Plan, ASettings, false, failures, tasks));
  for (auto& f : failures) ADD_FAILURE() << f.Message;
  std::mutex lock;
  std::vector<std::string> errors;
  std::atomic<bool> done{false};
  // A negative TaskIndex signals the end of the whole run; any other call reports one task, and
  // only failures are kept. The mutex guards errors, while done is atomic because ProcessUntil
  // reads it from the test thread.
  enc.OnTerminate = [&](TCustomEncoder*, const TTerminateInfo& AInfo) {
    std::lock_guard l(lock);
    if (AInfo.TaskIndex < 0)
      done = true;
    else if (!AInfo.Finished || AInfo.Exception)
      errors.push_back(AInfo.ExceptionMsg);
  };
  // Started only after OnTerminate is set, so no termination is missed.
  enc.Start(2);
  EXPECT_TRUE(dispatcher.ProcessUntil([&] { return done.load(); }, 120s));
  for (auto& e : errors) ADD_FAILURE() << "conversion failed: " << e;
  // Taken from the plan: one path per row, or a single path for a merged output.
  r.Outputs = r.Plan.OutputFiles;
  return r;
}

// ffmpeg's ebur128 filter on a file: integrated loudness.
double FfmpegLoudness(const std::string& AFile) {
  // ebur128 attaches running loudness to each frame, and ametadata writes it to a side file. The
  // loop keeps the last "I" value, which covers the whole file. If no line is found the result
  // stays NaN, and every EXPECT_NEAR on it fails.
  const std::string meta = AFile + ".r128.txt";
  TRunResult r = RunProgram({"ffmpeg", "-nostats", "-hide_banner", "-i", AFile, "-filter_complex",
                             "ebur128=metadata=1,ametadata=print:file=" + meta, "-f", "null", "-"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  double i = NAN;
  std::istringstream lines(ReadFile(meta));
  for (std::string l; std::getline(lines, l);)
    if (l.rfind("lavfi.r128.I=", 0) == 0) i = std::stod(l.substr(13));
  return i;
}

// Measures with our own meter. The clip test passes 2 so that a mono source is measured as the
// stereo output it becomes.
TLoudness Ours(const std::string& AFile, int AChannels = 0) {
  TLoudnessMeter m;
  m.SetChannels(AChannels);
  EXPECT_TRUE(m.Measure(AFile)) << m.LastErrMsg();
  return m.Result();
}

std::map<std::string, std::string> ProbedTags(const std::string& AFile) {
  TRunResult r = RunProgram({"ffprobe", "-v", "error", "-show_entries", "format_tags:stream_tags", "-of",
                             "default=noprint_wrappers=1", AFile});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  std::map<std::string, std::string> tags;
  // Format and stream tags appear as "TAG:key=value" lines. Keys are upper-cased, so lookups work
  // whatever case the container stored; when format and stream share a key, the later line wins.
  const std::regex line("TAG:([^=]+)=(.*)");
  std::smatch m;
  std::istringstream in(r.Out);
  for (std::string l; std::getline(in, l);)
    if (std::regex_match(l, m, line)) {
      std::string key = m[1];
      for (char& c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
      tags[key] = m[2];
    }
  return tags;
}

// The decoded audio's checksum.
std::string AudioHash(const std::string& AFile) {
  // An MD5 of the decoded samples compares the audio while ignoring tags and container bytes.
  TRunResult r = RunProgram({"ffmpeg", "-v", "error", "-i", AFile, "-map", "0:a", "-f", "md5", "-"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  return r.Out;
}

bool AnyLineHas(const std::vector<std::string>& ALines, const std::string& AText) {
  for (auto& l : ALines)
    if (l.find(AText) != std::string::npos) return true;
  return false;
}

TRunSettings Mode(TLoudnessMode AMode, bool AAlbum = false) {
  TRunSettings s;
  s.Loudness = AMode;
  s.LoudnessAlbum = AAlbum;
  return s;
}

// ---------------------------------------------------------------------------
// Normalising

TEST(LoudnessRun, NormalizeBringsEveryFormatToTheTarget) {
  const TProfile formats[] = {Profile(".mp3", "libmp3lame"), Profile(".m4a", "aac"),
                              Profile(".opus", "libopus", "48000", "128000"), Profile(".flac", "flac", "0")};
  // A stereo noise source and a mono sine; the default target these outputs are checked against is
  // -18 LUFS.
  const std::vector<std::string> sources{Noise(-30), Sine(-12, 44100, 1)};
  for (const TProfile& p : formats) {
    SCOPED_TRACE(p.FormatExt);
    TRunResultOfPlan r =
        Convert(sources, {p}, Mode(TLoudnessMode::Normalize), Dir() / ("normalize" + p.FormatExt.substr(1)));
    ASSERT_EQ(r.Outputs.size(), 2u);
    ASSERT_EQ(r.Log.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      // The 0.3 LU tolerance allows for lossy coding.
      EXPECT_NEAR(FfmpegLoudness(r.Outputs[i]), -18, 0.3) << sources[i];
      EXPECT_NE(r.Log[i].find(" LUFS, true peak "), std::string::npos) << r.Log[i];
      EXPECT_NE(r.Log[i].find("; gain "), std::string::npos) << r.Log[i];
    }
  }
}

TEST(LoudnessRun, OtherTargetsAndTheVolumeOnTop) {
  TRunSettings s = Mode(TLoudnessMode::Normalize);
  s.LoudnessTarget = -23;
  TRunResultOfPlan r = Convert({Sine(-30, 48000, 2)}, {Profile(".flac", "flac", "0")}, s, Dir() / "target23");
  EXPECT_NEAR(FfmpegLoudness(r.Outputs[0]), -23, 0.1);
  // Volume 50 scales the level to half after normalising: 20·log10(0.5) = -6.02 dB, so the output
  // measures -29.02 LUFS.
  s.Volume = 50; // -6.02 dB on top
  r = Convert({Sine(-30, 48000, 2)}, {Profile(".flac", "flac", "0")}, s, Dir() / "target23half");
  EXPECT_NEAR(FfmpegLoudness(r.Outputs[0]), -23 - 6.02, 0.1);
}

TEST(LoudnessRun, APeakThatWouldClipLimitsTheGainAndTheLogSaysSo) {
  // Mono in, stereo out: the limit is that of the stereo mix (3 dB below
  // the mono peak), which the output is measured as.
  const std::string src = Clicks();
  TLoudness before = Ours(src, 2);
  // Two equal channels give a mix 10·log10(2) ≈ 3.01 dB below the mono peak.
  ASSERT_NEAR(before.TruePeakDB(), Ours(src).TruePeakDB() - 3.01, 0.02);
  ASSERT_TRUE(before.HasIntegrated);
  // The gain to -18 must exceed the headroom to -1 dBTP by more than 3 dB, or no limiting would
  // show.
  ASSERT_GT(-18 - before.Integrated, -1 - before.TruePeakDB() + 3) << "the fixture would not clip";
  TRunResultOfPlan r =
      Convert({src}, {Profile(".flac", "flac", "0")}, Mode(TLoudnessMode::Normalize), Dir() / "clip");
  TLoudness after = Ours(r.Outputs[0]);
  EXPECT_NEAR(after.TruePeakDB(), -1, 0.1);
  EXPECT_LT(after.Integrated, -18 - 3);
  ASSERT_EQ(r.Log.size(), 1u);
  // The amount lowered is the wanted gain minus the allowed gain. For example, with I = -40 and TP
  // = -10, the wanted gain is 22 and the allowed gain is 9, giving "lowered by 13.0 dB".
  const std::string wanted = fmt::format("(lowered by {:.1f} dB to keep the true peak at -1.0 dBTP)",
                                         -18 - before.Integrated - (-1 - before.TruePeakDB()));
  EXPECT_NE(r.Log[0].find(wanted), std::string::npos) << r.Log[0];
}

TEST(LoudnessRun, AlbumModeGivesEveryFileOneGainAndKeepsTheirDifferences) {
  const std::vector<std::string> sources{Sine(-30, 44100, 2), Sine(-20, 44100, 2)};
  TRunResultOfPlan r = Convert(sources, {Profile(".flac", "flac", "0")}, Mode(TLoudnessMode::Normalize, true),
                               Dir() / "album");
  ASSERT_EQ(r.Log.size(), 2u);
  // The signed gain is captured as text, so both log lines must carry the same printed value.
  const std::regex gain("album gain ([-+][0-9.]+) dB");
  std::smatch m0, m1;
  ASSERT_TRUE(std::regex_search(r.Log[0], m0, gain)) << r.Log[0];
  ASSERT_TRUE(std::regex_search(r.Log[1], m1, gain)) << r.Log[1];
  EXPECT_EQ(m0[1], m1[1]);
  const double quiet = FfmpegLoudness(r.Outputs[0]), loud = FfmpegLoudness(r.Outputs[1]);
  // The sources differ by 10 dB, and one shared gain keeps that difference.
  EXPECT_NEAR(loud - quiet, 10, 0.1);
  // The two together are at the target.
  const std::string joined = Dir() / "album/together.flac";
  ASSERT_TRUE(
      MakeMedia({"-i", r.Outputs[0], "-i", r.Outputs[1], "-filter_complex", "concat=n=2:v=0:a=1", joined}));
  // Album loudness is measured over both files together, so their concatenation lands on the
  // target.
  EXPECT_NEAR(FfmpegLoudness(joined), -18, 0.1);
}

TEST(LoudnessRun, AMergedOutputIsNormalisedAsOne) {
  TRunSettings s = Mode(TLoudnessMode::Normalize);
  s.Merge = true;
  TRunResultOfPlan r = Convert({Sine(-30, 44100, 2), Sine(-20, 44100, 2)}, {Profile(".flac", "flac", "0")}, s,
                               Dir() / "merge");
  ASSERT_EQ(r.Outputs.size(), 1u);
  EXPECT_NEAR(FfmpegLoudness(r.Outputs[0]), -18, 0.1);
  // Merge: one output, and the last log line is about the joined file.
  ASSERT_EQ(r.Log.size(), 3u); // each input, then the joined file
  EXPECT_NE(r.Log[2].find("Loudness of the joined file"), std::string::npos) << r.Log[2];
}

// ---------------------------------------------------------------------------
// Tagging

struct TTagCase {
  TProfile Profile;
  const char* GainKey; // as ffprobe shows it, upper case
};

TEST(LoudnessRun, TagModeWritesReadableGainsAndLeavesTheAudioAlone) {
  const TTagCase cases[] = {
      {Profile(".mp3", "libmp3lame", "48000"), "REPLAYGAIN_TRACK_GAIN"},
      {Profile(".aac", "aac", "48000"), "REPLAYGAIN_TRACK_GAIN"},
      {Profile(".m4a", "aac", "48000"), "REPLAYGAIN_TRACK_GAIN"},
      {Profile(".ogg", "libvorbis", "48000", "128000"), "REPLAYGAIN_TRACK_GAIN"},
      {Profile(".flac", "flac", "0"), "REPLAYGAIN_TRACK_GAIN"},
      {Profile(".opus", "libopus", "48000", "128000"), "R128_TRACK_GAIN"},
  };
  // 48 kHz input is not resampled by these 48000 profiles, so the tags describe the audio exactly
  // as it is.
  const std::string src = Noise(-23); // 48 kHz: the tags describe the audio as it is
  const double measured = FfmpegLoudness(src);
  for (const TTagCase& c : cases) {
    SCOPED_TRACE(c.Profile.FormatExt);
    const std::string name = c.Profile.FormatExt.substr(1);
    // The untagged run gives the reference for the tag check and the audio hash.
    TRunResultOfPlan plain = Convert({src}, {c.Profile}, TRunSettings(), Dir() / ("plain" + name));
    TRunResultOfPlan tagged =
        Convert({src}, {c.Profile}, Mode(TLoudnessMode::Tag), Dir() / ("tagged" + name));
    auto tags = ProbedTags(tagged.Outputs[0]);
    ASSERT_TRUE(tags.count(c.GainKey)) << ::testing::PrintToString(tags);
    if (std::string(c.GainKey) == "R128_TRACK_GAIN") {
      // R128 gains are fixed point in 1/256 dB and relative to -23 LUFS; ReplayGain gains below
      // are checked against -18.
      EXPECT_NEAR(std::stod(tags[c.GainKey]) / 256, -23 - measured, 0.1);
      EXPECT_FALSE(tags.count("REPLAYGAIN_TRACK_GAIN"));
    } else {
      EXPECT_NEAR(std::stod(tags[c.GainKey]), -18 - measured, 0.1);
      EXPECT_NE(tags["REPLAYGAIN_TRACK_GAIN"].find(" dB"), std::string::npos);
      // The peak tag is a linear value and must match our meter's true peak.
      EXPECT_NEAR(std::stod(tags["REPLAYGAIN_TRACK_PEAK"]), Ours(src).TruePeak, 1e-5);
    }
    EXPECT_FALSE(ProbedTags(plain.Outputs[0]).count(c.GainKey));
    // Equal hashes show that tagging leaves the encoded audio unchanged.
    EXPECT_EQ(AudioHash(tagged.Outputs[0]), AudioHash(plain.Outputs[0]));
    EXPECT_TRUE(AnyLineHas(tagged.Log, "tagged with track gain")) << ::testing::PrintToString(tagged.Log);
  }
}

TEST(LoudnessRun, AlbumTagsAreTheSameInEveryFile) {
  const std::vector<std::string> sources{Sine(-30, 44100, 2), Sine(-20, 44100, 2)};
  TRunResultOfPlan r =
      Convert(sources, {Profile(".mp3", "libmp3lame")}, Mode(TLoudnessMode::Tag, true), Dir() / "albumtags");
  auto a = ProbedTags(r.Outputs[0]), b = ProbedTags(r.Outputs[1]);
  ASSERT_TRUE(a.count("REPLAYGAIN_ALBUM_GAIN") && b.count("REPLAYGAIN_ALBUM_GAIN"));
  EXPECT_EQ(a["REPLAYGAIN_ALBUM_GAIN"], b["REPLAYGAIN_ALBUM_GAIN"]);
  EXPECT_EQ(a["REPLAYGAIN_ALBUM_PEAK"], b["REPLAYGAIN_ALBUM_PEAK"]);
  // The sources are 10 dB apart, so their track gains differ by 10 while the album values match.
  EXPECT_NEAR(std::stod(a["REPLAYGAIN_TRACK_GAIN"]) - std::stod(b["REPLAYGAIN_TRACK_GAIN"]), 10, 0.1);
}

// An input's own loudness tags describe its level: they do not survive a
// change of it, nor stand beside the run's own.
TEST(LoudnessRun, AnInputsGainTagsAreNotCarriedOverOnceTheyAreWrong) {
  // Gains that are deliberately wrong, plus a title that must survive every mode.
  const std::vector<std::string> stale{"-metadata", "REPLAYGAIN_TRACK_GAIN=+9.99 dB",
                                       "-metadata", "REPLAYGAIN_ALBUM_GAIN=+9.99 dB",
                                       "-metadata", "title=Kept"};
  for (const char* ext : {".flac", ".ogg"}) {
    SCOPED_TRACE(ext);
    const std::string src = Sine(-25, 44100, 2, ext, stale);
    const TProfile p = std::string(ext) == ".ogg" ? Profile(".ogg", "libvorbis", "44100", "128000")
                                                  : Profile(".flac", "flac", "0");
    // ext + 1 skips the dot, giving "staleflac" or "staleogg".
    const std::string name = std::string("stale") + (ext + 1);
    auto plain = ProbedTags(Convert({src}, {p}, TRunSettings(), Dir() / (name + "plain")).Outputs[0]);
    EXPECT_EQ(plain["REPLAYGAIN_TRACK_GAIN"], "+9.99 dB"); // unchanged audio: still right
    auto normalised =
        ProbedTags(Convert({src}, {p}, Mode(TLoudnessMode::Normalize), Dir() / (name + "norm")).Outputs[0]);
    // Normalising changes the level, so both stale gains go, while other tags stay.
    EXPECT_FALSE(normalised.count("REPLAYGAIN_TRACK_GAIN"));
    EXPECT_FALSE(normalised.count("REPLAYGAIN_ALBUM_GAIN"));
    EXPECT_EQ(normalised["TITLE"], "Kept");
    auto tagged =
        ProbedTags(Convert({src}, {p}, Mode(TLoudnessMode::Tag), Dir() / (name + "tag")).Outputs[0]);
    // Tag mode replaces the track gain and, without album mode, writes no album gain, so the stale
    // one is dropped as well.
    EXPECT_NE(tagged["REPLAYGAIN_TRACK_GAIN"], "+9.99 dB");
    EXPECT_FALSE(tagged.count("REPLAYGAIN_ALBUM_GAIN"));
    // A joined file is not its first input.
    TRunSettings merge;
    merge.Merge = true;
    // A merge drops the first input's gains even with loudness off.
    auto joined =
        ProbedTags(Convert({src, Sine(-30, 44100, 2)}, {p}, merge, Dir() / (name + "merge")).Outputs[0]);
    EXPECT_FALSE(joined.count("REPLAYGAIN_TRACK_GAIN"));
    EXPECT_FALSE(joined.count("REPLAYGAIN_ALBUM_GAIN"));
  }
}

// ---------------------------------------------------------------------------
// The survey

TEST(LoudnessSurvey, CancelEndsTheMeasuringAndFailuresSayWhy) {
  // Six measurable items and one missing file.
  std::vector<TLoudnessItem> items(6, TLoudnessItem{Noise(-30)});
  items.push_back({Dir() / "missing.flac"});
  {
    TLoudnessSurvey survey(items);
    // Cancelling before Start makes the survey end early, with fewer items done than queued.
    survey.Cancel();
    survey.Start(2);
    while (!survey.Finished()) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(survey.Cancelled());
    EXPECT_LT(survey.Done(), survey.Count());
  }
  TLoudnessSurvey survey(items);
  survey.Start(3);
  while (!survey.Finished()) std::this_thread::sleep_for(1ms);
  // Done counts the failed item too, so the title reads 7/7.
  EXPECT_EQ(survey.Done(), 7);
  EXPECT_EQ(MeasuringTitle(survey), "Measuring loudness 7/7");
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(survey.Meter(i).Measured());
  // The failed item stays unmeasured, and its error names the file.
  EXPECT_FALSE(survey.Meter(6).Measured());
  EXPECT_NE(survey.Error(6).find("missing.flac"), std::string::npos) << survey.Error(6);
}

TEST(LoudnessRun, ModeNames) {
  for (TLoudnessMode m : {TLoudnessMode::Off, TLoudnessMode::Tag, TLoudnessMode::Normalize}) {
    TLoudnessMode back = TLoudnessMode::Off;
    // Each mode's name parses back to the same mode.
    EXPECT_TRUE(ParseLoudnessMode(LoudnessModeName(m), back));
    EXPECT_EQ(back, m);
  }
  TLoudnessMode m = TLoudnessMode::Tag;
  // An unknown spelling is rejected, and the output argument keeps its earlier value.
  EXPECT_FALSE(ParseLoudnessMode("Normalise", m));
  EXPECT_EQ(m, TLoudnessMode::Tag);
}

} // namespace

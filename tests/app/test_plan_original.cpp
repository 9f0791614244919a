// What the shipped profiles keep of their input: "Original" rate, channels
// and bit depth over a small corpus, the nearest rate and layout an encoder
// takes, and the quality-based and mode profiles (sizes, varying rates).
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AddFiles.h"
#include "app/ConversionPlan.h"
#include "app/FileList.h"
#include "app/Profiles.h"
#include "decode/FFDecode.h"
#include "log/FFLog.h"
#include "medialib/FFLoad.h"
#include "tests/support/TestSupport.h"
#include "util/MainThread.h"

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

std::vector<TProfile> Shipped() {
  // SONDEL_TEST_BIN points at the program folder; without it the profiles are read relative to the
  // working folder.
  const char* bin = std::getenv("SONDEL_TEST_BIN");
  return LoadProfileSet(std::string(bin ? bin : ".") + "/sondel-profiles/formats.dat");
}

const TProfile& Named(const std::vector<TProfile>& AProfiles, const std::string& APrefix) {
  // rfind from position 0 can only match at the start, so this is a prefix test, and the first
  // matching title wins.
  for (auto& p : AProfiles)
    if (p.Title.rfind(APrefix, 0) == 0) return p;
  throw std::runtime_error("no profile " + APrefix);
}

// ffprobe's key=value lines of the first audio stream.
std::map<std::string, std::string> StreamOf(const std::string& AFile) {
  auto r = RunProgram({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                       "stream=codec_name,sample_rate,channels,channel_layout,sample_fmt,bits_per_raw_sample,"
                       "bits_per_sample:format=duration",
                       "-of", "default=nw=1", AFile});
  // Splits each line at its first "=", so values may hold "="; lines without one are skipped, and
  // a repeated key keeps the last value.
  std::map<std::string, std::string> m;
  std::istringstream in(r.Out);
  for (std::string l; std::getline(in, l);)
    if (auto eq = l.find('='); eq != std::string::npos) m[l.substr(0, eq)] = l.substr(eq + 1);
  return m;
}

// The MD5 of the decoded samples as 32-bit integers (the same for any
// lossless copy of integer samples, whatever their stored depth).
std::string PcmDigest(const std::string& AFile) {
  auto r = RunProgram(
      {"ffmpeg", "-v", "error", "-i", AFile, "-map", "0:a:0", "-c:a", "pcm_s32le", "-f", "md5", "-"});
  // A failed run returns its error text instead of a digest, so a mismatch shows why.
  return r.ExitCode == 0 ? r.Out : "failed: " + r.Err;
}

class PlanOriginal : public ::testing::Test {
protected:
  // The encoder libraries must load before any probe or encode; logging is silenced so conversions
  // don't flood the test output.
  void SetUp() override {
    ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
    Logger().SetLogLevel(llQuiet);
  }

  // A row for AFile with its audio as the window's probe finds it.
  TAudioFile Row(const std::string& AFile, int AProfile, const std::string& ATitle) {
    // Probes the file as the window would and keeps the duration and source audio description on
    // the row; ATitle gives each row its own output name.
    TFFDecoder probe;
    int64_t duration = -1;
    std::string error;
    TSourceAudio audio;
    EXPECT_TRUE(ProbeMediaFile(probe, AFile, duration, error, nullptr, &audio)) << error;
    TAudioFile row = NewAudioFile(AFile, duration, AProfile);
    row.Audio = audio;
    row.DestinationTitle = ATitle;
    return row;
  }

  // Plans and converts every row; true when every task finished.
  bool Convert(const std::vector<TAudioFile>& ARows, const std::vector<TProfile>& AProfiles,
               TConversionPlan& APlan) {
    TRunSettings s;
    s.OutputFolder = Dir.Path().string();
    std::string err;
    // A plan that fails to build is reported and stops before any encoder is made.
    if (!BuildConversionPlan(ARows, AProfiles, s, APlan, err)) {
      ADD_FAILURE() << err;
      return false;
    }
    THeadlessDispatcher dispatcher;
    TFFEncoder enc;
    std::vector<TQueueFailure> failures;
    std::vector<std::vector<int>> tasks;
    EXPECT_TRUE(QueueConversionPlan(enc, ARows, APlan, s, false, failures, tasks));
    // Every queue failure is reported on its own and makes the run count as not finished.
    for (auto& f : failures) ADD_FAILURE() << f.Message;
    std::atomic<bool> done{false}, allFinished{true};
    // A TaskIndex below zero marks the end of the whole run; any task that did not finish or
    // raised an exception clears allFinished.
    enc.OnTerminate = [&](TCustomEncoder*, const TTerminateInfo& AInfo) {
      if (AInfo.TaskIndex < 0)
        done = true;
      else if (!AInfo.Finished || AInfo.Exception) {
        allFinished = false;
        ADD_FAILURE() << "task " << AInfo.TaskIndex << ": " << AInfo.ExceptionMsg;
      }
    };
    enc.Start(2);
    // The dispatcher runs until the end-of-run signal or 300 seconds, whichever comes first.
    EXPECT_TRUE(dispatcher.ProcessUntil([&] { return done.load(); }, 300s));
    // Cleared because the callback captures locals of this method by reference.
    enc.OnTerminate = nullptr;
    return done && allFinished && failures.empty();
  }

  TTempDir Dir;
};

// Bits and Float describe what the source file stores; the lossless test uses them to predict the
// output codec and depth and to decide on the digest check.
struct TSource {
  std::string Name;
  std::vector<std::string> Args; // ffmpeg output options
  std::string Rate, Channels;
  int Bits;   // of the integer samples; 0 for float
  bool Float; // 32-bit float samples
};

// The order matters: tests index Corpus by row position, and the MP3 expectations and notes follow
// it.
const TSource Corpus[] = {
    {"tel8k", {"-ar", "8000", "-ac", "1", "-c:a", "pcm_s16le"}, "8000", "1", 16, false},
    {"cd", {"-ar", "44100", "-ac", "2", "-c:a", "pcm_s16le"}, "44100", "2", 16, false},
    {"surround", {"-ar", "48000", "-ac", "6", "-c:a", "pcm_s24le"}, "48000", "6", 24, false},
    {"hires", {"-ar", "96000", "-ac", "2", "-c:a", "pcm_f32le"}, "96000", "2", 0, true},
};

std::string MakeSource(const TTempDir& ADir, const TSource& AS) {
  std::string path = ADir / (AS.Name + ".wav");
  // Noise fills every bit of a 24-bit sample; the tone keeps it audio-like.
  std::vector<std::string> args = {
      "-f",
      "lavfi",
      "-i",
      "anoisesrc=d=1:c=pink:a=0.2:r=96000,volume=0.5[n];sine=f=330:d=1:r=96000[s];"
      "[n][s]amix=inputs=2",
      "-t",
      "1"};
  // The source's own options come after the generator, so they set the stored rate, channels and
  // sample format of the 96 kHz mix.
  args.insert(args.end(), AS.Args.begin(), AS.Args.end());
  args.push_back(path);
  EXPECT_TRUE(MakeMedia(args)) << AS.Name;
  return path;
}

TEST_F(PlanOriginal, LosslessDefaultsKeepRateChannelsDepthAndSamples) {
  auto shipped = Shipped();
  std::vector<TProfile> set = {Named(shipped, "FLAC"), Named(shipped, "ALAC"), Named(shipped, "WAV")};
  for (auto& p : set) { // the defaults are "Original"
    EXPECT_EQ(p.SampleRate, "0") << p.Title;
    EXPECT_EQ(p.Channel, "0") << p.Title;
  }
  // The "original" codec makes WAV keep the source's PCM format, as checked below.
  EXPECT_EQ(set[2].AudioCodecName, "original");
  std::vector<TAudioFile> rows;
  // Rows go source by source, one per profile, so row i belongs to Corpus[i / 3] and profile i %
  // 3.
  for (const TSource& s : Corpus) {
    std::string src = MakeSource(Dir, s);
    for (size_t p = 0; p < set.size(); ++p)
      rows.push_back(Row(src, int(p), s.Name + "-" + std::to_string(p)));
  }
  TConversionPlan plan;
  ASSERT_TRUE(Convert(rows, set, plan));
  EXPECT_TRUE(plan.AudioNotes.empty()) << plan.AudioNotes.front(); // lossless takes everything

  for (size_t i = 0; i < rows.size(); ++i) {
    const TSource& s = Corpus[i / set.size()];
    const TProfile& p = set[size_t(rows[i].ProfileInd)];
    std::string what = s.Name + " -> " + p.Title;
    auto in = StreamOf(rows[i].Source);
    auto out = StreamOf(plan.OutputFiles[i]);
    EXPECT_EQ(out["sample_rate"], s.Rate) << what;
    EXPECT_EQ(out["channels"], s.Channels) << what;
    // A source whose layout ffprobe reports as unknown has nothing to compare.
    if (in["channel_layout"] != "unknown") {
      EXPECT_EQ(out["channel_layout"], in["channel_layout"]) << what;
    }
    EXPECT_NEAR(std::atof(out["duration"].c_str()), 1.0, 0.02) << what;
    if (p.FormatExt == ".wav") {
      // PCM as the source has it.
      std::string codec = s.Float ? "pcm_f32le" : s.Bits == 24 ? "pcm_s24le" : "pcm_s16le";
      EXPECT_EQ(out["codec_name"], codec) << what;
    } else {
      // FLAC and ALAC: 24 bits from deep and float sources, 16 stays 16.
      EXPECT_EQ(out["bits_per_raw_sample"], s.Bits == 16 ? "16" : "24") << what;
    }
    // Float sources are skipped: FLAC and ALAC store them as 24-bit integers, not as the source's
    // floats.
    if (!s.Float) {
      EXPECT_EQ(PcmDigest(plan.OutputFiles[i]), PcmDigest(rows[i].Source)) << what;
    }
  }

  // The estimate follows the resolved rate, channels and depth.
  std::vector<double> sizes;
  // Takes the FLAC row of each source and gives it ten minutes, so only rate, channels and depth
  // differ between the estimates.
  for (size_t i = 0; i < rows.size(); i += set.size()) {
    TAudioFile r = rows[i];
    r.TrimmedLength = 600 * 1000000LL;
    UpdateEstimatedSize(r, set);
    sizes.push_back(r.EstimatedSize);
  }
  EXPECT_LT(sizes[0], sizes[1]); // 8 kHz mono < 44.1 kHz stereo
  EXPECT_LT(sizes[1], sizes[2]); // < 48 kHz 5.1 24-bit
  EXPECT_LT(sizes[1], sizes[3]); // < 96 kHz stereo 24-bit
}

TEST_F(PlanOriginal, AnEncoderThatCannotTakeTheSourceGetsTheNearestAndSaysSo) {
  // "Original" rate and channels on an encoder that takes only some of them.
  TProfile mp3 = Named(Shipped(), "MP3 - MPEG");
  mp3.SampleRate = "0";
  mp3.Channel = "0";
  std::vector<TAudioFile> rows;
  for (const TSource& s : Corpus) rows.push_back(Row(MakeSource(Dir, s), 0, s.Name));
  TConversionPlan plan;
  ASSERT_TRUE(Convert(rows, {mp3}, plan));
  // In Corpus order: 8 kHz mono and CD stereo pass unchanged, the 5.1 source falls to stereo and
  // the 96 kHz one falls to 48 kHz.
  const std::pair<std::string, std::string> expected[] = {
      {"8000", "1"}, {"44100", "2"}, {"48000", "2"}, {"48000", "2"}};
  for (size_t i = 0; i < rows.size(); ++i) {
    auto out = StreamOf(plan.OutputFiles[i]);
    EXPECT_EQ(out["sample_rate"], expected[i].first) << Corpus[i].Name;
    EXPECT_EQ(out["channels"], expected[i].second) << Corpus[i].Name;
  }
  // One line for the 5.1 source's channels, one for the 96 kHz rate.
  ASSERT_EQ(plan.AudioNotes.size(), 2u);
  EXPECT_NE(plan.AudioNotes[0].find("surround.wav"), std::string::npos) << plan.AudioNotes[0];
  EXPECT_NE(plan.AudioNotes[0].find("stereo instead of the original 5.1"), std::string::npos)
      << plan.AudioNotes[0];
  EXPECT_NE(plan.AudioNotes[1].find("hires.wav"), std::string::npos) << plan.AudioNotes[1];
  EXPECT_NE(plan.AudioNotes[1].find("48000 Hz instead of the original 96000 Hz"), std::string::npos)
      << plan.AudioNotes[1];
}

// Bytes per whole second of the stream (from its packets).
std::vector<double> BytesPerSecond(const std::string& AFile) {
  // Each csv line is pts_time,size for one packet of the first audio stream.
  auto r = RunProgram({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                       "packet=pts_time,size", "-of", "csv=p=0", AFile});
  std::vector<double> per;
  std::istringstream in(r.Out);
  for (std::string l; std::getline(in, l);) {
    auto comma = l.find(',');
    if (comma == std::string::npos) continue;
    double t = std::atof(l.substr(0, comma).c_str());
    if (t < 0) continue;
    // Packets are summed into the whole second they start in; one at 2.7 s adds to per[2].
    size_t sec = size_t(t);
    if (per.size() <= sec) per.resize(sec + 1);
    per[sec] += std::atof(l.substr(comma + 1).c_str());
  }
  if (!per.empty()) per.pop_back(); // the last second is partial
  return per;
}

double Spread(const std::vector<double>& AValues) {
  // The ratio of the busiest to the quietest second: 30000 and 45000 bytes give 1.5. It is zero
  // when there are no seconds or when one second had no bytes.
  if (AValues.empty()) return 0;
  auto [lo, hi] = std::minmax_element(AValues.begin(), AValues.end());
  return *lo > 0 ? *hi / *lo : 0;
}

TEST_F(PlanOriginal, QualityAndModeProfilesVaryTheirRate) {
  // A minute of music-like sound: quiet tones and loud noisy passages.
  std::string src = Dir / "music.wav";
  // Tones in both channels with stepping pitch, plus noise in the last five seconds of every ten
  // (gt(mod(t,10),5)), for 60 s at 44.1 kHz.
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i",
                         "aevalsrc=exprs='0.3*sin(2*PI*(220+55*floor(mod(t,5)))*t)*(0.6+0.4*sin(PI*t))+"
                         "0.5*(random(0)-0.5)*gt(mod(t,10),5)|0.3*sin(2*PI*(330+55*floor(mod(t,3)))*t)+"
                         "0.5*(random(1)-0.5)*gt(mod(t,10),5)':s=44100:d=60",
                         "-c:a", "pcm_s16le", src}));
  auto shipped = Shipped();
  TProfile mp3 = Named(shipped, "MP3 - VBR"), ogg = Named(shipped, "OGG"), opus = Named(shipped, "OPUS");
  TProfile aac = Named(shipped, "M4A - VBR");
  // The shipped defaults are checked, so a change to formats.dat shows up here.
  EXPECT_EQ(mp3.Quality, "2");
  EXPECT_EQ(aac.Quality, "1.2");
  EXPECT_EQ(ogg.Quality, "5");
  EXPECT_EQ(opus.Mode, "vbr=on");
  struct TCase {
    std::string Name;
    TProfile Profile;
  };
  std::vector<TCase> cases;
  // Each case copies the base profile and overrides only its quality or mode.
  for (auto q : {"0", "5"})
    cases.push_back({std::string("mp3-V") + q, mp3}), cases.back().Profile.Quality = q;
  for (auto q : {"3", "5", "8"})
    cases.push_back({std::string("ogg-q") + q, ogg}), cases.back().Profile.Quality = q;
  for (auto q : {"0.5", "1.5"})
    cases.push_back({std::string("aac-q") + q, aac}), cases.back().Profile.Quality = q;
  for (auto m : {"vbr=on", "vbr=off"})
    cases.push_back({std::string("opus-") + m, opus}), cases.back().Profile.Mode = m;
  std::vector<TProfile> set;
  std::vector<TAudioFile> rows;
  for (size_t i = 0; i < cases.size(); ++i) {
    // Profile i and row i are the same case, so output i belongs to cases[i].
    set.push_back(cases[i].Profile);
    rows.push_back(Row(src, int(i), cases[i].Name));
  }
  TConversionPlan plan;
  ASSERT_TRUE(Convert(rows, set, plan));
  std::map<std::string, uintmax_t> size;
  std::map<std::string, double> spread;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string& name = cases[i].Name;
    size[name] = std::filesystem::file_size(plan.OutputFiles[i]);
    spread[name] = Spread(BytesPerSecond(plan.OutputFiles[i]));
    auto out = StreamOf(plan.OutputFiles[i]);
    EXPECT_NEAR(std::atof(out["duration"].c_str()), 60.0, 0.1) << name; // plays its full length
  }
  // Integer sizes times 5 / 4: the higher setting must be more than 25 percent larger.
  EXPECT_GT(size["mp3-V0"], size["mp3-V5"] * 5 / 4);
  EXPECT_GT(size["ogg-q8"], size["ogg-q5"] * 5 / 4);
  EXPECT_GT(size["ogg-q5"], size["ogg-q3"] * 5 / 4);
  EXPECT_GT(size["aac-q1.5"], size["aac-q0.5"] * 5 / 4);
  // Quality-based encodings spend more on the loud passages.
  for (auto n : {"mp3-V0", "mp3-V5", "ogg-q3", "ogg-q5", "ogg-q8", "aac-q0.5", "aac-q1.5", "opus-vbr=on"})
    EXPECT_GT(spread[n], 1.3) << n;
  EXPECT_LT(spread["opus-vbr=off"], 1.05); // a constant rate stays constant
}

} // namespace

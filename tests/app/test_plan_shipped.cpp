// The shipped profile set: every profile converts a generated file with its
// chosen values and with each value of each of its choice lists.
#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/ConversionPlan.h"
#include "app/Profiles.h"
#include "log/FFLog.h"
#include "medialib/FFLoad.h"
#include "tests/support/TestSupport.h"
#include "util/MainThread.h"

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

std::string ProfileFile() {
  // The folder comes from SONDEL_TEST_BIN when it is set, otherwise from the current directory.
  const char* bin = std::getenv("SONDEL_TEST_BIN");
  return std::string(bin ? bin : ".") + "/sondel-profiles/formats.dat";
}

// The decoder name ffprobe reports for an encoder.
std::string CodecOf(const std::string& AEncoder) {
  // Lists only the encoders whose probed name differs. Any other encoder name is returned
  // unchanged, for example "flac" stays "flac".
  static const std::map<std::string, std::string> m{
      {"libmp3lame", "mp3"}, {"libvorbis", "vorbis"}, {"libopus", "opus"}};
  auto it = m.find(AEncoder);
  return it == m.end() ? AEncoder : it->second;
}

struct TVariant {
  // Labels each variant, so that failure messages name the profile and the value under test.
  std::string What; // e.g. "SampleRate=22050"
  TProfile Profile;
};

TEST(ShippedProfiles, TheSetAndItsOrder) {
  auto p = LoadProfileSet(ProfileFile());
  // The shipped set has at least 11 profiles, and FLAC comes first.
  ASSERT_GE(p.size(), 11u);
  EXPECT_EQ(p[0].FormatExt, ".flac");
  std::vector<std::string> exts;
  for (auto& x : p) {
    exts.push_back(x.FormatExt);
    // Every chosen value is one of its list's values.
    EXPECT_GE(ChoiceIndex(x.AudioCodecs, x.AudioCodecName), 0) << x.Title;
    EXPECT_GE(ChoiceIndex(x.SampleRates, x.SampleRate), 0) << x.Title;
    EXPECT_GE(ChoiceIndex(x.AudioBitRates, x.AudioBitRate), 0) << x.Title;
    EXPECT_GE(ChoiceIndex(x.Channels, x.Channel), 0) << x.Title;
    std::vector<std::string> values, captions;
    for (auto* list : {&x.AudioCodecs, &x.SampleRates, &x.AudioBitRates, &x.Channels}) {
      SplitChoiceList(*list, values, captions);
      // Equal counts mean that every item in the list has a "$" caption. An item without one would
      // shift the two lists apart.
      EXPECT_EQ(values.size(), captions.size()) << x.Title << ": " << *list;
    }
  }
  for (auto e : {".mp3", ".aac", ".m4a", ".ogg", ".opus", ".wav", ".wma", ".ac3", ".mp2"})
    EXPECT_NE(std::find(exts.begin(), exts.end(), e), exts.end()) << e;
}

TEST(ShippedProfiles, EveryChoiceConverts) {
  ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
  Logger().SetLogLevel(llQuiet);
  auto profiles = LoadProfileSet(ProfileFile());
  TTempDir dir;
  std::string src = dir / "source.wav";
  // A 0.5 s stereo 44100 Hz 16-bit source. Rates, channels and the "original" codec below are
  // checked against these values.
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=frequency=440:duration=0.5", "-ac", "2", "-ar", "44100",
                         "-c:a", "pcm_s16le", src}));

  // One row per variant: the chosen values, then each other list value.
  std::vector<TVariant> variants;
  for (auto& p : profiles) {
    variants.push_back({p.Title + " defaults", p});
    // Pairs each choice list with the field holding its chosen value, as member pointers, so one
    // loop can try every list.
    const std::pair<const char*, std::pair<std::string TProfile::*, std::string TProfile::*>> lists[] = {
        {"codec", {&TProfile::AudioCodecs, &TProfile::AudioCodecName}},
        {"rate", {&TProfile::SampleRates, &TProfile::SampleRate}},
        {"bitrate", {&TProfile::AudioBitRates, &TProfile::AudioBitRate}},
        {"channels", {&TProfile::Channels, &TProfile::Channel}},
        {"quality", {&TProfile::Qualities, &TProfile::Quality}},
        {"mode", {&TProfile::Modes, &TProfile::Mode}}};
    for (auto& [name, fields] : lists) {
      std::vector<std::string> values, captions;
      SplitChoiceList(p.*fields.first, values, captions);
      for (auto& v : values) {
        if (v == p.*fields.second) continue; // the defaults row has it
        TVariant var{p.Title + " " + name + "=" + v, p};
        // Changes only the chosen field on the copy, so each variant differs from its profile's
        // defaults in exactly one value.
        var.Profile.*fields.second = v;
        variants.push_back(var);
      }
    }
  }
  std::vector<TProfile> set;
  std::vector<TAudioFile> rows;
  // Variant i becomes profile i and is used by row i. The distinct titles "v<i>" keep the output
  // names from clashing.
  for (size_t i = 0; i < variants.size(); ++i) {
    set.push_back(variants[i].Profile);
    TAudioFile row = NewAudioFile(src, 500000, int(i));
    row.DestinationTitle = "v" + std::to_string(i);
    rows.push_back(row);
  }
  TRunSettings s;
  s.OutputFolder = dir.Path().string();
  TConversionPlan plan;
  std::string err;
  ASSERT_TRUE(BuildConversionPlan(rows, set, s, plan, err)) << err;

  THeadlessDispatcher dispatcher;
  TFFEncoder enc;
  std::vector<TQueueFailure> failures;
  std::vector<std::vector<int>> tasks;
  // Every queue failure is reported under its variant's label rather than stopping the test.
  EXPECT_TRUE(QueueConversionPlan(enc, rows, plan, s, false, failures, tasks));
  for (auto& f : failures) ADD_FAILURE() << variants[f.FileIndex].What << ": " << f.Message;
  std::mutex lock;
  std::map<int, TTerminateInfo> notices;
  std::atomic<bool> done{false};
  // Notices are kept by task index so that each task's result can be checked after the run. The
  // lock serialises writes to notices and done.
  enc.OnTerminate = [&](TCustomEncoder*, const TTerminateInfo& AInfo) {
    std::lock_guard l(lock);
    if (AInfo.TaskIndex < 0)
      done = true;
    else
      notices[AInfo.TaskIndex] = AInfo;
  };
  // Two workers run the tasks, with at most 300 s allowed for the whole set.
  enc.Start(2);
  ASSERT_TRUE(dispatcher.ProcessUntil([&] { return done.load(); }, 300s));

  // Read every output back (two ffprobe runs at a time).
  std::vector<std::string> probes(tasks.size());
  std::atomic<size_t> next{0};
  auto worker = [&] {
    // Each thread takes the next task index from the shared counter until none are left. This
    // thread and helper both run worker, so two probes run at a time.
    for (size_t t; (t = next++) < tasks.size();)
      probes[t] = RunProgram({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                              "stream=codec_name,sample_rate,channels,bit_rate:packet=pts_time,duration_time",
                              "-of", "default=nw=1", plan.OutputFiles[tasks[t][0]]})
                      .Out;
  };
  std::thread helper(worker);
  worker();
  helper.join();
  for (size_t t = 0; t < tasks.size(); ++t) {
    // The first file index of task t is also its profile and variant index.
    int i = tasks[t][0];
    const TProfile& p = set[i];
    const std::string& what = variants[i].What;
    EXPECT_TRUE(notices[int(t)].Finished) << what << ": " << notices[int(t)].ExceptionMsg;
    std::map<std::string, std::string> f;
    // end becomes the latest pts + duration over all packets, which is the end of the decoded
    // audio.
    double end = 0, pts = 0;
    std::istringstream in(probes[t]);
    for (std::string l; std::getline(in, l);) {
      auto eq = l.find('=');
      if (eq == std::string::npos) continue;
      std::string k = l.substr(0, eq), v = l.substr(eq + 1);
      if (k == "pts_time")
        pts = std::atof(v.c_str());
      else if (k == "duration_time") {
        // The last Vorbis packet may carry a wrapped duration; count only sane ones.
        double d = std::atof(v.c_str());
        // A duration of 10 s or more is dropped, but that packet's start still counts toward end.
        end = std::max(end, pts + (d < 10 ? d : 0));
      } else
        f[k] = v;
    }
    // "original" PCM is that of the 16-bit source; a depth's cap ("/24")
    // keeps it.
    const std::string encoder = p.AudioCodecName.substr(0, p.AudioCodecName.find('/'));
    EXPECT_EQ(f["codec_name"], CodecOf(encoder == "original" ? "pcm_s16le" : encoder)) << what;
    // "Original", also at most 48 kHz, keeps the source's 44100 Hz.
    std::string rate = p.SampleRate == "0" || p.SampleRate[0] == '-' ? "44100" : p.SampleRate;
    if (p.AudioCodecName != "libopus") { // Opus decodes at 48000
      EXPECT_EQ(f["sample_rate"], rate) << what;
    }
    // A channel count of "0" keeps the source's two channels.
    EXPECT_EQ(f["channels"], p.Channel == "0" ? "2" : p.Channel) << what;
    // Constant bit rate encoders keep the chosen rate exactly.
    bool constant =
        p.AudioCodecName == "libmp3lame" || p.AudioCodecName == "mp2" || p.AudioCodecName == "ac3";
    // The exact bit rate is checked only for constant-rate encoders that have no quality list.
    if (constant && p.Qualities.empty()) {
      EXPECT_EQ(f["bit_rate"], p.AudioBitRate) << what;
    }
    // Every output must last 0.5 s within 0.09 s.
    EXPECT_NEAR(end, 0.5, 0.09) << what;
  }
}

} // namespace

// Long audiobooks are written by the engine's streaming MPEG-4 writer. The
// session's threshold is lowered so that a merge of a few seconds takes it;
// its file is compared with the one the library's muxer writes for the same
// merge: the same boxes in the same order with the same tables, tags, cover
// and chapters, the same samples, and a length ffprobe reads to the sample.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/ConversionSession.h"
#include "app/Profiles.h"
#include "log/FFLog.h"
#include "medialib/FFLoad.h"
#include "tests/support/TestSupport.h"
#include "util/MainThread.h"

using namespace std::chrono_literals;
using namespace testsupport;
namespace fs = std::filesystem;

namespace {

class TLongMp4Environment : public ::testing::Environment {
public:
  void SetUp() override {
    ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
    Logger().SetLogLevel(llQuiet);
  }
};
const auto* const gEnv = ::testing::AddGlobalTestEnvironment(new TLongMp4Environment);

// A box of an MPEG-4 file: where it sits ("moov/trak#2/mdia/mdhd") and its
// payload (a container's own bytes before its children).
struct TBoxSeen {
  std::string Path;
  std::string Payload;
};

uint64_t ReadBE(const std::string& AData, size_t AAt, int ABytes) {
  uint64_t v = 0;
  for (int i = 0; i < ABytes; ++i) v = v << 8 | uint8_t(AData.at(AAt + size_t(i)));
  return v;
}

void Dump(const std::string& AData, size_t AFrom, size_t ATo, const std::string& AParent,
          std::vector<TBoxSeen>& AOut) {
  static const std::map<std::string, size_t> containers{
      {"moov", 0}, {"trak", 0}, {"mdia", 0}, {"minf", 0}, {"stbl", 0}, {"udta", 0}, {"edts", 0},
      {"dinf", 0}, {"tref", 0}, {"gmhd", 0}, {"meta", 4}};
  std::map<std::string, int> seen;
  while (AFrom + 8 <= ATo) {
    uint64_t size = ReadBE(AData, AFrom, 4);
    size_t header = 8;
    if (size == 1) {
      size = ReadBE(AData, AFrom + 8, 8);
      header = 16;
    }
    ASSERT_GE(size, header);
    ASSERT_LE(AFrom + size, ATo) << "a box runs past its parent";
    const std::string type = AData.substr(AFrom + 4, 4);
    const int n = ++seen[type];
    const std::string path = AParent + type + (n > 1 ? "#" + std::to_string(n) : "");
    auto c = containers.find(type);
    if (c != containers.end()) {
      AOut.push_back({path, AData.substr(AFrom + header, c->second)});
      Dump(AData, AFrom + header + c->second, AFrom + size, path + "/", AOut);
    } else {
      AOut.push_back({path, AData.substr(AFrom + header, size - header)});
    }
    AFrom += size;
  }
  ASSERT_EQ(AFrom, ATo) << "bytes left over in " << AParent;
}

std::vector<TBoxSeen> Boxes(const std::string& AFile) {
  const std::string data = ReadFile(AFile);
  std::vector<TBoxSeen> boxes;
  Dump(data, 0, data.size(), "", boxes);
  return boxes;
}

const TBoxSeen* Find(const std::vector<TBoxSeen>& ABoxes, const std::string& APath) {
  for (const TBoxSeen& b : ABoxes)
    if (b.Path == APath) return &b;
  return nullptr;
}

// Seconds of a time box (mvhd, tkhd, mdhd) from its version and the
// timescale of the movie or the media.
uint64_t Duration(const TBoxSeen& ABox, size_t AAfterTimes) {
  const bool wide = ABox.Payload[0] == 1;
  return ReadBE(ABox.Payload, 4 + (wide ? 16 : 8) + AAfterTimes, wide ? 8 : 4);
}
uint32_t Timescale(const TBoxSeen& ABox) {
  return uint32_t(ReadBE(ABox.Payload, ABox.Payload[0] == 1 ? 20 : 12, 4));
}

std::string Probe(const std::string& AFile, const std::vector<std::string>& AShow) {
  std::vector<std::string> args{"ffprobe", "-v", "error"};
  args.insert(args.end(), AShow.begin(), AShow.end());
  args.insert(args.end(), {"-of", "default=nw=1", AFile});
  TRunResult r = RunProgram(args);
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  return r.Out;
}

std::string Decoded(const std::string& AFile) {
  TRunResult r = RunProgram({"ffmpeg", "-v", "error", "-i", AFile, "-map", "0:a", "-f", "s16le", "-"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  return r.Out;
}

struct TSeen : ISessionObserver {
  std::map<int, TFileOutcome> Outcomes;
  bool Ended = false;
  void FileEnded(const TFileOutcome& AOutcome) override { Outcomes[AOutcome.File] = AOutcome; }
  void SessionEnded(const TSessionSummary&) override { Ended = true; }
};

class LongMp4 : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    GDir = new TTempDir();
    const TTempDir& d = *GDir;
    ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "color=c=teal:s=24x24:d=1", "-frames:v", "1", d / "cover.png"}));
    // Lengths that are no whole number of milliseconds at 22050 Hz.
    struct TInput {
      const char* Name;
      int Samples;
      std::vector<std::string> Args;
    } inputs[] = {
        {"a.flac", 28901, {"-i", d / "cover.png", "-map", "0", "-map", "1", "-c:v", "png", "-disposition:v",
                           "attached_pic", "-metadata", "title=Alpha", "-metadata", "artist=Reader",
                           "-metadata", "album=Tales", "-metadata", "genre=Speech", "-metadata", "date=2021",
                           "-metadata", "comment=told twice", "-metadata", "track=3/9",
                           "-metadata", "creation_time=2020-01-02T03:04:05Z"}},
        {"b.wav", 24413, {}},
        {"c.flac", 33333, {}},
    };
    int frequency = 300;
    for (const TInput& in : inputs) {
      std::vector<std::string> args{"-f", "lavfi", "-i",
                                    fmt::format("sine=frequency={}:sample_rate=22050:duration=3", frequency += 110)};
      args.insert(args.end(), in.Args.begin(), in.Args.end());
      args.insert(args.end(), {"-af", fmt::format("atrim=end_sample={}", in.Samples), "-ac", "1", d / in.Name});
      ASSERT_TRUE(MakeMedia(args)) << in.Name;
      GFiles.push_back(d / in.Name);
      GSamples += in.Samples;
    }
  }
  static void TearDownTestSuite() {
    delete GDir;
    GDir = nullptr;
  }

  THeadlessDispatcher Dispatcher;
  TTempDir Out;

  static std::vector<TProfile> Profiles() {
    const char* bin = std::getenv("SONDEL_TEST_BIN");
    std::vector<TProfile> set = LoadProfileSet(std::string(bin ? bin : ".") + "/sondel-profiles/formats.dat");
    TProfile alac;
    alac.Title = "alac.m4a";
    alac.FormatExt = ".m4a";
    alac.AudioCodecName = "alac";
    alac.SampleRate = "0";
    alac.Channel = "0";
    alac.AudioBitRate = "192000";
    set.push_back(alac);
    return set;
  }
  static int ProfileIndex(const std::vector<TProfile>& ASet, const std::string& ATitle) {
    for (size_t i = 0; i < ASet.size(); ++i)
      if (ASet[i].Title == ATitle) return int(i);
    ADD_FAILURE() << "no profile " << ATitle;
    return 0;
  }
  // Merges the inputs with the profile into AFolder (verified); the output.
  std::string Merge(const std::string& AProfile, const std::string& AFolder, double ALongMp4Seconds) {
    const std::vector<TProfile> profiles = Profiles();
    const int p = ProfileIndex(profiles, AProfile);
    TSessionSettings s;
    fs::create_directories(Out.Path() / AFolder);
    s.Run.OutputFolder = Out / AFolder;
    s.Run.Merge = true;
    s.Run.Verify = true;
    s.LongMp4Seconds = ALongMp4Seconds;
    std::vector<TAudioFile> rows;
    for (const std::string& f : GFiles) rows.push_back(NewAudioFile(f, 1500000, p));
    // The merged output's tags: those of its first row, every item kind.
    rows[0].Edits.Fields = {{tfTitle, "Tales"},    {tfArtist, "Reader"},       {tfAlbum, "Told twice"},
                            {tfAlbumArtist, "Two"}, {tfComposer, "Writer"},     {tfTrack, "3"},
                            {tfTrackTotal, "9"},   {tfDisc, "1"},              {tfDiscTotal, "2"},
                            {tfDate, "2021"},      {tfGenre, "Speech"},        {tfComment, "a comment"},
                            {tfLyrics, "words"}};
    TSeen seen;
    TConversionSession session(
        [] { return std::unique_ptr<TCustomEncoder>(std::make_unique<TFFEncoder>()); }, seen);
    std::string err;
    EXPECT_TRUE(session.Start(std::move(rows), profiles, s, err)) << err;
    Dispatcher.ProcessUntil([&] { return !session.Running(); }, 120s);
    EXPECT_TRUE(seen.Ended);
    EXPECT_FALSE(seen.Outcomes.empty());
    for (auto& [file, outcome] : seen.Outcomes) {
      EXPECT_EQ(outcome.End, TFileEnd::Converted) << outcome.Reason;
      EXPECT_TRUE(outcome.Verified) << file;
    }
    for (auto& e : fs::directory_iterator(Out.Path() / AFolder)) return e.path().string();
    ADD_FAILURE() << "no output in " << AFolder;
    return {};
  }

  static TTempDir* GDir;
  static std::vector<std::string> GFiles;
  static int64_t GSamples;
};
TTempDir* LongMp4::GDir = nullptr;
std::vector<std::string> LongMp4::GFiles;
int64_t LongMp4::GSamples = 0;

// The streaming writer's audiobook against the muxer's: every box in the
// same place with the same bytes, except the movie's time scale (the sample
// rate instead of 1000) and the durations given in it; the same samples; the
// same chapters, tags and cover as ffprobe reads them; the length exact.
TEST_F(LongMp4, AnAudiobookIsTheMuxersFileWithAnExactLength) {
  const std::string muxed = Merge("M4B - Audiobook", "muxer", 7200);
  const std::string streamed = Merge("M4B - Audiobook", "stream", 0);
  ASSERT_FALSE(muxed.empty());
  ASSERT_FALSE(streamed.empty());
  const std::vector<TBoxSeen> theirs = Boxes(muxed), ours = Boxes(streamed);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(theirs.size(), ours.size());
  const std::map<std::string, bool> timed{{"mvhd", true}, {"tkhd", true}, {"elst", true}};
  for (size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE(ours[i].Path);
    ASSERT_EQ(ours[i].Path, theirs[i].Path);
    const std::string type = ours[i].Path.substr(ours[i].Path.rfind('/') + 1, 4);
    if (!timed.count(type)) {
      EXPECT_EQ(ours[i].Payload, theirs[i].Payload);
    }
  }
  const TBoxSeen* mvhd = Find(ours, "moov/mvhd");
  ASSERT_TRUE(mvhd);
  EXPECT_EQ(Timescale(*Find(theirs, "moov/mvhd")), 1000u);
  EXPECT_EQ(Timescale(*mvhd), 22050u);
  EXPECT_EQ(Duration(*mvhd, 4), uint64_t(GSamples));
  EXPECT_EQ(Duration(*Find(ours, "moov/trak/tkhd"), 8), uint64_t(GSamples));
  // The edit list: the whole merge, after the encoder's priming.
  const TBoxSeen* elst = Find(ours, "moov/trak/edts/elst");
  ASSERT_TRUE(elst);
  EXPECT_EQ(ReadBE(elst->Payload, 8, 4), uint64_t(GSamples));
  EXPECT_EQ(ReadBE(elst->Payload, 12, 4), 1024u);
  EXPECT_TRUE(Find(ours, "moov/trak/tref/chap"));
  EXPECT_TRUE(Find(ours, "moov/udta/chpl"));

  EXPECT_EQ(Probe(streamed, {"-select_streams", "a:0", "-show_entries", "stream=duration_ts"}),
            fmt::format("duration_ts={}\n", GSamples));
  const std::vector<std::string> chapters{"-show_entries", "chapter=start_time,end_time:chapter_tags=title"};
  EXPECT_EQ(Probe(streamed, chapters), Probe(muxed, chapters));
  EXPECT_NE(Probe(streamed, chapters).find("TAG:title=b\n"), std::string::npos);
  EXPECT_NE(Probe(streamed, chapters).find("TAG:title=c\n"), std::string::npos);
  const std::vector<std::string> tags{"-show_entries", "format_tags:stream=codec_name,disposition:stream_disposition=attached_pic"};
  EXPECT_EQ(Probe(streamed, tags), Probe(muxed, tags));
  for (const char* tag : {"TAG:disc=1/2\n", "TAG:album_artist=Two\n", "TAG:composer=Writer\n", "TAG:date=2021\n",
                          "TAG:creation_time=2020-01-02T03:04:05"})
    EXPECT_NE(Probe(streamed, tags).find(tag), std::string::npos) << tag;
  EXPECT_NE(Probe(streamed, tags).find("codec_name=png\nDISPOSITION:attached_pic=1"), std::string::npos);
  const std::string samples = Decoded(streamed);
  EXPECT_GE(samples.size(), size_t(GSamples) * 2);
  EXPECT_TRUE(samples == Decoded(muxed));
}

// An output the writer cannot take (another codec in the same container)
// is written by the muxer whatever its planned length.
TEST_F(LongMp4, OtherCodecsStayWithTheMuxer) {
  const std::string out = Merge("alac.m4a", "alac", 0);
  ASSERT_FALSE(out.empty());
  const std::vector<TBoxSeen> boxes = Boxes(out);
  const TBoxSeen* mvhd = Find(boxes, "moov/mvhd");
  ASSERT_TRUE(mvhd);
  EXPECT_EQ(Timescale(*mvhd), 1000u);
  EXPECT_EQ(Decoded(out).size(), size_t(GSamples) * 2);
}

} // namespace

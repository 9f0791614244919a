// Verified conversion through the session with the real engine: every
// shipped profile's output is decoded whole and checked before it takes its
// name; a damaged output fails with the reason and leaves nothing; lossless
// outputs are compared sample by sample; merged, chunked and trimmed outputs
// verify alike. Then what becomes of the sources: moved to the trash only
// after a verified output, and never in the cases that must keep them.
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/ConversionSession.h"
#include "app/Profiles.h"
#include "engine/job/OutputFile.h"
#include "engine/job/OutputVerify.h"
#include "log/FFLog.h"
#include "medialib/FFLoad.h"
#include "tests/support/TestSupport.h"
#include "util/MainThread.h"

using namespace std::chrono_literals;
using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// The trash of these tests: a data home of their own, set before GIO reads it.
class TVerifyEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
    Logger().SetLogLevel(llQuiet);
    setenv("HOME", Home.Path().c_str(), 1);
    setenv("XDG_DATA_HOME", (Home.Path() / "data").c_str(), 1);
    fs::create_directories(Home.Path() / "data");
  }
  TTempDir Home;
};
const auto* const gEnv = ::testing::AddGlobalTestEnvironment(new TVerifyEnvironment);

fs::path TrashFiles() { return fs::path(std::getenv("XDG_DATA_HOME")) / "Trash/files"; }

std::vector<TProfile> Shipped() {
  const char* bin = std::getenv("SONDEL_TEST_BIN");
  return LoadProfileSet(std::string(bin ? bin : ".") + "/sondel-profiles/formats.dat");
}

// A profile for one encoder into one container.
TProfile Profile(const std::string& AExt, const std::string& ACodec, const std::string& ARate = "0",
                 const std::string& AChannels = "0", const std::string& ABitRate = "192000") {
  TProfile p;
  p.Title = ACodec + AExt;
  p.FormatExt = AExt;
  p.AudioCodecName = ACodec;
  p.SampleRate = ARate;
  p.Channel = AChannels;
  p.AudioBitRate = ABitRate;
  return p;
}

struct TSeen : ISessionObserver {
  std::map<int, TFileOutcome> Outcomes;
  std::map<int, TRowStatus> Rows;
  std::vector<std::string> SourceLines;
  std::vector<std::string> Questions;
  bool Answer = true;
  TSessionSummary Summary;
  bool Ended = false;
  bool Progressed = false; // a file's conversion has reported progress
  void WorkProgress(int, int64_t, double AFraction) override { Progressed = Progressed || AFraction > 0; }
  void RowChanged(int AFile, const TRowStatus& AStatus) override { Rows[AFile] = AStatus; }
  void Line(TSessionLine AKind, int, const std::string& AText) override {
    if (AKind == TSessionLine::Source) SourceLines.push_back(AText);
  }
  void FileEnded(const TFileOutcome& AOutcome) override { Outcomes[AOutcome.File] = AOutcome; }
  bool ConfirmSources(const std::string& AQuestion) override {
    Questions.push_back(AQuestion);
    return Answer;
  }
  void SessionEnded(const TSessionSummary& ASummary) override {
    Summary = ASummary;
    Ended = true;
  }
};

// Damages the finished temporary file before it is checked.
struct TDamage {
  explicit TDamage(std::function<void(const std::string&)> AHow) { SetOutputVerifyHook(std::move(AHow)); }
  ~TDamage() { SetOutputVerifyHook(nullptr); }
};
void FlipMiddle(const std::string& APath) {
  std::string data = ReadFile(APath);
  for (size_t i = data.size() / 2; i < data.size() / 2 + 64 && i < data.size(); ++i) data[i] = char(~data[i]);
  WriteFile(APath, data);
}
void CutHalf(const std::string& APath) { fs::resize_file(APath, fs::file_size(APath) / 2); }
// One bit of the MD5 in a FLAC file's STREAMINFO (after "fLaC" and the block header).
void FlacMd5Flip(const std::string& APath) {
  std::string data = ReadFile(APath);
  data[data.find("fLaC") + 8 + 18] ^= 0x01;
  WriteFile(APath, data);
}

class VerifyTest : public ::testing::Test {
protected:
  THeadlessDispatcher Dispatcher;
  TTempDir Dir;

  std::string Media(const std::string& AName, const std::vector<std::string>& AArgs, double ASeconds = 1) {
    std::string f = Dir / AName;
    std::vector<std::string> args{"-f", "lavfi", "-i",
                                  fmt::format("sine=frequency=440:sample_rate=44100:duration={}", ASeconds)};
    args.insert(args.end(), AArgs.begin(), AArgs.end());
    args.push_back(f);
    EXPECT_TRUE(MakeMedia(args)) << AName;
    return f;
  }
  std::string Sine(const std::string& AName, double ASeconds = 1) {
    return Media(AName, {"-af", "volume=0.5", "-ac", "2"}, ASeconds);
  }
  TSessionSettings Settings(const std::string& AOut = "out") {
    TSessionSettings s;
    fs::create_directories(Dir.Path() / AOut);
    s.Run.OutputFolder = Dir / AOut;
    s.Run.Verify = true;
    s.FilesAtOnce = 2;
    return s;
  }
  static TEncoderFactory Encoders() {
    return [] {
      auto e = std::make_unique<TFFEncoder>();
      e->SetProgressInterval(50);
      return std::unique_ptr<TCustomEncoder>(std::move(e));
    };
  }
  // Converts the rows with the profiles; what the session told.
  TSeen Convert(std::vector<TAudioFile> ARows, const std::vector<TProfile>& AProfiles, const TSessionSettings& AS,
                std::function<void(TConversionSession&, TSeen&)> AWhileRunning = nullptr) {
    TSeen seen;
    TConversionSession session(Encoders(), seen);
    std::string err;
    EXPECT_TRUE(session.Start(std::move(ARows), AProfiles, AS, err)) << err;
    if (AWhileRunning) AWhileRunning(session, seen);
    Dispatcher.ProcessUntil([&] { return !session.Running(); }, 120s);
    EXPECT_TRUE(seen.Ended);
    return seen;
  }
  static std::vector<TAudioFile> Rows(const std::vector<std::string>& AFiles, int AProfile = 0) {
    std::vector<TAudioFile> rows;
    for (const std::string& f : AFiles) rows.push_back(NewAudioFile(f, 1000000, AProfile));
    return rows;
  }
  // The output folder's files (temporaries included).
  std::vector<std::string> FilesIn(const std::string& AFolder = "out") {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(Dir.Path() / AFolder)) names.push_back(e.path().filename().string());
    return names;
  }
};

// Every shipped profile: the output passes, takes its name and the row says
// "Verified"; the same output damaged before the check fails with a reason
// that starts "verification:", and nothing is left under any name.
TEST_F(VerifyTest, EveryShippedProfileVerifiesAndADamagedOutputFails) {
  const std::vector<TProfile> profiles = Shipped();
  ASSERT_FALSE(profiles.empty());
  const std::string src = Sine("source.wav");
  for (size_t p = 0; p < profiles.size(); ++p) {
    SCOPED_TRACE(profiles[p].Title);
    fs::remove_all(Dir.Path() / "out");
    TSeen good = Convert(Rows({src}, int(p)), profiles, Settings());
    ASSERT_EQ(good.Outcomes[0].End, TFileEnd::Converted) << good.Outcomes[0].Reason;
    EXPECT_TRUE(good.Outcomes[0].Verified);
    EXPECT_EQ(RowStatusText(good.Rows[0]), "Verified");
    EXPECT_EQ(good.Summary.Counts.Verified, 1);
    EXPECT_TRUE(fs::exists(good.Outcomes[0].Output));

    fs::remove_all(Dir.Path() / "out");
    TDamage cut(CutHalf);
    TSeen bad = Convert(Rows({src}, int(p)), profiles, Settings());
    EXPECT_EQ(bad.Outcomes[0].End, TFileEnd::Failed);
    EXPECT_NE(bad.Outcomes[0].Reason.find("verification: "), std::string::npos) << bad.Outcomes[0].Reason;
    EXPECT_EQ(RowStatusText(bad.Rows[0]), "Failed");
    EXPECT_TRUE(FilesIn().empty());
  }
}

// The reasons name what is wrong: a cut file misses samples, a damaged FLAC
// frame does not decode, a FLAC file whose MD5 is not its encoder's and
// damaged PCM differ from the source.
TEST_F(VerifyTest, TheReasonNamesTheFault) {
  const std::string src = Sine("source.wav");
  struct TCase {
    TProfile Profile;
    void (*Damage)(const std::string&);
    std::string Reason;
  };
  const TCase cases[] = {
      {Profile(".mp3", "libmp3lame", "44100", "2"), CutHalf, "samples missing"},
      {Profile(".ogg", "libvorbis", "44100", "2"), CutHalf, "samples missing"},
      {Profile(".flac", "flac"), FlipMiddle, "could not be decoded"},
      {Profile(".flac", "flac"), FlacMd5Flip, "the decoded audio differs from the source"},
      {Profile(".wav", "pcm_s16le"), FlipMiddle, "the decoded audio differs from the source"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Profile.Title);
    fs::remove_all(Dir.Path() / "out");
    TDamage damage(c.Damage);
    TSeen seen = Convert(Rows({src}), {c.Profile}, Settings());
    EXPECT_EQ(seen.Outcomes[0].End, TFileEnd::Failed);
    EXPECT_NE(seen.Outcomes[0].Reason.find("verification: "), std::string::npos) << seen.Outcomes[0].Reason;
    EXPECT_NE(seen.Outcomes[0].Reason.find(c.Reason), std::string::npos) << seen.Outcomes[0].Reason;
    EXPECT_TRUE(FilesIn().empty());
  }
}

// Edits of an output's gapless fields that make it state one sample less.
uint32_t Be32(const std::string& AData, size_t AAt) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = v << 8 | uint8_t(AData[AAt + i]);
  return v;
}
void PutBe32(std::string& AData, size_t AAt, uint32_t AValue) {
  for (size_t i = 0; i < 4; ++i) AData[AAt + i] = char(AValue >> (24 - 8 * i));
}
// MP3: one sample more of padding in the LAME extension after the Xing tag.
void Mp3OneLess(const std::string& APath) {
  std::string data = ReadFile(APath);
  size_t tag = data.find("Info");
  if (tag == std::string::npos || tag > 4096) tag = data.find("Xing");
  ASSERT_LT(tag, 4096u);
  const uint32_t flags = Be32(data, tag + 4);
  const size_t ext = tag + 12 + ((flags & 2) ? 4 : 0) + ((flags & 4) ? 100 : 0) + ((flags & 8) ? 4 : 0);
  const int padding = (uint8_t(data[ext + 22]) & 0x0f) << 8 | uint8_t(data[ext + 23]);
  data[ext + 22] = char((uint8_t(data[ext + 22]) & 0xf0) | ((padding + 1) >> 8));
  data[ext + 23] = char((padding + 1) & 0xff);
  WriteFile(APath, data);
}
// Ogg: the last page's granule one less, its checksum made anew.
void OggOneLess(const std::string& APath) {
  std::string data = ReadFile(APath);
  const size_t page = data.rfind("OggS");
  ASSERT_NE(page, std::string::npos);
  for (size_t i = page + 6; i < page + 14; ++i) { // little-endian, with the borrow
    const uint8_t byte = uint8_t(data[i]);
    data[i] = char(byte - 1);
    if (byte != 0) break;
  }
  for (size_t i = page + 22; i < page + 26; ++i) data[i] = 0;
  uint32_t crc = 0;
  for (size_t i = page; i < data.size(); ++i) {
    crc ^= uint32_t(uint8_t(data[i])) << 24;
    for (int b = 0; b < 8; ++b) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04c11db7u : crc << 1;
  }
  for (size_t i = 0; i < 4; ++i) data[page + 22 + i] = char(crc >> (8 * i));
  WriteFile(APath, data);
}
// MP4: the last sample's duration one less.
void Mp4OneLess(const std::string& APath) {
  std::string data = ReadFile(APath);
  const size_t stts = data.find("stts");
  ASSERT_NE(stts, std::string::npos);
  const size_t last = stts + 8 + 8 * Be32(data, stts + 8);
  PutBe32(data, last, Be32(data, last) - 1);
  WriteFile(APath, data);
}

// Where the container keeps gapless fields, the length is checked to the
// sample: outputs of every length verify (a stream of one Ogg page, an MP3
// whose muxer states a larger padding, MPEG-2 frames, merged and chunked
// outputs), and a field that states one sample less is found out.
TEST_F(VerifyTest, GaplessLengthsAreExact) {
  struct TCase {
    TProfile Profile;
    void (*OneLess)(const std::string&);
  };
  const TCase cases[] = {
      {Profile(".mp3", "libmp3lame", "44100", "2"), Mp3OneLess},
      {Profile(".mp3", "libmp3lame", "0", "1", "64000"), Mp3OneLess},
      {Profile(".m4a", "aac", "44100", "2"), Mp4OneLess},
      {Profile(".m4b", "aac", "22050", "1", "64000"), Mp4OneLess},
      {Profile(".ogg", "libvorbis", "44100", "2"), OggOneLess},
      {Profile(".opus", "libopus", "48000", "2", "96000"), OggOneLess},
  };
  const std::string sources[] = {
      Media("odd.wav", {"-af", "atrim=end_sample=14994", "-ac", "2"}),
      Media("longer.wav", {"-af", "atrim=end_sample=110001", "-ac", "2"}, 3),
      Media("low.wav", {"-ar", "22050", "-ac", "1"}, 1.3),
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Profile.Title);
    for (const std::string& src : sources) {
      SCOPED_TRACE(src);
      fs::remove_all(Dir.Path() / "out");
      TSeen seen = Convert(Rows({src}), {c.Profile}, Settings());
      EXPECT_TRUE(seen.Outcomes[0].Verified) << seen.Outcomes[0].Reason;
    }
    fs::remove_all(Dir.Path() / "out");
    TDamage less(c.OneLess);
    TSeen seen = Convert(Rows({sources[1]}), {c.Profile}, Settings());
    EXPECT_NE(seen.Outcomes[0].Reason.find("verification: 1 sample missing"), std::string::npos)
        << seen.Outcomes[0].Reason;
  }
}

// Lossless outputs of several depths, rates and layouts come back sample for
// sample (a FLAC file's own MD5 included).
TEST_F(VerifyTest, LosslessOutputsComeBackSampleForSample) {
  struct TCase {
    std::string Source;
    std::vector<std::string> Args;
    TProfile Profile;
  };
  const TCase cases[] = {
      {"s16.wav", {"-ac", "2", "-c:a", "pcm_s16le"}, Profile(".flac", "flac")},
      {"s24.wav", {"-ac", "6", "-ar", "96000", "-c:a", "pcm_s24le"}, Profile(".flac", "flac")},
      {"mono.wav", {"-ac", "1", "-ar", "22050", "-c:a", "pcm_s16le"}, Profile(".m4a", "alac")},
      {"alac24.wav", {"-ac", "2", "-ar", "48000", "-c:a", "pcm_s24le"}, Profile(".m4a", "alac")},
      {"w16.wav", {"-ac", "2", "-ar", "32000", "-c:a", "pcm_s16le"}, Profile(".wav", "pcm_s16le")},
      {"w24.flac", {"-ac", "4", "-ar", "48000", "-sample_fmt", "s32", "-c:a", "flac"}, Profile(".wav", "pcm_s24le")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Source + " -> " + c.Profile.Title);
    std::vector<std::string> args = c.Args;
    args.insert(args.begin(), {"-af", "aeval=val(0)*0.7+random(0)*0.01"});
    const std::string src = Media(c.Source, args);
    TSeen seen = Convert(Rows({src}), {c.Profile}, Settings());
    EXPECT_EQ(seen.Outcomes[0].End, TFileEnd::Converted) << seen.Outcomes[0].Reason;
    EXPECT_TRUE(seen.Outcomes[0].Verified);
  }
  // The comparison is real: the PCM of a 24-bit output with one sample
  // changed is found out.
  const std::string src = Dir / "w24.flac";
  fs::remove_all(Dir.Path() / "out");
  TDamage change([](const std::string& APath) {
    std::string data = ReadFile(APath);
    data[data.size() / 2] ^= 0x01; // one bit of one sample
    WriteFile(APath, data);
  });
  TSeen seen = Convert(Rows({src}), {Profile(".wav", "pcm_s24le")}, Settings());
  EXPECT_NE(seen.Outcomes[0].Reason.find("the decoded audio differs from the source"), std::string::npos)
      << seen.Outcomes[0].Reason;
}

// Merged, chunked and trimmed outputs verify as single ones do.
TEST_F(VerifyTest, MergedChunkedAndTrimmedOutputsVerify) {
  const std::string a = Sine("a.wav", 0.6), b = Sine("b.wav", 0.9);
  TSessionSettings merge = Settings("merged");
  merge.Run.Merge = true;
  TSeen merged = Convert(Rows({a, b}), {Profile(".flac", "flac")}, merge);
  for (int i : {0, 1}) {
    EXPECT_EQ(merged.Outcomes[i].End, TFileEnd::Converted) << merged.Outcomes[i].Reason;
    EXPECT_TRUE(merged.Outcomes[i].Verified);
  }

  std::vector<TAudioFile> trimmed = Rows({b});
  trimmed[0].Duration = 900000;
  trimmed[0].TimeStart = 100000;
  trimmed[0].TimeEnd = 500000;
  TSeen cut = Convert(trimmed, {Profile(".mp3", "libmp3lame", "44100", "2")}, Settings("trimmed"));
  EXPECT_TRUE(cut.Outcomes[0].Verified) << cut.Outcomes[0].Reason;

  // Long enough to be encoded in chunks by several encoders.
  const std::string longFile = Sine("long.wav", 75);
  TSessionSettings chunks = Settings("chunked");
  chunks.ChunkWorkers = 3;
  std::vector<TAudioFile> rows = Rows({longFile});
  rows[0].Duration = 75000000;
  TSeen chunked = Convert(rows, {Profile(".mp3", "libmp3lame", "44100", "2")}, chunks);
  EXPECT_TRUE(chunked.Outcomes[0].Verified) << chunked.Outcomes[0].Reason;
  EXPECT_EQ(chunked.Outcomes[0].End, TFileEnd::Converted);
}

// A verified output moves its source to the trash, once the one question was
// answered; every case that must keep a source keeps it byte for byte.
TEST_F(VerifyTest, SourcesGoToTheTrashOnlyAfterAVerifiedOutput) {
  const TProfile mp3 = Profile(".mp3", "libmp3lame", "44100", "2");
  const TProfile broken = Profile(".mka", "nonexistent_codec");
  struct TCase {
    std::string Name;
    bool Moves;
    std::function<void(std::vector<TAudioFile>&, TSessionSettings&)> Set = nullptr;
    void (*Damage)(const std::string&) = nullptr;
    bool Cancel = false;
  };
  const TCase cases[] = {
      {"verified", true},
      {"kept when asked to", false, [](auto&, TSessionSettings& s) { s.Run.SourceAfter = TSourceAfter::Keep; }},
      {"not verified", false, nullptr, CutHalf},
      {"failed", false, [](std::vector<TAudioFile>& r, auto&) { r[0].ProfileInd = 1; }},
      {"skipped", false,
       [](auto&, TSessionSettings& s) {
         s.Run.ExistingFiles = TExistingFiles::Skip;
         WriteFile(s.Run.OutputFolder + "/skipped.mp3", "there before");
       }},
      {"renamed around", false,
       [](auto&, TSessionSettings& s) { WriteFile(s.Run.OutputFolder + "/renamed around.mp3", "there before"); }},
      {"its own output folder", false,
       [](std::vector<TAudioFile>& r, TSessionSettings& s) {
         s.Run.OutputFolder = fs::path(r[0].Source).parent_path().string();
         r[0].DestinationTitle = fs::path(r[0].Source).filename().string();
         r[0].DestinationTitle.resize(r[0].DestinationTitle.size() - 4);
       }},
      {"cancelled", false, nullptr, nullptr, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(Dir.Path() / "out");
    fs::remove_all(TrashFiles());
    const std::string src = Media(c.Name + ".mp3", {"-ac", "2"}, c.Cancel ? 90 : 1);
    const std::string before = ReadFile(src);
    TSessionSettings s = Settings();
    s.Run.SourceAfter = TSourceAfter::Trash;
    std::vector<TAudioFile> rows = Rows({src});
    rows[0].Duration = c.Cancel ? 90000000 : 1000000;
    if (c.Set) c.Set(rows, s);
    std::unique_ptr<TDamage> damage = c.Damage ? std::make_unique<TDamage>(c.Damage) : nullptr;
    TSeen seen = Convert(rows, {mp3, broken}, s, [&](TConversionSession& ASession, TSeen& ASeen) {
      if (!c.Cancel) return;
      Dispatcher.ProcessUntil([&] { return ASeen.Progressed; }, 60s);
      ASession.Cancel();
    });
    const fs::path trashed = TrashFiles() / fs::path(src).filename();
    if (c.Moves) {
      EXPECT_EQ(seen.Questions, std::vector<std::string>{"1 source file will be moved to the trash after its "
                                                         "output is verified"});
      EXPECT_FALSE(fs::exists(src));
      EXPECT_EQ(ReadFile(trashed.string()), before);
      EXPECT_EQ(seen.Outcomes[0].SourceAction, TSourceAction::Trashed);
      EXPECT_EQ(seen.Summary.Counts.SourcesMoved, 1);
      ASSERT_EQ(seen.SourceLines.size(), 2u);
      EXPECT_NE(seen.SourceLines[0].find(src), std::string::npos);
      EXPECT_NE(seen.SourceLines[0].find(seen.Outcomes[0].Output), std::string::npos);
      EXPECT_EQ(seen.SourceLines[1], "Outputs: 1 verified, 1 source moved to the trash");
    } else {
      EXPECT_EQ(ReadFile(src), before);
      EXPECT_FALSE(fs::exists(trashed));
      EXPECT_NE(seen.Outcomes[0].SourceAction, TSourceAction::Trashed);
      EXPECT_EQ(seen.Summary.Counts.SourcesMoved, 0);
    }
  }
}

// A merge moves its inputs only when the merged output is verified; a "no"
// to the question keeps every source.
TEST_F(VerifyTest, AMergeMovesItsInputsOnlyWithAVerifiedOutput) {
  const std::string a = Sine("a.wav", 0.5), b = Sine("b.wav", 0.5);
  const std::string da = ReadFile(a), db = ReadFile(b);
  TSessionSettings s = Settings();
  s.Run.Merge = true;
  s.Run.SourceAfter = TSourceAfter::Trash;
  {
    TDamage cut(CutHalf);
    TSeen seen = Convert(Rows({a, b}), {Profile(".flac", "flac")}, s);
    EXPECT_EQ(seen.Outcomes[0].End, TFileEnd::Failed);
  }
  EXPECT_EQ(ReadFile(a), da);
  EXPECT_EQ(ReadFile(b), db);

  fs::remove_all(Dir.Path() / "out");
  fs::create_directories(Dir.Path() / "out");
  TSeen refused;
  {
    TConversionSession session(Encoders(), refused);
    refused.Answer = false;
    std::string err;
    ASSERT_TRUE(session.Start(Rows({a, b}), {Profile(".flac", "flac")}, s, err)) << err;
    Dispatcher.ProcessUntil([&] { return !session.Running(); }, 60s);
  }
  EXPECT_EQ(refused.Questions.size(), 1u);
  EXPECT_TRUE(refused.Outcomes[0].Verified);
  EXPECT_EQ(ReadFile(a), da);
  EXPECT_EQ(ReadFile(b), db);

  fs::remove_all(Dir.Path() / "out");
  fs::create_directories(Dir.Path() / "out");
  TSeen moved = Convert(Rows({a, b}), {Profile(".flac", "flac")}, s);
  EXPECT_EQ(moved.Questions, std::vector<std::string>{"2 source files will be moved to the trash after their "
                                                      "outputs are verified"});
  EXPECT_TRUE(moved.Outcomes[0].Verified) << moved.Outcomes[0].Reason;
  EXPECT_FALSE(fs::exists(a)) << moved.Outcomes[0].SourceNote;
  EXPECT_FALSE(fs::exists(b)) << moved.Outcomes[1].SourceNote;
  EXPECT_EQ(moved.Summary.Counts.SourcesMoved, 2);
}

// A verified output changed around its naming is not verified: changed under
// its temporary name it is dropped, under its final name it is kept; its row
// fails saying so, and its source stays.
TEST_F(VerifyTest, AnOutputChangedAroundItsNamingKeepsTheSource) {
  struct TChange {
    explicit TChange(bool AAfterRename) {
      SetOutputNamingHook([AAfterRename](const std::string& APath, bool ANamed) {
        if (ANamed == AAfterRename) std::ofstream(APath, std::ios::app) << "changed";
      });
    }
    ~TChange() { SetOutputNamingHook(nullptr); }
  };
  for (const bool afterRename : {false, true}) {
    SCOPED_TRACE(afterRename ? "after the rename" : "before the rename");
    fs::remove_all(Dir.Path() / "out");
    const std::string src = Sine("changed.wav", 0.5), before = ReadFile(src);
    TSessionSettings s = Settings();
    s.Run.SourceAfter = TSourceAfter::Trash;
    TSeen seen;
    {
      TChange change(afterRename);
      seen = Convert(Rows({src}), {Profile(".flac", "flac")}, s);
    }
    EXPECT_EQ(seen.Outcomes[0].End, TFileEnd::Failed);
    EXPECT_NE(seen.Outcomes[0].Reason.find(afterRename ? "changed after it was checked; it is kept, not verified"
                                                       : "verification: the file changed while it was checked"),
              std::string::npos)
        << seen.Outcomes[0].Reason;
    EXPECT_EQ(fs::exists(Dir.Path() / "out/changed.flac"), afterRename);
    EXPECT_EQ(ReadFile(src), before);
    EXPECT_EQ(seen.Summary.Counts.SourcesMoved, 0);
  }
}

// One source in two rows goes once both outputs are verified (not after the
// first, which left the second nothing to read); it stays when the first
// output changed before the second was done.
TEST_F(VerifyTest, ASourceOfTwoRowsGoesAfterBothOutputsAsVerified) {
  struct TChanging : TSeen {
    bool Change = false;
    void FileEnded(const TFileOutcome& AOutcome) override {
      TSeen::FileEnded(AOutcome);
      if (Change && AOutcome.File == 0) std::ofstream(AOutcome.Output, std::ios::app) << "changed";
    }
  };
  for (const bool change : {false, true}) {
    SCOPED_TRACE(change ? "the first output changed" : "as verified");
    fs::remove_all(Dir.Path() / "out");
    fs::remove_all(TrashFiles());
    const std::string src = Sine("twice.wav", 0.5);
    std::vector<TAudioFile> rows = Rows({src, src});
    rows[1].DestinationTitle = "second";
    TSessionSettings s = Settings();
    s.FilesAtOnce = 1;
    s.Run.SourceAfter = TSourceAfter::Trash;
    TChanging seen;
    seen.Change = change;
    {
      TConversionSession session(Encoders(), seen);
      std::string err;
      ASSERT_TRUE(session.Start(rows, {Profile(".flac", "flac")}, s, err)) << err;
      Dispatcher.ProcessUntil([&] { return !session.Running(); }, 60s);
    }
    EXPECT_EQ(seen.Questions, std::vector<std::string>{"1 source file will be moved to the trash after its output "
                                                       "is verified"});
    ASSERT_TRUE(seen.Outcomes[0].Verified && seen.Outcomes[1].Verified) << seen.Outcomes[1].Reason;
    EXPECT_EQ(seen.Outcomes[0].SourceAction, TSourceAction::None);
    ASSERT_EQ(seen.SourceLines.size(), 2u);
    if (change) {
      EXPECT_TRUE(fs::exists(src));
      EXPECT_EQ(seen.Outcomes[1].SourceAction, TSourceAction::Kept);
      EXPECT_NE(seen.SourceLines[0].find("its output \"" + seen.Outcomes[0].Output + "\" changed after it was verified"),
                std::string::npos)
          << seen.SourceLines[0];
      EXPECT_EQ(seen.Summary.Counts.SourcesMoved, 0);
    } else {
      EXPECT_FALSE(fs::exists(src));
      EXPECT_TRUE(fs::exists(TrashFiles() / "twice.wav"));
      EXPECT_EQ(seen.Outcomes[1].SourceAction, TSourceAction::Trashed);
      EXPECT_EQ(seen.SourceLines[0], "Moved the source \"" + src + "\" to the trash; its verified outputs are \"" +
                                         seen.Outcomes[0].Output + "\" and \"" + seen.Outcomes[1].Output + "\"");
      EXPECT_EQ(seen.Summary.Counts.SourcesMoved, 1);
    }
  }
}

// A source on another mount goes to that mount's trash, or stays and says why.
TEST_F(VerifyTest, ASourceOnAnotherMount) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  const fs::path mnt = Dir.Path() / "mnt";
  fs::create_directories(mnt);
  if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=16m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  struct TUnmount {
    fs::path At;
    ~TUnmount() { ::umount2(At.c_str(), MNT_DETACH); }
  } unmount{mnt};
  const std::string src = (mnt / "elsewhere.wav").string();
  fs::copy_file(Sine("elsewhere.wav", 0.5), src);
  const std::string before = ReadFile(src);
  TSessionSettings s = Settings();
  s.Run.SourceAfter = TSourceAfter::Trash;
  TSeen seen = Convert(Rows({src}), {Profile(".flac", "flac")}, s);
  ASSERT_TRUE(seen.Outcomes[0].Verified) << seen.Outcomes[0].Reason;
  if (seen.Outcomes[0].SourceAction == TSourceAction::Trashed) {
    EXPECT_FALSE(fs::exists(src));
    EXPECT_EQ(ReadFile((mnt / fmt::format(".Trash-{}", ::getuid()) / "files/elsewhere.wav").string()), before);
  } else {
    EXPECT_EQ(seen.Outcomes[0].SourceAction, TSourceAction::Kept);
    EXPECT_EQ(ReadFile(src), before);
    EXPECT_NE(seen.Rows[0].Detail.find("stays"), std::string::npos) << seen.Rows[0].Detail;
  }
}

} // namespace

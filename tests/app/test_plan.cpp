// The conversion plan: rows and profiles to option records and output names.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/ConversionPlan.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

// Index 0 is a stereo FLAC profile and index 1 a mono MP3 copy of it at a 192000 bit rate; the
// last argument of NewAudioFile picks one by index.
std::vector<TProfile> Profiles() {
  TProfile flac;
  flac.Title = "FLAC";
  flac.FormatExt = ".flac";
  flac.AudioCodecName = "flac";
  flac.SampleRate = "44100";
  flac.AudioBitRate = "900000";
  flac.Channel = "2";
  TProfile mp3 = flac;
  mp3.Title = "MP3";
  mp3.FormatExt = ".mp3";
  mp3.AudioCodecName = "libmp3lame";
  mp3.AudioBitRate = "192000";
  mp3.Channel = "1";
  return {flac, mp3};
}

TEST(Plan, RecordsOfARowAndItsProfile) {
  // Durations are in microseconds, so 60000000 is one minute. Only the last extension leaves the
  // destination title, and TimeEnd starts at the duration.
  TAudioFile f = NewAudioFile("/music/song.final.mp3", 60000000, 1);
  EXPECT_EQ(f.SourceTitleExt, "song.final.mp3");
  EXPECT_EQ(f.DestinationTitle, "song.final");
  EXPECT_EQ(f.TimeEnd, 60000000);
  TRunSettings s;
  s.OutputFolder = "/out";
  s.Volume = 150;
  TConversionPlan plan;
  std::string err;
  ASSERT_TRUE(BuildConversionPlan({f}, Profiles(), s, plan, err)) << err;
  const TInputOptions& in = plan.InputOptionsList[0];
  const TOutputOptions& out = plan.OutputOptionsList[0];
  EXPECT_EQ(in.FileName, "/music/song.final.mp3");
  EXPECT_EQ(in.TimeStart, 0);
  // Output folder, destination title, then the profile's FormatExt.
  EXPECT_EQ(plan.OutputFiles[0], "/out/song.final.mp3");
  EXPECT_EQ(out.FileName, ""); // filled by the encoder from its argument
  EXPECT_EQ(out.FileExt, ".mp3");
  EXPECT_EQ(out.AudioCodec, "libmp3lame");
  EXPECT_EQ(out.AudioChannels, 1);
  EXPECT_EQ(out.AudioSampleRate, 44100);
  EXPECT_EQ(out.AudioBitrate, 192000);
  // 150 percent of 256: 150 * 256 / 100 = 384.
  EXPECT_EQ(out.AudioVolume, 384);
  EXPECT_TRUE(out.DisableVideo);
  EXPECT_EQ(out.TimeLength, TimeNotSet); // not trimmed
  EXPECT_EQ(out.Info.TimeStamp, -1.0); // no time stamp is made up for the output
  EXPECT_FALSE(out.Join);
}

TEST(Plan, VolumePercentRoundsHalvesToEven) {
  // Each pair is a percent and the expected value, percent * 256 / 100 rounded to the nearest
  // whole number: 1 gives 2.56, so 3; 2 gives 5.12, so 5.
  const std::pair<int, int> cases[] = {{1, 3},        {50, 128}, {100, 256}, {150, 384},
                                       {5000, 12800}, {2, 5},    {25, 64}};
  for (auto [percent, volume] : cases) EXPECT_EQ(VolumeToAudioVolume(percent), volume) << percent;
  EXPECT_EQ(VolumeToAudioVolume(3), 8); // 7.68
}

TEST(Plan, OnlyATrimmedRowIsCut) {
  struct TCase {
    int64_t Duration, Start, End;
    bool Trimmed;
  };
  // Times are in microseconds. A cut needs an end after its start and either a start after zero or
  // an end before a known duration.
  const TCase cases[] = {
      {60000000, 10000000, 40000000, true},                    // 10 s .. 40 s
      {60000000, 0, 60000000, false},                          // the whole file
      {60000000, 0, 50000000, true},        {-1, 0, 0, false}, // unknown duration never cuts
      {-1, 5000000, 9000000, true},         {60000000, 40000000, 40000000, false}, // end not after start
  };
  for (auto& c : cases) {
    TAudioFile f = NewAudioFile("/m/a.wav", c.Duration, 0);
    f.TimeStart = c.Start;
    f.TimeEnd = c.End;
    EXPECT_EQ(IsTrimmed(f), c.Trimmed) << c.Start << ".." << c.End;
    TConversionPlan plan;
    std::string err;
    TRunSettings s;
    s.OutputFolder = "/o";
    ASSERT_TRUE(BuildConversionPlan({f}, Profiles(), s, plan, err));
    EXPECT_EQ(plan.InputOptionsList[0].TimeStart, c.Start);
    // A trimmed row's output length is End - Start, for example 40 s - 10 s = 30000000; an
    // untrimmed row keeps TimeNotSet even though its start is copied.
    EXPECT_EQ(plan.OutputOptionsList[0].TimeLength, c.Trimmed ? c.End - c.Start : TimeNotSet);
  }
}

TEST(Plan, DestinationTitlesAreSafeFileNames) {
  // Slashes and tabs become "_", ".." gets a leading "_", and an empty title falls back to the
  // source name without its extension.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},        {"../up", ".._up"}, {"a/b", "a_b"},
      {"tab\there", "tab_here"}, {"", "src"},        {"..", "_.."},
  };
  for (auto& [title, want] : cases) EXPECT_EQ(CleanDestinationTitle(title, "src.wav"), want) << title;
  EXPECT_EQ(TitleWithoutExt("noext"), "noext");
  EXPECT_EQ(TitleWithoutExt(".hidden"), ".hidden");
}

TEST(Plan, OutputsNeverNameAnInputOrAnEarlierOutput) {
  TTempDir dir;
  // These files exist on disk, so the planner must avoid both inputs and names already taken.
  for (auto n : {"a.flac", "a.mp3", "b.flac", "b (1).flac"}) WriteFile(dir / n, "x");
  // All three rows use profile 0, so every output would end in .flac.
  std::vector<TAudioFile> rows{NewAudioFile(dir / "a.flac", -1, 0), NewAudioFile(dir / "a.mp3", -1, 0),
                               NewAudioFile(dir / "b.flac", -1, 0)};
  TRunSettings s;
  s.OutputFolder = dir.Path().string();
  TConversionPlan plan;
  std::string err;
  ASSERT_TRUE(BuildConversionPlan(rows, Profiles(), s, plan, err));
  // a.flac is an input; a.mp3 -> a.flac clashes too; "b (1).flac" exists
  // and is kept.
  EXPECT_EQ(plan.OutputFiles[0], dir / "a (1).flac");
  EXPECT_EQ(plan.OutputFiles[1], dir / "a (2).flac");
  EXPECT_EQ(plan.OutputFiles[2], dir / "b (2).flac");
  // The same folder through another spelling is the same folder.
  s.OutputFolder = dir.Path().string() + "/./";
  // The only row is a.flac itself, so its output must still differ from its input under the "/./"
  // spelling.
  ASSERT_TRUE(BuildConversionPlan({rows[0]}, Profiles(), s, plan, err));
  EXPECT_NE(plan.OutputFiles[0], dir / "a.flac");
  EXPECT_TRUE(SamePath(dir / "a.flac", dir.Path().string() + "/./a.flac"));
}

// A merge joins whole files, trims or not; asked to join trimmed parts, each
// trimmed row's input starts where the row does and, when it ends before the
// file does, is that long.
TEST(Plan, MergeJoinsIntoTheSelectedRowsProfileWholeFilesOrEachRowsPart) {
  // Profiles 0, 1, 1: the selected row 1 decides the joined output's profile and so the name
  // "Joined.mp3".
  std::vector<TAudioFile> rows{NewAudioFile("/m/a.wav", 60000000, 0), NewAudioFile("/m/b.wav", 60000000, 1),
                               NewAudioFile("/m/c.wav", 60000000, 1)};
  rows[0].TimeStart = 10000000;
  rows[1].TimeStart = 5000000;
  rows[1].TimeEnd = 20000000;
  TRunSettings s;
  s.OutputFolder = "/o";
  s.Merge = true;
  s.SelectedFile = 1;
  TConversionPlan plan;
  std::string err;
  ASSERT_TRUE(BuildConversionPlan(rows, Profiles(), s, plan, err));
  ASSERT_EQ(plan.OutputFiles.size(), 1u);
  EXPECT_EQ(plan.OutputFiles[0], "/o/Joined.mp3");
  // The first output record starts the joined file and the second is joined to it.
  EXPECT_FALSE(plan.OutputOptionsList[0].Join);
  EXPECT_TRUE(plan.OutputOptionsList[1].Join);
  for (const TInputOptions& in : plan.InputOptionsList) {
    EXPECT_EQ(in.TimeStart, TimeNotSet);
    EXPECT_EQ(in.TimeLength, TimeNotSet);
  }
  // Without MergeTrims a merged row counts its whole file, 60 s, despite its trim.
  EXPECT_EQ(RowPlannedLength(rows[1], true, false), 60000000);

  s.MergeTrims = true;
  ASSERT_TRUE(BuildConversionPlan(rows, Profiles(), s, plan, err));
  // With MergeTrims the same row counts 20 s - 5 s = 15 s.
  EXPECT_EQ(RowPlannedLength(rows[1], true, true), 15000000);
  EXPECT_EQ(plan.InputOptionsList[0].TimeStart, 10000000);
  EXPECT_EQ(plan.InputOptionsList[0].TimeLength, TimeNotSet); // to the end of its file
  EXPECT_EQ(plan.InputOptionsList[1].TimeStart, 5000000);
  EXPECT_EQ(plan.InputOptionsList[1].TimeLength, 15000000);
  EXPECT_EQ(plan.InputOptionsList[2].TimeStart, TimeNotSet);
  EXPECT_EQ(plan.InputOptionsList[2].TimeLength, TimeNotSet);
  // The joined output itself is never cut.
  for (const TOutputOptions& o : plan.OutputOptionsList) EXPECT_EQ(o.TimeLength, TimeNotSet);
  EXPECT_EQ(plan.OutputOptionsList[0].Info.TimeStamp, -1.0);
}

TEST(Plan, UnusableProfilesStopTheRun) {
  auto profiles = Profiles();
  TConversionPlan plan;
  std::string err;
  TRunSettings s;
  // Only two profiles exist, so index 2 and index -1 both fail the plan.
  EXPECT_FALSE(BuildConversionPlan({NewAudioFile("/m/a.wav", -1, 2)}, profiles, s, plan, err));
  EXPECT_FALSE(err.empty());
  EXPECT_FALSE(BuildConversionPlan({NewAudioFile("/m/a.wav", -1, -1)}, profiles, s, plan, err));
  // The sample rate must parse as a whole number; empty, decimal, suffixed and oversized text are
  // all refused with the same message.
  for (auto bad : {"", "44.1k", "12x", "99999999999"}) {
    auto p = profiles;
    p[0].SampleRate = bad;
    err.clear();
    EXPECT_FALSE(BuildConversionPlan({NewAudioFile("/m/a.wav", -1, 0)}, p, s, plan, err)) << bad;
    EXPECT_NE(err.find("is not a whole number"), std::string::npos) << err;
  }
  // An empty row list plans without error.
  EXPECT_TRUE(BuildConversionPlan({}, profiles, s, plan, err));
}

} // namespace

// Lines whose values the output record holds in fields reach those fields
// (the record is applied after its option text); the other lines stay.
TEST(Plan, OptionLinesOfTheRecordsFieldsGoIntoTheFields) {
  TAudioFile f = NewAudioFile("/music/clip.mkv", 60000000, 1);
  TRunSettings s;
  s.OutputFolder = "/out";
  s.KeepVideo = true;
  // Keys match in any case (VSYNC), and isync has no value and sets InputSync. The vsync, async,
  // isync and language lines move into their fields and leave the text, while vcodec and r stay,
  // each ended with a newline.
  s.ExtOptions = "vcodec=mpeg4\nVSYNC=1\nasync=44100\nisync\nvlang=fra\nalang=ger\nslang=eng\nr=30";
  TConversionPlan plan;
  std::string err;
  ASSERT_TRUE(BuildConversionPlan({f}, Profiles(), s, plan, err)) << err;
  const TOutputOptions& out = plan.OutputOptionsList[0];
  EXPECT_EQ(out.VideoSyncMethod, 1);
  EXPECT_EQ(out.AudioSyncMethod, 44100);
  EXPECT_TRUE(out.InputSync);
  EXPECT_EQ(out.VideoLanguage, "fra");
  EXPECT_EQ(out.AudioLanguage, "ger");
  EXPECT_EQ(out.SubtitleLanguage, "eng");
  EXPECT_EQ(out.ExtOptions, "vcodec=mpeg4\nr=30\n");

  // vsync=3 is refused while vsync=1 above passes; a negative async and non-numeric values are
  // refused too, and each error names the option.
  const std::pair<const char*, const char*> refused[] = {
      {"vsync=3", "vsync"}, {"vsync=cfr", "vsync"}, {"async=-1", "async"}, {"async=fast", "async"}};
  for (auto& [text, name] : refused) {
    SCOPED_TRACE(text);
    s.ExtOptions = text;
    err.clear();
    EXPECT_FALSE(BuildConversionPlan({f}, Profiles(), s, plan, err));
    EXPECT_NE(err.find(std::string("The option ") + name), std::string::npos) << err;
  }
}

// Which parts of which files a run's rows convert, and whether they make up
// each file whole: the rule that lets a source go only when every part of it
// is in an output.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/SourceParts.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

TEST(SourceParts, TheFirstStretchNoPartHolds) {
  const struct {
    const char* Name;
    std::vector<TTrackPart> Parts;
    std::string Missing;
  } cases[] = {
      {"whole", {{"f", 0, -1}}, ""},
      {"tracks out of order", {{"f", 3000000, -1}, {"f", 0, 3000000}}, ""},
      {"overlapping", {{"f", 0, 2000000}, {"f", 1000000, -1}}, ""},
      {"cut at a time", {{"f", 0, 9000000}}, "00:00:09.000 to its end"},
      {"a late start", {{"f", 1500000, -1}}, "00:00:00.000 to 00:00:01.500"},
      {"a gap", {{"f", 0, 2000000}, {"f", 3000000, -1}}, "00:00:02.000 to 00:00:03.000"},
      {"a microsecond apart", {{"f", 0, 2000000}, {"f", 2000001, -1}}, "00:00:02.000 to 00:00:02.000"},
      {"nothing", {}, "00:00:00.000 to its end"},
  };
  for (const auto& c : cases) EXPECT_EQ(PartMissing(c.Parts), c.Missing) << c.Name;
}

TEST(SourceParts, UsesGroupAFileByItsRowsAndSayWhyItStays) {
  TTempDir dir;
  for (const char* f : {"album/a.wav", "album/b.wav", "other/c.wav"}) {
    fs::create_directories(fs::path(dir / f).parent_path());
    WriteFile(dir / f, "x");
  }
  auto track = [&](const std::string& AFile, int64_t AStart, int64_t AEnd, bool AToEnd) {
    TAudioFile r = NewAudioFile(AFile, 10000000, 0);
    r.TimeStart = r.Track.Start = AStart;
    r.TimeEnd = r.Track.End = AEnd;
    r.Track.ToFileEnd = AToEnd;
    r.Track.Number = 1;
    r.Track.Sheet = dir / "album/album.cue";
    return r;
  };
  // Track 1 in a.wav; track 2 begins at a.wav's last 2 s (its pregap kept
  // there) and ends with b.wav.
  TAudioFile one = track(dir / "album/a.wav", 0, 8000000, false);
  TAudioFile two = track(dir / "album/b.wav", 0, 10000000, true);
  two.Track.LeadSource = dir / "album/a.wav";
  two.Track.LeadStart = 8000000;
  two.Track.LeadLength = 2000000;
  TRunSettings run;
  std::vector<TSourceUse> uses = SourceUses({one, two}, run);
  ASSERT_EQ(uses.size(), 2u);
  EXPECT_EQ(uses[0].Path, dir / "album/a.wav");
  EXPECT_EQ(uses[0].Rows, (std::vector<int>{0, 1}));
  EXPECT_EQ(uses[0].MustStay, "");
  EXPECT_EQ(uses[1].Rows, std::vector<int>{1});
  EXPECT_EQ(uses[1].MustStay, "");

  // Without track 1, a.wav is converted in part.
  uses = SourceUses({two}, run);
  EXPECT_EQ(uses[0].Path, dir / "album/a.wav");
  EXPECT_EQ(uses[0].MustStay, "only part of it is converted: 00:00:00.000 to 00:00:08.000 is in no output");

  // A merge takes whole files unless it joins trimmed parts.
  run.Merge = true;
  EXPECT_EQ(SourceUses({one}, run)[0].MustStay, "");
  run.MergeTrims = true;
  EXPECT_NE(SourceUses({one}, run)[0].MustStay, "");

  // A sheet's file in another folder stays, whatever else.
  run = {};
  TAudioFile far = track(dir / "album/../other/c.wav", 0, 10000000, true);
  uses = SourceUses({far}, run);
  EXPECT_EQ(uses[0].MustStay, "the cue sheet \"" + dir / "album/album.cue" + "\" names it outside the sheet's own folder");
}

} // namespace

// The profile set reader: file form, line grammar and choice lists.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/Profiles.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;
using namespace std::string_literals;

namespace {

struct TReadCase {
  const char* Name;
  std::string Text;
  // The expected Title and FormatExt of each profile read, in order.
  std::vector<std::pair<std::string, std::string>> Profiles; // Title, FormatExt per profile
};

// Worked example: in "ProfileStartInAnotherCaseIsNoStart", "<profile>" does not open a second
// profile, so B overwrites A in the one profile. In the UTF-16 case, "Title" is not a known key,
// so only FormatExt is read.
const TReadCase ReadCases[] = {
    {"LinesWithoutQuotesGiveEmptyFields",
     "<ProfileSet>\n<Profile>\n<ProfileName value=FLAC/>\n<FormatExt "
     "value=.flac/>\n</Profile>\n<Profile>\n</ProfileSet>",
     {{"", ""}, {"", ""}}},
    {"KeysInAnyLetterCase", "<Profile>\n<PROFILENAME v=\"A\"/>\n<formatExt v=\".mp3\"/>", {{"A", ".mp3"}}},
    {"ProfileStartInAnotherCaseIsNoStart",
     "<Profile>\n<ProfileName v=\"A\"/>\n<profile>\n<ProfileName v=\"B\"/>\n<FormatExt v=\".ogg\"/>",
     {{"B", ".ogg"}}},
    {"NothingAfterTheSetEnd",
     "<Profile>\n<ProfileName v=\"A\"/>\n</ProfileSet>\n<Profile>\n<ProfileName v=\"B\"/>",
     {{"A", ""}}},
    {"OnlyTheFirstQuotedTextAndTheLastKeyCount",
     "  <Profile>  \r\n\t<ProfileName a=\"One\" b=\"Two\"/>\r<ProfileName "
     "v=\"Three\"/>\r\n<FormatExt\t\".x\">",
     {{"Three", ""}}},
    {"UnknownKeysAndTagsAreIgnored",
     "<?xml version=\"1.0\"?>\n<ProfileSet>\n<Profile>\n<Other v=\"x\"/>\n</Profile>",
     {{"", ""}}},
    {"Utf8ByteOrderMark",
     "\xEF\xBB\xBF<Profile>\n<ProfileName v=\"\xC3\xA9t\xC3\xA9\"/>",
     {{"\xC3\xA9t\xC3\xA9", ""}}},
    {"Utf16LittleEndian",
     "\xFF\xFE<\0P\0r\0o\0f\0i\0l\0e\0>\0\n\0<\0T\0i\0t\0l\0e\0 \0\"\0x\0\"\0"s +
         "\n\0<\0F\0o\0r\0m\0a\0t\0E\0x\0t\0 \0\"\0.\0a\0\"\0"s,
     {{"", ".a"}}},
};

class ProfileRead : public ::testing::TestWithParam<TReadCase> {};

// Each case's text is encoded before writing, since the reader does not take plain text as a
// profile set.
TEST_P(ProfileRead, Reads) {
  TTempDir dir;
  std::string file = dir / "formats.dat";
  WriteFile(file, EncodeProfileSet(GetParam().Text));
  std::vector<TProfile> p = LoadProfileSet(file);
  ASSERT_EQ(p.size(), GetParam().Profiles.size());
  for (size_t i = 0; i < p.size(); ++i) {
    EXPECT_EQ(p[i].Title, GetParam().Profiles[i].first) << i;
    EXPECT_EQ(p[i].FormatExt, GetParam().Profiles[i].second) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileRead, ::testing::ValuesIn(ReadCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(ProfileSet, LoadFailures) {
  TTempDir dir;
  // A missing file and an empty file both throw.
  EXPECT_THROW(LoadProfileSet(dir / "missing.dat"), std::runtime_error);
  WriteFile(dir / "empty.dat", "");
  EXPECT_THROW(LoadProfileSet(dir / "empty.dat"), std::runtime_error);
  // A known key before the first profile has nowhere to go.
  WriteFile(dir / "early.dat", EncodeProfileSet("<ProfileSet>\n<ProfileName v=\"A\"/>\n<Profile>\n"));
  EXPECT_THROW(LoadProfileSet(dir / "early.dat"), std::runtime_error);
  // Plain (not complemented) text is not a profile set.
  WriteFile(dir / "plain.dat", "<Profile>\n<ProfileName v=\"A\"/>\n");
  // Plain text does not throw; it gives an empty set.
  EXPECT_TRUE(LoadProfileSet(dir / "plain.dat").empty());
}

TEST(ProfileSet, AllTwelveKeys) {
  // All twelve keys each fill their own field, and ProfileName fills Title.
  auto p = ParseProfileSet(
      "<Profile>\n<ProfileName v=\"T\"/>\n<FormatExt v=\".e\"/>\n<Description v=\"D\"/>\n<AudioBitRates "
      "v=\"1$a\"/>\n"
      "<SampleRates v=\"2$b\"/>\n<Channels v=\"3$c\"/>\n<AudioCodecs v=\"x$y\"/>\n<AudioCodecName v=\"x\"/>\n"
      "<SampleRate v=\"2\"/>\n<AudioBitRate v=\"1\"/>\n<Channel v=\"3\"/>\n<ExtraParam v=\"E\"/>\n");
  ASSERT_EQ(p.size(), 1u);
  const TProfile& t = p[0];
  EXPECT_EQ(std::vector<std::string>({t.Title, t.FormatExt, t.Description, t.AudioBitRates, t.SampleRates,
                                      t.Channels, t.AudioCodecs, t.AudioCodecName, t.SampleRate,
                                      t.AudioBitRate, t.Channel, t.ExtraParam}),
            std::vector<std::string>({"T", ".e", "D", "1$a", "2$b", "3$c", "x$y", "x", "2", "1", "3", "E"}));
}

struct TSplitCase {
  std::string List;
  std::vector<std::string> Values, Captions;
};

TEST(ProfileSet, ChoiceListSplit) {
  // Worked examples: a trailing "," adds an empty caption but no value. An empty list gives one
  // empty caption and no values. Spaces are kept on both sides of "$". An item without "$" goes
  // only to the captions.
  const TSplitCase cases[] = {
      {"8000$A,16000$B", {"8000", "16000"}, {"A", "B"}},
      {"8000$A,", {"8000"}, {"A", ""}},
      {"", {}, {""}},
      {" 1 $ one ,2$two", {" 1 ", "2"}, {" one ", "two"}},
      {"1$a,2,3$c", {"1", "3"}, {"a", "2", "c"}}, // an item without "$" shifts the lists
  };
  for (auto& c : cases) {
    std::vector<std::string> v, k;
    SplitChoiceList(c.List, v, k);
    EXPECT_EQ(v, c.Values) << c.List;
    EXPECT_EQ(k, c.Captions) << c.List;
  }
  // Values are matched without regard to letter case: "libmp3lame" finds "LibMp3Lame" at index 1.
  // A value not found, or an empty list, gives -1.
  EXPECT_EQ(ChoiceIndex("flac$FLAC,LibMp3Lame$MP3", "libmp3lame"), 1);
  EXPECT_EQ(ChoiceIndex("1$a,2$b", "3"), -1);
  EXPECT_EQ(ChoiceIndex("", ""), -1);
}

TEST(ProfileSet, UserSetRoundTripAndItsFailures) {
  TTempDir dir;
  // The "conf/Tavrik" folder does not exist yet; saving must create it.
  std::string file = dir / "conf/Tavrik/mine.txt";
  std::vector<TProfile> set =
      ParseProfileSet("<Profile>\n<ProfileName v=\"Shipped\"/>\n<FormatExt v=\".mp3\"/>\n");
  std::string err;
  // No file yet: nothing is added and nothing is wrong.
  EXPECT_TRUE(LoadUserProfileSet(file, set, err)) << err;
  ASSERT_EQ(set.size(), 1u);

  TProfile mine = set[0];
  mine.Title = "Mine";
  mine.UserProfile = true;
  mine.Qualities = "0$V0,2$V2";
  mine.Quality = "0";
  mine.Mode = "vbr=off";
  set.push_back(mine);
  ASSERT_TRUE(SaveUserProfileSet(file, set, err)) << err; // the folder is made
  std::vector<TProfile> read = {set[0]};
  ASSERT_TRUE(LoadUserProfileSet(file, read, err)) << err;
  // Only the entries marked UserProfile were saved, so loading after the shipped entry gives
  // exactly two.
  ASSERT_EQ(read.size(), 2u); // only the user's were written
  EXPECT_FALSE(read[0].UserProfile);
  EXPECT_TRUE(read[1].UserProfile);
  // Compares the formatted text, so Qualities, Quality and Mode must survive the round trip too.
  EXPECT_EQ(FormatProfileSet({read[1]}), FormatProfileSet({mine}));

  // A broken file adds nothing and says where it is.
  const char* broken[] = {"<ProfileName v=\"Early\"/>\n<Profile>\n",
                          "<Profile>\n<FormatExt v=\".mp3\"/>\n", // no title
                          "<Profile>\n<ProfileName v=\"No extension\"/>\n"};
  for (const char* text : broken) {
    WriteFile(file, text);
    std::vector<TProfile> some = {set[0]};
    err.clear();
    EXPECT_FALSE(LoadUserProfileSet(file, some, err)) << text;
    EXPECT_EQ(some.size(), 1u) << text;
    // The error message contains the file's path.
    EXPECT_NE(err.find(file), std::string::npos) << err;
  }
  // The shipped set loads whatever the user's holds.
  std::string shipped = dir / "formats.dat";
  // The shipped set is written encoded, while the user file still holds the last broken text.
  WriteFile(shipped, EncodeProfileSet(FormatProfileSet({set[0]})));
  // LoadProfiles still returns the shipped profile despite the broken user file, and reports that
  // file's error in err.
  auto all = LoadProfiles(shipped, file, err);
  EXPECT_EQ(all.size(), 1u);
  EXPECT_FALSE(err.empty());
  // A missing shipped set throws, whatever the user file holds.
  EXPECT_THROW(LoadProfiles(dir / "none.dat", file, err), std::runtime_error);
}

} // namespace

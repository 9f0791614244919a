// Cue sheets read in the encodings they come in, their tracks placed to the
// sample at any rate, and a folder's image preferred over copies of its
// tracks. The splitting itself is checked end to end by the command line's
// tests (tests/cli/test_cli_album.cpp).
#include <gtest/gtest.h>

#include <iconv.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/AlbumImage.h"
#include "app/CueSheet.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Converts UTF-8 text to ATo with iconv. The output buffer is four times the input plus eight
// bytes, which is room enough for the encodings used here. A failed open or conversion is only
// reported through EXPECT, and whatever was converted is still returned.
std::string Encode(const std::string& AUtf8, const char* ATo) {
  iconv_t cd = iconv_open(ATo, "UTF-8");
  EXPECT_NE(cd, iconv_t(-1)) << ATo;
  std::string in = AUtf8, out(AUtf8.size() * 4 + 8, '\0');
  char* ip = in.data();
  char* op = out.data();
  size_t il = in.size(), ol = out.size();
  // iconv moves ip and op forward and counts il and ol down, so afterwards ol holds the unused
  // tail of the buffer.
  EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), size_t(-1)) << ATo;
  iconv_close(cd);
  // Cuts off that unused tail, so only the bytes actually written are returned.
  out.resize(out.size() - ol);
  return out;
}

// ATitles[0] becomes the album title. Each later title i becomes track 0i with INDEX 01 at
// 00:0i:00, read as minutes:seconds:frames, so track 1 starts at one second; the two-digit forms
// hold only while i stays below ten.
std::string Sheet(const std::vector<std::string>& ATitles, const std::string& APerformer) {
  std::string s = "PERFORMER \"" + APerformer + "\"\nTITLE \"" + ATitles[0] + "\"\nFILE \"a.wav\" WAVE\n";
  for (size_t i = 1; i < ATitles.size(); ++i)
    s += "  TRACK 0" + std::to_string(i) + " AUDIO\n    TITLE \"" + ATitles[i] + "\"\n    INDEX 01 00:0" +
         std::to_string(i) + ":00\n";
  return s;
}

TEST(CueSheet, TitlesReadBackInEveryEncoding) {
  const std::vector<std::string> russian{"Лучшие песни нашего времени", "Белая река течёт на север",
                                         "Песня о ветре и далёкой дороге", "Последний вечер осени"};
  const std::vector<std::string> japanese{"日本の古い歌をあつめたアルバム", "春の海はしずかに光っている",
                                          "夏の夜空に花火があがる", "秋の山道をひとりで歩く"};
  // Each case gives the raw bytes, the titles expected back, and the encoding name the reader
  // should report. The UTF-16 case encodes the UTF-8 BOM along with the text, so the file starts
  // with a UTF-16LE BOM.
  const struct {
    const char* Name;
    std::string Bytes;
    std::vector<std::string> Titles;
    const char* Encoding;
  } cases[] = {
      {"UTF-8", Sheet(russian, "Группа"), russian, "UTF-8"},
      {"UTF-8 with BOM", "\xEF\xBB\xBF" + Sheet(japanese, "歌手"), japanese, "UTF-8"},
      {"UTF-16 with BOM", Encode("\xEF\xBB\xBF" + Sheet(russian, "Группа"), "UTF-16LE"), russian, "UTF-16LE"},
      {"Windows-1251", Encode(Sheet(russian, "Группа"), "CP1251"), russian, "WINDOWS-1251"},
      {"Shift-JIS", Encode(Sheet(japanese, "歌手"), "SHIFT_JIS"), japanese, "SHIFT_JIS"},
  };
  TTempDir dir;
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile(dir / "s.cue", c.Bytes);
    TCueSheet sheet;
    std::string error;
    // An empty encoding argument leaves the choice to the reader's own detection.
    ASSERT_TRUE(ReadCueSheet(dir / "s.cue", "", sheet, error)) << error;
    EXPECT_EQ(sheet.Encoding, c.Encoding);
    EXPECT_EQ(sheet.Title, c.Titles[0]);
    ASSERT_EQ(sheet.Tracks.size(), c.Titles.size() - 1);
    for (size_t i = 1; i < c.Titles.size(); ++i) EXPECT_EQ(sheet.Tracks[i - 1].Title, c.Titles[i]);
  }
  // The encoding named wins over the guess; one the bytes do not fit fails.
  WriteFile(dir / "s.cue", Encode(Sheet(russian, "Группа"), "KOI8-R"));
  TCueSheet sheet;
  std::string error;
  ASSERT_TRUE(ReadCueSheet(dir / "s.cue", "KOI8-R", sheet, error)) << error;
  EXPECT_EQ(sheet.Performer, "Группа");
  // Naming an encoding the bytes do not fit makes the read fail, and the error names the file.
  EXPECT_FALSE(ReadCueSheet(dir / "s.cue", "UTF-8", sheet, error));
  EXPECT_EQ(error, dir / "s.cue" + ": its text is not valid UTF-8");
}

TEST(CueSheet, SheetFieldsAndCommandsOutsideTheSheetLanguage) {
  // Mixes REM fields, CATALOG, SONGWRITER, a line in no cue syntax, a quoted file name with a
  // space, FLAGS and two indexes; the stray line must not stop the parse.
  const std::string text = "REM GENRE Jazz\nREM DISCNUMBER 1\nREM TOTALDISCS 2\nCATALOG 1234567890123\n"
                           "SONGWRITER \"Writer\"\nsomething a player wrote\nFILE \"x y.wav\" WAVE\n"
                           "  TRACK 1 AUDIO\n    FLAGS DCP PRE\n    INDEX 00 00:00:00\n    INDEX 01 00:01:00\n";
  TCueSheet sheet;
  std::string error;
  ASSERT_TRUE(ParseCueSheet(text, "s.cue", sheet, error)) << error;
  EXPECT_EQ(sheet.Genre, "Jazz");
  EXPECT_EQ(sheet.DiscNumber, 1);
  EXPECT_EQ(sheet.TotalDiscs, 2);
  EXPECT_EQ(sheet.Catalog, "1234567890123");
  EXPECT_EQ(sheet.Songwriter, "Writer");
  ASSERT_EQ(sheet.Files.size(), 1u);
  EXPECT_EQ(sheet.Files[0].Name, "x y.wav");
  ASSERT_EQ(sheet.Tracks.size(), 1u);
  // The flags were written "DCP PRE" but are expected back as "PRE DCP".
  EXPECT_EQ(sheet.Tracks[0].Flags, "PRE DCP");
  EXPECT_EQ(sheet.Tracks[0].Index0.Frames, 0);
  // 00:01:00 is one second, which is 75 frames.
  EXPECT_EQ(sheet.Tracks[0].Index1.Frames, 75);
  // Line is counted from 1: the INDEX 01 entry is the eleventh line of the text.
  EXPECT_EQ(sheet.Tracks[0].Index1.Line, 11);
}

// A frame is a 75th of a second, so samples = frames × rate / 75. For example, 1 frame at 44100
// gives 588. At 8000 Hz one frame is 106.67 samples and 106 is expected, so the result is not
// rounded to the nearest sample there.
TEST(AlbumImage, FramesBecomeExactSamplesAtEveryRate) {
  const struct {
    int64_t Frames;
    int Rate;
    int64_t Samples;
  } cases[] = {{1, 44100, 588}, {75, 44100, 44100}, {376, 48000, 240640}, {1, 96000, 1280},
               {7, 22050, 2058}, {1, 8000, 106}, {3, 8000, 320}, {4500 * 60, 44100, 158760000}};
  for (auto& c : cases) {
    EXPECT_EQ(FramesToSamples(c.Frames, c.Rate), c.Samples) << c.Frames << " at " << c.Rate;
    // The engine cuts at the sample nearest to a time: the same sample again.
    int64_t us = SamplesToMicroseconds(c.Samples, c.Rate);
    // Rounds µs × rate to the nearest whole sample, as the engine does. For example, 588 samples
    // at 44100 is about 13333 µs, which must map back to 588.
    EXPECT_EQ((us * c.Rate + 500000) / 1000000, c.Samples);
  }
}

// The folder holds a sheet, the image album.flac and two track files. The sheet's FILE line names
// album.wav, yet album.flac drops out of both lists; the track files are reported as left out, and
// the file in another folder is kept.
TEST(AlbumImage, FolderPrefersTheSheetOverItsImageAndTrackCopies) {
  TTempDir dir;
  for (const char* f : {"album.flac", "01 - a.flac", "02 - b.flac", "other/x.mp3"}) {
    fs::create_directories(fs::path(dir / f).parent_path());
    WriteFile(dir / f, "x");
  }
  WriteFile(dir / "album.cue", "FILE \"album.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                               "  TRACK 02 AUDIO\n    INDEX 01 00:01:00\n");
  std::vector<std::string> leftOut;
  // "cue" is not among the extensions, yet the sheet is returned in place of the image.
  const TExtensionSet exts{"flac", "mp3", "wav"};
  auto kept = PreferSheets({dir / "01 - a.flac", dir / "02 - b.flac", dir / "album.flac", dir / "other/x.mp3"},
                           exts, leftOut);
  EXPECT_EQ(kept, (std::vector<std::string>{dir / "album.cue", dir / "other/x.mp3"}));
  EXPECT_EQ(leftOut, (std::vector<std::string>{dir / "01 - a.flac", dir / "02 - b.flac"}));
}

} // namespace

// Tags and covers edited before converting: reading a file's tags as fields,
// the edits of several files, and every container's output carrying them
// (read back with ffprobe, the covers decoded) while the sources stay as
// they were.
#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/ConversionPlan.h"
#include "app/TagEdits.h"
#include "log/FFLog.h"
#include "medialib/FFLoad.h"
#include "tests/app/tag_readback.h"
#include "tests/engine/test_encoder_media.h"
#include "tests/support/TestSupport.h"
#include "util/MainThread.h"
#include "util/TextUtils.h"

using namespace std::chrono_literals;
using namespace testsupport;
using namespace encodertest;
using namespace tagreadback;
namespace fs = std::filesystem;

namespace {

// Reads an output's tags and maps them through TagFieldsOf. Assertions then go through the same
// spelling rules the app uses when it reads a file's tags.
TTagFields ProbedFields(const std::string& AFile) {
  auto tags = ProbedTags(AFile);
  return TagFieldsOf(TTagPairs(tags.begin(), tags.end()));
}

// Fixed bit rate and channel count. The sample rate is a parameter because the Opus case needs
// 48000 instead of 44100.
TProfile ProfileFor(const std::string& AExt, const std::string& ACodec, const char* ARate = "44100") {
  TProfile p;
  p.Title = AExt;
  p.FormatExt = AExt;
  p.AudioCodecName = ACodec;
  p.SampleRate = ARate;
  p.AudioBitRate = "128000";
  p.Channel = "2";
  return p;
}

// Sources and pictures are made once per suite in GDir and only read by tests. Each test writes
// its outputs into its own Out folder.
class TagEdits : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
    Logger().SetLogLevel(llQuiet);
    // GDir lives from here until TearDownTestSuite. In() dereferences it, so it is only usable
    // while the suite runs.
    GDir = new TTempDir();
    // Three pictures with different patterns and sizes, so comparing decoded pixels tells which
    // one an output carries.
    ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "color=blue:s=32x24:d=1", "-frames:v", "1", In("old.jpg")}));
    ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "testsrc=s=40x30:d=1", "-frames:v", "1", In("new.png")}));
    ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "testsrc2=s=48x36:d=1", "-frames:v", "1", In("new.jpg")}));
    const std::vector<std::string> tags{"-metadata", "title=Old Title",   "-metadata", "artist=Old Artist",
                                        "-metadata", "album=Old Album",   "-metadata", "composer=Old Composer",
                                        "-metadata", "track=7/9",         "-metadata", "genre=Rock",
                                        "-metadata", "comment=Old words", "-metadata", "date=1999"};
    // Input options come first, then codec options, tags and the output name. With ACover, old.jpg
    // is a second input, mapped and copied as an attached picture.
    auto make = [&](const std::string& AName, std::vector<std::string> ACodec, bool ACover) {
      std::vector<std::string> a{"-f", "lavfi", "-i", "sine=frequency=440:duration=0.5", "-ac", "2"};
      if (ACover) a.insert(a.end(), {"-i", In("old.jpg"), "-map", "0", "-map", "1", "-c:v", "copy",
                                     "-disposition:v", "attached_pic"});
      a.insert(a.end(), ACodec.begin(), ACodec.end());
      a.insert(a.end(), tags.begin(), tags.end());
      a.push_back(In(AName));
      return MakeMedia(a);
    };
    // Only the FLAC source carries a cover. Both sources carry the same eight tags, including
    // track "7/9".
    ASSERT_TRUE(make("source.flac", {"-c:a", "flac"}, true));
    // Ogg keeps its tags with the stream.
    ASSERT_TRUE(make("source.ogg", {"-c:a", "libvorbis"}, false));
  }
  static void TearDownTestSuite() {
    delete GDir;
    GDir = nullptr;
  }
  static std::string In(const std::string& AName) { return (*GDir) / AName; }
  static TTempDir* GDir;

  // Converts the rows with AProfile into Out; true when every output was written.
  bool Convert(std::vector<TAudioFile> ARows, const TProfile& AProfile, TConversionPlan& APlan,
               bool AMerge = false) {
    TRunSettings s;
    s.OutputFolder = Out.Path().string();
    s.Merge = AMerge;
    std::string err;
    // Every row points at the one profile passed in, index 0.
    for (auto& r : ARows) r.ProfileInd = 0;
    EXPECT_TRUE(BuildConversionPlan(ARows, {AProfile}, s, APlan, err)) << err;
    THeadlessDispatcher dispatcher;
    TFFEncoder enc;
    std::vector<TQueueFailure> failures;
    std::vector<std::vector<int>> tasks;
    // Rows that cannot be queued go to failures, with their reason in Message.
    QueueConversionPlan(enc, ARows, APlan, s, false, failures, tasks);
    EXPECT_TRUE(failures.empty()) << (failures.empty() ? "" : failures[0].Message);
    std::atomic<bool> done{false};
    std::string error;
    // A negative TaskIndex marks the end of the whole run, which ends the wait below. Any
    // exception message is kept for the check after it.
    enc.OnTerminate = [&](TCustomEncoder*, const TTerminateInfo& AInfo) {
      if (AInfo.Exception) error = AInfo.ExceptionMsg;
      if (AInfo.TaskIndex < 0) done = true;
    };
    enc.Start(1);
    // Pumps main-thread callbacks until the end mark arrives or 60 s pass.
    EXPECT_TRUE(dispatcher.ProcessUntil([&] { return done.load(); }, 60s));
    // Cleared before the lambda's captured locals go out of scope.
    enc.OnTerminate = nullptr;
    EXPECT_EQ(error, "");
    // A planned output with an empty path or no file on disk counts as not written.
    for (auto& f : APlan.OutputFiles)
      if (f.empty() || !fs::exists(f)) return false;
    return failures.empty() && error.empty();
  }
  TTempDir Out;
};
// Definition of the static pointer, null until SetUpTestSuite runs.
TTempDir* TagEdits::GDir = nullptr;

TEST(TagFields, ReadInEveryContainersSpelling) {
  // Keys match in any letter case. TRACKNUMBER and TRACKTOTAL fill track and total, "1/2" splits
  // into disc and disc total, "year" fills the date and DESCRIPTION the comment. The first "title"
  // wins. "encoder" fills nothing, and ALBUMARTIST does not fill artist.
  TTagFields f = TagFieldsOf({{"TITLE", "T"},
                              {"ALBUMARTIST", "AA"},
                              {"TRACKNUMBER", "03"},
                              {"TRACKTOTAL", "12"},
                              {"disc", "1/2"},
                              {"year", "1999"},
                              {"DESCRIPTION", "words"},
                              {"title", "second title is ignored"},
                              {"encoder", "not a field"}});
  EXPECT_EQ(f[tfTitle], "T");
  EXPECT_EQ(f[tfAlbumArtist], "AA");
  EXPECT_EQ(f[tfTrack], "03");
  EXPECT_EQ(f[tfTrackTotal], "12");
  EXPECT_EQ(f[tfDisc], "1");
  EXPECT_EQ(f[tfDiscTotal], "2");
  EXPECT_EQ(f[tfDate], "1999");
  EXPECT_EQ(f[tfComment], "words");
  EXPECT_EQ(f[tfArtist], "");
}

TEST(TagFields, OutputTagsSetRemoveAndCompleteNumbers) {
  TTagEdits e;
  e.Fields[tfTitle] = "New";
  e.Fields[tfComposer] = ""; // removed
  e.Fields[tfTrackTotal] = "10";
  // 4 is the source's track number that the edited total joins.
  TTagPairs out = OutputTagsOf(e, 4, 0);
  auto value = [&](const std::string& AKey) -> std::optional<std::string> {
    for (auto& [k, v] : out)
      if (k == AKey) return v;
    return std::nullopt;
  };
  EXPECT_EQ(value("title"), "New");
  // An empty edit is written as an empty value, which removes the tag.
  EXPECT_EQ(value("composer"), "");
  // The source's track number with the edited total; stale spellings go.
  EXPECT_EQ(value("track"), "4/10");
  EXPECT_EQ(value("tracktotal"), "");
  EXPECT_EQ(value("tracknumber"), "");
  // Fields with no edit produce no pair at all, so the source's value passes through.
  EXPECT_FALSE(value("disc"));
  EXPECT_FALSE(value("artist"));
  // A track removed removes its total too.
  TTagEdits gone;
  gone.Fields[tfTrack] = "";
  // Removing the track yields a first pair of "track" with an empty value.
  EXPECT_EQ(OutputTagsOf(gone, 4, 0)[0], (std::pair<std::string, std::string>{"track", ""}));
}

TEST(TagFields, SeveralFilesNumberingAndCommonValues) {
  TTagFields a, b, c;
  a[tfAlbum] = b[tfAlbum] = c[tfAlbum] = "Same";
  a[tfTitle] = "One";
  b[tfTitle] = "Two";
  // The album is equal in all three, so its value is shown. Title differs ("One", "Two", empty),
  // so it is marked as several with an empty value. An artist empty everywhere is not several.
  auto view = CommonFields({a, b, c});
  EXPECT_EQ(view[tfAlbum].Value, "Same");
  EXPECT_FALSE(view[tfAlbum].Several);
  EXPECT_TRUE(view[tfTitle].Several);
  EXPECT_EQ(view[tfTitle].Value, "");
  EXPECT_FALSE(view[tfArtist].Several);

  TTagEdits ea, eb, ec;
  std::vector<TTagEdits*> edits{&ea, &eb, &ec};
  // Numbers in the order given: the third edit gets track 3, and every edit gets total 3.
  NumberTracks(edits, {a, b, c});
  EXPECT_EQ(EditedFields(c, ec)[tfTrack], "3");
  EXPECT_EQ(EditedFields(a, ea)[tfTrackTotal], "3");
  // Typing the source's own value back is no edit.
  SetEditedField(ea, a, tfAlbum, "Same");
  EXPECT_EQ(ea.Fields.count(tfAlbum), 0u);
  SetEditedField(ea, a, tfAlbum, "");
  EXPECT_EQ(ea.Fields.at(tfAlbum), "");
}

TEST(TagFields, FieldsFromFileNames) {
  struct TCase {
    const char* Name;
    const char* Pattern;
    bool Ok;
    std::map<TTagField, std::string> Fields;
  };
  const TCase cases[] = {
      {"03 - Song - Live", "{track} - {title}", true, {{tfTrack, "3"}, {tfTitle, "Song - Live"}}},
      {"Band - 12 - Song", "{artist} - {track} - {title}", true,
       {{tfArtist, "Band"}, {tfTrack, "12"}, {tfTitle, "Song"}}},
      {"[2001] Album", "[{date}] {album}", true, {{tfDate, "2001"}, {tfAlbum, "Album"}}},
      {"Song", "{track} - {title}", false, {}},
      {"xx - Song", "{track} - {title}", false, {}}, // a track must be a number
      {"Song", "no field", false, {}},
      {"Ünïcode 🎵", "{title}", true, {{tfTitle, "Ünïcode 🎵"}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + " / " + c.Pattern);
    std::map<TTagField, std::string> f;
    EXPECT_EQ(FieldsFromFileName(c.Name, c.Pattern, f), c.Ok);
    EXPECT_EQ(f, c.Fields);
  }
}

TEST_F(TagEdits, CoversThatAreNoPictureOrTooLargeAreRefused) {
  WriteFile(Out / "text.jpg", "just words, not a picture");
  // PNG's signature followed by MaxCoverBytes bytes, so the file is 8 bytes over the limit while
  // still starting like a PNG.
  WriteFile(Out / "huge.png", std::string("\x89PNG\r\n\x1A\n", 8) + std::string(MaxCoverBytes, 'x'));
  EXPECT_EQ(CoverFileProblem(In("new.png")), "");
  EXPECT_EQ(CoverFileProblem(In("old.jpg")), "");
  // The content is checked, not the extension: a ".jpg" holding text is refused.
  EXPECT_NE(CoverFileProblem(Out / "text.jpg").find("is not a JPEG or PNG picture"), std::string::npos);
  EXPECT_NE(CoverFileProblem(Out / "huge.png").find("larger than 16 MB"), std::string::npos);
  EXPECT_NE(CoverFileProblem(Out / "missing.jpg").find("cannot be read"), std::string::npos);
  // A folder cannot be read as a picture.
  EXPECT_NE(CoverFileProblem(Out.Path().string()).find("cannot be read"), std::string::npos);

  // A cover gone (or spoilt) after it was chosen fails its row with the reason.
  TAudioFile row = NewAudioFile(In("source.flac"), 500000, 0);
  row.Edits.Cover = {TCoverChange::Replace, Out / "text.jpg"};
  TRunSettings s;
  s.OutputFolder = Out.Path().string();
  TConversionPlan plan;
  std::string err;
  // The plan builds despite the bad cover. The cover is checked again only when the row is queued.
  ASSERT_TRUE(BuildConversionPlan({row}, {ProfileFor(".mp3", "libmp3lame")}, s, plan, err)) << err;
  TFFEncoder enc;
  std::vector<TQueueFailure> failures;
  std::vector<std::vector<int>> tasks;
  EXPECT_FALSE(QueueConversionPlan(enc, {row}, plan, s, false, failures, tasks));
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].Message.find("text.jpg"), std::string::npos) << failures[0].Message;
}

// Every container's output carries the edits; the source is never written.
TEST_F(TagEdits, EveryContainerCarriesTheEditedTagsAndCover) {
  // Accented, CJK, emoji and Arabic text check that non-ASCII tags survive each container.
  const std::string title = "Édith — 新しい歌 🎵", artist = "فرقة الاختبار";
  struct TCase {
    const char* Ext;
    const char* Codec;
    const char* Source;
    bool AllFields; // WAV keeps a few tags only and no cover
    TCoverChange Cover;
    const char* Picture;
  };
  // Opus and one MP3 case remove the cover. WAV keeps the cover as it is and expects fewer fields.
  // AIFF asks for a new cover but expects none, plus a note.
  const TCase cases[] = {
      {".mp3", "libmp3lame", "source.flac", true, TCoverChange::Replace, "new.png"},
      {".flac", "flac", "source.flac", true, TCoverChange::Replace, "new.jpg"},
      {".ogg", "libvorbis", "source.ogg", true, TCoverChange::Replace, "new.png"},
      {".opus", "libopus", "source.flac", true, TCoverChange::Remove, ""},
      {".m4a", "aac", "source.flac", true, TCoverChange::Replace, "new.jpg"},
      {".mka", "libvorbis", "source.ogg", true, TCoverChange::Replace, "new.png"},
      {".mp3", "libmp3lame", "source.flac", true, TCoverChange::Remove, ""},
      {".wav", "pcm_s16le", "source.flac", false, TCoverChange::Keep, ""},
      {".aiff", "pcm_s16be", "source.ogg", true, TCoverChange::Replace, "new.png"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Source) + " -> " + c.Ext);
    // The source's MD5 is taken before converting and compared at the end, to show the source was
    // not written.
    const std::string source = In(c.Source), before = Md5(source);
    TAudioFile row = NewAudioFile(source, 500000, 0);
    // The source says track 7, but the edit "3" must win.
    row.Tags.Track = 7;
    TTagEdits& e = row.Edits;
    e.Fields = {{tfTitle, title},    {tfArtist, artist},      {tfAlbum, "Album \"Q\""}, {tfTrack, "3"},
                {tfTrackTotal, "12"}, {tfDate, "2024-05-06"}, {tfGenre, "Jazz"},        {tfComment, "New words"},
                {tfComposer, ""}};
    e.Fields.insert({{tfDisc, "1"}, {tfDiscTotal, "2"}, {tfAlbumArtist, "Various"}, {tfLyrics, "La la la"}});
    // A case without a picture passes an empty path.
    e.Cover = {c.Cover, *c.Picture ? In(c.Picture) : ""};
    TConversionPlan plan;
    ASSERT_TRUE(Convert({row}, ProfileFor(c.Ext, c.Codec, std::string(c.Ext) == ".opus" ? "48000" : "44100"),
                        plan));
    const std::string out = plan.OutputFiles[0];
    TTagFields got = ProbedFields(out);
    EXPECT_EQ(got[tfTitle], title);
    EXPECT_EQ(got[tfArtist], artist);
    EXPECT_EQ(got[tfAlbum], "Album \"Q\"");
    EXPECT_EQ(got[tfTrack], "3");
    EXPECT_EQ(got[tfTrackTotal], "12");
    EXPECT_EQ(got[tfDate], "2024-05-06");
    EXPECT_EQ(got[tfGenre], "Jazz");
    EXPECT_EQ(got[tfComment], "New words");
    EXPECT_EQ(got[tfComposer], "") << "a removed tag stays absent";
    // The removed composer must be absent from the output, not present with an empty value.
    EXPECT_EQ(ProbedTags(out).count("composer"), 0u);
    if (c.AllFields) {
      EXPECT_EQ(got[tfDisc], "1");
      EXPECT_EQ(got[tfDiscTotal], "2");
      EXPECT_EQ(got[tfAlbumArtist], "Various");
      EXPECT_EQ(got[tfLyrics], "La la la");
      // AIFF is excepted here because it always gets the cover note checked below.
      if (std::string(c.Ext) != ".aiff") {
        EXPECT_TRUE(plan.AudioNotes.empty());
      }
    } else {
      // WAV gets exactly one note naming the fields it cannot keep.
      ASSERT_EQ(plan.AudioNotes.size(), 1u);
      EXPECT_NE(plan.AudioNotes[0].find("source.flac\": the .wav container keeps no album_artist, disc"),
                std::string::npos)
          << plan.AudioNotes[0];
      EXPECT_EQ(got[tfDisc], "");
    }
    // AIFF drops the cover whatever the edit, so no pixels can be read back.
    if (std::string(c.Ext) == ".aiff") {
      ASSERT_EQ(plan.AudioNotes.size(), 1u);
      EXPECT_NE(plan.AudioNotes[0].find("the .aiff container keeps no cover"), std::string::npos);
      EXPECT_EQ(CoverPixels(out), "");
    } else if (c.Cover == TCoverChange::Replace) {
      std::string want = CoverPixels(In(c.Picture));
      ASSERT_FALSE(want.empty());
      // Decoded pixels are compared, so a re-encoded cover still matches if it shows the same
      // picture.
      EXPECT_TRUE(CoverPixels(out) == want) << "the cover's pixels differ from the given picture's";
    } else if (c.Cover == TCoverChange::Remove) {
      EXPECT_EQ(CoverPixels(out), "");
    }
    EXPECT_EQ(Md5(source), before);
  }
}

TEST_F(TagEdits, StrippedSourceTagsAndAnUneditedRowKeepTheirOwn) {
  // An unedited row must keep the source's own tags. Track reads back "7" from "7/9".
  TAudioFile plain = NewAudioFile(In("source.ogg"), 500000, 0);
  TAudioFile stripped = NewAudioFile(In("source.flac"), 500000, 0);
  // Both sources are named "source", so the second row needs its own title for the two .mp3
  // outputs to differ.
  stripped.DestinationTitle = "stripped";
  stripped.Edits.StripSourceTags = true;
  stripped.Edits.Fields[tfTitle] = "Only This";
  TConversionPlan plan;
  ASSERT_TRUE(Convert({plain, stripped}, ProfileFor(".mp3", "libmp3lame"), plan));
  TTagFields kept = ProbedFields(plan.OutputFiles[0]);
  EXPECT_EQ(kept[tfTitle], "Old Title");
  EXPECT_EQ(kept[tfComposer], "Old Composer");
  EXPECT_EQ(kept[tfTrack], "7");
  auto only = ProbedTags(plan.OutputFiles[1]);
  EXPECT_EQ(only["title"], "Only This");
  // Stripping removes every source tag that was not edited.
  for (const char* gone : {"artist", "album", "composer", "track", "genre", "comment", "date"})
    EXPECT_EQ(only.count(gone), 0u) << gone;
  // The cover is no tag: it stays unless removed.
  EXPECT_EQ(CoverPixels(plan.OutputFiles[1]), CoverPixels(In("old.jpg")));
}

TEST_F(TagEdits, OutputNamesFollowTheEditedTags) {
  std::vector<TAudioFile> rows;
  for (int i = 0; i < 2; ++i) {
    TAudioFile r = NewAudioFile(In("source.flac"), 500000, 0);
    r.Tags.Title = "Old Title";
    // Track 7 from the source is replaced by the numbering below.
    r.Tags.Track = 7;
    r.Edits.Fields[tfTitle] = i == 0 ? "Première" : "Second/Half";
    rows.push_back(r);
  }
  std::vector<TTagEdits*> edits{&rows[0].Edits, &rows[1].Edits};
  // Two rows get tracks 1 and 2 with total 2.
  NumberTracks(edits, {TTagFields{}, TTagFields{}});
  // The name pads the track to two digits and turns "/" into "_". The tag written keeps the
  // unpadded "2".
  for (auto& r : rows) ApplyNamePattern(r, "{track} - {title}", false);
  EXPECT_EQ(rows[0].DestinationTitle, "01 - Première");
  EXPECT_EQ(rows[1].DestinationTitle, "02 - Second_Half");
  TConversionPlan plan;
  ASSERT_TRUE(Convert(rows, ProfileFor(".flac", "flac"), plan));
  EXPECT_EQ(fs::path(plan.OutputFiles[1]).filename(), "02 - Second_Half.flac");
  EXPECT_EQ(ProbedFields(plan.OutputFiles[1])[tfTrack], "2");
  EXPECT_EQ(ProbedFields(plan.OutputFiles[1])[tfTrackTotal], "2");
}

TEST_F(TagEdits, AMergedOutputTakesTheAlbumFieldsOfTheSelectedRow) {
  TAudioFile a = NewAudioFile(In("source.flac"), 500000, 0);
  // b copies a before the edits, so only the first row carries the album, title and cover.
  TAudioFile b = a;
  a.Edits.Fields = {{tfAlbum, "Whole Album"}, {tfTitle, "Track title"}};
  a.Edits.Cover = {TCoverChange::Replace, In("new.png")};
  TConversionPlan plan;
  // Merged into one output, which takes the album and cover from the first row. A per-track title
  // is not carried into the merged file.
  ASSERT_TRUE(Convert({a, b}, ProfileFor(".mp3", "libmp3lame"), plan, true));
  auto tags = ProbedTags(plan.OutputFiles[0]);
  EXPECT_EQ(tags["album"], "Whole Album");
  EXPECT_EQ(tags.count("title"), 0u);
  EXPECT_EQ(CoverPixels(plan.OutputFiles[0]), CoverPixels(In("new.png")));
}

} // namespace

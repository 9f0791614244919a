// Tags in each format's standard fields: sources tagged the way other tools
// tag them (made with ffmpeg and TagLib: FLAC, MP3 with ID3v2.3 and v2.4,
// M4A, Opus) converted to every tagged output, and read back field by field
// with TagLib (in the format's own fields) and with ffprobe; the field
// vocabulary; the FLAC seek table.
#include <algorithm>
#include <cstdint>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include "engine/FFEncode.h"
#include "engine/job/FlacSeekTable.h"
#include "engine/job/OutputTags.h"
#include "log/FFLog.h"
#include "medialib/FFLoad.h"
#include "tests/support/TestSupport.h"
#include "util/TextUtils.h"

using namespace testsupport;
using TF = TOutputField;

namespace {

// The fields every source carries, and the values read back.
using TFields = std::map<TF, std::string>;

const TFields& Expected() {
  // One fixed value per field, built once on first use; every source is tagged with it and every
  // reader must return it unchanged, so the accented title checks UTF-8 handling and the two-line
  // lyrics check that a value spanning lines survives the ffprobe parsing below.
  static const TFields f{{TF::Title, "Tïtle ♪"},
                         {TF::Artist, "Artist"},
                         {TF::Album, "Album"},
                         {TF::AlbumArtist, "Various"},
                         {TF::Composer, "Composer"},
                         {TF::Track, "3"},
                         {TF::TrackTotal, "12"},
                         {TF::Disc, "1"},
                         {TF::DiscTotal, "2"},
                         {TF::Date, "2024"},
                         {TF::Genre, "Jazz"},
                         {TF::Comment, "A comment"},
                         {TF::Lyrics, "Line one\nLine two"},
                         {TF::Isrc, "USABC2400001"},
                         {TF::Bpm, "120"},
                         {TF::Label, "Label"},
                         {TF::Compilation, "1"}};
  return f;
}

// The array is indexed by the field's numeric value, so its entries must stay in the order of
// TOutputField and keep one name per field; it only labels failure messages.
const char* FieldName(TF AField) {
  static const char* const names[] = {"title", "artist",      "album",  "album artist", "composer",
                                      "track", "track total", "disc",   "disc total",   "date",
                                      "genre", "comment",     "lyrics", "ISRC",         "BPM",
                                      "label", "compilation"};
  return names[size_t(AField)];
}

// Builds TagLib strings from UTF-8 input, so the non-ASCII test values keep their characters.
TagLib::String Text(const std::string& AText) {
  return TagLib::String(AText, TagLib::String::UTF8);
}
std::string Utf8(const TagLib::String& AText) {
  // to8Bit(true) returns UTF-8, which makes every read-back value comparable byte for byte with
  // Expected().
  return AText.to8Bit(true);
}

// Each field's standard place in each format (null: read apart).
struct TNative {
  TF Field;
  const char* Id3;    // frame (TagLib reads a v2.3 year, TYER, as TDRC)
  const char* Mp4;    // item
  const char* Vorbis; // comment name
};
// A null entry means that format keeps the field somewhere else. ID3 keeps track and disc as "n/N"
// in TRCK and TPOS, and MP4 keeps them as integer pairs in trkn and disk, with BPM in tmpo and the
// compilation flag in cpil; ReadId3 and ReadMp4 read these separately. The Vorbis column has a
// name for every field: it is the PropertyMap key for SourceProperties and the list ReadXiph
// checks against for stray names.
const TNative KNative[] = {
    {TF::Title, "TIT2", "\251nam", "TITLE"},
    {TF::Artist, "TPE1", "\251ART", "ARTIST"},
    {TF::Album, "TALB", "\251alb", "ALBUM"},
    {TF::AlbumArtist, "TPE2", "aART", "ALBUMARTIST"},
    {TF::Composer, "TCOM", "\251wrt", "COMPOSER"},
    {TF::Track, nullptr, nullptr, "TRACKNUMBER"},
    {TF::TrackTotal, nullptr, nullptr, "TRACKTOTAL"},
    {TF::Disc, nullptr, nullptr, "DISCNUMBER"},
    {TF::DiscTotal, nullptr, nullptr, "DISCTOTAL"},
    {TF::Date, "TDRC", "\251day", "DATE"},
    {TF::Genre, "TCON", "\251gen", "GENRE"},
    {TF::Comment, "COMM", "\251cmt", "COMMENT"},
    {TF::Lyrics, "USLT", "\251lyr", "LYRICS"},
    {TF::Isrc, "TSRC", "----:com.apple.iTunes:ISRC", "ISRC"},
    {TF::Bpm, "TBPM", nullptr, "BPM"},
    {TF::Label, "TPUB", "----:com.apple.iTunes:LABEL", "LABEL"},
    {TF::Compilation, "TCMP", nullptr, "COMPILATION"},
};

// The sources' tags in TagLib's own words (Vorbis comment names, the
// totals apart or with their numbers as "n/N").
TagLib::PropertyMap SourceProperties(bool ATotalsApart) {
  TagLib::PropertyMap p;
  // Every field goes in under its Vorbis name, and TagLib's property interface maps those names
  // onto each format's frames or items.
  for (const TNative& n : KNative) p.insert(n.Vorbis, Text(Expected().at(n.Field)));
  // ID3 and MP4 sources pass false, so their totals travel inside the numbers: TRACKTOTAL and
  // DISCTOTAL are removed, and the numbers become "3/12" and "1/2", which is how those formats
  // store them.
  if (!ATotalsApart) {
    for (const char* total : {"TRACKTOTAL", "DISCTOTAL"}) p.erase(total);
    p.replace("TRACKNUMBER", Text("3/12"));
    p.replace("DISCNUMBER", Text("1/2"));
  }
  return p;
}

TagLib::ByteVector Bytes(const std::string& AData) {
  // The size is narrowed to unsigned for TagLib's constructor.
  return TagLib::ByteVector(AData.data(), unsigned(AData.size()));
}

TagLib::FLAC::Picture* FlacPicture(const std::string& AJpeg) {
  // The picture is handed to addPicture, which takes it over, so callers do not delete it; its
  // 32x32 size matches the generated cover.
  auto* p = new TagLib::FLAC::Picture();
  p->setType(TagLib::FLAC::Picture::FrontCover);
  p->setMimeType("image/jpeg");
  p->setWidth(32);
  p->setHeight(32);
  p->setColorDepth(24);
  p->setData(Bytes(AJpeg));
  return p;
}

// The two ID3 versions are separate kinds because the same MP3 container stores them differently.
// Opus and Vorbis are outputs only for TagSource; the Opus source is tagged directly in the test.
enum class TKind { Id3v24, Id3v23, Mp4, Flac, Opus, Vorbis };

// Tags AFile (untagged audio) the way other tools do, with TagLib.
void TagSource(const std::string& AFile, TKind AKind, const std::string& AJpeg) {
  switch (AKind) {
  case TKind::Id3v24:
  case TKind::Id3v23: {
    // false skips reading audio properties, since only tags are touched.
    TagLib::MPEG::File f(AFile.c_str(), false);
    // Passing true creates the ID3v2 tag, because the source audio was written without tags.
    TagLib::ID3v2::Tag* t = f.ID3v2Tag(true);
    t->setProperties(SourceProperties(false));
    auto* pic = new TagLib::ID3v2::AttachedPictureFrame();
    pic->setMimeType("image/jpeg");
    pic->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    pic->setPicture(Bytes(AJpeg));
    t->addFrame(pic);
    // StripOthers removes other tag types such as ID3v1, and the version argument chooses whether
    // v2.3 or v2.4 frames are written.
    ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers,
                       AKind == TKind::Id3v23 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4));
    break;
  }
  case TKind::Mp4: {
    TagLib::MP4::File f(AFile.c_str(), false);
    f.tag()->setProperties(SourceProperties(false));
    // The covr item holds a list with a single JPEG cover.
    f.tag()->setItem("covr", TagLib::MP4::CoverArtList().append(
                                 TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::JPEG, Bytes(AJpeg))));
    ASSERT_TRUE(f.save());
    break;
  }
  case TKind::Flac: {
    TagLib::FLAC::File f(AFile.c_str(), false);
    // FLAC sources keep their totals as separate comments, and the cover goes into a FLAC picture
    // block rather than into the comment.
    f.xiphComment(true)->setProperties(SourceProperties(true));
    f.addPicture(FlacPicture(AJpeg));
    ASSERT_TRUE(f.save());
    break;
  }
  case TKind::Opus:
  case TKind::Vorbis:
    // Reaching this is a test failure: the Opus source is tagged inline by the test, and Vorbis is
    // never a source.
    FAIL() << "not a source kind";
  }
}

// ---------------------------------------------------------------------------
// Reading back with TagLib, in each format's own fields.

struct TReadBack {
  TFields Fields;
  bool Cover = false;
  std::vector<std::string> Stray; // tags found outside the standard fields
  // Stays 0 for non-ID3 formats or when the file has no ID3v2 tag.
  int Id3Version = 0;
};

void Put(TFields& AFields, TF AField, const std::string& AValue) {
  // Empty values are never stored, so a field that exists but is empty counts as missing, and
  // ExpectAllFields reports it as "(none)".
  if (!AValue.empty()) AFields[AField] = AValue;
}

// "3/12" into two fields.
void PutNumber(TFields& AFields, TF ANumber, TF ATotal, const std::string& AText) {
  // "3/12" gives Track "3" and Total "12". With no slash, substr(0, npos) keeps the whole text as
  // the number and no total is set. An empty text sets neither.
  const size_t slash = AText.find('/');
  Put(AFields, ANumber, AText.substr(0, slash));
  if (slash != std::string::npos) Put(AFields, ATotal, AText.substr(slash + 1));
}

TReadBack ReadId3(const std::string& AFile) {
  TReadBack r;
  TagLib::MPEG::File f(AFile.c_str(), false);
  TagLib::ID3v2::Tag* t = f.ID3v2Tag();
  if (!t) return r;
  // majorVersion is 3 or 4, matching the version each output was written with.
  r.Id3Version = int(t->header()->majorVersion());
  auto frame = [&](const char* AId) {
    const TagLib::ID3v2::FrameList& l = t->frameListMap()[AId];
    // Only the first frame with the id is read; for COMM and USLT toString gives the text.
    return l.isEmpty() ? std::string() : Utf8(l.front()->toString());
  };
  for (const TNative& n : KNative)
    if (n.Id3) Put(r.Fields, n.Field, frame(n.Id3));
  // The ID3 columns of KNative are null for track and disc, so the combined "n/N" frames are split
  // here.
  PutNumber(r.Fields, TF::Track, TF::TrackTotal, frame("TRCK"));
  PutNumber(r.Fields, TF::Disc, TF::DiscTotal, frame("TPOS"));
  // Every user-defined text frame counts as stray, so a field written outside its standard frame
  // makes the output fail the Stray check.
  for (const TagLib::ID3v2::Frame* fr : t->frameListMap()["TXXX"]) r.Stray.push_back(Utf8(fr->toString()));
  r.Cover = !t->frameListMap()["APIC"].isEmpty();
  return r;
}

// Only the named standard items are read, and no freeform items are listed, so Stray stays empty
// for MP4 outputs.
TReadBack ReadMp4(const std::string& AFile) {
  TReadBack r;
  TagLib::MP4::File f(AFile.c_str(), false);
  TagLib::MP4::Tag* t = f.tag();
  if (!t) return r;
  for (const TNative& n : KNative) {
    if (!n.Mp4) continue;
    // The item names contain the byte \251, so they are built as Latin-1, which keeps that byte as
    // one character of the atom name.
    TagLib::MP4::Item i = t->item(TagLib::String(n.Mp4, TagLib::String::Latin1));
    if (i.isValid() && !i.toStringList().isEmpty()) Put(r.Fields, n.Field, Utf8(i.toStringList().front()));
  }
  for (const auto& [key, fields] : {std::pair{"trkn", std::pair{TF::Track, TF::TrackTotal}},
                                    std::pair{"disk", std::pair{TF::Disc, TF::DiscTotal}}}) {
    TagLib::MP4::Item i = t->item(key);
    if (!i.isValid()) continue;
    // Zero parts of a pair are skipped, so a missing total reads as absent rather than "0".
    if (i.toIntPair().first) Put(r.Fields, fields.first, std::to_string(i.toIntPair().first));
    if (i.toIntPair().second) Put(r.Fields, fields.second, std::to_string(i.toIntPair().second));
  }
  // cpil is boolean: true reads as "1", and false leaves Compilation unset.
  if (t->item("cpil").isValid() && t->item("cpil").toBool()) Put(r.Fields, TF::Compilation, "1");
  // tmpo is an integer, turned into decimal text to match "120".
  if (t->item("tmpo").isValid()) Put(r.Fields, TF::Bpm, std::to_string(t->item("tmpo").toInt()));
  r.Cover = t->item("covr").isValid() && !t->item("covr").toCoverArtList().isEmpty();
  return r;
}

TReadBack ReadXiph(TagLib::Ogg::XiphComment* AComment) {
  TReadBack r;
  if (!AComment) return r;
  const TagLib::Ogg::FieldListMap& m = AComment->fieldListMap();
  for (const TNative& n : KNative)
    if (m.contains(n.Vorbis) && !m[n.Vorbis].isEmpty()) Put(r.Fields, n.Field, Utf8(m[n.Vorbis].front()));
  // Any comment name that is not in KNative's Vorbis column counts as stray.
  for (const auto& [name, values] : m) {
    bool standard = false;
    for (const TNative& n : KNative) standard = standard || name == n.Vorbis;
    if (!standard) r.Stray.push_back(Utf8(name));
  }
  r.Cover = !AComment->pictureList().isEmpty();
  return r;
}

TReadBack ReadBack(const std::string& AFile, TKind AKind) {
  switch (AKind) {
  case TKind::Id3v24:
  case TKind::Id3v23:
    return ReadId3(AFile);
  case TKind::Mp4:
    return ReadMp4(AFile);
  case TKind::Flac: {
    TagLib::FLAC::File f(AFile.c_str(), false);
    TReadBack r = ReadXiph(f.xiphComment());
    // In a FLAC file the cover sits in a PICTURE metadata block of the file, not inside the Xiph
    // comment, so the file's picture list replaces the comment's.
    r.Cover = !f.pictureList().isEmpty();
    return r;
  }
  case TKind::Opus: {
    TagLib::Ogg::Opus::File f(AFile.c_str(), false);
    return ReadXiph(f.tag());
  }
  case TKind::Vorbis: {
    TagLib::Ogg::Vorbis::File f(AFile.c_str(), false);
    return ReadXiph(f.tag());
  }
  }
  // Reached by none of the listed kinds; it gives the function a return on every path.
  return {};
}

// ---------------------------------------------------------------------------
// Reading back with ffprobe: what players built on the media library see.

std::map<std::string, std::string> ProbedTags(const std::string& AFile) {
  // The cover's stream has tags of its own.
  TRunResult r = RunProgram({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                             "format_tags:stream_tags", "-of", "default=noprint_wrappers=1", AFile});
  // EXPECT rather than ASSERT because this function returns a value; on failure the output is
  // still parsed.
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  std::map<std::string, std::string> tags;
  // ffprobe's default writer prints each tag as "TAG:key=value" on its own line; format and stream
  // tags both come through, and a later key overwrites an earlier one.
  const std::regex line("TAG:([^=]+)=(.*)");
  std::smatch m;
  std::istringstream in(r.Out);
  std::string key;
  for (std::string l; std::getline(in, l);) {
    if (std::regex_match(l, m, line)) {
      // Keys are lowercased because containers differ in case, for example TITLE in Vorbis
      // comments and title elsewhere.
      key = LowerCase(m[1]);
      tags[key] = m[2];
    } else if (!key.empty()) {
      // A line without the TAG: prefix continues the previous value, so "Line one\nLine two" comes
      // back whole; such lines before the first key are dropped.
      tags[key] += "\n" + l; // a value of several lines
    }
  }
  return tags;
}

TFields ReadProbe(const std::string& AFile) {
  const auto tags = ProbedTags(AFile);
  // Returns the first key in the list that exists, so the list order sets which spelling is
  // preferred.
  auto get = [&](const std::vector<const char*>& AKeys) {
    for (const char* k : AKeys)
      if (auto it = tags.find(k); it != tags.end()) return it->second;
    return std::string();
  };
  TFields f;
  // Alternative keys cover how different demuxers name the same field, for example lyrics-eng for
  // language-tagged lyrics or tmpo for BPM.
  const std::pair<TF, std::vector<const char*>> keys[] = {{TF::Title, {"title"}},
                                                          {TF::Artist, {"artist"}},
                                                          {TF::Album, {"album"}},
                                                          {TF::AlbumArtist, {"album_artist"}},
                                                          {TF::Composer, {"composer"}},
                                                          {TF::Date, {"date"}},
                                                          {TF::Genre, {"genre"}},
                                                          {TF::Comment, {"comment"}},
                                                          {TF::Lyrics, {"lyrics", "lyrics-eng"}},
                                                          {TF::Isrc, {"isrc", "tsrc"}},
                                                          {TF::Bpm, {"bpm", "tbpm", "tmpo"}},
                                                          {TF::Label, {"label", "publisher"}},
                                                          {TF::Compilation, {"compilation"}},
                                                          {TF::TrackTotal, {"tracktotal"}},
                                                          {TF::DiscTotal, {"disctotal"}}};
  for (const auto& [field, names] : keys) Put(f, field, get(names));
  // This runs after the loop, so a total inside "3/12" overwrites one read from tracktotal; a bare
  // "3" leaves the tracktotal value in place.
  PutNumber(f, TF::Track, TF::TrackTotal, get({"track"}));
  PutNumber(f, TF::Disc, TF::DiscTotal, get({"disc"}));
  return f;
}

int ProbedCovers(const std::string& AFile) {
  TRunResult r = RunProgram({"ffprobe", "-v", "error", "-show_entries", "stream_disposition=attached_pic",
                             "-of", "csv=p=0", AFile});
  // csv=p=0 prints one attached_pic flag, 0 or 1, per stream, so counting the '1' characters
  // counts cover streams.
  return int(std::count(r.Out.begin(), r.Out.end(), '1'));
}

// AGot holds every field (but those listed in AUnread).
void ExpectAllFields(const TFields& AGot, const char* AReader, const std::vector<TF>& AUnread = {}) {
  for (const auto& [field, value] : Expected()) {
    // Fields the reader cannot see are skipped entirely rather than expected to be missing.
    if (std::count(AUnread.begin(), AUnread.end(), field)) continue;
    auto it = AGot.find(field);
    // A missing field compares as "(none)", so the failure shows that it was absent rather than an
    // empty string.
    EXPECT_EQ(it == AGot.end() ? "(none)" : it->second, value) << AReader << ": " << FieldName(field);
  }
}

class OutputTags : public ::testing::Test {
protected:
  // Libraries, log level and the shared input directory are set up once per suite; inputs made by
  // one test stay in GDir for the whole suite, while Out is a new directory for each test.
  static void SetUpTestSuite() {
    ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
    Logger().SetLogLevel(llQuiet);
    GDir = new TTempDir();
  }
  static void TearDownTestSuite() {
    delete GDir;
    GDir = nullptr;
  }
  static std::string In(const std::string& AName) { return (*GDir) / AName; }
  static TTempDir* GDir;
  TTempDir Out;

  // Converts AInput to AOutput with the record's codec and options; "" or
  // the failure.
  static std::string Convert(const std::string& AInput, const std::string& AOutput, const std::string& ACodec,
                             const std::string& AOptions) {
    TFFEncoder enc;
    std::string failure;
    // Only callbacks with a non-negative TaskIndex are used; an unfinished task or an exception
    // records its message, or "not finished" when there is none.
    enc.OnTerminate = [&](TCustomEncoder*, const TTerminateInfo& AInfo) {
      if (AInfo.TaskIndex >= 0 && (!AInfo.Finished || AInfo.Exception))
        failure = AInfo.ExceptionMsg.empty() ? "not finished" : AInfo.ExceptionMsg;
    };
    TOutputOptions r;
    // Starts from the defaults and then overrides only codec, video and the extra option text,
    // such as "id3v2_version=3".
    InitOutputOptions(r);
    r.AudioCodec = ACodec;
    r.DisableVideo = true;
    r.ExtOptions = AOptions;
    // A non-zero return from AddTask means the input was refused, and the encoder's last message
    // is returned as the failure.
    if (enc.AddTask(AInput, nullptr) != 0) return enc.LastErrMsg();
    if (!enc.SetOutputFile(0, AOutput, &r)) return enc.LastErrMsg();
    // failure is read right after Start returns, so only callbacks made before then can fill it.
    enc.Start(0);
    return failure;
  }
};
TTempDir* OutputTags::GDir = nullptr;

} // namespace

TEST_F(OutputTags, EverySourceReachesEveryOutputInItsStandardFields) {
  // A one-frame 32x32 JPEG, the same size FlacPicture declares, used as the cover for every
  // source.
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "color=blue:s=32x32:d=1", "-frames:v", "1", In("cover.jpg")}));
  const std::string jpeg = ReadFile(In("cover.jpg"));
  struct TSource {
    const char* Name;
    TKind Kind;
    std::vector<std::string> Codec;
  };
  const TSource sources[] = {
      {"src.flac", TKind::Flac, {"-c:a", "flac"}},
      {"src24.mp3", TKind::Id3v24, {"-c:a", "libmp3lame"}},
      {"src23.mp3", TKind::Id3v23, {"-c:a", "libmp3lame"}},
      {"src.m4a", TKind::Mp4, {"-c:a", "aac"}},
      {"src.opus", TKind::Opus, {"-c:a", "libopus"}},
  };
  for (const TSource& s : sources) {
    SCOPED_TRACE(s.Name);
    // -map_metadata -1 keeps ffmpeg's own tags out, so each source holds only what is tagged
    // afterwards.
    std::vector<std::string> args{"-f", "lavfi", "-i", "sine=duration=1", "-ac", "2", "-map_metadata", "-1"};
    args.insert(args.end(), s.Codec.begin(), s.Codec.end());
    args.push_back(In(s.Name));
    ASSERT_TRUE(MakeMedia(args));
    // An Opus file's tag is a Xiph comment, so totals stay separate and the cover is added as a
    // comment picture.
    if (s.Kind == TKind::Opus) {
      TagLib::Ogg::Opus::File f(In(s.Name).c_str(), false);
      f.tag()->setProperties(SourceProperties(true));
      f.tag()->addPicture(FlacPicture(jpeg));
      ASSERT_TRUE(f.save());
    } else {
      TagSource(In(s.Name), s.Kind, jpeg);
    }
    // The fixture holds what it should.
    ExpectAllFields(ReadBack(In(s.Name), s.Kind).Fields, "source");
  }
  struct TOutput {
    const char* Ext;
    const char* Codec;
    const char* Options;
    TKind Kind;
  };
  const TOutput outputs[] = {
      {"mp3", "libmp3lame", "", TKind::Id3v24}, {"mp3", "libmp3lame", "id3v2_version=3", TKind::Id3v23},
      {"m4a", "aac", "", TKind::Mp4},           {"flac", "flac", "", TKind::Flac},
      {"ogg", "libvorbis", "", TKind::Vorbis},  {"opus", "libopus", "", TKind::Opus},
  };
  // n numbers the output files so each pair gets its own name: five sources times six outputs
  // gives 0 through 29.
  int n = 0;
  for (const TSource& s : sources)
    for (const TOutput& o : outputs) {
      const std::string out = Out / fmt::format("{}.{}", n++, o.Ext);
      SCOPED_TRACE(fmt::format("{} -> {} {}", s.Name, o.Ext, o.Options));
      // ASSERT stops the whole test at the first failed conversion, since reading back a missing
      // file tells nothing.
      ASSERT_EQ(Convert(In(s.Name), out, o.Codec, o.Options), "");
      const TReadBack r = ReadBack(out, o.Kind);
      ExpectAllFields(r.Fields, "TagLib");
      EXPECT_TRUE(r.Cover);
      // The streamed message is evaluated only when the check fails, so front() is called only on
      // a non-empty list.
      EXPECT_TRUE(r.Stray.empty()) << "also: " << r.Stray.front();
      if (o.Kind == TKind::Id3v24 || o.Kind == TKind::Id3v23) {
        EXPECT_EQ(r.Id3Version, o.Kind == TKind::Id3v23 ? 3 : 4);
      }
      // The library's MP4 demuxer reads no tmpo.
      ExpectAllFields(ReadProbe(out), "ffprobe",
                      o.Kind == TKind::Mp4 ? std::vector{TF::Bpm} : std::vector<TF>{});
      // Exactly one attached-picture stream: the cover must neither be lost nor duplicated.
      EXPECT_EQ(ProbedCovers(out), 1);
    }
}

// Tags in any container's spelling map to one field; what is no field stays
// beside the fields by its name in words.
TEST(OutputTagVocabulary, SpellingsOfEveryContainer) {
  struct TCase {
    TTagList Tags;
    TF Field;
    const char* Value;
  } cases[] = {
      {{{"TSRC", "GB1"}}, TF::Isrc, "GB1"},
      {{{"tmpo", "98"}}, TF::Bpm, "98"},
      {{{"TBPM", "98"}}, TF::Bpm, "98"},
      {{{"lyrics-deu", "Wort"}}, TF::Lyrics, "Wort"},
      {{{"lyrics-deu", "Wort"}, {"LYRICS", "Word"}}, TF::Lyrics, "Word"},
      {{{"publisher", "P"}}, TF::Label, "P"},
      {{{"ORGANIZATION", "O"}}, TF::Label, "O"},
      {{{"TCMP", "yes"}}, TF::Compilation, "1"},
      {{{"cpil", "0"}}, TF::Compilation, ""},
      {{{"track", "3/12"}}, TF::TrackTotal, "12"},
      {{{"track", "3/12"}, {"TRACKTOTAL", "15"}}, TF::TrackTotal, "15"},
      {{{"TRACKTOTAL", "15"}, {"track", "03/12"}}, TF::Track, "03"},
      {{{"disc", "2/3"}}, TF::DiscTotal, "3"},
      {{{"totaldiscs", "4"}}, TF::DiscTotal, "4"},
      {{{"description", "D"}, {"comment", "C"}}, TF::Comment, "C"},
      {{{"Album Artist", "V"}}, TF::AlbumArtist, "V"},
      {{{"year", "1999"}}, TF::Date, "1999"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Tags.front().first);
    // The cases show the precedence rules: LYRICS wins over lyrics-deu, an explicit TRACKTOTAL
    // wins over "n/N" whichever comes first, "03" keeps its leading zero, TCMP "yes" becomes "1",
    // cpil "0" becomes empty, and comment wins over description.
    EXPECT_EQ(OutputTagsOf(c.Tags)[c.Field], c.Value);
  }
  // Container bookkeeping such as encoder, major_brand, iTunSMPB and METADATA_BLOCK_PICTURE is
  // expected to disappear. Tags that are not fields are expected in Other, renamed to words (TKEY
  // to INITIALKEY), and creation_time is kept in its own member.
  const TOutputTags t = OutputTagsOf({{"encoder", "Lavf"},
                                      {"major_brand", "M4A "},
                                      {"iTunSMPB", "x"},
                                      {"TKEY", "Am"},
                                      {"copyright", "(c)"},
                                      {"REPLAYGAIN_TRACK_GAIN", "-1 dB"},
                                      {"creation_time", "2001-02-03T04:05:06Z"},
                                      {"METADATA_BLOCK_PICTURE", "x"},
                                      {"title", ""}});
  EXPECT_EQ(t.Other,
            (TTagList{{"INITIALKEY", "Am"}, {"COPYRIGHT", "(c)"}, {"REPLAYGAIN_TRACK_GAIN", "-1 dB"}}));
  EXPECT_EQ(t.CreationTime, "2001-02-03T04:05:06Z");
  EXPECT_EQ(t[TF::Title], "");
  // A named extra tag has an ID3 frame when one exists; otherwise the name maps to "".
  EXPECT_EQ(Id3FrameOfName("COPYRIGHT"), "TCOP");
  EXPECT_EQ(Id3FrameOfName("REPLAYGAIN_TRACK_GAIN"), "");
}

namespace {

uint64_t BE(const std::string& AData, size_t APos, int ABytes) {
  // Reads ABytes bytes at APos as one big-endian number, for example 00 00 22 gives 34; up to
  // eight bytes fit in the result.
  uint64_t v = 0;
  for (int i = 0; i < ABytes; ++i) v = v << 8 | uint8_t(AData[APos + size_t(i)]);
  return v;
}

} // namespace

// A FLAC output has a point every 10 seconds, each at a frame's first byte
// and first sample; the padding made room for it, so nothing else moved.
TEST_F(OutputTags, FlacOutputsHaveASeekTable) {
  // Twenty-five seconds at 44100 Hz gives seek points at 0, 10 and 20 seconds.
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=duration=25", "-ac", "2", In("long.wav")}));
  const std::string out = Out / "long.flac";
  ASSERT_EQ(Convert(In("long.wav"), out, "flac", ""), "");
  const std::string data = ReadFile(out);
  ASSERT_EQ(data.substr(0, 4), "fLaC");
  size_t pos = 4, table = 0, tableLength = 0;
  // Each metadata block header is one byte, whose top bit marks the last block and whose low seven
  // bits give the type (3 is SEEKTABLE), followed by a three-byte body length.
  for (bool last = false; !last;) {
    last = data[pos] & 0x80;
    const size_t length = size_t(BE(data, pos + 1, 3));
    if ((data[pos] & 0x7F) == 3) {
      table = pos + 4;
      tableLength = length;
    }
    // Skips the four-byte header and the body; after the last block, pos is the first audio frame,
    // which seek offsets are counted from.
    pos += 4 + length;
  }
  const size_t frames = pos;
  ASSERT_NE(table, 0u) << "no SEEKTABLE";
  // A seek point is 18 bytes: an 8-byte sample number, an 8-byte byte offset and a 2-byte sample
  // count.
  ASSERT_EQ(tableLength % 18, 0u);
  ASSERT_EQ(tableLength / 18, 3u); // 0, 10 and 20 s
  for (size_t i = 0; i < 3; ++i) {
    const uint64_t sample = BE(data, table + 18 * i, 8), offset = BE(data, table + 18 * i + 8, 8);
    const uint64_t samples = BE(data, table + 18 * i + 16, 2);
    SCOPED_TRACE(i);
    // The target sample must lie inside the pointed frame; for i = 1 that is 441000, within
    // [sample, sample + samples).
    EXPECT_LE(sample, i * 10 * 44100);
    EXPECT_GT(sample + samples, i * 10 * 44100);
    // Makes sure both sync bytes at the offset are inside the file before reading them.
    ASSERT_LT(frames + offset + 1, data.size());
    // 0xFFF8 is FLAC's frame sync code with fixed block size, so each offset must land exactly on
    // a frame start.
    EXPECT_EQ(BE(data, frames + offset, 2), 0xFFF8u); // a frame's sync code
  }
  // ffmpeg decodes it whole without a complaint.
  TRunResult r = RunProgram({"ffmpeg", "-v", "error", "-i", out, "-f", "null", "-"});
  EXPECT_EQ(r.ExitCode, 0);
  // At -v error, an empty stderr means the decode raised no errors.
  EXPECT_EQ(r.Err, "");
}

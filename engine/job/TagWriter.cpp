/*
 * Writes a TOutputTags into a finished output with TagLib: each format has a Fill function that
 * maps the fields onto that format's keys through a table, and a Write function that opens the
 * file, fills its tag and saves it. WriteOutputTags picks the writer by TTagFormat, and a FLAC
 * file gets its seek table before TagLib opens it. Id3FramesBytes renders the same ID3v2 frames
 * into a tag with no file so their size is known before muxing. TagsTheDemuxerMisses only reads an
 * MP4 file's tmpo atom.
 */
#include "engine/job/TagWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <utility>
#include <vector>

#include <taglib/commentsframe.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include "engine/job/FlacSeekTable.h"
#include "engine/loudness/LoudnessTags.h"
#include "util/FFApi.h"
#include "util/TextUtils.h"

namespace {

using TF = TOutputField;

// Every text goes to TagLib as UTF-8, so non-ASCII titles and names keep their characters.
TagLib::String Text(const std::string& AText) {
  return TagLib::String(AText, TagLib::String::UTF8);
}

// "3" and "12" -> "3/12"; "" without a number.
std::string NumberAndTotal(const std::string& ANumber, const std::string& ATotal) {
  if (ANumber.empty()) return {};
  return ATotal.empty() ? ANumber : ANumber + "/" + ATotal;
}

// strtod reads only the leading number, which is then rounded: "120.6" gives 121 and "3/12" gives
// 3. No number, a negative value, a non-finite value or one above 65535 gives -1, and callers take
// -1 to mean no value.
int WholeNumber(const std::string& AText) {
  char* end = nullptr;
  double v = std::strtod(AText.c_str(), &end);
  if (end == AText.c_str() || !std::isfinite(v) || v < 0 || v > 65535) return -1;
  return int(std::lround(v));
}

// A creation time in the form ID3v2.4 allows ("2001-02-03T04:05:06"), ""
// when it is no time.
std::string Id3Time(const std::string& ATime) {
  // av_parse_time with its duration flag at 0 reads a date into microseconds since the epoch. The
  // value is cut to whole seconds and split as UTC, so the same input always gives the same text.
  int64_t us = 0;
  if (ATime.empty() || FF.av_parse_time(&us, ATime.c_str(), 0) < 0) return {};
  time_t t = time_t(us / 1000000);
  struct tm fields {};
  if (!gmtime_r(&t, &fields)) return {};
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &fields);
  return text;
}

// ---------------------------------------------------------------------------
// ID3v2

void AddTextFrame(TagLib::ID3v2::Tag& ATag, const char* AId, const std::string& AValue) {
  // An empty value adds no frame, so callers can pass any field without checking it first.
  if (AValue.empty()) return;
  auto* f = new TagLib::ID3v2::TextIdentificationFrame(TagLib::ByteVector(AId, 4), TagLib::String::UTF8);
  f->setText(Text(AValue));
  ATag.addFrame(f);
}

void FillId3(TagLib::ID3v2::Tag& ATag, const TOutputTags& ATags, int AVersion) {
  // Text frames, comments and lyrics go; pictures and chapters stay.
  // (The tag's own list owns its frames: a copy of it would delete them
  // again.)
  std::vector<TagLib::ID3v2::Frame*> gone;
  // The frames are collected first and removed afterwards, because removing a frame while walking
  // the tag's own frame list would break the walk; removeFrame with true also deletes the frame.
  for (TagLib::ID3v2::Frame* f : ATag.frameList()) {
    const TagLib::ByteVector id = f->frameID();
    if (id.startsWith("T") || id == "COMM" || id == "USLT") gone.push_back(f);
  }
  for (TagLib::ID3v2::Frame* f : gone) ATag.removeFrame(f, true);
  // Only the single-valued fields are listed here; track and disc are joined with their totals
  // below, and BPM, comment and lyrics need their own frame types.
  const std::pair<const char*, TF> texts[] = {
      {"TIT2", TF::Title},    {"TPE1", TF::Artist},     {"TALB", TF::Album}, {"TPE2", TF::AlbumArtist},
      {"TCOM", TF::Composer}, {"TDRC", TF::Date},       {"TCON", TF::Genre}, {"TSRC", TF::Isrc},
      {"TPUB", TF::Label},    {"TCMP", TF::Compilation}};
  for (const auto& [id, field] : texts) AddTextFrame(ATag, id, ATags[field]);
  AddTextFrame(ATag, "TRCK", NumberAndTotal(ATags[TF::Track], ATags[TF::TrackTotal]));
  AddTextFrame(ATag, "TPOS", NumberAndTotal(ATags[TF::Disc], ATags[TF::DiscTotal]));
  // TBPM holds only a whole number: "120.6" is written as "121", and a BPM that does not parse
  // writes no frame.
  if (int bpm = WholeNumber(ATags[TF::Bpm]); bpm >= 0) AddTextFrame(ATag, "TBPM", std::to_string(bpm));
  if (!ATags[TF::Comment].empty()) {
    auto* c = new TagLib::ID3v2::CommentsFrame(TagLib::String::UTF8);
    c->setLanguage("eng");
    c->setText(Text(ATags[TF::Comment]));
    ATag.addFrame(c);
  }
  if (!ATags[TF::Lyrics].empty()) {
    auto* l = new TagLib::ID3v2::UnsynchronizedLyricsFrame(TagLib::String::UTF8);
    l->setLanguage("eng");
    l->setText(Text(ATags[TF::Lyrics]));
    ATag.addFrame(l);
  }
  for (const auto& [name, value] : ATags.Other) {
    const std::string frame = Id3FrameOfName(name);
    if (!frame.empty())
      AddTextFrame(ATag, frame.c_str(), value);
    else
      ATag.addFrame(new TagLib::ID3v2::UserTextIdentificationFrame(
          Text(name), TagLib::StringList(Text(value)), TagLib::String::UTF8));
  }
  // ID3v2.3 has no frame for it.
  if (AVersion == 4) AddTextFrame(ATag, "TDEN", Id3Time(ATags.CreationTime));
}

std::string WriteId3(const std::string& AFile, const TOutputTags& ATags, int AVersion) {
  TagLib::MPEG::File file(AFile.c_str(), false);
  if (!file.isValid() || file.readOnly()) return "TagLib cannot open it as an MP3 file";
  FillId3(*file.ID3v2Tag(true), ATags, AVersion);
  // StripOthers drops any other tag types in the file, so the ID3v2 tag written here is the file's
  // only text tag.
  if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers,
                 AVersion == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4, TagLib::File::DoNotDuplicate))
    return "TagLib cannot save its ID3v2 tag";
  return {};
}

// ---------------------------------------------------------------------------
// MP4

const char* const KFreeform = "----:com.apple.iTunes:";

// Each atom in the tables is either set or removed, so a field left empty clears what the muxer
// wrote; atoms not in the tables stay as they are.
void FillMp4(TagLib::MP4::Tag& ATag, const TOutputTags& ATags) {
  // "\251" is the copyright sign of the iTunes atom names.
  const std::pair<const char*, TF> texts[] = {{"\251nam", TF::Title},
                                              {"\251ART", TF::Artist},
                                              {"\251alb", TF::Album},
                                              {"aART", TF::AlbumArtist},
                                              {"\251wrt", TF::Composer},
                                              {"\251day", TF::Date},
                                              {"\251gen", TF::Genre},
                                              {"\251cmt", TF::Comment},
                                              {"\251lyr", TF::Lyrics},
                                              {"----:com.apple.iTunes:ISRC", TF::Isrc},
                                              {"----:com.apple.iTunes:LABEL", TF::Label}};
  for (const auto& [key, field] : texts) {
    const TagLib::String name(key, TagLib::String::Latin1);
    if (ATags[field].empty())
      ATag.removeItem(name);
    else
      ATag.setItem(name, TagLib::StringList(Text(ATags[field])));
  }
  const std::pair<const char*, std::pair<TF, TF>> numbers[] = {{"trkn", {TF::Track, TF::TrackTotal}},
                                                               {"disk", {TF::Disc, TF::DiscTotal}}};
  for (const auto& [key, fields] : numbers) {
    // A number or total of 0 or less is dropped to 0 in the atom, so Track "3" with no total is
    // written as trkn (3, 0). The atom is removed only when both are missing.
    const int number = WholeNumber(ATags[fields.first]), total = WholeNumber(ATags[fields.second]);
    if (number > 0 || total > 0)
      ATag.setItem(key, TagLib::MP4::Item(std::max(number, 0), std::max(total, 0)));
    else
      ATag.removeItem(key);
  }
  // Only the exact text "1" sets cpil; OutputTagsOf has already turned "yes" and "true" into "1".
  if (ATags[TF::Compilation] == "1")
    ATag.setItem("cpil", TagLib::MP4::Item(true));
  else
    ATag.removeItem("cpil");
  if (int bpm = WholeNumber(ATags[TF::Bpm]); bpm >= 0)
    ATag.setItem("tmpo", TagLib::MP4::Item(bpm));
  else
    ATag.removeItem("tmpo");
  // Players read the loudness tags by these lower-case names; none of
  // another run stays.
  std::vector<TagLib::String> old;
  // The keys are gathered before removing any of them so that the item map is not changed while it
  // is being walked.
  for (const auto& [key, item] : ATag.itemMap())
    if (key.startsWith(KFreeform) && IsGainTagKey(key.substr(std::string(KFreeform).size()).to8Bit(true)))
      old.push_back(key);
  for (const TagLib::String& key : old) ATag.removeItem(key);
  // Of the other tags, only the loudness tags are written into the MP4 here; any other name in
  // Other is not written by this function.
  for (const auto& [name, value] : ATags.Other)
    if (IsGainTagKey(name))
      ATag.setItem(TagLib::String(KFreeform) + Text(LowerCase(name)), TagLib::StringList(Text(value)));
}

std::string WriteMp4(const std::string& AFile, const TOutputTags& ATags) {
  TagLib::MP4::File file(AFile.c_str(), false);
  if (!file.isValid() || file.readOnly()) return "TagLib cannot open it as an MP4 file";
  FillMp4(*file.tag(), ATags);
  if (!file.save()) return "TagLib cannot save its MP4 tags";
  return {};
}

// ---------------------------------------------------------------------------
// Vorbis comments

void FillXiph(TagLib::Ogg::XiphComment& AComment, const TOutputTags& ATags) {
  // The channel mask the muxer wrote describes the stream, not the
  // recording: it stays. The pictures are kept apart from the fields.
  const char* const mask = "WAVEFORMATEXTENSIBLE_CHANNEL_MASK";
  // The channel-mask values are copied before removeAllFields clears them, and then added back
  // first.
  const TagLib::StringList masks =
      AComment.contains(mask) ? AComment.fieldListMap()[mask] : TagLib::StringList();
  AComment.removeAllFields();
  for (const TagLib::String& m : masks) AComment.addField(mask, m, false);
  const std::pair<const char*, TF> names[] = {{"TITLE", TF::Title},
                                              {"ARTIST", TF::Artist},
                                              {"ALBUM", TF::Album},
                                              {"ALBUMARTIST", TF::AlbumArtist},
                                              {"COMPOSER", TF::Composer},
                                              {"TRACKNUMBER", TF::Track},
                                              {"TRACKTOTAL", TF::TrackTotal},
                                              {"DISCNUMBER", TF::Disc},
                                              {"DISCTOTAL", TF::DiscTotal},
                                              {"DATE", TF::Date},
                                              {"GENRE", TF::Genre},
                                              {"COMMENT", TF::Comment},
                                              {"LYRICS", TF::Lyrics},
                                              {"ISRC", TF::Isrc},
                                              {"BPM", TF::Bpm},
                                              {"LABEL", TF::Label},
                                              {"COMPILATION", TF::Compilation}};
  // addField with false appends instead of replacing, so the fields keep the table's order,
  // followed by the other tags in their given order with upper-case names.
  for (const auto& [name, field] : names)
    if (!ATags[field].empty()) AComment.addField(name, Text(ATags[field]), false);
  for (const auto& [name, value] : ATags.Other) AComment.addField(Text(name).upper(), Text(value), false);
  // Unlike the ID3v2 TDEN frame, the creation time is written here exactly as the input gave it.
  if (!ATags.CreationTime.empty()) AComment.addField("CREATION_TIME", Text(ATags.CreationTime), false);
}

std::string WithSeekTable(const std::string& AFile) {
  std::string reason = AddFlacSeekTable(AFile);
  return reason.empty() ? reason : "Cannot add its seek table: " + reason;
}

std::string WriteFlac(const std::string& AFile, const TOutputTags& ATags) {
  // The seek table is added before TagLib opens the file; if it fails, no tags are written and
  // that reason is returned.
  if (std::string reason = WithSeekTable(AFile); !reason.empty()) return reason;
  TagLib::FLAC::File file(AFile.c_str(), false);
  if (!file.isValid() || file.readOnly()) return "TagLib cannot open it as a FLAC file";
  FillXiph(*file.xiphComment(true), ATags);
  if (!file.save()) return "TagLib cannot save its Vorbis comment";
  return {};
}

template <class TFile> std::string WriteOgg(const std::string& AFile, const TOutputTags& ATags) {
  TFile file(AFile.c_str(), false);
  // A file can open without a Vorbis comment; in that case tag() is null and the file is refused.
  if (!file.isValid() || file.readOnly() || !file.tag()) return "TagLib cannot open it as an Ogg file";
  FillXiph(*file.tag(), ATags);
  if (!file.save()) return "TagLib cannot save its Vorbis comment";
  return {};
}

} // namespace

std::string WriteOutputTags(const std::string& AFile, TTagFormat AFormat, const TOutputTags& ATags,
                            int AId3Version) {
  // The muxer wrote no tag of its own: with none to add, the file stays as it
  // is (TagLib would drop an empty ID3v2 tag and move the whole file).
  if (ATags.Empty()) return AFormat == TTagFormat::Flac ? WithSeekTable(AFile) : std::string();
  switch (AFormat) {
  case TTagFormat::Id3v2:
    // Any version other than 3 is written as v2.4.
    return WriteId3(AFile, ATags, AId3Version == 3 ? 3 : 4);
  case TTagFormat::Mp4:
    return WriteMp4(AFile, ATags);
  case TTagFormat::Flac:
    return WriteFlac(AFile, ATags);
  case TTagFormat::OggVorbis:
    return WriteOgg<TagLib::Ogg::Vorbis::File>(AFile, ATags);
  case TTagFormat::OggOpus:
    return WriteOgg<TagLib::Ogg::Opus::File>(AFile, ATags);
  case TTagFormat::None:
    break;
  }
  return {};
}

int64_t Id3FramesBytes(const TOutputTags& ATags, int AId3Version) {
  TagLib::ID3v2::Tag tag;
  // The frames are those FillId3 would write into a file, so the measured size matches what
  // WriteId3 later adds.
  FillId3(tag, ATags, AId3Version == 3 ? 3 : 4);
  // A tag of no file: its 10-byte header, the frames and 1024 bytes of padding.
  const int64_t size = tag.render(AId3Version == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4).size();
  // For example, a render of 1534 bytes leaves 1534 - 10 - 1024 = 500 bytes of frames; a smaller
  // render gives 0.
  return std::max<int64_t>(size - 10 - 1024, 0);
}

TTagList TagsTheDemuxerMisses(const std::string& AFile) {
  // The stream is opened read-only, and the MP4 file is opened without reading audio properties,
  // so only the tags are parsed.
  TagLib::FileStream stream(AFile.c_str(), true);
  if (!stream.isOpen()) return {};
  TagLib::MP4::File file(&stream, false);
  if (!file.isValid() || !file.tag()) return {};
  const TagLib::MP4::Item tempo = file.tag()->item("tmpo");
  // A missing or zero tempo gives an empty list, so no "bpm" tag is added.
  if (!tempo.isValid() || tempo.toInt() <= 0) return {};
  return {{"bpm", std::to_string(tempo.toInt())}};
}

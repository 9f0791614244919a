#include "engine/job/OutputTags.h"

#include <cstring>
#include <vector>

#include "util/TextUtils.h"

namespace {

const char* const KPictureKey = "METADATA_BLOCK_PICTURE";

struct TSpelling {
  TOutputField Field;
  std::vector<const char*> Keys; // the first is the field's own key
};

// Every spelling of a field: the library's generic key, the usual Vorbis
// comment names, ID3v2 frame ids (v2.4 and v2.3) and MP4 atom names that the
// library's demuxers leave as they are.
const std::vector<TSpelling>& Spellings() {
  static const std::vector<TSpelling> table{
      {TOutputField::Title, {"title", "TIT2"}},
      {TOutputField::Artist, {"artist", "author", "TPE1"}},
      {TOutputField::Album, {"album", "TALB"}},
      {TOutputField::AlbumArtist,
       {"album_artist", "albumartist", "album artist", "album-artist", "TPE2", "aART"}},
      {TOutputField::Composer, {"composer", "TCOM"}},
      {TOutputField::Track, {"track", "tracknumber", "TRCK", "trkn"}},
      {TOutputField::TrackTotal, {"tracktotal", "totaltracks", "track_total"}},
      {TOutputField::Disc, {"disc", "discnumber", "TPOS", "disk"}},
      {TOutputField::DiscTotal, {"disctotal", "totaldiscs", "disc_total"}},
      {TOutputField::Date, {"date", "year", "TDRC", "TYER"}},
      {TOutputField::Genre, {"genre", "TCON"}},
      {TOutputField::Comment, {"comment", "COMM", "description"}},
      {TOutputField::Lyrics, {"lyrics", "unsyncedlyrics", "USLT"}},
      {TOutputField::Isrc, {"isrc", "TSRC"}},
      {TOutputField::Bpm, {"bpm", "TBPM", "tmpo"}},
      {TOutputField::Label, {"label", "publisher", "organization", "TPUB"}},
      {TOutputField::Compilation, {"compilation", "TCMP", "cpil", "itunescompilation"}},
  };
  return table;
}

// Where AKey stands among the spellings of its field (0: the field's own
// key); -1 for a key that is no field. "lyrics-eng" (lyrics in a language,
// as the library names an ID3v2 USLT frame) comes after every other.
int SpellingRank(const std::string& AKey, TOutputField& AField) {
  for (const TSpelling& s : Spellings())
    for (size_t k = 0; k < s.Keys.size(); ++k)
      if (SameText(AKey, s.Keys[k])) {
        AField = s.Field;
        return int(k);
      }
  if (AKey.size() > 7 && SameText(AKey.substr(0, 7), "lyrics-")) {
    AField = TOutputField::Lyrics;
    return 100;
  }
  return -1;
}

struct TNamedFrame {
  const char* Frame;   // ID3v2.4 text frame
  const char* Name;    // its name in words, the Vorbis comment name
  const char* Generic; // the library's generic key, or null
};

const TNamedFrame KNamedFrames[] = {
    {"TCOP", "COPYRIGHT", "copyright"},
    {"TENC", "ENCODEDBY", "encoded_by"},
    {"TLAN", "LANGUAGE", "language"},
    {"TPE3", "PERFORMER", "performer"},
    {"TSOA", "ALBUMSORT", "album-sort"},
    {"TSOP", "ARTISTSORT", "artist-sort"},
    {"TSOT", "TITLESORT", "title-sort"},
    {"TIT1", "GROUPING", "grouping"},
    {"TSO2", "ALBUMARTISTSORT", nullptr},
    {"TSOC", "COMPOSERSORT", nullptr},
    {"TIT3", "SUBTITLE", nullptr},
    {"TKEY", "INITIALKEY", nullptr},
    {"TMOO", "MOOD", nullptr},
    {"TOPE", "ORIGINALARTIST", nullptr},
    {"TOAL", "ORIGINALALBUM", nullptr},
    {"TDOR", "ORIGINALDATE", nullptr},
    {"TEXT", "LYRICIST", nullptr},
    {"TPE4", "REMIXER", nullptr},
    {"TMED", "MEDIA", nullptr},
    {"TSST", "DISCSUBTITLE", nullptr},
};

// The name in words of a tag given by an ID3v2 frame id or by the library's
// generic key; other names stay as they are.
std::string NameOf(const std::string& AKey) {
  for (const TNamedFrame& n : KNamedFrames)
    if (AKey == n.Frame || (n.Generic && SameText(AKey, n.Generic))) return n.Name;
  return AKey;
}

// "3/12" -> "3" and "12"; "3" -> "3" and "".
void SplitNumber(const std::string& AText, std::string& ANumber, std::string& ATotal) {
  size_t slash = AText.find('/');
  ANumber = TrimText(AText.substr(0, slash));
  ATotal = slash == std::string::npos ? std::string() : TrimText(AText.substr(slash + 1));
}

std::string CompilationValue(const std::string& AText) {
  const std::string v = LowerCase(TrimText(AText));
  if (v == "1" || v == "yes" || v == "true") return "1";
  if (v == "0" || v == "no" || v == "false" || v.empty()) return "";
  return "1";
}

} // namespace

bool OutputFieldOfKey(const std::string& AKey, TOutputField& AField) {
  return SpellingRank(AKey, AField) >= 0;
}

bool IsBookkeepingKey(const std::string& AKey) {
  for (const char* k : {"major_brand", "minor_version", "compatible_brands", "encoder", "handler_name",
                        "vendor_id", "duration", "iTunSMPB", "iTunNORM", "WAVEFORMATEXTENSIBLE_CHANNEL_MASK"})
    if (SameText(AKey, k)) return true;
  return false;
}

TOutputTags OutputTagsOf(const TTagList& ATags) {
  TOutputTags tags;
  std::array<int, KOutputFieldCount> rank;
  rank.fill(1 << 30);
  auto put = [&](TOutputField AField, int ARank, const std::string& AValue) {
    if (AValue.empty() || ARank >= rank[size_t(AField)]) return;
    rank[size_t(AField)] = ARank;
    tags[AField] = AValue;
  };
  for (const auto& [key, raw] : ATags) {
    const std::string value = TrimText(raw);
    if (value.empty() || IsBookkeepingKey(key) || SameText(key, KPictureKey)) continue;
    // A stream's language "und" (undetermined) says nothing.
    if (SameText(key, "language") && SameText(value, "und")) continue;
    if (SameText(key, "creation_time")) {
      if (tags.CreationTime.empty()) tags.CreationTime = value;
      continue;
    }
    TOutputField field;
    const int r = SpellingRank(key, field);
    if (r < 0) {
      const std::string name = NameOf(key);
      bool known = false;
      for (const auto& [k, v] : tags.Other) known = known || SameText(k, name);
      if (!known) tags.Other.emplace_back(name, raw);
      continue;
    }
    if (field == TOutputField::Track || field == TOutputField::Disc) {
      std::string number, total;
      SplitNumber(value, number, total);
      put(field, r, number);
      // A total given on its own wins over one that comes with the number.
      put(field == TOutputField::Track ? TOutputField::TrackTotal : TOutputField::DiscTotal, r + 1000, total);
    } else if (field == TOutputField::Compilation) {
      put(field, r, CompilationValue(value));
    } else {
      put(field, r, field == TOutputField::Comment || field == TOutputField::Lyrics ? raw : value);
    }
  }
  return tags;
}

TTagFormat TagFormatOf(const std::string& AMuxer, AVCodecID AAudio) {
  if (AMuxer == "mp3") return TTagFormat::Id3v2;
  if (AMuxer == "ipod" || AMuxer == "mp4" || AMuxer == "mov") return TTagFormat::Mp4;
  if (AMuxer == "flac") return TTagFormat::Flac;
  if (AMuxer == "ogg" || AMuxer == "oga" || AMuxer == "opus") {
    if (AAudio == AV_CODEC_ID_VORBIS) return TTagFormat::OggVorbis;
    if (AAudio == AV_CODEC_ID_OPUS) return TTagFormat::OggOpus;
  }
  return TTagFormat::None;
}

std::string Id3FrameOfName(const std::string& AName) {
  for (const TNamedFrame& n : KNamedFrames)
    if (SameText(AName, n.Name)) return n.Frame;
  return {};
}

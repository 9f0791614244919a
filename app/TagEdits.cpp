/*
 * Maps tag fields to the keys used in files and back, and applies tag edits. The Spellings table
 * gives each field the key it is written under and the spellings accepted when reading.
 * TagFieldsOf turns source pairs into fields; EditedFields and EditedMediaTags lay edits over
 * them; OutputTagsOf writes edits as key/value pairs and blanks the other spellings. Track and
 * disc numbers lose leading zeros and carry their totals as "n/total". The remaining helpers parse
 * fields from file names, summarise fields across rows, check cover pictures and read a source's
 * tags and cover through the decoder.
 */
#include "app/TagEdits.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "decode/FFDecode.h"
#include "decode/DictionaryTags.h"
#include "util/TextUtils.h"

namespace fs = std::filesystem;

namespace {

struct TFieldSpelling {
  TTagField Field;
  const char* Key;                           // written to outputs
  std::vector<const char*> OtherSpellings;   // read from sources, removed from outputs
};

const std::vector<TFieldSpelling>& Spellings() {
  // SpellingOf indexes this table by the field's value, so each entry's position must equal its
  // field's value.
  static const std::vector<TFieldSpelling> table{
      {tfTitle, "title", {}},
      {tfArtist, "artist", {"author"}},
      {tfAlbum, "album", {}},
      {tfAlbumArtist, "album_artist", {"albumartist", "album artist", "album-artist"}},
      {tfComposer, "composer", {}},
      {tfTrack, "track", {"tracknumber"}},
      {tfTrackTotal, "tracktotal", {"totaltracks", "track_total"}},
      {tfDisc, "disc", {"discnumber"}},
      {tfDiscTotal, "disctotal", {"totaldiscs", "disc_total"}},
      {tfDate, "date", {"year"}},
      {tfGenre, "genre", {}},
      {tfComment, "comment", {"description"}},
      {tfLyrics, "lyrics", {"unsyncedlyrics", "lyrics-eng"}},
  };
  return table;
}

const TFieldSpelling& SpellingOf(TTagField AField) {
  return Spellings()[size_t(AField)];
}

// "3/12" -> "3" and "12"; "3" -> "3" and "".
std::pair<std::string, std::string> SplitNumber(const std::string& AText) {
  size_t slash = AText.find('/');
  // Both halves are trimmed, so "3 / 12" gives "3" and "12".
  if (slash == std::string::npos) return {TrimText(AText), ""};
  return {TrimText(AText.substr(0, slash)), TrimText(AText.substr(slash + 1))};
}

// "03" -> "3": numbers are written without leading zeros.
std::string PlainNumber(const std::string& AText) {
  size_t first = AText.find_first_not_of('0');
  // All zeros, as in "000", become "0". An empty text stays empty.
  if (first == std::string::npos) return AText.empty() ? AText : "0";
  return AText.substr(first);
}

int NumberOf(const std::string& AText) {
  int64_t v = 0;
  // Anything that is not digits, or is above 9999, gives 0.
  return TryDigitsToInt64(AText, v) && v <= 9999 ? int(v) : 0;
}

bool Edited(const TTagEdits& AEdits, TTagField AField) {
  return AEdits.Fields.count(AField) > 0;
}

// The number and total of a track or disc for an output: "n/total", "n",
// or "" (removed) without a number.
std::string NumberTag(const TTagEdits& AEdits, TTagField ANumber, TTagField ATotal, int ASource) {
  auto n = AEdits.Fields.find(ANumber);
  // An edited number wins, else the source's number if positive. With only the total edited to 12
  // and source track 3, the tag is "3/12".
  std::string number = n != AEdits.Fields.end() ? n->second : ASource > 0 ? std::to_string(ASource) : "";
  auto t = AEdits.Fields.find(ATotal);
  std::string total = t != AEdits.Fields.end() ? t->second : "";
  number = PlainNumber(number);
  total = PlainNumber(total);
  // Without a number the tag is blanked even when a total exists.
  if (number.empty()) return "";
  return total.empty() ? number : number + "/" + total;
}

} // namespace

const char* TagFieldKey(TTagField AField) {
  return SpellingOf(AField).Key;
}

bool TagFieldOfKey(const std::string& AKey, TTagField& AField) {
  for (const TFieldSpelling& s : Spellings()) {
    // Matches the written key or any other spelling. The first table entry that matches wins.
    bool match = SameText(AKey, s.Key);
    for (const char* other : s.OtherSpellings) match = match || SameText(AKey, other);
    if (match) {
      AField = s.Field;
      return true;
    }
  }
  return false;
}

bool IsNumberField(TTagField AField) {
  return AField == tfTrack || AField == tfTrackTotal || AField == tfDisc || AField == tfDiscTotal;
}

// An empty text counts as a number, for removal. Otherwise only up to four digits pass.
bool IsTagNumber(const std::string& AText) {
  int64_t v = 0;
  return AText.empty() || (AText.size() <= 4 && TryDigitsToInt64(AText, v));
}

TTagFields TagFieldsOf(const TTagPairs& ATags) {
  TTagFields f;
  for (const auto& [key, value] : ATags) {
    TTagField field;
    // The first pair for a field wins; later pairs under the same or another spelling are skipped.
    if (!TagFieldOfKey(key, field) || !f[field].empty()) continue;
    if (field == tfTrack || field == tfDisc) {
      auto [number, total] = SplitNumber(value);
      f[field] = number;
      TTagField totalField = field == tfTrack ? tfTrackTotal : tfDiscTotal;
      // "3/12" fills the total only when no total was read earlier. A tracktotal pair read later
      // is then skipped, because its field is already set.
      if (!total.empty() && f[totalField].empty()) f[totalField] = total;
    } else {
      f[field] = value;
    }
  }
  return f;
}

TTagFields EditedFields(const TTagFields& ASource, const TTagEdits& AEdits) {
  // Stripping drops every source field, then each edit is laid on top, including empty ones.
  TTagFields f = AEdits.StripSourceTags ? TTagFields{} : ASource;
  for (const auto& [field, value] : AEdits.Fields) f[field] = value;
  return f;
}

TTagPairs OutputTagsOf(const TTagEdits& AEdits, int ASourceTrack, int ASourceDisc) {
  TTagPairs tags;
  auto add = [&](TTagField AField, const std::string& AValue) {
    const TFieldSpelling& s = SpellingOf(AField);
    tags.emplace_back(s.Key, AValue);
    // The other spellings are written with empty values so that the output carries the field under
    // one key only.
    for (const char* other : s.OtherSpellings) tags.emplace_back(other, "");
  };
  for (const auto& [field, value] : AEdits.Fields) {
    // Numbers are written below, each together with its total.
    if (IsNumberField(field)) continue;
    add(field, value);
  }
  const std::pair<TTagField, TTagField> numbers[] = {{tfTrack, tfTrackTotal}, {tfDisc, tfDiscTotal}};
  for (auto [number, total] : numbers) {
    if (!Edited(AEdits, number) && !Edited(AEdits, total)) continue;
    // When source tags are stripped, the source's number is not used as a fallback.
    int source = AEdits.StripSourceTags ? 0 : number == tfTrack ? ASourceTrack : ASourceDisc;
    add(number, NumberTag(AEdits, number, total, source));
    // The total is already inside "n/total", so its own key is blanked.
    add(total, ""); // the total travels with the number
  }
  return tags;
}

std::string UnkeptEditsNote(const TTagEdits& AEdits, const std::string& AExt) {
  // Totals are absent from these lists because they are judged with their numbers.
  static const std::vector<TTagField> all{tfTitle, tfArtist, tfAlbum, tfAlbumArtist, tfComposer, tfTrack,
                                          tfDisc,  tfDate,   tfGenre, tfComment,     tfLyrics};
  // AIFF keeps them in its ID3 chunk (see UsesId3Chunk), but no picture.
  static const std::map<std::string, std::vector<TTagField>> kept{
      {".wav", {tfTitle, tfArtist, tfAlbum, tfTrack, tfDate, tfGenre, tfComment}},
      {".aif", all},
      {".aiff", all},
      {".aifc", all},
  };
  auto k = kept.find(LowerCase(AExt));
  // Only the listed containers report lost edits.
  if (k == kept.end()) return {};
  std::string lost;
  for (const auto& [field, value] : AEdits.Fields) {
    // A total goes (or is told) with its number.
    TTagField as = field == tfTrackTotal ? tfTrack : field == tfDiscTotal ? tfDisc : field;
    // A total whose number is also edited is skipped, so each pair is told once.
    if (as != field && AEdits.Fields.count(as)) continue;
    // Removals are never reported. On .wav a composer edit gives "the .wav container keeps no
    // composer".
    if (value.empty() || std::count(k->second.begin(), k->second.end(), as)) continue;
    lost += (lost.empty() ? "" : ", ") + std::string(TagFieldKey(field));
  }
  // Only replacing the cover is reported.
  if (AEdits.Cover.Change == TCoverChange::Replace) lost += lost.empty() ? "cover" : ", cover";
  return lost.empty() ? std::string() : "the " + LowerCase(AExt) + " container keeps no " + lost;
}

bool UsesId3Chunk(const std::string& AExt) {
  const std::string ext = LowerCase(AExt);
  return ext == ".aif" || ext == ".aiff" || ext == ".aifc";
}

TMediaTags EditedMediaTags(const TMediaTags& ASource, const TTagEdits& AEdits) {
  // Fields without a case in the switch leave the media tags unchanged.
  TMediaTags t = AEdits.StripSourceTags ? TMediaTags{} : ASource;
  for (const auto& [field, value] : AEdits.Fields) {
    switch (field) {
    case tfTitle:
      t.Title = value;
      break;
    case tfArtist:
      t.Artist = value;
      break;
    case tfAlbum:
      t.Album = value;
      break;
    case tfAlbumArtist:
      t.AlbumArtist = value;
      break;
    case tfGenre:
      t.Genre = value;
      break;
    case tfTrack:
      t.Track = NumberOf(value);
      break;
    case tfDisc:
      t.Disc = NumberOf(value);
      break;
    case tfDate:
      // The year comes from the first four characters, so "1999-05" gives 1999. Shorter dates give
      // 0.
      t.Year = value.size() >= 4 ? NumberOf(value.substr(0, 4)) : 0;
      break;
    default:
      break;
    }
  }
  return t;
}

void SetEditedField(TTagEdits& AEdits, const TTagFields& ASource, TTagField AField, const std::string& AValue) {
  // Numbers are trimmed and lose leading zeros before the comparison, so "03" equals a source "3".
  std::string value = IsNumberField(AField) ? PlainNumber(TrimText(AValue)) : AValue;
  std::string source = IsNumberField(AField) ? PlainNumber(ASource[AField]) : ASource[AField];
  // An edit equal to the source is dropped, except when stripping, where every value must be
  // written out.
  if (!AEdits.StripSourceTags && value == source)
    AEdits.Fields.erase(AField);
  else
    AEdits.Fields[AField] = value;
}

void NumberTracks(std::vector<TTagEdits*>& AEdits, const std::vector<TTagFields>& ASources) {
  // The total is the number of edited rows. A row without a source entry compares against empty
  // fields.
  const std::string total = std::to_string(AEdits.size());
  for (size_t i = 0; i < AEdits.size(); ++i) {
    const TTagFields& source = i < ASources.size() ? ASources[i] : TTagFields{};
    SetEditedField(*AEdits[i], source, tfTrack, std::to_string(i + 1));
    SetEditedField(*AEdits[i], source, tfTrackTotal, total);
  }
}

TTagEdits NumberedEdits(const TTagEdits& ABase, size_t AIndex, size_t ACount) {
  TTagEdits e = ABase;
  // Unlike NumberTracks, this always sets both fields, with no comparison to the source.
  e.Fields[tfTrack] = std::to_string(AIndex + 1);
  e.Fields[tfTrackTotal] = std::to_string(ACount);
  return e;
}

bool FieldsFromFileName(const std::string& AName, const std::string& APattern,
                        std::map<TTagField, std::string>& AFields) {
  // The pattern as literal texts and fields in turn.
  std::vector<std::string> literals{""};
  std::vector<TTagField> fields;
  // literals always holds one more entry than fields. "{track} - {title}" gives literals "", " -
  // ", "" around track and title.
  for (size_t i = 0; i < APattern.size();) {
    size_t open = APattern.find('{', i);
    size_t close = open == std::string::npos ? open : APattern.find('}', open);
    TTagField f;
    // When no further braced pair exists, the rest of the pattern, an unclosed "{" included, is
    // plain text.
    if (close == std::string::npos) {
      literals.back() += APattern.substr(i);
      break;
    }
    literals.back() += APattern.substr(i, open - i);
    std::string key = APattern.substr(open + 1, close - open - 1);
    // A name in braces that matches no field is kept as literal text.
    if (TagFieldOfKey(key, f)) {
      fields.push_back(f);
      literals.emplace_back();
    } else {
      literals.back() += APattern.substr(open, close - open + 1);
    }
    i = close + 1;
  }
  if (fields.empty()) return false;
  std::map<TTagField, std::string> out;
  size_t pos = 0;
  // The name must begin with the first literal.
  if (AName.compare(0, literals[0].size(), literals[0]) != 0) return false;
  pos = literals[0].size();
  for (size_t k = 0; k < fields.size(); ++k) {
    const std::string& next = literals[k + 1];
    size_t end;
    if (k + 1 == fields.size()) {
      // The last field takes the rest, up to a closing text.
      if (next.size() > AName.size() - pos || AName.compare(AName.size() - next.size(), next.size(), next) != 0)
        return false;
      // The last field takes everything up to the closing literal.
      end = AName.size() - next.size();
    } else {
      // A middle field ends at the first later occurrence of the next literal. Two fields with
      // nothing between them never match.
      end = next.empty() ? std::string::npos : AName.find(next, pos);
      if (end == std::string::npos) return false;
    }
    std::string value = TrimText(AName.substr(pos, end - pos));
    // A number field must be non-empty and at most four digits, or the whole match fails.
    if (IsNumberField(fields[k]) && (value.empty() || !IsTagNumber(value))) return false;
    out[fields[k]] = IsNumberField(fields[k]) ? PlainNumber(value) : value;
    pos = end + next.size();
  }
  // AFields changes only on success.
  AFields = std::move(out);
  return true;
}

std::array<TFieldView, TagFieldCount> CommonFields(const std::vector<TTagFields>& ARows) {
  std::array<TFieldView, TagFieldCount> view;
  // No rows gives default views for every field.
  for (size_t f = 0; f < TagFieldCount && !ARows.empty(); ++f) {
    view[f].Value = ARows[0][f];
    // A field differing in any row from the first is marked Several, and its value is cleared.
    for (const TTagFields& r : ARows) view[f].Several = view[f].Several || r[f] != ARows[0][f];
    if (view[f].Several) view[f].Value.clear();
  }
  return view;
}

const std::vector<std::string>& CommonGenres() {
  static const std::vector<std::string> genres{
      "Alternative", "Ambient",   "Audiobook", "Blues",   "Children's", "Classical", "Country",
      "Dance",       "Electronic", "Folk",     "Hip-Hop", "Jazz",       "Latin",     "Metal",
      "New Age",     "Podcast",   "Pop",       "Punk",    "R&B",        "Reggae",    "Rock",
      "Soul",        "Soundtrack", "Speech",   "World"};
  return genres;
}

std::string CoverDataProblem(const std::string& AData, const std::string& AName) {
  // The size is checked before the contents.
  if (int64_t(AData.size()) > MaxCoverBytes)
    return AName + " is larger than 16 MB, too large for a cover.";
  static const std::string jpeg("\xFF\xD8\xFF", 3), png("\x89PNG\r\n\x1A\n", 8);
  // Data shorter than a signature does not match it, so it is reported as not a picture.
  if (AData.compare(0, jpeg.size(), jpeg) != 0 && AData.compare(0, png.size(), png) != 0)
    return AName + " is not a JPEG or PNG picture.";
  return {};
}

std::string CoverFileProblem(const std::string& AFile) {
  std::error_code ec;
  // Directories and other non-regular files fail as unreadable.
  if (!fs::is_regular_file(AFile, ec)) return AFile + " cannot be read.";
  auto size = fs::file_size(AFile, ec);
  if (ec) return AFile + " cannot be read.";
  if (int64_t(size) > MaxCoverBytes) return AFile + " is larger than 16 MB, too large for a cover.";
  std::ifstream in(AFile, std::ios::binary);
  // Eight bytes are enough to hold the longer of the two signatures.
  std::string head(8, '\0');
  in.read(head.data(), std::streamsize(head.size()));
  // A file that yields some bytes goes on with just those; one that yields none fails.
  if (!in && in.gcount() == 0) return AFile + " cannot be read.";
  head.resize(size_t(in.gcount()));
  return CoverDataProblem(head, AFile);
}

namespace {

void AppendTags(const AVDictionary* ADict, TTagPairs& AOut) {
  const TTagList tags = DictionaryTags(ADict);
  AOut.insert(AOut.end(), tags.begin(), tags.end());
}

} // namespace

bool ReadSourceTags(TFFDecoder& AProbe, const std::string& AFile, TTagPairs& ATags, std::string& ACover,
                    std::string& AError) {
  ATags.clear();
  ACover.clear();
  bool ok = false;
  try {
    // An exception from loading becomes AError and a false result.
    ok = AProbe.LoadFile(AFile);
  } catch (const std::exception& e) {
    AError = e.what();
    return false;
  }
  if (!ok) {
    AError = AProbe.LastErrMsg();
    // The decoder is closed on failure too.
    AProbe.CloseFile();
    return false;
  }
  const AVFormatContext* ctx = AProbe.FileHandle();
  // Container tags come first, then each audio stream's. Since TagFieldsOf keeps the first pair,
  // container tags win.
  AppendTags(ctx->metadata, ATags);
  for (unsigned i = 0; i < ctx->nb_streams; ++i)
    if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) AppendTags(ctx->streams[i]->metadata, ATags);
  int pic = AProbe.AttachedPictureIndex();
  // The picture index is checked against the stream count before use.
  if (pic >= 0 && pic < int(ctx->nb_streams)) {
    const AVPacket& p = ctx->streams[pic]->attached_pic;
    if (p.data && p.size > 0) ACover.assign(reinterpret_cast<const char*>(p.data), size_t(p.size));
  }
  // Closes the file only after the cover bytes have been copied into ACover.
  AProbe.CloseFile();
  return true;
}

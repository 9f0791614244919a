/*
 * Turns the bytes of a cue sheet into a TCueSheet. DecodeSheetText picks an encoding from a byte
 * order mark, the caller's choice, detection or a fallback, and converts the text to UTF-8.
 * ParseCueSheet first scans the lines itself to get the files, tracks, indexes and their line
 * numbers, along with the disc REM fields and CATALOG. It passes only the command lines to libcue,
 * which supplies CD-Text, ISRC, flags and index times. The two are joined by track position, and
 * the index order is then checked. ReadCueSheet chains reading, decoding and parsing.
 */
#include "app/CueSheet.h"

#include <iconv.h>
#include <libcue.h>
#include <uchardet/uchardet.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "util/FileUtils.h"
#include "util/TextUtils.h"

namespace {

std::string UpperCase(std::string AText) {
  // Only ASCII letters change, so the bytes of UTF-8 characters pass through untouched.
  for (char& c : AText)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return AText;
}

bool StartsWith(const std::string& AText, const char* APrefix) {
  return AText.rfind(APrefix, 0) == 0;
}

bool IsUtf8(const std::string& AText) {
  // Text counts as UTF-8 when ValidUtf8 returns it unchanged.
  return ValidUtf8(AText) == AText;
}

// AText converted from AFrom to UTF-8; false when a byte sequence is not a
// character of AFrom (or iconv does not know AFrom).
bool Iconv(const std::string& AText, const std::string& AFrom, std::string& AOut) {
  iconv_t cd = iconv_open("UTF-8", AFrom.c_str());
  if (cd == iconv_t(-1)) return false;
  std::unique_ptr<void, int (*)(iconv_t)> closer(cd, iconv_close);
  // The output is sized at four bytes per input byte plus 16. If iconv runs out of room it returns
  // -1, and the call fails instead of truncating.
  std::string in = AText, out(AText.size() * 4 + 16, '\0');
  char* inp = in.data();
  size_t inLeft = in.size();
  char* outp = out.data();
  size_t outLeft = out.size();
  // The second call, with no input, writes any pending shift sequence. An invalid or incomplete
  // sequence in either call makes the conversion fail.
  if (iconv(cd, &inp, &inLeft, &outp, &outLeft) == size_t(-1) ||
      iconv(cd, nullptr, nullptr, &outp, &outLeft) == size_t(-1))
    return false;
  // Keeps only the bytes iconv actually wrote.
  out.resize(out.size() - outLeft);
  AOut = std::move(out);
  return true;
}

std::string DetectEncoding(const std::string& ABytes) {
  std::unique_ptr<uchardet, void (*)(uchardet_t)> ud(uchardet_new(), uchardet_delete);
  // Returns empty when uchardet cannot be created or names no charset, so the caller falls back.
  if (!ud) return {};
  uchardet_handle_data(ud.get(), ABytes.data(), ABytes.size());
  uchardet_data_end(ud.get());
  const char* name = uchardet_get_charset(ud.get());
  return name ? name : "";
}

// The commands of a sheet; lines with any other first word are kept from
// libcue (which would complain of each of their characters) but keep
// their place, so that line numbers stay those of the file.
bool IsCueCommand(const std::string& AWord) {
  // Matched exactly after SplitLine upper-cases the word, so "title" counts as TITLE.
  static const char* const commands[] = {"CATALOG", "CDTEXTFILE", "FILE",     "FLAGS",     "INDEX",
                                         "ISRC",    "PERFORMER",  "POSTGAP",  "PREGAP",    "REM",
                                         "SONGWRITER", "TITLE",   "TRACK",    "ARRANGER",  "COMPOSER",
                                         "MESSAGE", "DISC_ID",    "GENRE",    "TOC_INFO1", "TOC_INFO2",
                                         "UPC_EAN", "SIZE_INFO"};
  for (const char* c : commands)
    if (AWord == c) return true;
  return false;
}

// A line split into its command and the rest.
struct TLine {
  std::string Command; // upper case
  std::string Rest;    // trimmed
};

TLine SplitLine(const std::string& ALine) {
  std::string t = TrimText(ALine);
  size_t sp = t.find_first_of(" \t");
  TLine l;
  l.Command = UpperCase(t.substr(0, sp));
  // With no blank, the whole line is the command and Rest stays empty.
  if (sp != std::string::npos) l.Rest = TrimText(t.substr(sp + 1));
  return l;
}

// A value as the sheet writes it: in double quotes, or up to the first blank.
std::string FirstValue(const std::string& ARest, std::string* AAfter = nullptr) {
  // A quoted value with no closing quote runs to the end, and nothing is left after it. For
  // example, "My Song" extra gives My Song, with "extra" after it.
  if (!ARest.empty() && ARest[0] == '"') {
    size_t end = ARest.find('"', 1);
    if (AAfter) *AAfter = end == std::string::npos ? "" : TrimText(ARest.substr(end + 1));
    return ARest.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  }
  size_t sp = ARest.find_first_of(" \t");
  if (AAfter) *AAfter = sp == std::string::npos ? "" : TrimText(ARest.substr(sp + 1));
  return ARest.substr(0, sp);
}

// A FILE's name: quoted, or everything before the last word (the type).
std::string FileValue(const std::string& ARest) {
  if (!ARest.empty() && ARest[0] == '"') return FirstValue(ARest);
  // For FILE disc one.wav WAVE, the last blank splits off WAVE, leaving "disc one.wav".
  size_t sp = ARest.find_last_of(" \t");
  return sp == std::string::npos ? ARest : TrimText(ARest.substr(0, sp));
}

int NumberOf(const std::string& AText) {
  int64_t v = 0;
  // Text that is not all digits, or a value of 100000 or more, gives 0.
  return TryDigitsToInt64(AText, v) && v < 100000 ? int(v) : 0;
}

// What the lines say beyond libcue: the file each index lies in, the lines
// of tracks and indexes, the disc's REM fields and CATALOG.
struct TLayout {
  struct TIndexAt {
    int Number, File, Line;
  };
  struct TTrackAt {
    int Number = 0, Line = 0;
    std::vector<TIndexAt> Indexes;
  };
  std::vector<TTrackAt> Tracks;
  std::string Problem;
};

void ReadDiscRem(const std::string& ARest, TCueSheet& ASheet) {
  std::string value;
  std::string key = UpperCase(FirstValue(ARest, &value));
  // An unquoted value is wrapped in quotes so that FirstValue takes the whole rest. For example,
  // REM COMMENT made by hand gives "made by hand" rather than "made".
  value = FirstValue(value.empty() || value[0] != '"' ? "\"" + value + "\"" : value);
  if (key == "GENRE")
    ASheet.Genre = value;
  else if (key == "DATE")
    ASheet.Date = value;
  else if (key == "COMMENT")
    ASheet.Comment = value;
  else if (key == "DISCNUMBER")
    ASheet.DiscNumber = NumberOf(value);
  else if (key == "TOTALDISCS")
    ASheet.TotalDiscs = NumberOf(value);
}

// Scans the lines; blanks in ALibcueText those that are no command.
TLayout ScanLines(const std::string& AText, TCueSheet& ASheet, std::string& ALibcueText) {
  TLayout lay;
  int line = 0;
  // The condition p <= size also takes a last line with no line break. CR LF counts as one break,
  // and a lone CR or LF as one break each.
  for (size_t p = 0; p <= AText.size();) {
    size_t e = AText.find_first_of("\r\n", p);
    if (e == std::string::npos) e = AText.size();
    std::string raw = AText.substr(p, e - p);
    ++line;
    p = e + (AText.compare(e, 2, "\r\n") == 0 ? 2 : 1);
    TLine l = SplitLine(raw);
    // Every line adds a newline, so a blanked line still takes its place and libcue's line numbers
    // match the file's.
    ALibcueText += (IsCueCommand(l.Command) ? raw : std::string()) + "\n";
    if (l.Command == "FILE") {
      ASheet.Files.push_back({FileValue(l.Rest), line});
    } else if (l.Command == "TRACK") {
      lay.Tracks.push_back({NumberOf(FirstValue(l.Rest)), line, {}});
    } else if (l.Command == "INDEX") {
      // Only the first such problem is kept. The line is skipped so that no index is added without
      // a track and a file.
      if (lay.Tracks.empty() || ASheet.Files.empty()) {
        if (lay.Problem.empty())
          lay.Problem = fmt::format("line {}: INDEX outside a TRACK of a FILE", line);
        continue;
      }
      // The index belongs to the most recent FILE line, which is the last one in ASheet.Files.
      lay.Tracks.back().Indexes.push_back({NumberOf(FirstValue(l.Rest)), int(ASheet.Files.size()) - 1, line});
    } else if (l.Command == "REM" && lay.Tracks.empty()) {
      ReadDiscRem(l.Rest, ASheet);
    } else if (l.Command == "CATALOG") {
      ASheet.Catalog = FirstValue(l.Rest);
    }
  }
  return lay;
}

std::string Text(const char* AValue) {
  return AValue ? AValue : "";
}

std::string FlagsOf(const Track* ATrack) {
  std::string flags;
  const std::pair<TrackFlag, const char*> names[] = {
      {FLAG_PRE_EMPHASIS, "PRE"}, {FLAG_COPY_PERMITTED, "DCP"}, {FLAG_FOUR_CHANNEL, "4CH"}, {FLAG_SCMS, "SCMS"}};
  for (auto& [flag, name] : names)
    if (track_is_set_flag(ATrack, flag)) flags += (flags.empty() ? "" : " ") + std::string(name);
  return flags;
}

// The track's indexes 0 and 1 from libcue, placed by the layout.
bool PlaceIndexes(const Track* ATrack, const TLayout::TTrackAt& AAt, TCueTrack& AOut, std::string& AError) {
  for (const auto& at : AAt.Indexes) {
    // Only INDEX 00 and 01 are kept; higher indexes are ignored. A repeated INDEX 00 or 01
    // overwrites the earlier one.
    if (at.Number > 1) continue;
    TCueIndex& idx = at.Number == 0 ? AOut.Index0 : AOut.Index1;
    idx.File = at.File;
    // libcue gives the time in frames, and a negative result is taken as an invalid time.
    idx.Frames = track_get_index(ATrack, at.Number);
    idx.Line = at.Line;
    if (idx.Frames < 0) {
      AError = fmt::format("line {}: INDEX {:02} of track {} has no valid time", at.Line, at.Number, AOut.Number);
      return false;
    }
  }
  // A track passes only once an INDEX 01 has been placed; INDEX 00 is optional.
  if (!AOut.Index1.Present()) {
    AError = fmt::format("line {}: track {} has no INDEX 01", AOut.Line, AOut.Number);
    return false;
  }
  return true;
}

// Indexes never go backwards within a file; a track's INDEX 00 lies before
// its INDEX 01.
bool CheckOrder(const TCueSheet& ASheet, std::string& AError) {
  const TCueIndex* last = nullptr;
  // Indexes are walked track by track, INDEX 00 before INDEX 01, and each present index is
  // compared with the previous one. For example, track 2 at 02:00:00 after track 1 at 03:00:00 in
  // the same file fails. Any index in a later file is accepted.
  for (const TCueTrack& t : ASheet.Tracks)
    for (const TCueIndex* idx : {&t.Index0, &t.Index1}) {
      if (!idx->Present()) continue;
      if (last && (idx->File < last->File || (idx->File == last->File && idx->Frames < last->Frames))) {
        AError = fmt::format("line {}: INDEX {:02} of track {} ({}) lies before the index of line {} ({})",
                             idx->Line, idx == &t.Index0 ? 0 : 1, t.Number, CueTimeText(idx->Frames),
                             last->Line, CueTimeText(last->Frames));
        return false;
      }
      last = idx;
    }
  return true;
}

} // namespace

std::string CueTimeText(int64_t AFrames) {
  // 75 frames make a second. For example, 4575 frames give 4575/4500 = 1 minute, 61 % 60 = 1
  // second and 0 frames, which prints as "01:01:00". Negative values print as 00:00:00.
  int64_t f = std::max<int64_t>(AFrames, 0);
  return fmt::format("{:02}:{:02}:{:02}", f / (75 * 60), f / 75 % 60, f % 75);
}

bool DecodeSheetText(const std::string& ABytes, const std::string& AEncoding, std::string& AText,
                     std::string& AUsed, std::string& AError) {
  std::string bytes = ABytes, from = UpperCase(AEncoding);
  // A UTF-8 byte order mark is always removed, but it sets the encoding only when the caller gave
  // none. A UTF-16 mark is used only when no encoding was given.
  if (StartsWith(bytes, "\xEF\xBB\xBF")) {
    bytes.erase(0, 3);
    if (from.empty()) from = "UTF-8";
  } else if (from.empty() && (StartsWith(bytes, "\xFF\xFE") || StartsWith(bytes, "\xFE\xFF"))) {
    from = bytes[0] == '\xFF' ? "UTF-16LE" : "UTF-16BE";
    bytes.erase(0, 2);
  }
  // Valid UTF-8 is preferred over detection. When detection finds nothing or reports ASCII, the
  // text is read as UTF-8 if valid, otherwise as WINDOWS-1252.
  if (from.empty()) from = IsUtf8(bytes) ? "UTF-8" : UpperCase(DetectEncoding(bytes));
  if (from.empty() || from == "ASCII") from = IsUtf8(bytes) ? "UTF-8" : "WINDOWS-1252";
  std::string text;
  if (from == "UTF-8") {
    if (!IsUtf8(bytes)) {
      AError = "its text is not valid UTF-8";
      return false;
    }
    text = bytes;
  } else if (!Iconv(bytes, from, text)) {
    AError = fmt::format("its text cannot be read as {}", from);
    return false;
  }
  // Converting from an encoding the caller named can leave a byte order mark at the start of the
  // UTF-8 text, for example from UTF-16, so it is stripped again.
  if (StartsWith(text, "\xEF\xBB\xBF")) text.erase(0, 3);
  // NUL, DEL, or any control byte other than tab, CR and LF rejects the whole sheet as not text.
  for (unsigned char c : text)
    if (c == 0 || (c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7f) {
      AError = "it is not a text file";
      return false;
    }
  AText = std::move(text);
  AUsed = from;
  return true;
}

bool ParseCueSheet(const std::string& AText, const std::string& AName, TCueSheet& ASheet,
                   std::string& AError) {
  // The sheet is built aside and moved into ASheet only on success, so a failure leaves ASheet as
  // it was. Encoding is carried over from ASheet, where ReadCueSheet put it.
  TCueSheet sheet;
  sheet.Name = AName;
  sheet.Encoding = ASheet.Encoding;
  std::string forLibcue;
  TLayout lay = ScanLines(AText, sheet, forLibcue);
  auto fail = [&](const std::string& AWhy) {
    AError = AName + (StartsWith(AWhy, "line ") ? ", " : ": ") + AWhy;
    return false;
  };
  if (!lay.Problem.empty()) return fail(lay.Problem);
  if (lay.Tracks.empty()) return fail("it names no TRACK");
  std::unique_ptr<Cd, void (*)(Cd*)> cd(cue_parse_string(forLibcue.c_str()), cd_delete);
  // libcue's tracks are paired with the scanned tracks by position, so their counts must match.
  if (!cd || cd_get_ntrack(cd.get()) != int(lay.Tracks.size())) return fail("it cannot be read as a cue sheet");
  Cdtext* text = cd_get_cdtext(cd.get());
  sheet.Title = Text(cdtext_get(PTI_TITLE, text));
  sheet.Performer = Text(cdtext_get(PTI_PERFORMER, text));
  sheet.Songwriter = Text(cdtext_get(PTI_SONGWRITER, text));
  // Genre and date from a disc REM line win over what libcue reports.
  if (sheet.Genre.empty()) sheet.Genre = Text(cdtext_get(PTI_GENRE, text));
  if (sheet.Date.empty()) sheet.Date = Text(rem_get(REM_DATE, cd_get_rem(cd.get())));
  for (int i = 0; i < int(lay.Tracks.size()); ++i) {
    const Track* t = cd_get_track(cd.get(), i + 1);
    if (!t) return fail("it cannot be read as a cue sheet");
    TCueTrack track;
    track.Number = lay.Tracks[i].Number;
    track.Line = lay.Tracks[i].Line;
    Cdtext* tt = track_get_cdtext(t);
    track.Title = Text(cdtext_get(PTI_TITLE, tt));
    track.Performer = Text(cdtext_get(PTI_PERFORMER, tt));
    track.Songwriter = Text(cdtext_get(PTI_SONGWRITER, tt));
    track.Isrc = Text(track_get_isrc(t));
    track.Flags = FlagsOf(t);
    std::string why;
    if (!PlaceIndexes(t, lay.Tracks[i], track, why)) return fail(why);
    sheet.Tracks.push_back(std::move(track));
  }
  std::string why;
  if (!CheckOrder(sheet, why)) return fail(why);
  ASheet = std::move(sheet);
  return true;
}

bool ReadCueSheet(const std::string& APath, const std::string& AEncoding, TCueSheet& ASheet,
                  std::string& AError) {
  std::string bytes, why;
  if (!ReadOwnFile(APath, bytes, why)) {
    AError = fmt::format("{}: {}", APath, why);
    return false;
  }
  std::string text, used;
  if (!DecodeSheetText(bytes, AEncoding, text, used, why)) {
    AError = fmt::format("{}: {}", APath, why);
    return false;
  }
  // Set before parsing so that ParseCueSheet copies it into the sheet it builds.
  ASheet.Encoding = used;
  return ParseCueSheet(text, APath, ASheet, AError);
}

const std::vector<std::string>& CueEncodings() {
  // Built once on first use; the same list is returned on every call.
  static const std::vector<std::string> names{
      "UTF-8",        "UTF-16",       "WINDOWS-1250", "WINDOWS-1251", "WINDOWS-1252", "WINDOWS-1253",
      "WINDOWS-1254", "WINDOWS-1255", "WINDOWS-1256", "WINDOWS-1257", "ISO-8859-1",   "ISO-8859-2",
      "ISO-8859-5",   "ISO-8859-15",  "KOI8-R",       "KOI8-U",       "CP866",        "SHIFT_JIS",
      "EUC-JP",       "GB18030",      "BIG5",         "EUC-KR",       "CP949"};
  return names;
}

bool IsCueSheetName(const std::string& APath) {
  // The path needs more than four characters, so a bare ".cue" is not a sheet name. The extension
  // is compared without regard to case.
  return APath.size() > 4 && LowerCase(APath.substr(APath.size() - 4)) == ".cue";
}

/*
 * Parses and checks sondel-convert's album options, then turns one input path into the rows of its
 * tracks. ParseAlbumOption fills TAlbumCliOptions one option at a time and CheckAlbumOptions
 * rejects combinations afterwards. ReadAlbumInput expands a cue sheet, an image's sheet or its
 * chapters and keeps the tracks asked for. SheetInfoLines and PrintSheetInfo render those rows for
 * --info, and PreferSheetInputs puts sheets in place of the audio they name.
 */
#include "cli/AlbumOptions.h"

#include <cstdio>
#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "cli/LibraryInputs.h"
#include "cli/LibraryOptions.h"
#include "cli/TerminalText.h"
#include "decode/FFDecode.h"
#include "util/FFUtils.h"
#include "util/TextUtils.h"

// Each comma-separated part is a number or a from-to range; without a dash the whole part is both
// ends. Example: "2,5-7" gives 2, then 5, 6, 7. Reversed ranges and numbers above 99 throw, and
// duplicates are kept.
std::vector<int> ParseTrackList(const std::string& AText) {
  auto bad = [&] { return TUsageError{fmt::format("--tracks: expected numbers such as 2,5-7, got \"{}\"", AText)}; };
  std::vector<int> tracks;
  size_t pos = 0;
  for (;;) {
    size_t comma = AText.find(',', pos);
    std::string part = AText.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    size_t dash = part.find('-');
    int64_t from = 0, to = 0;
    if (!TryDigitsToInt64(part.substr(0, dash), from) ||
        !TryDigitsToInt64(dash == std::string::npos ? part : part.substr(dash + 1), to) || to < from || to > 99)
      throw bad();
    for (int64_t t = from; t <= to; ++t) tracks.push_back(int(t));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return tracks;
}

// False for a name that is not an album option, so the caller can try others; flags call AFlag,
// valued options call AValue.
bool ParseAlbumOption(const std::string& AName, const std::function<std::string()>& AValue,
                      const std::function<void()>& AFlag, TAlbumCliOptions& AOptions) {
  if (AName == "--no-cue")
    AFlag(), AOptions.NoCue = true;
  else if (AName == "--cue")
    AOptions.CueFile = AValue();
  else if (AName == "--tracks")
    AOptions.Tracks = ParseTrackList(AValue());
  else if (AName == "--gaps") {
    std::string mode = AValue();
    if (!ParseGapMode(mode, AOptions.Album.Gaps))
      throw TUsageError{fmt::format("--gaps: expected append, prepend or drop, got \"{}\"", mode)};
  } else if (AName == "--split-chapters")
    AFlag(), AOptions.SplitChapters = true;
  else if (AName == "--cue-encoding")
    AOptions.Album.Encoding = AValue();
  else
    return false;
  return true;
}

void CheckAlbumOptions(const TAlbumCliOptions& AOptions, bool AMerge) {
  // --no-cue forbids --cue, and forbids --tracks unless --split-chapters supplies tracks to pick
  // from.
  if (AOptions.NoCue && (!AOptions.CueFile.empty() || (!AOptions.Tracks.empty() && !AOptions.SplitChapters)))
    throw TUsageError{"--no-cue converts images whole; --cue and --tracks split them"};
  if (AMerge && !AOptions.Tracks.empty()) throw TUsageError{"--tracks cannot be used with --merge"};
  if (!AOptions.Album.Encoding.empty()) {
    std::string text, used, why;
    // An empty text is decoded only to learn whether the encoding name is known.
    if (!DecodeSheetText("", AOptions.Album.Encoding, text, used, why))
      throw TUsageError{fmt::format("--cue-encoding: unknown encoding \"{}\"", AOptions.Album.Encoding)};
  }
}

TAlbumInput ReadAlbumInput(TFFDecoder& AProbe, const std::string& APath, const TAlbumCliOptions& AOptions,
                           int AProfileInd) {
  TAlbumInput in;
  auto probe = [&](const std::string& APathToProbe, TAlbumAudio& AAudio, std::string& AError) {
    return ProbeAlbumAudio(AProbe, APathToProbe, AAudio, AError);
  };
  // A sheet named directly is always handled, so its failure reaches the caller in Error instead
  // of a plain conversion.
  if (!AOptions.NoCue && IsCueSheetName(APath)) {
    in.Handled = true;
    if (ExpandSheetFile(APath, AOptions.Album, MediaExtensions(), probe, AProfileInd, in.Rows, in.Error))
      in.Rows = PickTracks(std::move(in.Rows), AOptions.Tracks);
    return in;
  }
  TAlbumAudio image;
  // Whole-image mode without chapters, or an input that does not probe as audio, leaves Handled
  // false.
  if ((AOptions.NoCue && !AOptions.SplitChapters) || !ProbeAlbumAudio(AProbe, APath, image, in.Error)) {
    in.Error.clear();
    return in; // a plain file: the plain way tells why it cannot be read
  }
  // Chapters are tried only when the sheet gave no rows and no Note, since a Note means the image
  // is converted whole.
  if ((!AOptions.NoCue &&
       ExpandImage(image, AOptions.CueFile, AOptions.Album, probe, AProfileInd, in.Rows, in.Note)) ||
      (AOptions.SplitChapters && in.Note.empty() && ChapterRows(AProbe, image, AProfileInd, in.Rows))) {
    in.Handled = true;
    in.Rows = PickTracks(std::move(in.Rows), AOptions.Tracks);
  }
  return in;
}

std::vector<std::string> SheetInfoLines(const std::vector<TAudioFile>& ARows) {
  std::vector<std::string> lines;
  if (ARows.empty()) return lines;
  const TImageTrack& first = ARows[0].Track;
  auto field = [](const TImageTrack& T, TTagField F) {
    auto it = T.Fields.find(F);
    return it == T.Fields.end() ? std::string() : it->second;
  };
  // Album-wide fields come from the first row only; empty ones are not printed.
  lines.push_back(fmt::format("Sheet: {} ({})", first.Sheet, first.Encoding));
  for (auto [name, f] : {std::pair{"Album", tfAlbum}, {"Album artist", tfAlbumArtist}, {"Date", tfDate},
                         {"Genre", tfGenre}, {"Disc", tfDisc}, {"Comment", tfComment}})
    if (std::string v = field(first, f); !v.empty()) lines.push_back(fmt::format("{}: {}", name, v));
  for (const TAudioFile& r : ARows) {
    const TImageTrack& t = r.Track;
    // Track number right-aligned in three columns, then start, +length and title, an optional " /
    // artist", the first extra field in brackets and the source in parentheses.
    std::string line = fmt::format("{:>3}  {} +{}  {}", t.Number, FormatMediaTime(r.TimeStart),
                                   FormatMediaTime(RowMediaLength(r)), field(t, tfTitle));
    if (std::string a = field(t, tfArtist); !a.empty()) line += " / " + a;
    if (!t.Extra.empty()) line += "  [" + t.Extra[0].first + " " + t.Extra[0].second + "]";
    line += "  (" + r.SourceTitleExt + ")";
    lines.push_back(line);
  }
  return lines;
}

std::string ReasonAfterName(const std::string& AError, const std::string& AName) {
  // Strips "NAME, " or "NAME: " only as a prefix; both separators are two characters, hence the
  // +2.
  for (const char* sep : {", ", ": "})
    if (AError.rfind(AName + sep, 0) == 0) return AError.substr(AName.size() + 2);
  return AError;
}

int PrintSheetInfo(TFFDecoder& AProbe, const std::string& APath, const TAlbumCliOptions& AOptions) {
  TAlbumInput in = ReadAlbumInput(AProbe, APath, AOptions, 0);
  if (!in.Error.empty()) {
    PrintLine(stdout, fmt::format("failed: {}: {}", APath, ReasonAfterName(in.Error, APath)));
    return 1;
  }
  PrintLine(stdout, APath);
  for (const std::string& l : SheetInfoLines(in.Rows)) PrintLine(stdout, l);
  std::fputs("\n", stdout);
  return 0;
}

std::vector<TInput> PreferSheetInputs(const std::vector<TInput>& AInputs, bool AQuiet) {
  std::vector<std::string> paths, leftOut;
  // Maps each path to its base folder; emplace keeps the first base of a repeated path.
  std::map<std::string, std::string> bases;
  for (const TInput& in : AInputs) {
    paths.push_back(in.Path);
    bases.emplace(in.Path, in.Base);
  }
  std::vector<TInput> out;
  for (const std::string& p : PreferSheets(paths, MediaExtensions(), leftOut)) {
    auto base = bases.find(p);
    // A sheet found beside its audio shares the audio's base folder.
    std::string b = base != bases.end() ? base->second : std::string();
    // A sheet not among the inputs takes the base of the first input in its folder, or an empty
    // base if there is none.
    if (base == bases.end())
      for (const TInput& in : AInputs)
        if (std::filesystem::path(in.Path).parent_path() == std::filesystem::path(p).parent_path()) {
          b = in.Base;
          break;
        }
    out.push_back({p, b});
  }
  if (!AQuiet)
    for (const std::string& l : leftOut)
      PrintLine(stderr, fmt::format("sondel-convert: {} left out: the album's image and cue sheet are converted", l));
  return out;
}

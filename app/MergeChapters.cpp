/*
 * Builds what a merge writes besides its audio. Chapter titles come from a pattern over each
 * file's tags. An album tag and a fallback cover come from the first file's folder. A cue sheet
 * beside the output places each track at the sample offset the merge reports. The file also maps
 * chapter modes to and from their stored names and reads and writes the merge's chapter settings.
 * ChapterTitleOf supplies both the chapter titles and the cue sheet's track titles, so the two
 * agree; WriteMergeCueSheet needs the starts the merge filled in.
 */
#include "app/MergeChapters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "app/ConversionPlan.h"
#include "app/CoverFiles.h"
#include "app/Settings.h"
#include "util/FileUtils.h"

const std::vector<std::string>& JoinChapterNames() {
  // The stored names, in the order of TJoinChapters' values; a name's position is the mode's
  // value.
  static const std::vector<std::string> names{"own", "files", "both", "none"};
  return names;
}

bool JoinChaptersFromName(const std::string& AName, TJoinChapters& AMode) {
  const auto& names = JoinChapterNames();
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == AName) {
      AMode = TJoinChapters(i);
      return true;
    }
  return false;
}

std::string JoinChaptersName(TJoinChapters AMode) {
  const auto& names = JoinChapterNames();
  // A mode outside the list is written as the first name, "own".
  return size_t(AMode) < names.size() ? names[size_t(AMode)] : names[0];
}

namespace {

// The value of one pattern field ("title" ...) of a merged file.
std::string FieldValue(const std::string& AField, const TMediaTags& ATags, const TAudioFile& AFile) {
  // A number below 1 gives empty text; others get two digits, e.g. 3 gives "03".
  auto number = [](int AValue) { return AValue > 0 ? fmt::format("{:02d}", AValue) : std::string(); };
  const std::string name = TitleWithoutExt(AFile.SourceTitleExt);
  if (AField == "title") return ATags.Title.empty() ? name : ATags.Title;
  if (AField == "filename") return name;
  if (AField == "artist") return ATags.Artist;
  if (AField == "albumartist") return ATags.AlbumArtist.empty() ? ATags.Artist : ATags.AlbumArtist;
  if (AField == "album") return ATags.Album;
  if (AField == "genre") return ATags.Genre;
  if (AField == "year") return ATags.Year > 0 ? std::to_string(ATags.Year) : std::string();
  if (AField == "track") return number(ATags.Track);
  if (AField == "disc") return number(ATags.Disc);
  if (AField == "folder") return FolderBelowBase(AFile);
  // An unknown field stays in the text with its braces, e.g. "{bpm}".
  return "{" + AField + "}";
}

// Separators left at either end by empty fields.
std::string TrimSeparators(const std::string& AText) {
  const char* seps = " .-_:,;/|";
  size_t a = AText.find_first_not_of(seps);
  // Text made only of separators (or empty) gives empty text, which the caller replaces.
  if (a == std::string::npos) return "";
  size_t b = AText.find_last_not_of(seps);
  // A title's own closing point ("Vol. 2.") is not a separator left over.
  while (b + 1 < AText.size() && AText[b + 1] == '.' && b + 2 == AText.size()) ++b;
  return AText.substr(a, b - a + 1);
}

} // namespace

std::string ChapterTitleOf(const TAudioFile& AFile, const std::string& APattern) {
  const TMediaTags tags = OutputMediaTags(AFile);
  // With no pattern, the tag title is used, else the file name without its extension.
  if (APattern.empty()) return tags.Title.empty() ? TitleWithoutExt(AFile.SourceTitleExt) : tags.Title;
  std::string out;
  for (size_t i = 0; i < APattern.size();) {
    // A '{' without a later '}' is copied as plain text.
    size_t close = APattern[i] == '{' ? APattern.find('}', i) : std::string::npos;
    if (close == std::string::npos) {
      out += APattern[i++];
      continue;
    }
    // "{track} - {title}" with track 3 and title X gives "03 - X". Without a track it gives " -
    // X", which TrimSeparators reduces to "X".
    out += FieldValue(APattern.substr(i + 1, close - i - 1), tags, AFile);
    i = close + 1;
  }
  out = TrimSeparators(out);
  // When every field is empty, the no-pattern title is used; the recursion ends because an empty
  // pattern returns directly.
  return out.empty() ? ChapterTitleOf(AFile, "") : out;
}

void ApplyMergeChapters(TOutputOptions& AOutput, const std::vector<TAudioFile>& AFiles,
                        const TRunSettings& ASettings) {
  AOutput.JoinChapters = ASettings.Chapters;
  AOutput.ChapterTitles.clear();
  // One title per file, in file order.
  for (const TAudioFile& f : AFiles) AOutput.ChapterTitles.push_back(ChapterTitleOf(f, ASettings.ChapterTitle));
}

void ApplyMergeAlbum(TOutputOptions& AOutput, const std::vector<TAudioFile>& AFiles) {
  if (AFiles.empty()) return;
  const std::filesystem::path folder = std::filesystem::path(AFiles[0].Source).parent_path();
  const bool albumGiven = std::any_of(AOutput.Metadata.begin(), AOutput.Metadata.end(),
                                      [](const auto& AEntry) { return AEntry.first == "album"; });
  // The folder's name becomes the album only when neither the record's metadata nor the first
  // file's tags give one.
  if (!albumGiven && OutputMediaTags(AFiles[0]).Album.empty() && !folder.filename().empty())
    AOutput.Metadata.emplace_back("album", folder.filename().string());
  // An explicit cover or a no-cover request wins. Otherwise the first cover file found without a
  // problem becomes the fallback.
  if (!AOutput.CoverFile.empty() || AOutput.NoCover) return;
  for (const std::string& f : CoverFilesIn(folder.string()))
    if (CoverFileProblem(f).empty()) {
      AOutput.CoverFallback = f;
      break;
    }
}

std::string CueIndexTime(int64_t ASample, int ARate) {
  if (ARate <= 0 || ASample < 0) return "00:00:00";
  // Nearest frame, exactly: (samples * 75 + rate / 2) / rate.
  const int64_t frames = (ASample * 75 + ARate / 2) / ARate;
  // At 44100 Hz, sample 2646000 (60 s) gives 4500 frames, written 01:00:00; minutes are not
  // wrapped at 60.
  return fmt::format("{:02d}:{:02d}:{:02d}", frames / (75 * 60), frames / 75 % 60, frames % 75);
}

namespace {

// A cue sheet's quoted text: no double quotes or control characters inside
// (a reader takes a line break or a quote as the text's end).
std::string Quoted(const std::string& AText) {
  std::string t = AText;
  for (char& c : t)
    if (c == '"')
      c = '\'';
    else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      c = ' ';
  return "\"" + t + "\"";
}

// The FILE line's type: WAVE for anything that is not MP3 or AIFF (what
// players expect of a compressed file that is no MP3).
std::string CueFileType(const std::string& AName) {
  // Compared case-insensitively; a name without a dot is WAVE.
  size_t dot = AName.find_last_of('.');
  std::string ext = dot == std::string::npos ? "" : AName.substr(dot + 1);
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "mp3") return "MP3";
  if (ext == "aif" || ext == "aiff") return "AIFF";
  return "WAVE";
}

} // namespace

std::string CueSheetText(const std::string& AAudioName, const std::string& AAlbum, const std::string& APerformer,
                         const std::vector<TCueSheetEntry>& ATracks, int ARate) {
  std::string s =
      "REM COMMENT " + Quoted("INDEX times are rounded to CD frames; the exact starts are the chapters of " + AAudioName) +
      "\r\n";
  if (!APerformer.empty()) s += "PERFORMER " + Quoted(APerformer) + "\r\n";
  if (!AAlbum.empty()) s += "TITLE " + Quoted(AAlbum) + "\r\n";
  s += "FILE " + Quoted(AAudioName) + " " + CueFileType(AAudioName) + "\r\n";
  // At most 99 tracks are written, since a track number has two digits.
  for (size_t i = 0; i < ATracks.size() && i < 99; ++i) {
    const TCueSheetEntry& t = ATracks[i];
    s += fmt::format("  TRACK {:02d} AUDIO\r\n", i + 1);
    s += "    TITLE " + Quoted(t.Title) + "\r\n";
    if (!t.Performer.empty()) s += "    PERFORMER " + Quoted(t.Performer) + "\r\n";
    s += "    INDEX 01 " + CueIndexTime(t.StartSample, ARate) + "\r\n";
  }
  return s;
}

std::string CueSheetPathOf(const std::string& AOutput) {
  size_t slash = AOutput.find_last_of('/');
  size_t dot = AOutput.find_last_of('.');
  // A dot counts only when it is at least two characters past the last slash. So "dir.x/file" and
  // "/.hidden" get ".cue" appended whole.
  std::string base = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)
                         ? AOutput.substr(0, dot)
                         : AOutput;
  return base + ".cue";
}

namespace {

// The CD frame nearest to ASample, as CueIndexTime writes it.
int64_t NearestFrame(int64_t ASample, int ARate) {
  // Rounds like CueIndexTime, so the checks below use the frames the sheet will show. Callers
  // ensure ARate > 0.
  return (ASample * 75 + ARate / 2) / ARate;
}

} // namespace

std::string WriteMergeCueSheet(const std::string& AOutput, const std::vector<TAudioFile>& AFiles,
                               const std::vector<int64_t>& AStarts, int ARate, const std::string& AChapterTitle,
                               std::vector<std::string>* AWithoutTrack) {
  // A rate of 0 or less, or fewer starts than files, means the merge reported no offsets.
  if (ARate <= 0 || AStarts.size() < AFiles.size())
    return "No cue sheet: where the merged files begin is not known (their audio was copied, not converted).";
  // The part after the last slash, or the whole path without one, as the FILE line names it.
  const std::string name = AOutput.substr(AOutput.find_last_of('/') + 1);
  if (name.find('"') != std::string::npos)
    return "No cue sheet: a cue sheet cannot name \"" + name + "\" (its name holds a double quote).";
  // A file that lasts less than a CD frame has no track of its own: a track
  // of no length is one that readers refuse.
  const int64_t end = AStarts.size() > AFiles.size() ? AStarts[AFiles.size()] : -1;
  std::vector<TCueSheetEntry> tracks;
  std::string album, performer;
  for (size_t i = 0; i < AFiles.size(); ++i) {
    if (AStarts[i] < 0) return "No cue sheet: the merge did not reach every file.";
    const TMediaTags tags = OutputMediaTags(AFiles[i]);
    if (i == 0) {
      album = tags.Album;
      performer = tags.AlbumArtist.empty() ? tags.Artist : tags.AlbumArtist;
    }
    const int64_t frame = NearestFrame(AStarts[i], ARate);
    const bool last = i + 1 == AFiles.size();
    // The last file needs a whole frame before the end, compared without division: at 44100 Hz,
    // frame 100 needs end ≥ 101·44100/75 = 59388 samples. Any other file needs the next file to
    // start on a later frame.
    const bool room = last ? end < 0 || (frame + 1) * ARate <= end * 75
                           : AStarts[i + 1] >= 0 && frame < NearestFrame(AStarts[i + 1], ARate);
    if (!room) {
      // Such a file is left out and, when the caller asks, reported by its source.
      if (AWithoutTrack) AWithoutTrack->push_back(AFiles[i].Source);
      continue;
    }
    // A track's performer is its file's artist; the sheet's performer is the first file's album
    // artist or artist.
    tracks.push_back({ChapterTitleOf(AFiles[i], AChapterTitle), tags.Artist, AStarts[i]});
  }
  if (tracks.empty()) return "No cue sheet: the merged file is shorter than a CD frame.";
  // Checked after short files were dropped; CueSheetText would otherwise silently keep only 99.
  if (tracks.size() > 99) return "No cue sheet: a cue sheet holds at most 99 tracks.";
  const std::string path = CueSheetPathOf(AOutput);
  int err = WriteFileInPlace(path, CueSheetText(name, album, performer, tracks, ARate));
  // A non-zero result is read as an errno value for strerror.
  if (err) return "Cannot write file \"" + path + "\": " + std::strerror(err);
  // Empty text means the sheet was written.
  return "";
}

bool KeepsChapters(const std::string& AExt) {
  // Accepts the extension with or without its dot, in any letter case.
  std::string ext = AExt.starts_with(".") ? AExt.substr(1) : AExt;
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  static const char* const keeping[] = {"m4b",  "m4a",  "mp4", "mov", "mka", "mkv",
                                        "webm", "opus", "ogg", "oga", "mp3", "wma"};
  return std::any_of(std::begin(keeping), std::end(keeping), [&](const char* e) { return ext == e; });
}

std::string NoChaptersNote(const std::string& AOutput, TJoinChapters AMode) {
  // No chapters were asked for, so no note is needed.
  if (AMode == jcNone) return "";
  const std::string name = AOutput.substr(AOutput.find_last_of('/') + 1);
  const size_t dot = name.find_last_of('.');
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  if (KeepsChapters(ext)) return "";
  // Names the extension, or the container when the name has none.
  return "No chapters in \"" + name + "\": " + (ext.empty() ? "its container keeps" : ext + " files keep") +
         " none (.m4b, .mka, .opus and .mp3 keep them)";
}

void ReadMergeChapterSettings(const TSettingsGroup& AGroup, TStoredSettings& ASettings) {
  TJoinChapters mode;
  // An unknown name keeps the current mode; integer values other than 0 and 1 are ignored in the
  // same way.
  if (auto v = AGroup.String("mergechapters"); v && JoinChaptersFromName(*v, mode)) ASettings.Chapters = mode;
  ASettings.ChapterTitle = AGroup.String("chaptertitle");
  if (auto v = AGroup.Integer("writecue"); v && (*v == 0 || *v == 1)) ASettings.WriteCue = *v == 1;
  if (auto v = AGroup.Integer("mergetrims"); v && (*v == 0 || *v == 1)) ASettings.MergeTrims = *v == 1;
}

void WriteMergeChapterSettings(const TSettingsToSave& ASettings, TSettingsGroup& AGroup) {
  AGroup.Set("mergechapters", JoinChaptersName(ASettings.Chapters));
  AGroup.Set("chaptertitle", ASettings.ChapterTitle);
  AGroup.SetInteger("writecue", ASettings.WriteCue ? 1 : 0);
  AGroup.SetInteger("mergetrims", ASettings.MergeTrims ? 1 : 0);
}

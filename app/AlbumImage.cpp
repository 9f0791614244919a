/*
 * Turns cue sheets, and files with chapters, into one conversion row per track. ExpandSheetFile
 * and ExpandImage read a sheet, find and probe each file it names, and hand them to SheetRows.
 * SheetRows checks every index against its file's length, takes frame ranges from TrackRanges
 * (which asks Boundary about each pair of neighbouring tracks), turns them into microseconds and
 * tags each row. A track reaching into a second file keeps that part in its TImageTrack record,
 * and TakesLead, TakesTail, TrackParts and TrackJoinRecords read that record later to convert the
 * row as a join of two inputs. PreferSheets puts sheets in place of their audio in a list of
 * paths, and ChapterRows builds rows from a container's chapters instead.
 */
#include "app/AlbumImage.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include <fmt/format.h>

#include "decode/FFDecode.h"
#include "util/FFApi.h"
#include "util/FileUtils.h"
#include "util/TextUtils.h"

namespace fs = std::filesystem;

namespace {

// A position in one of the sheet's files: the index into its files and a count of CD frames, 75 to
// the second.
struct TPos {
  int File = 0;
  int64_t Frames = 0; // -1: the end of the file
};

TPos PosOf(const TCueIndex& AIndex) {
  return {AIndex.File, AIndex.Frames};
}

// The boundary between two tracks: where the previous one ends and where
// the next one starts, and where it starts in the previous file when it
// begins there (ALead.File -1: it does not).
void Boundary(const TCueTrack& APrev, const TCueTrack& ACur, TGapMode AGaps, TPos& AEnd, TPos& AStart,
              TPos& ALead, TPos& ATail) {
  // Without an INDEX 00, gap equals body, so every mode gives the same cut. In one file, with
  // INDEX 00 at frame 1000 and INDEX 01 at 1150: Append ends the previous track at 1150 and starts
  // this one there; Prepend cuts both at 1000; Drop ends the previous at 1000 and starts this one
  // at 1150, so the 150 frames between go nowhere.
  TPos gap = PosOf(ACur.Index0.Present() ? ACur.Index0 : ACur.Index1);
  TPos body = PosOf(ACur.Index1);
  AEnd = AGaps == TGapMode::Append ? body : gap;
  AStart = AGaps == TGapMode::Prepend ? gap : body;
  ALead = {-1, 0};
  ATail = {-1, 0};
  const int prevFile = APrev.Index1.File, curFile = ACur.Index1.File;
  // With both first indexes in one file, the cuts above stand and no track reaches into another
  // file.
  if (prevFile == curFile) return;
  // A pregap kept at the start of the track's own file and appended: the
  // previous track goes on there up to the track's first index.
  if (AGaps == TGapMode::Append && ACur.Index0.Present() && gap.File == curFile) {
    // The previous track runs to the end of its file and then goes on in this file from frame 0 up
    // to INDEX 01. That second part is the tail, and it ends where this track starts.
    AEnd = TPos{prevFile, -1};
    AStart = body;
    ATail = body;
    return;
  }
  // A pregap kept at the end of the previous file and prepended: the track
  // begins there and goes on in its own file.
  if (AGaps == TGapMode::Prepend && ACur.Index0.Present() && gap.File == prevFile) {
    AEnd = gap;
    // This track's own part begins at frame 0 of its file, and the lead covers the previous file
    // from INDEX 00 to that file's end.
    AStart = TPos{curFile, 0};
    ALead = gap;
    return;
  }
  // Otherwise a track never reaches into another file: what lies in the
  // previous file goes to its track, what lies before the first index of
  // the next file to that file's track (Drop leaves out only a marked pregap).
  AEnd = AGaps == TGapMode::Drop && gap.File == prevFile ? gap : TPos{prevFile, -1};
  AStart = AGaps == TGapMode::Drop && ACur.Index0.Present() ? body : TPos{curFile, 0};
}

// The first four characters of the date as a number, so "1999-05-01" gives 1999; a date shorter
// than four characters, or one TryDigitsToInt64 refuses, gives 0.
int64_t YearOf(const std::string& ADate) {
  int64_t y = 0;
  return ADate.size() >= 4 && TryDigitsToInt64(ADate.substr(0, 4), y) ? y : 0;
}

// An empty value leaves any field already set. A later call therefore overrides an earlier one
// only with text, which lets a track's performer replace the sheet's, and lets an empty one keep
// it.
void SetField(TImageTrack& ATrack, TTagField AField, const std::string& AValue) {
  if (!AValue.empty()) ATrack.Fields[AField] = AValue;
}

// The track's tags from the sheet, and the row's tags (the image's where
// the sheet is silent).
void TagTrack(const TCueSheet& ASheet, const TCueTrack* ATrack, TAudioFile& ARow) {
  TImageTrack& t = ARow.Track;
  SetField(t, tfAlbum, ASheet.Title);
  SetField(t, tfAlbumArtist, ASheet.Performer);
  SetField(t, tfDate, ASheet.Date);
  SetField(t, tfGenre, ASheet.Genre);
  SetField(t, tfComment, ASheet.Comment);
  if (ASheet.DiscNumber > 0) SetField(t, tfDisc, std::to_string(ASheet.DiscNumber));
  if (ASheet.TotalDiscs > 0) SetField(t, tfDiscTotal, std::to_string(ASheet.TotalDiscs));
  SetField(t, tfArtist, ASheet.Performer);
  SetField(t, tfComposer, ASheet.Songwriter);
  if (ATrack) {
    SetField(t, tfTitle, ATrack->Title);
    SetField(t, tfArtist, ATrack->Performer);
    SetField(t, tfComposer, ATrack->Songwriter);
    SetField(t, tfTrack, std::to_string(ATrack->Number));
    // t.Count must be set before this runs; SheetRows does so just before calling TagTrack.
    SetField(t, tfTrackTotal, std::to_string(t.Count));
    if (!ATrack->Isrc.empty()) t.Extra.emplace_back("isrc", ATrack->Isrc);
  }
  TMediaTags& m = ARow.Tags;
  // Only fields the sheet set are copied, so the probed file's own tags (already in ARow.Tags)
  // stay wherever the sheet says nothing.
  auto field = [&](TTagField f, std::string& AOut) {
    if (auto it = t.Fields.find(f); it != t.Fields.end()) AOut = it->second;
  };
  field(tfTitle, m.Title);
  field(tfArtist, m.Artist);
  field(tfAlbum, m.Album);
  field(tfAlbumArtist, m.AlbumArtist);
  field(tfGenre, m.Genre);
  if (int64_t y = YearOf(ASheet.Date); y > 0) m.Year = int(y);
  // The hidden track gets track number 0 rather than whatever number the file's own tags held.
  m.Track = ATrack ? ATrack->Number : 0;
  if (ASheet.DiscNumber > 0) m.Disc = ASheet.DiscNumber;
}

// Every index lies inside its file.
bool CheckIndexes(const TCueSheet& ASheet, const std::vector<TAlbumAudio>& AFiles, std::string& AError) {
  // SheetRows checks that there is one probed file per sheet file before calling this, so
  // idx->File indexes AFiles safely. For example, INDEX 01 at 4500 frames on a 44100 Hz file is
  // 2,646,000 samples, or 60,000,000 µs. A file lasting 60,000,000 µs or less fails, and its
  // length is shown back in frames (µs × 75 / 1,000,000).
  for (const TCueTrack& t : ASheet.Tracks)
    for (const TCueIndex* idx : {&t.Index0, &t.Index1}) {
      if (!idx->Present()) continue;
      const TAlbumAudio& a = AFiles[size_t(idx->File)];
      const int rate = a.Audio.SampleRate;
      if (rate <= 0 || a.Duration <= 0) {
        AError = fmt::format("{}, line {}: the length of \"{}\" is not known", ASheet.Name,
                             ASheet.Files[size_t(idx->File)].Line, a.Path);
        return false;
      }
      if (SamplesToMicroseconds(FramesToSamples(idx->Frames, rate), rate) >= a.Duration) {
        AError = fmt::format("{}, line {}: INDEX {:02} of track {} ({}) lies beyond the end of \"{}\" ({})",
                             ASheet.Name, idx->Line, idx == &t.Index0 ? 0 : 1, t.Number,
                             CueTimeText(idx->Frames), a.Path, CueTimeText(a.Duration * 75 / 1000000));
        return false;
      }
    }
  return true;
}

} // namespace

// Append falls out of the switch to the final return, so any value outside the three cases is also
// named "append".
const char* GapModeName(TGapMode AMode) {
  switch (AMode) {
  case TGapMode::Prepend:
    return "prepend";
  case TGapMode::Drop:
    return "drop";
  case TGapMode::Append:
    break;
  }
  return "append";
}

// Each mode's name is tried through SameText. On no match AMode is left as it was.
bool ParseGapMode(const std::string& AText, TGapMode& AMode) {
  for (TGapMode m : {TGapMode::Append, TGapMode::Prepend, TGapMode::Drop})
    if (SameText(AText, GapModeName(m))) {
      AMode = m;
      return true;
    }
  return false;
}

std::vector<TTrackRange> TrackRanges(const TCueSheet& ASheet, TGapMode AGaps) {
  std::vector<TTrackRange> ranges;
  const auto& tracks = ASheet.Tracks;
  if (tracks.empty()) return ranges;
  // Only the first track's INDEX 01 sets where track 1 begins; its INDEX 00 plays no part here.
  const TCueIndex& first = tracks[0].Index1;
  TPos start{first.File, 0};
  // Audio longer than HiddenTrackFrames before the first INDEX 01 of file 0 gets its own range,
  // Track -1. For example, INDEX 01 at 150 frames gives a hidden range 0–150 and track 1 starting
  // at 150. At 60 frames track 1 starts at frame 0 and keeps the 60 frames.
  if (first.File == 0 && first.Frames > HiddenTrackFrames) {
    ranges.push_back({-1, 0, 0, first.Frames});
    start = PosOf(first);
  }
  TPos lead{-1, 0};
  for (size_t i = 0; i < tracks.size(); ++i) {
    // The last track keeps end = end of its file, because no Boundary call follows it.
    TPos end{tracks[i].Index1.File, -1}, next{}, nextLead{-1, 0}, tail{-1, 0};
    if (i + 1 < tracks.size()) Boundary(tracks[i], tracks[i + 1], AGaps, end, next, nextLead, tail);
    // The tail belongs to this range, since this track goes on into the next file. The lead
    // Boundary returns belongs to the next range, which is why it is carried over in lead and used
    // one turn later.
    ranges.push_back({int(i), start.File, start.Frames, end.Frames, lead.File, lead.Frames, tail.File, tail.Frames});
    start = next;
    lead = nextLead;
  }
  return ranges;
}

int64_t FramesToSamples(int64_t AFrames, int ARate) {
  // Integer division, so frames convert exactly only when the rate is a multiple of 75. At 48000
  // Hz a frame is exactly 640 samples; at 32000 Hz one frame gives 426.
  return AFrames * ARate / 75;
}

int64_t SamplesToMicroseconds(int64_t ASamples, int ARate) {
  if (ARate <= 0) return 0;
  // Adding ARate before dividing by 2 × ARate rounds to the nearest microsecond. For example, 1
  // sample at 44100 Hz is 22.68 µs: (2,000,000 + 44100) / 88200 = 23. A rate of zero or less gives
  // 0 rather than dividing by zero.
  return (ASamples * 2000000 + ARate) / (2 * int64_t(ARate));
}

std::string EmbeddedCueSheet(const AVFormatContext* AFile) {
  if (!AFile) return {};
  auto find = [](const AVDictionary* ADict) -> std::string {
    // With flags 0, FFmpeg's av_dict_get matches the key without regard to case.
    const AVDictionaryEntry* e = FF.av_dict_get(ADict, "cuesheet", nullptr, 0);
    return e && e->value ? e->value : "";
  };
  std::string sheet = find(AFile->metadata);
  // The file's own metadata wins; audio streams are searched in order only while nothing has been
  // found.
  for (unsigned i = 0; sheet.empty() && i < AFile->nb_streams; ++i)
    if (AFile->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) sheet = find(AFile->streams[i]->metadata);
  return sheet;
}

bool ProbeAlbumAudio(TFFDecoder& AProbe, const std::string& APath, TAlbumAudio& AAudio, std::string& AError) {
  // A non-empty reason means the file is never loaded. When LoadFile just returns false with no
  // exception, RefusalMessage supplies the error.
  std::string problem = UnprobeableReason(APath);
  bool ok = false;
  if (problem.empty()) {
    try {
      ok = AProbe.LoadFile(APath);
    } catch (const std::exception& e) {
      problem = e.what();
    }
  }
  if (!ok) {
    AError = problem.empty() ? RefusalMessage(APath) : problem;
    AProbe.CloseFile();
    return false;
  }
  TFileStreamInfo info = AProbe.FileStreamInfo();
  AAudio.Path = APath;
  AAudio.Duration = info.Duration;
  AAudio.Tags = MediaTagsOf(info);
  AAudio.Audio = ProbedSourceAudio(AProbe);
  // This needs the file still open, so it must come before CloseFile.
  AAudio.EmbeddedSheet = EmbeddedCueSheet(AProbe.FileHandle());
  AProbe.CloseFile();
  return true;
}

bool SheetRows(const TCueSheet& ASheet, const std::vector<TAlbumAudio>& AFiles, const TAlbumOptions& AOptions,
               int AProfileInd, std::vector<TAudioFile>& ARows, std::string& AError) {
  if (AFiles.size() != ASheet.Files.size() || !CheckIndexes(ASheet, AFiles, AError)) return false;
  std::vector<TAudioFile> rows;
  for (const TTrackRange& r : TrackRanges(ASheet, AOptions.Gaps)) {
    const TAlbumAudio& a = AFiles[size_t(r.File)];
    const TCueTrack* track = r.Track >= 0 ? &ASheet.Tracks[size_t(r.Track)] : nullptr;
    const int rate = a.Audio.SampleRate;
    TAudioFile row = NewAudioFile(a.Path, a.Duration, AProfileInd);
    row.Audio = a.Audio;
    row.Tags = a.Tags;
    row.TimeStart = SamplesToMicroseconds(FramesToSamples(r.Start, rate), rate);
    // End -1 means the file's probed duration, not a frame count.
    row.TimeEnd = r.End < 0 ? a.Duration : SamplesToMicroseconds(FramesToSamples(r.End, rate), rate);
    if (row.TimeEnd <= row.TimeStart) {
      AError = fmt::format("{}, line {}: track {} holds no audio", ASheet.Name, track ? track->Line : 0,
                           track ? track->Number : 0);
      return false;
    }
    TImageTrack& t = row.Track;
    if (r.LeadFile >= 0) {
      // The previous file's audio from the pregap to its last sample.
      const TAlbumAudio& p = AFiles[size_t(r.LeadFile)];
      const int prate = p.Audio.SampleRate;
      const int64_t from = FramesToSamples(r.LeadStart, prate);
      // The previous file's duration in samples, rounded to the nearest. For example, 10,000,000
      // µs at 44100 Hz gives 441,000 samples.
      const int64_t to = (p.Duration * prate + 500000) / 1000000;
      t.LeadSource = p.Path;
      t.LeadStart = SamplesToMicroseconds(from, prate);
      // Clamped at zero, so a lead starting past the file's last sample adds no length.
      t.LeadLength = SamplesToMicroseconds(std::max<int64_t>(to - from, 0), prate);
    }
    if (r.TailFile >= 0) {
      // The next file's audio from its first sample up to the next track.
      const TAlbumAudio& n = AFiles[size_t(r.TailFile)];
      const int nrate = n.Audio.SampleRate;
      t.TailSource = n.Path;
      t.TailLength = SamplesToMicroseconds(FramesToSamples(r.TailEnd, nrate), nrate);
    }
    // Counts the lead and the tail in full. RowMediaLength instead counts only the parts the row
    // still takes after trimming.
    row.TrimmedLength = row.TimeEnd - row.TimeStart + t.LeadLength + t.TailLength;
    t.Number = track ? track->Number : 0;
    t.Count = int(ASheet.Tracks.size());
    t.Sheet = ASheet.Name;
    t.Encoding = ASheet.Encoding;
    // Start, End and ToFileEnd keep the untrimmed cut. TakesLead, TakesTail, ConvertsToFileEnd and
    // KeepWithinTrack compare the row's later trim against them.
    t.Start = row.TimeStart;
    t.End = row.TimeEnd;
    t.ToFileEnd = r.End < 0;
    TagTrack(ASheet, track, row);
    ApplyNamePattern(row, DefaultNamePattern, false);
    rows.push_back(std::move(row));
  }
  ARows = std::move(rows);
  return true;
}

std::string FindSheetAudio(const std::string& ASheetPath, const std::string& AName, const TExtensionSet& AExtensions) {
  // Three tries in order: the name as given, relative to the sheet's folder; its last path
  // component; then any media file in that folder whose name without extension matches, ignoring
  // case.
  fs::path folder = fs::path(ASheetPath).parent_path();
  std::error_code ec;
  fs::path named = folder / AName;
  if (fs::is_regular_file(named, ec)) return named.string();
  // The name as written on another system ("Disc 1\a.wav").
  std::string base = fs::path(AName).filename().string();
  // Where backslash is no separator, filename() keeps "Disc 1\a.wav" whole; this cut leaves
  // "a.wav".
  if (size_t bs = base.rfind('\\'); bs != std::string::npos) base.erase(0, bs + 1);
  if (fs::is_regular_file(folder / base, ec)) return (folder / base).string();
  const std::string stem = LowerCase(TitleWithoutExt(base));
  std::vector<std::string> found;
  // An empty folder means the sheet was named without one, so the current directory is searched.
  // If the folder cannot be read, ec is set and the loop finds nothing.
  for (const auto& e : fs::directory_iterator(folder.empty() ? "." : folder, ec)) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file(ec) && LowerCase(TitleWithoutExt(name)) == stem && HasMediaExtension(name, AExtensions))
      found.push_back(e.path().string());
  }
  // Sorting makes the choice repeatable when several extensions match: the smallest full path
  // wins.
  std::sort(found.begin(), found.end());
  return found.empty() ? "" : found.front();
}

std::string SheetBeside(const std::string& AImage) {
  std::error_code ec;
  // The name with its extension replaced is tried first, so it wins when both files exist.
  for (const std::string& p : {(fs::path(AImage).parent_path() / TitleWithoutExt(fs::path(AImage).filename().string()))
                                       .string() + ".cue",
                               AImage + ".cue"})
    if (fs::is_regular_file(p, ec)) return p;
  return {};
}

bool ExpandSheetFile(const std::string& ASheetPath, const TAlbumOptions& AOptions, const TExtensionSet& AExtensions,
                     const TProbeAlbumAudio& AProbe, int AProfileInd, std::vector<TAudioFile>& ARows,
                     std::string& AError) {
  TCueSheet sheet;
  if (!ReadCueSheet(ASheetPath, AOptions.Encoding, sheet, AError)) return false;
  std::vector<TAlbumAudio> files;
  // Files are found and probed in sheet order, so each file's index in files equals the index the
  // sheet's indexes use. The first failure ends the whole sheet.
  for (const TCueFile& f : sheet.Files) {
    std::string path = FindSheetAudio(ASheetPath, f.Name, AExtensions);
    if (path.empty()) {
      AError = fmt::format("{}, line {}: the audio file \"{}\" was not found", sheet.Name, f.Line, f.Name);
      return false;
    }
    TAlbumAudio audio;
    std::string why;
    if (!AProbe(path, audio, why)) {
      AError = fmt::format("{}, line {}: {}", sheet.Name, f.Line, why);
      return false;
    }
    files.push_back(std::move(audio));
  }
  return SheetRows(sheet, files, AOptions, AProfileInd, ARows, AError);
}

bool ExpandImage(const TAlbumAudio& AImage, const std::string& ASheetPath, const TAlbumOptions& AOptions,
                 const TProbeAlbumAudio& AProbe, int AProfileInd, std::vector<TAudioFile>& ARows,
                 std::string& ANote) {
  ARows.clear();
  // A sheet path passed in wins, then a sheet beside the image, and only then the embedded one.
  // With none of them the image is left as it is, and no note is set.
  std::string sheetPath = ASheetPath.empty() ? SheetBeside(AImage.Path) : ASheetPath;
  if (sheetPath.empty() && AImage.EmbeddedSheet.empty()) return false;
  TCueSheet sheet;
  std::string error, text;
  bool ok = false;
  if (!sheetPath.empty()) {
    ok = ReadCueSheet(sheetPath, AOptions.Encoding, sheet, error);
  } else if (DecodeSheetText(AImage.EmbeddedSheet, AOptions.Encoding, text, sheet.Encoding, error)) {
    ok = ParseCueSheet(text, "the cue sheet embedded in " + AImage.Path, sheet, error);
  } else {
    error = "the cue sheet embedded in " + AImage.Path + ": " + error;
  }
  std::vector<TAlbumAudio> files;
  for (size_t i = 0; ok && i < sheet.Files.size(); ++i) {
    const TCueFile& f = sheet.Files[i];
    // An embedded sheet, or a sheet with a single file, always stands for the image itself,
    // whatever name its FILE line gives.
    std::string path = sheetPath.empty() || sheet.Files.size() == 1
                           ? AImage.Path
                           : FindSheetAudio(sheetPath, f.Name, MediaExtensions());
    // Starting from a copy of the image means the image is not probed a second time when the sheet
    // names it.
    TAlbumAudio audio = AImage;
    if (path.empty()) {
      error = fmt::format("{}, line {}: the audio file \"{}\" was not found", sheet.Name, f.Line, f.Name);
      ok = false;
    } else if (!SameFile(path, AImage.Path) && !AProbe(path, audio, error)) {
      error = fmt::format("{}, line {}: {}", sheet.Name, f.Line, error);
      ok = false;
    }
    files.push_back(std::move(audio));
  }
  if (ok && SheetRows(sheet, files, AOptions, AProfileInd, ARows, error)) return true;
  // Every failure, whether reading, finding, probing or cutting, ends here with the reason and
  // ARows cleared.
  ANote = fmt::format("{}; \"{}\" is converted whole", error, AImage.Path);
  ARows.clear();
  return false;
}

std::vector<std::string> PreferSheets(const std::vector<std::string>& APaths, const TExtensionSet& AExtensions,
                                      std::vector<std::string>& ALeftOut) {
  std::set<std::string> folders;
  // Each folder is searched once, however many paths lie in it.
  for (const std::string& p : APaths) folders.insert(fs::path(p).parent_path().string());
  std::map<std::string, std::string> sheetOf; // audio path -> its sheet
  std::set<std::string> leftOut;
  for (const std::string& folder : folders) {
    std::error_code ec;
    std::vector<std::string> sheets;
    for (const auto& e : fs::directory_iterator(folder.empty() ? "." : folder, ec))
      if (e.is_regular_file(ec) && IsCueSheetName(e.path().string())) sheets.push_back(e.path().string());
    std::sort(sheets.begin(), sheets.end());
    for (const std::string& s : sheets) {
      TCueSheet sheet;
      std::string error;
      // Sheets are read with encoding detection. One that fails to read is skipped here, but a
      // path naming it still passes through below as itself.
      if (!ReadCueSheet(folder.empty() ? fs::path(s).filename().string() : s, "", sheet, error)) continue;
      std::vector<std::string> audio;
      for (const TCueFile& f : sheet.Files) audio.push_back(FindSheetAudio(s, f.Name, AExtensions));
      // A sheet with any file not found stands for none of its files.
      if (std::count(audio.begin(), audio.end(), std::string()) > 0) continue;
      // Normalised paths, so the same file under two spellings maps to one sheet. A later sheet in
      // sort order naming the same file replaces the earlier one.
      for (const std::string& a : audio) sheetOf[fs::path(a).lexically_normal().string()] = s;
      // Only a single-image sheet of two or more tracks can have its tracks left out.
      if (audio.size() != 1 || sheet.Tracks.size() < 2) continue;
      // Only an album that is converted stands for its tracks: its sheet or
      // its image is among the paths.
      if (std::none_of(APaths.begin(), APaths.end(),
                       [&](const std::string& p) { return SameFile(p, s) || SameFile(p, audio[0]); }))
        continue;
      // The album's tracks beside its image: as many other media files (not
      // sheets) as tracks.
      std::vector<std::string> others;
      for (const std::string& p : APaths)
        if (fs::path(p).parent_path() == fs::path(s).parent_path() && !SameFile(p, audio[0]) &&
            !IsCueSheetName(p) && HasMediaExtension(p, AExtensions))
          others.push_back(p);
      // The count must match exactly. With 12 tracks and 12 other media files all 12 are left out;
      // with 13, none are.
      if (others.size() == sheet.Tracks.size()) leftOut.insert(others.begin(), others.end());
    }
  }
  std::vector<std::string> out;
  std::set<std::string> added;
  for (const std::string& p : APaths) {
    auto it = sheetOf.find(fs::path(p).lexically_normal().string());
    // A file is left out only when it is not itself the audio of some sheet.
    if (leftOut.count(p) && it == sheetOf.end()) {
      ALeftOut.push_back(p);
      continue;
    }
    // A file added twice gives two rows, as any file does; a sheet (or the
    // images it stands for) gives its tracks once.
    if (it == sheetOf.end() && !IsCueSheetName(p)) {
      out.push_back(p);
      continue;
    }
    // An image is replaced by its sheet, and a sheet stands as itself. added lets each appear
    // once, at the place of its first path.
    const std::string& take = it == sheetOf.end() ? p : it->second;
    if (added.insert(take).second) out.push_back(take);
  }
  return out;
}

// Rows that are whole files are always kept. The hidden track is kept only when 0 is among the
// numbers.
std::vector<TAudioFile> PickTracks(std::vector<TAudioFile> ARows, const std::vector<int>& ANumbers) {
  if (ANumbers.empty()) return ARows;
  std::vector<TAudioFile> kept;
  for (TAudioFile& r : ARows)
    if (!r.Track.Active() || std::count(ANumbers.begin(), ANumbers.end(), r.Track.Number))
      kept.push_back(std::move(r));
  return kept;
}

std::string TrackOfText(const TImageTrack& ATrack) {
  return fmt::format("{} {} of {}", ATrack.Chapter ? "chapter" : "track", ATrack.Number, ATrack.Count);
}

TTagEdits TrackEdits(const TAudioFile& AFile) {
  TTagEdits edits = AFile.Edits;
  // emplace does not overwrite, so a field the user already edited keeps the user's value.
  for (const auto& [field, value] : AFile.Track.Fields) edits.Fields.emplace(field, value);
  return edits;
}

void AddTrackTags(TOutputOptions& AOut, const TAudioFile& AFile) {
  if (!AFile.Track.Active()) return;
  // These are the extra pairs TagTrack stored, such as the track's ISRC.
  for (const auto& pair : AFile.Track.Extra) AOut.Metadata.push_back(pair);
  // The image's sheet describes the image, not the track.
  AOut.Metadata.emplace_back("cuesheet", "");
}

bool ConvertsToFileEnd(const TAudioFile& AFile) {
  // TimeEnd below Track.End means the user trimmed the end, so the row must stop at a length
  // instead.
  return AFile.Track.Active() && AFile.Track.ToFileEnd && AFile.TimeEnd >= AFile.Track.End;
}

bool TakesLead(const TAudioFile& AFile) {
  return AFile.Track.Active() && !AFile.Track.LeadSource.empty() && AFile.TimeStart <= AFile.Track.Start;
}

bool TakesTail(const TAudioFile& AFile) {
  return AFile.Track.Active() && !AFile.Track.TailSource.empty() && AFile.TimeEnd >= AFile.Track.End;
}

bool JoinsTwoParts(const TAudioFile& AFile) {
  return TakesLead(AFile) || TakesTail(AFile);
}

// For example, 180 s of its own file plus a 2 s lead that was not trimmed away gives 182 s.
int64_t RowMediaLength(const TAudioFile& AFile) {
  return AFile.TimeEnd - AFile.TimeStart + (TakesLead(AFile) ? AFile.Track.LeadLength : 0) +
         (TakesTail(AFile) ? AFile.Track.TailLength : 0);
}

std::vector<TTrackPart> TrackParts(const TAudioFile& AFile) {
  std::vector<TTrackPart> parts;
  if (TakesLead(AFile)) parts.push_back({AFile.Track.LeadSource, AFile.Track.LeadStart, -1});
  // The lead's End of -1 runs it to the end of the previous file. The tail starts at 0, so
  // TailLength serves directly as its end time.
  parts.push_back({AFile.Source, AFile.TimeStart, ConvertsToFileEnd(AFile) ? -1 : AFile.TimeEnd});
  if (TakesTail(AFile)) parts.push_back({AFile.Track.TailSource, 0, AFile.Track.TailLength});
  return parts;
}

bool TrackJoinRecords(const TAudioFile& AFile, const TInputOptions& AIn, const TOutputOptions& AOut,
                      TInputOptions (&AParts)[2], TOutputOptions& AJoined) {
  // The lead case is checked first and decides the order: a lead puts the other file's record at 0
  // and the row's own at 1; a tail reverses them.
  if (!JoinsTwoParts(AFile)) return false;
  // The other file's part: the previous file's up to its last sample, or
  // the next file's from its first.
  TInputOptions& other = AParts[TakesLead(AFile) ? 0 : 1];
  AParts[TakesLead(AFile) ? 1 : 0] = AIn;
  // The other part gets fresh defaults with only its file and start set. It has no end of its own;
  // it runs to its file's end, or the joined output's length cuts it.
  InitInputOptions(other);
  other.FileName = TakesLead(AFile) ? AFile.Track.LeadSource : AFile.Track.TailSource;
  other.TimeStart = TakesLead(AFile) ? AFile.Track.LeadStart : 0;
  AJoined = AOut;
  // One output of both parts, cut where the track ends.
  AJoined.Join = true;
  AJoined.JoinChapters = jcNone;
  // Only a row that runs to its own file's end with a lead needs no length. For example, 200 s to
  // the file's end plus a 1.5 s tail gives 201.5 s, which cuts the output inside the next file.
  if (!ConvertsToFileEnd(AFile) || TakesTail(AFile)) AJoined.TimeLength = RowMediaLength(AFile);
  return true;
}

std::string TrackRowLabel(const TAudioFile& AFile) {
  if (!AFile.Track.Active()) return {};
  auto title = AFile.Track.Fields.find(tfTitle);
  // The title part is left out when the sheet or chapter gave no title.
  return " (" + TrackOfText(AFile.Track) + (title == AFile.Track.Fields.end() ? "" : ": " + title->second) + ")";
}

void KeepWithinTrack(TAudioFile& AFile) {
  if (!AFile.Track.Active()) return;
  // The start is clamped first, so the end can be kept at or after it. For a track of 10–20 s, a
  // trim of 5–25 s becomes 10–20 s, and one of 22–30 s becomes 20–20 s.
  AFile.TimeStart = std::clamp(AFile.TimeStart, AFile.Track.Start, AFile.Track.End);
  AFile.TimeEnd = std::clamp(AFile.TimeEnd, AFile.TimeStart, AFile.Track.End);
}

std::string RowNamePattern(const TAudioFile& AFile, const std::string& APattern) {
  if (!AFile.Track.Active() || APattern != DefaultNamePattern) return APattern;
  // The hidden track has no title field, so it is named from its file's name instead.
  return AFile.Track.Number == 0 ? "00 - {filename}" : TrackNamePattern;
}

namespace {

struct TChapterSpan {
  int64_t Start = 0, End = 0; // microseconds
  std::string Title;
};

std::vector<TChapterSpan> ChaptersOf(const AVFormatContext* AFile) {
  std::vector<TChapterSpan> spans;
  // Chapter times are the container's; a row's times count from the file's start.
  const int64_t origin = AFile && AFile->start_time != AV_NOPTS_VALUE ? AFile->start_time : 0;
  for (unsigned i = 0; AFile && i < AFile->nb_chapters; ++i) {
    const AVChapter* c = AFile->chapters[i];
    TChapterSpan s;
    s.Start = FF.av_rescale_q(c->start, c->time_base, AVRational{1, 1000000}) - origin;
    s.End = FF.av_rescale_q(c->end, c->time_base, AVRational{1, 1000000}) - origin;
    if (const AVDictionaryEntry* t = FF.av_dict_get(c->metadata, "title", nullptr, 0)) s.Title = t->value;
    // Ogg's chapters have a start alone: each ends where the next begins.
    spans.push_back(std::move(s));
  }
  // Sorted by start. Chapters sharing a start then collapse into one, and std::sort does not say
  // which of them remains.
  std::sort(spans.begin(), spans.end(), [](auto& A, auto& B) { return A.Start < B.Start; });
  spans.erase(std::unique(spans.begin(), spans.end(), [](auto& A, auto& B) { return A.Start == B.Start; }),
              spans.end());
  return spans;
}

} // namespace

bool ChapterRows(TFFDecoder& AProbe, const TAlbumAudio& AAudio, int AProfileInd, std::vector<TAudioFile>& ARows) {
  ARows.clear();
  std::vector<TChapterSpan> spans;
  try {
    // A file that fails to load, or throws, gives no chapters, so the result is false.
    if (AProbe.LoadFile(AAudio.Path)) spans = ChaptersOf(AProbe.FileHandle());
  } catch (const std::exception&) {
  }
  AProbe.CloseFile();
  if (spans.size() < 2) return false;
  for (size_t i = 0; i < spans.size(); ++i) {
    TAudioFile row = NewAudioFile(AAudio.Path, AAudio.Duration, AProfileInd);
    row.Audio = AAudio.Audio;
    row.Tags = AAudio.Tags;
    // The first row starts at 0, so audio before the first chapter goes to chapter 1. A negative
    // start is raised to 0.
    row.TimeStart = i == 0 ? 0 : std::max<int64_t>(spans[i].Start, 0);
    const bool last = i + 1 == spans.size();
    // Each chapter ends where the next one starts, whatever end it gave. The last runs to the
    // longer of the file's duration and its own end.
    row.TimeEnd = last ? std::max(AAudio.Duration, spans[i].End) : spans[i + 1].Start;
    row.TrimmedLength = row.TimeEnd - row.TimeStart;
    TImageTrack& t = row.Track;
    t.Number = int(i + 1);
    t.Count = int(spans.size());
    t.Chapter = true;
    t.Start = row.TimeStart;
    t.End = row.TimeEnd;
    t.ToFileEnd = last;
    SetField(t, tfTitle, spans[i].Title);
    SetField(t, tfTrack, std::to_string(i + 1));
    SetField(t, tfTrackTotal, std::to_string(spans.size()));
    // Without an album tag in the file, the file's title serves as the album, and only when that
    // title is not empty.
    if (row.Tags.Album.empty()) SetField(t, tfAlbum, AAudio.Tags.Title);
    // The chapter's title replaces the file's title even when the chapter has none.
    row.Tags.Title = spans[i].Title;
    row.Tags.Track = int(i + 1);
    if (auto a = t.Fields.find(tfAlbum); a != t.Fields.end()) row.Tags.Album = a->second;
    ApplyNamePattern(row, DefaultNamePattern, false);
    ARows.push_back(std::move(row));
  }
  return true;
}

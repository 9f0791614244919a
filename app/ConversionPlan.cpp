#include "app/ConversionPlan.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "app/MergeChapters.h"
#include "app/AlbumImage.h"
#include "app/RecordOptions.h"
#include "util/FileUtils.h"
#include "util/TextUtils.h"

namespace fs = std::filesystem;

std::string TitleWithoutExt(const std::string& AFileName) {
  size_t dot = AFileName.rfind('.');
  if (dot == std::string::npos || dot == 0) return AFileName;
  return AFileName.substr(0, dot);
}

TAudioFile NewAudioFile(const std::string& ASource, int64_t ADuration, int AProfileInd) {
  TAudioFile f;
  f.Source = ASource;
  f.SourceTitleExt = fs::path(ASource).filename().string();
  f.Duration = ADuration;
  f.TrimmedLength = ADuration > 0 ? ADuration : 0;
  f.TimeStart = 0;
  f.TimeEnd = f.TrimmedLength;
  f.DestinationTitle = TitleWithoutExt(f.SourceTitleExt);
  f.ProfileInd = AProfileInd;
  return f;
}

std::string CleanDestinationTitle(const std::string& ATitle, const std::string& ASourceTitleExt) {
  std::string t = ATitle;
  if (t.empty()) t = TitleWithoutExt(ASourceTitleExt);
  for (auto& c : t)
    if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
  // "." and ".." would name folders.
  if (t.empty() || t == "." || t == "..") t = "_" + t;
  return t;
}

std::string CleanMergedTitle(const std::string& ATitle) {
  return CleanDestinationTitle(ATitle, std::string(DefaultMergedTitle) + ".x");
}

std::string FolderBelowBase(const TAudioFile& AFile) {
  if (AFile.BaseFolder.empty()) return {};
  std::error_code ec;
  fs::path base = fs::absolute(AFile.BaseFolder, ec).lexically_normal();
  if (ec) return {};
  if (!base.has_filename()) base = base.parent_path(); // "/music/" -> "/music"
  fs::path folder = fs::absolute(AFile.Source, ec).lexically_normal().parent_path();
  if (ec) return {};
  fs::path below = folder.lexically_relative(base);
  if (below.empty() || below == "." || *below.begin() == "..") return {};
  return below.generic_string();
}

TMediaTags OutputMediaTags(const TAudioFile& AFile) {
  return EditedMediaTags(AFile.Tags, AFile.Edits);
}

void ApplyNamePattern(TAudioFile& AFile, const std::string& APattern, bool AKeepTree) {
  TNameSource source{TitleWithoutExt(AFile.SourceTitleExt), FolderBelowBase(AFile), OutputMediaTags(AFile)};
  std::string name = ResolveNamePattern(TreePattern(RowNamePattern(AFile, APattern), AKeepTree), source);
  size_t slash = name.rfind('/');
  AFile.DestinationFolder = slash == std::string::npos ? std::string() : name.substr(0, slash);
  if (AFile.TitleEdited && !AFile.DestinationTitle.empty()) return;
  AFile.TitleEdited = false;
  AFile.DestinationTitle = slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string DestinationName(const TAudioFile& AFile) {
  if (AFile.DestinationFolder.empty()) return AFile.DestinationTitle;
  return AFile.DestinationFolder + "/" + AFile.DestinationTitle;
}

int VolumeToAudioVolume(int APercent) {
  return static_cast<int>(std::nearbyint(static_cast<double>(APercent) * 256.0 / 100.0));
}

bool IsTrimmed(const TAudioFile& AFile) {
  if (AFile.TimeEnd <= AFile.TimeStart) return false;
  if (AFile.TimeStart > 0) return true;
  return AFile.Duration > 0 && AFile.TimeEnd < AFile.Duration;
}

int64_t RowPlannedLength(const TAudioFile& ARow, bool AMerge, bool AMergeTrims) {
  if (!AMerge && (IsTrimmed(ARow) || JoinsTwoParts(ARow))) return RowMediaLength(ARow);
  // A merge that joins trimmed parts takes a trimmed row's own part.
  if (AMerge && AMergeTrims && IsTrimmed(ARow))
    return ConvertsToFileEnd(ARow) ? (ARow.Duration > 0 ? ARow.Duration - ARow.TimeStart : -1)
                                   : ARow.TimeEnd - ARow.TimeStart;
  return ARow.Duration > 0 ? ARow.Duration : -1;
}

namespace {

// The file whose record carries Join when merging.
// The row's edited tags and cover on its output record. A merged output
// takes the album's fields only: a track's own ones would name one input.
void ApplyTagEdits(TOutputOptions& AOut, const TAudioFile& AFile, bool AJoined) {
  TTagEdits edits = TrackEdits(AFile);
  if (AJoined)
    for (TTagField f : {tfTitle, tfTrack, tfTrackTotal, tfComment, tfLyrics}) edits.Fields.erase(f);
  AOut.Metadata = OutputTagsOf(edits, AFile.Tags.Track, AFile.Tags.Disc);
  AOut.NoInputTags = edits.StripSourceTags;
  AOut.NoCover = edits.Cover.Change == TCoverChange::Remove;
  if (edits.Cover.Change == TCoverChange::Replace) AOut.CoverFile = edits.Cover.File;
  AddTrackTags(AOut, AFile);
  if (!edits.Fields.empty() && UsesId3Chunk(AOut.FileExt))
    AOut.ExtOptions += (AOut.ExtOptions.empty() || AOut.ExtOptions.back() == '\n' ? "" : "\n") +
                       std::string("write_id3v2=1\n");
}

int JoinedFile(const TRunSettings& ASettings, size_t ACount) {
  return ASettings.SelectedFile >= 0 && size_t(ASettings.SelectedFile) < ACount ? ASettings.SelectedFile : 0;
}

std::string JoinPath(const std::string& AFolder, const std::string& AName) {
  return (fs::path(AFolder) / AName).string();
}

// What is known of a path for comparing it with others.
struct TPathKey {
  bool Resolved = false; // false: the same as no other path
  bool Exists = false;
  dev_t Dev = 0;
  ino_t Ino = 0;
  std::string Canonical; // empty when it could not be worked out
};

TPathKey KeyOf(const std::string& APath) {
  TPathKey k;
  struct stat sb {};
  if (::stat(APath.c_str(), &sb) == 0) {
    k.Exists = k.Resolved = true;
    k.Dev = sb.st_dev;
    k.Ino = sb.st_ino;
  }
  std::error_code ec;
  fs::path abs = fs::absolute(APath, ec);
  if (ec) return k;
  fs::path canon = fs::weakly_canonical(abs, ec);
  if (ec) return k;
  k.Canonical = canon.lexically_normal().string();
  k.Resolved = true;
  return k;
}

bool SameKey(const TPathKey& A, const TPathKey& B) {
  if (!A.Resolved || !B.Resolved) return false;
  if (A.Exists && B.Exists) return A.Dev == B.Dev && A.Ino == B.Ino;
  return !A.Canonical.empty() && A.Canonical == B.Canonical;
}

// The paths of a run (inputs and outputs) for asking, in constant time per
// path, whether a path is one of them (SameKey).
class TTakenPaths {
public:
  void Add(const TPathKey& AKey) {
    if (!AKey.Resolved) return;
    if (AKey.Exists) FFiles.emplace(AKey.Dev, AKey.Ino);
    if (AKey.Canonical.empty()) return;
    FNames.insert(AKey.Canonical);
    if (!AKey.Exists) FMissingNames.insert(AKey.Canonical);
  }
  bool Has(const TPathKey& AKey) const {
    if (!AKey.Resolved) return false;
    if (AKey.Exists && FFiles.count({AKey.Dev, AKey.Ino})) return true;
    if (AKey.Canonical.empty()) return false;
    return (AKey.Exists ? FMissingNames : FNames).count(AKey.Canonical) != 0;
  }

private:
  std::set<std::pair<dev_t, ino_t>> FFiles;      // of paths that exist
  std::unordered_set<std::string> FNames;        // of all paths
  std::unordered_set<std::string> FMissingNames; // of paths that do not exist
};

// The modification time of a file, or the earliest time when it has none.
struct timespec ModificationTime(const std::string& APath) {
  struct stat sb {};
  if (::stat(APath.c_str(), &sb) != 0) return timespec{0, 0};
  return sb.st_mtim;
}

bool Earlier(const timespec& A, const timespec& B) {
  return A.tv_sec < B.tv_sec || (A.tv_sec == B.tv_sec && A.tv_nsec < B.tv_nsec);
}

// The output's folder below the output folder, with the same care as a
// title: nothing in it can climb out of the output folder.
std::string SafeFolder(const std::string& AFolder) {
  std::string folder;
  size_t start = 0;
  while (start <= AFolder.size()) {
    size_t slash = AFolder.find('/', start);
    if (slash == std::string::npos) slash = AFolder.size();
    std::string name = AFolder.substr(start, slash - start);
    start = slash + 1;
    if (name.empty() || name == ".") continue;
    for (auto& c : name)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
    if (name.find_first_not_of('.') == std::string::npos) name = "_" + name;
    folder += (folder.empty() ? "" : "/") + name;
  }
  return folder;
}

// The search for a free " (n)" name ends here.
constexpr int MaxNameSuffix = 9999;

} // namespace

std::string TOutputNameSet::Add(const TAudioFile& AFile, const std::vector<TProfile>& AProfiles) {
  if (AFile.ProfileInd < 0 || size_t(AFile.ProfileInd) >= AProfiles.size()) return {};
  std::string folder = SafeFolder(AFile.DestinationFolder);
  std::string title =
      (folder.empty() ? "" : folder + "/") + CleanDestinationTitle(AFile.DestinationTitle, AFile.SourceTitleExt);
  const std::string& ext = AProfiles[size_t(AFile.ProfileInd)].FormatExt;
  for (int k = 0; k <= MaxNameSuffix; ++k) {
    std::string name = k == 0 ? title + ext : fmt::format("{} ({}){}", title, k, ext);
    if (!FTaken.insert(name).second) continue;
    return k > 0 ? name : std::string();
  }
  return {};
}

std::vector<std::string> ClashingOutputNames(const std::vector<TAudioFile>& AFiles,
                                             const std::vector<TProfile>& AProfiles) {
  std::vector<std::string> names;
  names.reserve(AFiles.size());
  TOutputNameSet taken;
  for (const TAudioFile& f : AFiles) names.push_back(taken.Add(f, AProfiles));
  return names;
}

namespace {

bool IsRegularFile(const std::string& APath, const struct stat& ALink) {
  if (S_ISREG(ALink.st_mode)) return true;
  struct stat target {};
  return S_ISLNK(ALink.st_mode) && ::stat(APath.c_str(), &target) == 0 && S_ISREG(target.st_mode);
}

// Picks the output name of one row: never a name of ATaken (the run's inputs
// and earlier outputs); a name taken by an existing file as APolicy says.
// ANewestSource is the latest modification time of the row's sources.
TOutputOutcome PlanOutput(const std::string& AFolder, const std::string& ATitle, const std::string& AExt,
                          TExistingFiles APolicy, const TTakenPaths& ATaken, const timespec& ANewestSource) {
  TOutputOutcome o;
  o.WantedFile = JoinPath(AFolder, ATitle + AExt);
  std::string path;
  for (int k = 0; k <= MaxNameSuffix; ++k) {
    path = k == 0 ? o.WantedFile : JoinPath(AFolder, fmt::format("{} ({}){}", ATitle, k, AExt));
    if (ATaken.Has(KeyOf(path))) {
      o.TakenByRun = true;
      continue;
    }
    struct stat sb {};
    if (::lstat(path.c_str(), &sb) != 0) {
      if (errno != ENOENT) {
        o.Action = TOutputAction::Failed;
        o.Message = std::strerror(errno);
        return o;
      }
      o.Action = k == 0 ? TOutputAction::New : TOutputAction::Renamed;
      o.OutputFile = path;
      return o;
    }
    // A file from before the run has this name.
    if (APolicy == TExistingFiles::Update && IsRegularFile(path, sb)) {
      // Every name this row may have had is compared, so that a renamed
      // output of an earlier run counts as well.
      o.ExistingFile = path;
      o.ComparedTimes = true;
      if (Earlier(ModificationTime(path), ANewestSource)) {
        o.Action = TOutputAction::Replaced;
        o.OutputFile = path;
      } else {
        o.Action = TOutputAction::Skipped;
      }
      return o;
    }
    if (o.ExistingFile.empty()) {
      o.ExistingFile = path;
      if (APolicy == TExistingFiles::Skip) {
        o.Action = TOutputAction::Skipped;
        return o;
      }
      if (APolicy == TExistingFiles::Replace && IsRegularFile(path, sb)) {
        o.Action = TOutputAction::Replaced;
        o.OutputFile = path;
        return o;
      }
    }
  }
  o.Action = TOutputAction::Failed;
  o.Message = fmt::format("every name up to \"{}\" is taken", fs::path(path).filename().string());
  return o;
}

// How the finished output takes the name planned for it: never replacing a
// file that was not there when it was planned, so that runs writing into
// the same folder meanwhile keep their files.
TFinalNameRule FinalNameRuleOf(const TOutputOutcome& AOutcome, TExistingFiles APolicy) {
  TFinalNameRule rule;
  rule.Taken = APolicy == TExistingFiles::Skip ? TNameTaken::Skip : TNameTaken::KeepBoth;
  rule.WantedFile = AOutcome.WantedFile;
  struct stat st {};
  if (AOutcome.Action == TOutputAction::Replaced && ::lstat(AOutcome.OutputFile.c_str(), &st) == 0) {
    rule.ReplacePlanned = true;
    rule.Device = st.st_dev;
    rule.Inode = st.st_ino;
  }
  return rule;
}

} // namespace

bool SamePath(const std::string& A, const std::string& B) {
  return SameKey(KeyOf(A), KeyOf(B));
}

const char* ExistingFilesName(TExistingFiles APolicy) {
  switch (APolicy) {
  case TExistingFiles::Replace:
    return "replace";
  case TExistingFiles::Skip:
    return "skip";
  case TExistingFiles::Update:
    return "update";
  case TExistingFiles::KeepBoth:
    break;
  }
  return "rename";
}

bool ParseExistingFiles(const std::string& AText, TExistingFiles& APolicy) {
  for (TExistingFiles p :
       {TExistingFiles::KeepBoth, TExistingFiles::Replace, TExistingFiles::Skip, TExistingFiles::Update})
    if (AText == ExistingFilesName(p)) {
      APolicy = p;
      return true;
    }
  return false;
}

std::string DecodeErrorText(int APackets, const std::string& AOutput) {
  if (APackets == 1) return fmt::format("1 packet could not be decoded and is missing from \"{}\"", AOutput);
  return fmt::format("{} packets could not be decoded and are missing from \"{}\"", APackets, AOutput);
}

TOutputOutcome FinishedOutcome(const TOutputOutcome& APlanned, const TFinalName& AName) {
  TOutputOutcome o = APlanned;
  // The file planned to be replaced was gone: nothing was replaced.
  if (AName.Action == TFinalNameAction::AsPlanned && o.Action == TOutputAction::Replaced)
    o.Action = TOutputAction::New;
  if (AName.Action == TFinalNameAction::Renamed) {
    o.Action = TOutputAction::Renamed;
    o.TakenMeanwhile = true;
    o.ExistingFile = APlanned.OutputFile;
    o.OutputFile = AName.Path;
  } else if (AName.Action == TFinalNameAction::Dropped) {
    o.Action = TOutputAction::Skipped;
    o.TakenMeanwhile = true;
    o.ExistingFile = APlanned.OutputFile;
    o.OutputFile.clear();
  }
  return o;
}

std::string OutputOutcomeText(const TOutputOutcome& AOutcome) {
  if (AOutcome.TakenMeanwhile && AOutcome.Action == TOutputAction::Renamed)
    return fmt::format("\"{}\" was taken while converting; the new file is \"{}\"", AOutcome.ExistingFile,
                       AOutcome.OutputFile);
  if (AOutcome.TakenMeanwhile && AOutcome.Action == TOutputAction::Skipped)
    return fmt::format("\"{}\" was taken while converting and is kept; the new file is dropped",
                       AOutcome.ExistingFile);
  switch (AOutcome.Action) {
  case TOutputAction::New:
    return {};
  case TOutputAction::Renamed:
    if (!AOutcome.ExistingFile.empty())
      return fmt::format("\"{}\" already exists; the new file is \"{}\"", AOutcome.ExistingFile,
                         AOutcome.OutputFile);
    return fmt::format("\"{}\" is also a file of this run; the new file is \"{}\"", AOutcome.WantedFile,
                       AOutcome.OutputFile);
  case TOutputAction::Replaced:
    if (!AOutcome.Changed.empty())
      return fmt::format("\"{}\" is made again ({}) and is replaced", AOutcome.ExistingFile, AOutcome.Changed);
    if (AOutcome.ComparedTimes)
      return fmt::format("\"{}\" is older than its source and is replaced", AOutcome.ExistingFile);
    return fmt::format("\"{}\" already exists and is replaced", AOutcome.ExistingFile);
  case TOutputAction::Skipped:
    if (AOutcome.ComparedTimes)
      return fmt::format("\"{}\" is up to date; nothing is converted", AOutcome.ExistingFile);
    return fmt::format("\"{}\" already exists and is kept; nothing is converted", AOutcome.ExistingFile);
  case TOutputAction::Failed:
    break;
  }
  return fmt::format("Cannot use the output file \"{}\": {}", AOutcome.WantedFile, AOutcome.Message);
}

void ReplaceKeptOutput(TConversionPlan& APlan, int AFile, const std::string& AChanged,
                       const TRunSettings& ASettings) {
  const size_t i = static_cast<size_t>(AFile);
  if (ASettings.Merge || AFile < 0 || i >= APlan.Outcomes.size() || i >= APlan.OutputOptionsList.size()) return;
  TOutputOutcome& o = APlan.Outcomes[i];
  if (o.Action != TOutputAction::Skipped || o.ExistingFile.empty()) return;
  o.Action = TOutputAction::Replaced;
  o.OutputFile = o.ExistingFile;
  o.Changed = AChanged;
  APlan.OutputFiles[i] = o.OutputFile;
  APlan.OutputOptionsList[i].FinalName = FinalNameRuleOf(o, ASettings.ExistingFiles);
}

bool CopiesAudio(const TConversionPlan& APlan, int AFile) {
  return AFile >= 0 && size_t(AFile) < APlan.OutputOptionsList.size() &&
         APlan.OutputOptionsList[size_t(AFile)].AudioCodec == "copy";
}

const TOutputOutcome& OutcomeOfFile(const TConversionPlan& APlan, int AFile) {
  static const TOutputOutcome none;
  if (APlan.Outcomes.size() == 1) return APlan.Outcomes[0];
  if (AFile < 0 || static_cast<size_t>(AFile) >= APlan.Outcomes.size()) return none;
  return APlan.Outcomes[static_cast<size_t>(AFile)];
}

namespace {

// The records of one row: its input, its profile's output settings, the
// run's volume, options and tags. False with AError when a value is not usable.
// A source whose audio fits its profile is copied unless something asks to
// change its sound or its length (volume, loudness, a trim, a merge).
bool CopiesFittingAudio(const TAudioFile& AFile, const TProfile& AProfile, const TOutputAudio& AAudio,
                        const TRunSettings& ASettings) {
  return AProfile.CopyFitting == "1" && !ASettings.Merge && ASettings.Volume == 100 &&
         ASettings.Loudness == TLoudnessMode::Off && !IsTrimmed(AFile) && !ASettings.KeepVideo &&
         SourceFitsProfile(AProfile, AFile.Audio, AAudio);
}

bool PlanRecords(const TAudioFile& AFile, const TProfile& AProfile, const TSourceAudio& ASource,
                 const TRunSettings& ASettings, bool AUsed, TInputOptions& AIn, TOutputOptions& AOut,
                 std::vector<std::string>& ANotes, std::string& ARowNote, std::string& AError) {
  InitInputOptions(AIn);
  InitOutputOptions(AOut);
  AIn.FileName = AFile.Source;
  AOut.FileExt = AProfile.FormatExt;
  TOutputAudio audio;
  if (!ResolveOutputAudio(AProfile, ASource, audio, AError)) return false;
  AOut.AudioCodec = audio.Codec;
  AOut.AudioChannels = audio.Channels;
  AOut.AudioSampleRate = audio.SampleRate;
  AOut.AudioBitrate = audio.BitRate;
  // With merge only the selected file's record makes the joined output.
  if (AUsed)
    for (const std::string& note : audio.Notes) ANotes.push_back(fmt::format("\"{}\": {}", AFile.Source, note));
  if (std::string note = UnkeptEditsNote(AFile.Edits, AProfile.FormatExt); AUsed && !note.empty())
    ANotes.push_back(fmt::format("\"{}\": {}", AFile.Source, note));
  if (audio.FromLossy && AUsed) {
    ANotes.push_back(fmt::format("\"{}\": {}", AFile.Source, FromLossyNote));
    ARowNote = FromLossyNote;
  }
  AOut.AudioVolume = VolumeToAudioVolume(ASettings.Volume);
  AOut.DisableVideo = !ASettings.KeepVideo;
  AOut.DisableSubtitle = !ASettings.KeepVideo;
  // The user's own options come last: they may change the profile's.
  AOut.ExtOptions = audio.Options;
  if (CopiesFittingAudio(AFile, AProfile, audio, ASettings)) {
    // The packets go into the output as they are: nothing of the encoder's.
    AOut.AudioCodec = "copy";
    AOut.AudioChannels = AOut.AudioSampleRate = AOut.AudioBitrate = -1;
    AOut.ExtOptions = ASettings.ExtOptions;
  }
  if (!ASettings.ExtOptions.empty())
    AOut.ExtOptions += (AOut.ExtOptions.empty() ? "" : "\n") + ASettings.ExtOptions;
  // The MP3 muxer's own option; the tag writer follows it.
  if (AProfile.Id3Version == "3" && LowerCase(AProfile.FormatExt) == ".mp3")
    AOut.ExtOptions += (AOut.ExtOptions.empty() || AOut.ExtOptions.back() == '\n' ? "" : "\n") +
                       std::string("id3v2_version=3\n");
  ApplyTagEdits(AOut, AFile, ASettings.Merge);
  if (!MoveRecordOptions(AOut, AError)) return false;
  if (!ASettings.Merge) {
    AIn.TimeStart = AFile.TimeStart;
    // Only a trimmed row is cut; an unknown duration never cuts.
    if (IsTrimmed(AFile) && !ConvertsToFileEnd(AFile)) AOut.TimeLength = AFile.TimeEnd - AFile.TimeStart;
  } else if (ASettings.MergeTrims && IsTrimmed(AFile)) {
    // A merged row joins its trimmed part only (of a track that goes on in
    // another file, its own file's part).
    AIn.TimeStart = AFile.TimeStart;
    if (!ConvertsToFileEnd(AFile) && (AFile.Duration <= 0 || AFile.TimeEnd < AFile.Duration))
      AIn.TimeLength = AFile.TimeEnd - AFile.TimeStart;
  }
  return true;
}

// An input's key: an existing file is known by its device and inode alone
// (an output that does not exist yet cannot be it), so only a missing one
// has its name worked out.
TPathKey InputKeyOf(const std::string& APath) {
  struct stat sb {};
  if (::stat(APath.c_str(), &sb) != 0) return KeyOf(APath);
  TPathKey k;
  k.Exists = k.Resolved = true;
  k.Dev = sb.st_dev;
  k.Ino = sb.st_ino;
  return k;
}

} // namespace

namespace {

bool HasValidProfile(const TAudioFile& AFile, const std::vector<TProfile>& AProfiles, std::string& AError) {
  if (AFile.ProfileInd >= 0 && size_t(AFile.ProfileInd) < AProfiles.size()) return true;
  AError = fmt::format("File \"{}\" has no valid profile.", AFile.SourceTitleExt);
  return false;
}

void SizePlan(size_t ARows, const TRunSettings& ASettings, TConversionPlan& APlan) {
  APlan = TConversionPlan();
  APlan.InputOptionsList.resize(ARows);
  APlan.OutputOptionsList.resize(ARows);
  APlan.RowNotes.assign(ARows, std::string());
  APlan.OutputFiles.assign(ASettings.Merge ? std::min<size_t>(ARows, 1) : ARows, std::string());
  APlan.Outcomes.assign(APlan.OutputFiles.size(), TOutputOutcome());
}

} // namespace

bool BuildPlanRecords(const std::vector<TAudioFile>& AFiles, const std::vector<TProfile>& AProfiles,
                      const TRunSettings& ASettings, TConversionPlan& APlan, std::string& AError) {
  const size_t n = AFiles.size();
  SizePlan(n, ASettings, APlan);
  // A joined output keeps what the richest of its inputs has.
  TSourceAudio joined;
  if (ASettings.Merge) {
    std::vector<TSourceAudio> sources;
    for (const TAudioFile& f : AFiles) sources.push_back(f.Audio);
    joined = JoinedSourceAudio(sources);
  }
  for (size_t i = 0; i < n; ++i) {
    const TAudioFile& f = AFiles[i];
    if (!HasValidProfile(f, AProfiles, AError)) return false;
    const bool used = !ASettings.Merge || int(i) == JoinedFile(ASettings, n);
    if (!PlanRecords(f, AProfiles[size_t(f.ProfileInd)], ASettings.Merge ? joined : f.Audio, ASettings, used,
                     APlan.InputOptionsList[i], APlan.OutputOptionsList[i], APlan.AudioNotes, APlan.RowNotes[i],
                     AError))
      return false;
  }
  return true;
}

bool PrepareRowPlan(const std::vector<TAudioFile>& AFiles, const std::vector<TProfile>& AProfiles,
                    const TRunSettings& ASettings, TConversionPlan& APlan, std::string& AError) {
  if (ASettings.Merge) return BuildPlanRecords(AFiles, AProfiles, ASettings, APlan, AError);
  // A profile's values are the same for every row that uses it: each is
  // tried once, on its first row, so that the run is refused as a whole.
  std::vector<bool> tried(AProfiles.size(), false);
  for (const TAudioFile& f : AFiles) {
    if (!HasValidProfile(f, AProfiles, AError)) return false;
    if (tried[size_t(f.ProfileInd)]) continue;
    tried[size_t(f.ProfileInd)] = true;
    TInputOptions in;
    TOutputOptions out;
    std::vector<std::string> notes;
    std::string rowNote;
    if (!PlanRecords(f, AProfiles[size_t(f.ProfileInd)], f.Audio, ASettings, true, in, out, notes, rowNote, AError))
      return false;
  }
  SizePlan(AFiles.size(), ASettings, APlan);
  return true;
}

bool PlanRowRecords(const std::vector<TAudioFile>& AFiles, size_t AFile, const std::vector<TProfile>& AProfiles,
                    const TRunSettings& ASettings, TConversionPlan& APlan, std::string& AError) {
  const TAudioFile& f = AFiles[AFile];
  return HasValidProfile(f, AProfiles, AError) &&
         PlanRecords(f, AProfiles[size_t(f.ProfileInd)], f.Audio, ASettings, true, APlan.InputOptionsList[AFile],
                     APlan.OutputOptionsList[AFile], APlan.AudioNotes, APlan.RowNotes[AFile], AError);
}

struct TOutputNamer::TTaken : TTakenPaths {};

TOutputNamer::TOutputNamer(const std::vector<TAudioFile>& AFiles, const std::vector<TProfile>& AProfiles,
                           const TRunSettings& ASettings)
    : FSettings(ASettings), FTaken(std::make_unique<TTaken>()) {
  // Output names: never an input of the run, never another output of it.
  for (const TAudioFile& f : AFiles) FTaken->Add(InputKeyOf(f.Source));
  for (const TProfile& p : AProfiles) FExtensions.push_back(p.FormatExt);
}

TOutputNamer::~TOutputNamer() = default;

TOutputOutcome TOutputNamer::Name(const std::string& AFolder, const std::string& ATitle, const std::string& AExt,
                                  const timespec& ANewestSource) {
  TOutputOutcome o = PlanOutput(AFolder, ATitle, AExt, FSettings.ExistingFiles, *FTaken, ANewestSource);
  // A file kept as this row's output is the run's as well.
  if (!o.OutputFile.empty())
    FTaken->Add(KeyOf(o.OutputFile));
  else if (o.Action == TOutputAction::Skipped)
    FTaken->Add(KeyOf(o.ExistingFile));
  return o;
}

void TOutputNamer::NameRow(const std::vector<TAudioFile>& AFiles, size_t AFile, TConversionPlan& APlan) {
  const TAudioFile& f = AFiles[AFile];
  const std::string folder = SafeFolder(f.DestinationFolder);
  TOutputOutcome o = Name(folder.empty() ? FSettings.OutputFolder : JoinPath(FSettings.OutputFolder, folder),
                          CleanDestinationTitle(f.DestinationTitle, f.SourceTitleExt),
                          FExtensions[size_t(f.ProfileInd)], ModificationTime(f.Source));
  APlan.OutputOptionsList[AFile].FinalName = FinalNameRuleOf(o, FSettings.ExistingFiles);
  APlan.OutputOptionsList[AFile].FinalName.Verify = FSettings.Verifies();
  APlan.OutputFiles[AFile] = o.OutputFile;
  APlan.Outcomes[AFile] = std::move(o);
}

void TOutputNamer::NameMerged(const std::vector<TAudioFile>& AFiles, TConversionPlan& APlan) {
  if (AFiles.empty()) return;
  const int k = JoinedFile(FSettings, AFiles.size());
  APlan.OutputOptionsList[size_t(k)].Join = true;
  ApplyMergeChapters(APlan.OutputOptionsList[size_t(k)], AFiles, FSettings);
  ApplyMergeAlbum(APlan.OutputOptionsList[size_t(k)], AFiles);
  timespec newest{0, 0};
  for (const TAudioFile& f : AFiles) newest = std::max(newest, ModificationTime(f.Source), Earlier);
  TOutputOutcome o = Name(FSettings.OutputFolder, CleanMergedTitle(FSettings.MergedTitle),
                          FExtensions[size_t(AFiles[size_t(k)].ProfileInd)], newest);
  APlan.OutputOptionsList[size_t(k)].FinalName = FinalNameRuleOf(o, FSettings.ExistingFiles);
  APlan.OutputOptionsList[size_t(k)].FinalName.Verify = FSettings.Verifies();
  APlan.OutputFiles[0] = o.OutputFile;
  APlan.Outcomes[0] = std::move(o);
}

bool BuildConversionPlan(const std::vector<TAudioFile>& AFiles, const std::vector<TProfile>& AProfiles,
                         const TRunSettings& ASettings, TConversionPlan& APlan, std::string& AError) {
  if (!BuildPlanRecords(AFiles, AProfiles, ASettings, APlan, AError)) return false;
  TOutputNamer namer(AFiles, AProfiles, ASettings);
  if (ASettings.Merge) {
    namer.NameMerged(AFiles, APlan);
    return true;
  }
  for (size_t i = 0; i < AFiles.size(); ++i) namer.NameRow(AFiles, i, APlan);
  return true;
}

namespace {

// Creates the folder a file goes into when it is missing; the reason when
// that fails, else empty.
std::string MakeFolderOf(const std::string& AFile) {
  fs::path folder = fs::path(AFile).parent_path();
  std::error_code ec;
  if (folder.empty() || fs::is_directory(folder, ec)) return {};
  fs::create_directories(folder, ec);
  if (ec && !fs::is_directory(folder))
    return fmt::format("Cannot create the folder \"{}\": {}", folder.string(), ec.message());
  return {};
}

// A message that names the file it is about.
using TFail = std::function<void(int, std::string, const char*)>;

std::string NamingFile(const std::string& AMessage, const std::string& AFile) {
  if (AMessage.find(AFile) != std::string::npos) return AMessage;
  return fmt::format("\"{}\": {}", AFile, AMessage);
}

// The merged output: one task joining every input, all of them or none (a
// joined file without one of them is not what was asked for).
bool QueueMergedPlan(TCustomEncoder& AEncoder, const std::vector<TAudioFile>& AFiles, TConversionPlan& APlan,
                     const TFail& fail, std::vector<std::vector<int>>& ATaskFiles) {
  if (AFiles.empty() || APlan.Outcomes.empty()) return true;
  const TOutputOutcome& out = APlan.Outcomes[0];
  if (out.Action == TOutputAction::Skipped) return true;
  if (out.Action == TOutputAction::Failed) {
    fail(-1, "Cannot set output file (Merge): " + OutputOutcomeText(out), "CLM_SetOutputFileMerge");
    return false;
  }
  std::vector<int> files;
  size_t n = AFiles.size();
  for (size_t i = 0; i < n; ++i) {
    const std::string& src = AFiles[i].Source;
    bool first = AEncoder.TasksCount() == 0;
    bool ok = first ? AEncoder.AddTask(NameOfFile(src), &APlan.InputOptionsList[i]) >= 0
                    : AEncoder.AddInputFile(0, NameOfFile(src), &APlan.InputOptionsList[i]);
    if (!ok) {
      fail(int(i),
           fmt::format("Cannot join input {} of {}, \"{}\": {}", i + 1, n, src, AEncoder.LastErrMsg()),
           first ? "CLM_FFAddTaskToMerged" : "CLM_FFAddInputFileToMerged");
      AEncoder.ClearTasks();
      return false;
    }
    files.push_back(int(i));
  }
  int k = 0;
  for (size_t i = 0; i < APlan.OutputOptionsList.size(); ++i)
    if (APlan.OutputOptionsList[i].Join) k = int(i);
  if (!AEncoder.SetOutputFile(0, NameOfFile(APlan.OutputFiles[0]), &APlan.OutputOptionsList[k])) {
    fail(-1, "Cannot set output file (Merge): " + NamingFile(AEncoder.LastErrMsg(), APlan.OutputFiles[0]),
         "CLM_SetOutputFileMerge");
    AEncoder.ClearTasks();
    return false;
  }
  ATaskFiles.push_back(files);
  return true;
}

} // namespace

bool QueueConversionPlan(TCustomEncoder& AEncoder, const std::vector<TAudioFile>& AFiles,
                         TConversionPlan& APlan, const TRunSettings& ASettings, bool AStopAtFirst,
                         std::vector<TQueueFailure>& AFailures, std::vector<std::vector<int>>& ATaskFiles) {
  AEncoder.ClearTasks();
  ATaskFiles.clear();
  const TFail fail = [&](int AFile, std::string AMessage, const char* AMark) {
    AFailures.push_back({AFile, std::move(AMessage), AMark});
  };
  size_t before = AFailures.size();
  if (ASettings.Merge) return QueueMergedPlan(AEncoder, AFiles, APlan, fail, ATaskFiles);
  for (size_t i = 0; i < AFiles.size(); ++i) {
    const TOutputOutcome& out = OutcomeOfFile(APlan, int(i));
    if (out.Action == TOutputAction::Skipped) continue;
    if (out.Action == TOutputAction::Failed) {
      fail(int(i), "Cannot set output file: " + OutputOutcomeText(out), "CLM_SetOutputFile");
      if (AStopAtFirst) return false;
      continue;
    }
    std::string folderProblem = MakeFolderOf(APlan.OutputFiles[i]);
    if (!folderProblem.empty()) {
      fail(int(i), "Cannot set output file: " + folderProblem, "CLM_SetOutputFile");
      if (AStopAtFirst) return false;
      continue;
    }
    // The names are the plan's files as named, whatever they begin with. A
    // track that begins in the previous file, or goes on in the next one,
    // joins its part of that file and its own.
    TInputOptions parts[2];
    TOutputOptions joined;
    const bool joins =
        TrackJoinRecords(AFiles[i], APlan.InputOptionsList[i], APlan.OutputOptionsList[i], parts, joined);
    int task = AEncoder.AddTask(NameOfFile(joins ? parts[0].FileName : AFiles[i].Source),
                                joins ? &parts[0] : &APlan.InputOptionsList[i]);
    if (task >= 0 && joins && !AEncoder.AddInputFile(task, NameOfFile(parts[1].FileName), &parts[1])) {
      AEncoder.RemoveTask(task);
      task = -1;
    }
    if (task < 0) {
      fail(int(i), NamingFile(AEncoder.LastErrMsg(), AFiles[i].Source), "CLM_FFAddTaskToMerged");
      if (AStopAtFirst) return false;
      continue;
    }
    if (!AEncoder.SetOutputFile(task, NameOfFile(APlan.OutputFiles[i]), joins ? &joined : &APlan.OutputOptionsList[i])) {
      fail(int(i), "Cannot set output file: " + NamingFile(AEncoder.LastErrMsg(), APlan.OutputFiles[i]),
           "CLM_SetOutputFile");
      // A task without output would only be refused at its start.
      AEncoder.RemoveTask(task);
      if (AStopAtFirst) return false;
      continue;
    }
    ATaskFiles.push_back({int(i)});
  }
  return AFailures.size() == before;
}

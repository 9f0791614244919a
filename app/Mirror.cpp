#include "app/Mirror.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "platform/Trash.h"
#include "util/FileUtils.h"

namespace fs = std::filesystem;

namespace {

std::string FullPath(const std::string& APath) {
  std::error_code ec;
  fs::path p = fs::absolute(APath, ec);
  return (ec ? fs::path(APath) : p).lexically_normal().string();
}

// The same for many paths: ACurrent is the current folder.
std::string FullPathIn(const fs::path& ACurrent, const std::string& APath) {
  fs::path p(APath);
  return (p.is_absolute() || ACurrent.empty() ? p : ACurrent / p).lexically_normal().string();
}

bool Below(const std::string& AFile, const std::string& AFolder) {
  return PathBelow(FullPath(AFile), FullPath(AFolder));
}

// A kept output the record knows as up to date although the time rule
// would replace it (its source is dated ahead of it): kept.
void KeepRecordedOutput(TConversionPlan& APlan, size_t AFile) {
  TOutputOutcome& o = APlan.Outcomes[AFile];
  o.Action = TOutputAction::Skipped;
  o.OutputFile.clear();
  APlan.OutputFiles[AFile].clear();
}

} // namespace

std::string OutputSettingsKey(const TProfile& AProfile, const TRunSettings& ASettings) {
  const char* loudness[] = {"off", "tag", "normalize"};
  return fmt::format("profile={}|ext={}|codec={}|rate={}|bitrate={}|channels={}|quality={}|mode={}|extra={}|"
                     "volume={}|options={}|video={}|loudness={}/{}/{}",
                     AProfile.Title, AProfile.FormatExt, AProfile.AudioCodecName, AProfile.SampleRate,
                     AProfile.AudioBitRate, AProfile.Channel, AProfile.Quality, AProfile.Mode,
                     AProfile.ExtraParam, ASettings.Volume, ASettings.ExtOptions, ASettings.KeepVideo ? 1 : 0,
                     loudness[int(ASettings.Loudness)], ASettings.LoudnessTarget, ASettings.LoudnessAlbum ? 1 : 0) +
         // Named only when set: the outputs of earlier runs keep their keys.
         (AProfile.CopyFitting == "1" ? "|copyfitting" : "") +
         (AProfile.MaxBits.empty() ? "" : "|maxbits=" + AProfile.MaxBits) +
         (AProfile.NoDither == "1" ? "|nodither" : "");
}

std::string MirrorSourceProblem(const std::vector<std::string>& AFolders, const std::vector<TAudioFile>& AFiles) {
  if (AFolders.empty()) return "no source folder was named";
  for (const std::string& folder : AFolders) {
    std::error_code ec;
    if (!fs::exists(folder, ec))
      return fmt::format("the source folder \"{}\" is missing (a drive not mounted?)", folder);
    if (!fs::is_directory(folder, ec)) return fmt::format("\"{}\" is not a folder", folder);
    bool any = false;
    for (const TAudioFile& f : AFiles) any = any || Below(f.Source, folder);
    if (!any) return fmt::format("the source folder \"{}\" holds no media file", folder);
  }
  return {};
}

bool RecordsOutputs(const TRunSettings& ASettings, const TMirrorSettings& AMirror) {
  return !ASettings.Merge && (AMirror.Enabled || ASettings.ExistingFiles == TExistingFiles::Update);
}

TUpToDateOutputs::TUpToDateOutputs(const std::string& AOutputFolder, const std::string& AKey)
    : FManifest(AOutputFolder) {
  std::string error;
  if (!FManifest.Load(error)) return;
  std::set<std::string> several;
  for (const TMirrorEntry& e : FManifest.Entries()) {
    if (e.Copy) continue;
    if (!FBySource.emplace(e.Source, e).second) several.insert(e.Source);
  }
  for (const std::string& source : several) FBySource.erase(source);
  for (auto it = FBySource.begin(); it != FBySource.end();)
    it = it->second.Pending || it->second.Settings != AKey ? FBySource.erase(it) : std::next(it);
}

std::string TUpToDateOutputs::Find(const std::string& ASource) const {
  auto it = FBySource.find(FullPath(ASource));
  if (it == FBySource.end()) return {};
  const TMirrorEntry& e = it->second;
  int64_t size = 0, time = 0;
  if (!FileStamp(e.Source, size, time) || size != e.SourceSize || time != e.SourceTime) return {};
  if (!FileStamp(FManifest.Absolute(e.Output), size, time) || size != e.OutputSize || time != e.OutputTime)
    return {};
  // An output older than its source (a source dated ahead) is kept as well:
  // the record's sizes and times decide, not the clock.
  return e.Output;
}

TMirrorRun::TMirrorRun(const TRunSettings& ARun, TMirrorSettings AMirror, bool AWrites)
    : FRun(ARun), FMirror(std::move(AMirror)), FWrites(AWrites), FManifest(ARun.OutputFolder) {}

bool TMirrorRun::Prepare(const std::vector<TAudioFile>& AFiles, const std::vector<TProfile>& AProfiles,
                         TConversionPlan& APlan, std::string& AError) {
  if (FMirror.Enabled) {
    std::string problem = MirrorSourceProblem(FMirror.Folders, AFiles);
    // Held before the record is read, so that no other mirror run writes
    // what this one plans (problem: why it cannot be held).
    if (problem.empty() && FWrites) FManifest.HoldForRun(problem);
    if (!problem.empty()) {
      AError = "Not mirroring: " + problem + "; nothing is converted or removed.";
      return false;
    }
  }
  if (!FManifest.Load(AError)) return false;
  if (int n = FManifest.DroppedLines(); n > 0)
    FNotes.push_back(fmt::format("record: \"{}\" had {} damaged {}, dropped; the outputs of this run's sources that "
                                 "are up to date are recorded again",
                                 FManifest.Path(), n, n == 1 ? "line" : "lines"));
  FFiles = AFiles;
  const size_t n = AFiles.size();
  FKeys.assign(n, {});
  FPlanned.assign(n, {});
  FSources.assign(n, {});
  FStamps.assign(n, {0, 0});
  std::error_code ec;
  const fs::path current = fs::current_path(ec);
  // Rows of one profile share its key.
  std::map<int, std::string> keys;
  for (size_t i = 0; i < n && i < APlan.Outcomes.size(); ++i) {
    const int p = AFiles[i].ProfileInd;
    if (p >= 0 && size_t(p) < AProfiles.size()) {
      auto key = keys.find(p);
      if (key == keys.end()) key = keys.emplace(p, OutputSettingsKey(AProfiles[size_t(p)], FRun)).first;
      FKeys[i] = key->second;
    }
    FSources[i] = FullPathIn(current, AFiles[i].Source);
    FileStamp(FSources[i], FStamps[i].first, FStamps[i].second);
    PlanRow(i, APlan);
    FPlanned[i] = APlan.OutputFiles[i];
  }
  if (FMirror.Enabled) FindRemovals(APlan);
  return true;
}

// What the record makes of a row whose output exists: made again when its
// source or settings changed, kept when up to date, recorded again when a
// damaged record lost it.
void TMirrorRun::PlanRow(size_t ARow, TConversionPlan& APlan) {
  const TOutputOutcome& o = APlan.Outcomes[ARow];
  if (!o.ComparedTimes || (o.Action != TOutputAction::Skipped && o.Action != TOutputAction::Replaced)) return;
  const TMirrorEntry* entry = FManifest.Find(o.ExistingFile);
  if (entry && entry->Copy) return;
  if (o.Action == TOutputAction::Replaced) {
    if (entry && ChangeOf(*entry, ARow).empty() &&
        TRecordedFile(FManifest.Folder(), *entry).State() == TRecordedFile::AsWritten)
      KeepRecordedOutput(APlan, ARow);
    return;
  }
  if (entry) {
    std::string change = ChangeOf(*entry, ARow);
    if (!change.empty()) ReplaceKeptOutput(APlan, int(ARow), change, FRun);
    return;
  }
  struct stat st {};
  if (FManifest.DroppedLines() > 0 && ::lstat(o.ExistingFile.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    TMirrorEntry adopted = RowEntry(ARow, o.ExistingFile, false);
    FileStamp(o.ExistingFile, adopted.OutputSize, adopted.OutputTime);
    FManifest.Set(std::move(adopted));
    FAdopted = true;
  }
}

// Why a recorded output is made again; empty when it is up to date.
std::string TMirrorRun::ChangeOf(const TMirrorEntry& AEntry, size_t ARow) const {
  if (AEntry.Pending) return "an earlier run did not finish it";
  if (AEntry.Source != FSources[ARow]) return "another source";
  if (AEntry.SourceSize != FStamps[ARow].first || AEntry.SourceTime != FStamps[ARow].second)
    return "its source changed";
  if (AEntry.Settings != FKeys[ARow]) return "the profile or settings changed";
  return {};
}

TMirrorEntry TMirrorRun::RowEntry(size_t ARow, const std::string& AOutput, bool APending) const {
  TMirrorEntry e;
  e.Output = AOutput;
  e.Source = FSources[ARow];
  e.SourceSize = FStamps[ARow].first;
  e.SourceTime = FStamps[ARow].second;
  e.Settings = FKeys[ARow];
  e.Pending = APending;
  return e;
}

bool TMirrorRun::MarkPending(std::string& AError) {
  bool any = FAdopted;
  for (size_t i = 0; i < FPlanned.size(); ++i) {
    if (FPlanned[i].empty()) continue;
    FManifest.Set(RowEntry(i, FPlanned[i], true));
    any = true;
  }
  return !any || FManifest.Save(AError);
}

bool TMirrorRun::Converted(int AFile, const std::string& AOutput, bool ASourceRemoved, std::string& AError) {
  if (AFile < 0 || size_t(AFile) >= FPlanned.size()) return true;
  const size_t i = size_t(AFile);
  if (!FPlanned[i].empty() && FullPath(FPlanned[i]) != FullPath(AOutput)) {
    // Another name than planned (the planned one was taken meanwhile): the
    // entry marked pending goes, unless another run recorded its own file
    // under that name since.
    TMirrorEntry pending = RowEntry(i, FPlanned[i], true);
    pending.Output = FManifest.Relative(FPlanned[i]);
    FManifest.Remove(FPlanned[i], &pending);
  }
  TMirrorEntry e = RowEntry(i, AOutput, false);
  e.SourceRemoved = ASourceRemoved;
  FileStamp(AOutput, e.OutputSize, e.OutputTime);
  FManifest.Set(std::move(e));
  return FManifest.Save(AError);
}

bool TMirrorRun::SourceRemoved(const std::string& ASource, std::string& AError) {
  const std::string source = FullPath(ASource);
  bool changed = false;
  for (TMirrorEntry e : FManifest.Entries()) {
    if (e.Copy || e.SourceRemoved || e.Source != source) continue;
    e.SourceRemoved = true;
    e.Output = FManifest.Absolute(e.Output);
    FManifest.Set(std::move(e));
    changed = true;
  }
  return !changed || FManifest.Save(AError);
}

bool TMirrorRun::Copied(const std::string& ASource, const std::string& ATarget, std::string& AError) {
  TMirrorEntry e;
  e.Output = ATarget;
  e.Source = FullPath(ASource);
  e.Copy = true;
  e.Settings = "copy";
  FileStamp(e.Source, e.SourceSize, e.SourceTime);
  FileStamp(ATarget, e.OutputSize, e.OutputTime);
  FManifest.Set(std::move(e));
  return FManifest.Save(AError);
}

std::string PlannedRemovalLine(const TMirrorRemoval& ARemoval) {
  return fmt::format("{}: {} ({})", ARemoval.KeepFile ? "keep" : "remove", ARemoval.Output, ARemoval.Why);
}

void TMirrorRun::FindRemovals(const TConversionPlan& APlan) {
  std::error_code ec;
  const fs::path current = fs::current_path(ec);
  std::set<std::string> sources(FSources.begin(), FSources.end());
  std::set<std::string> outputs;
  for (size_t i = 0; i < APlan.Outcomes.size(); ++i) {
    const TOutputOutcome& o = APlan.Outcomes[i];
    for (const std::string& f : {o.OutputFile, o.ExistingFile, o.WantedFile})
      if (!f.empty()) outputs.insert(FullPathIn(current, f));
  }
  std::vector<std::string> folders;
  for (const std::string& folder : FMirror.Folders) folders.push_back(FullPathIn(current, folder));
  for (const TMirrorEntry& e : FManifest.Entries()) {
    // The only copy left of a source this program removed is no orphan.
    if (e.SourceRemoved) continue;
    // Only what was made from the folders mirrored now: the sources of
    // another folder may be on a drive that is not there.
    const std::string source = FullPathIn(current, e.Source);
    if (std::none_of(folders.begin(), folders.end(), [&](const std::string& f) { return PathBelow(source, f); }))
      continue;
    const std::string out = FManifest.Absolute(e.Output);
    TMirrorRemoval r{out, e.Source, {}, false, e};
    struct stat st {};
    if (::lstat(e.Source.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
      r.Why = fmt::format("its source \"{}\" is gone", e.Source);
    else if (!e.Copy && sources.count(e.Source) && !outputs.count(FullPathIn(current, out)))
      r.Why = fmt::format("its source \"{}\" is now converted to another file", e.Source);
    else
      continue;
    TRecordedFile file(FManifest.Folder(), e);
    if (e.Pending && file.State() != TRecordedFile::Gone) {
      r.KeepFile = true;
      r.Why += "; it was never finished and may not be a file this program wrote";
    } else if (file.State() == TRecordedFile::Other) {
      r.KeepFile = true;
      r.Why += "; " + file.Why();
    }
    FRemovals.push_back(std::move(r));
  }
}

namespace {

// Removals between two saves of the record: each save writes it whole.
constexpr int KRemovalsPerSave = 1000;

} // namespace

std::vector<std::string> TMirrorRun::Remove() {
  std::vector<std::string> lines;
  std::vector<std::string> removed;
  int unsaved = 0;
  auto save = [&] {
    std::string error;
    if (unsaved > 0 && !FManifest.Save(error)) lines.push_back(error);
    unsaved = 0;
  };
  for (const TMirrorRemoval& r : FRemovals) {
    // Looked at again just before: only the very file the record names goes.
    TRecordedFile file(FManifest.Folder(), r.Entry);
    std::string line;
    if (r.KeepFile) {
      line = "kept: " + r.Output + " (" + r.Why + ")";
    } else if (file.State() == TRecordedFile::Gone) {
      line = "removed: " + r.Output + " (" + r.Why + "; it was gone already)";
    } else if (file.State() == TRecordedFile::Other) {
      line = "kept: " + r.Output + " (" + r.Why + "; " + file.Why() + ")";
    } else if (FMirror.Delete) {
      line = file.Delete() ? "removed: " + r.Output + " (" + r.Why + "; deleted)"
                           : fmt::format("not removed: {}: {}", r.Output, std::strerror(errno));
    } else {
      TTrashResult t = MoveToTrash(r.Output);
      line = t.Moved ? "removed: " + r.Output + " (" + r.Why + "; moved to the trash)"
                     : fmt::format("not removed: {}: {}", r.Output, t.Reason);
    }
    lines.push_back(line);
    if (line.rfind("not removed", 0) == 0) continue;
    if (line.rfind("removed", 0) == 0) removed.push_back(r.Output);
    FManifest.Remove(r.Output, &r.Entry);
    if (++unsaved >= KRemovalsPerSave) save();
  }
  save();
  // A dead run's temporaries of what was removed go too (never beside a
  // file that is not the one recorded: a link may lead anywhere).
  RemoveStaleTempFiles(removed);
  return lines;
}

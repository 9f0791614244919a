/*
 * Works out which parts of which files each row converts, and whether those parts cover each file
 * whole. RowSourceParts lists a row's parts. SourceUses keys each part's file by device and inode,
 * gathers the rows per file, and records why a file must stay: a cue sheet that names it outside
 * the sheet's folder, or a stretch that PartMissing finds in no part.
 */
#include "app/SourceParts.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "util/FFUtils.h"

namespace fs = std::filesystem;

std::vector<TTrackPart> RowSourceParts(const TAudioFile& AFile, const TRunSettings& ASettings) {
  if (ASettings.Merge) {
    // Unless the merge joins trimmed parts, a merged row counts as using its whole file. End -1
    // means "to the end".
    if (!ASettings.MergeTrims || !IsTrimmed(AFile)) return {{AFile.Source, 0, -1}};
    // A trimmed part whose end is at or beyond the known duration (TimeEnd 180 s with Duration 180
    // s) counts as reaching the end.
    const bool toEnd = ConvertsToFileEnd(AFile) || (AFile.Duration > 0 && AFile.TimeEnd >= AFile.Duration);
    return {{AFile.Source, AFile.TimeStart, toEnd ? -1 : AFile.TimeEnd}};
  }
  // Trimmed rows, and rows joining two files, get their parts from TrackParts.
  if (!IsTrimmed(AFile) && !JoinsTwoParts(AFile)) return {{AFile.Source, 0, -1}};
  return TrackParts(AFile);
}

std::string PartMissing(std::vector<TTrackPart> AParts) {
  // Stands for "the end of the file" while the parts are walked.
  constexpr int64_t end = std::numeric_limits<int64_t>::max();
  // AParts is a copy taken by value, so sorting it leaves the caller's list alone.
  std::sort(AParts.begin(), AParts.end(),
            [](const TTrackPart& A, const TTrackPart& B) { return A.Start < B.Start; });
  auto gap = [](int64_t AFrom, int64_t ATo) {
    return fmt::format("{} to {}", FormatMediaTime(AFrom), ATo == end ? "its end" : FormatMediaTime(ATo));
  };
  int64_t reached = 0;
  for (const TTrackPart& p : AParts) {
    // With parts 0 to 1.5 s and 3 s to the end, reached is 1.5 when the second part starts at 3,
    // so the gap from 1.5 to 3 s is reported. Overlaps are fine because reached only grows.
    if (p.Start > reached) return gap(reached, p.Start);
    reached = std::max(reached, p.End < 0 ? end : p.End);
  }
  // An empty list reports the whole file, from 0 to its end.
  return reached == end ? std::string() : gap(reached, end);
}

namespace {

// One key for every name of a file: its device and inode, else (a file
// that is gone) its normalised absolute path.
std::string FileKey(const std::string& APath) {
  struct stat st {};
  // Two names of one file (a link, a relative and an absolute path) get the same key.
  if (::stat(APath.c_str(), &st) == 0) return fmt::format("{}:{}", st.st_dev, st.st_ino);
  std::error_code ec;
  return "path:" + fs::absolute(APath, ec).lexically_normal().string();
}

// A sheet's file that lies outside the sheet's folder (by "..", an absolute
// path, or a symbolic link leading out): deleting it would reach beyond
// what was handed over with the sheet.
bool OutsideSheetFolder(const std::string& AFile, const std::string& ASheet) {
  std::error_code ec;
  // A failure to resolve either path counts as outside.
  const fs::path folder = fs::weakly_canonical(fs::absolute(ASheet, ec), ec).parent_path();
  if (ec) return true;
  const fs::path file = fs::weakly_canonical(fs::absolute(AFile, ec), ec);
  // Only a file directly in the sheet's folder passes, so a subfolder also counts as outside.
  return ec || file.parent_path() != folder;
}

} // namespace

std::vector<TSourceUse> SourceUses(const std::vector<TAudioFile>& AFiles, const TRunSettings& ASettings) {
  std::vector<TSourceUse> uses;
  std::vector<std::vector<TTrackPart>> parts; // of each use
  std::map<std::string, size_t> byKey;
  for (size_t row = 0; row < AFiles.size(); ++row) {
    const TAudioFile& f = AFiles[row];
    for (const TTrackPart& part : RowSourceParts(f, ASettings)) {
      // The first path that names a file keeps the use, so Path is spelled the way its first row
      // names it.
      const auto [at, added] = byKey.emplace(FileKey(part.File), uses.size());
      if (added) {
        uses.push_back({part.File, {}, {}});
        parts.emplace_back();
      }
      TSourceUse& use = uses[at->second];
      // A row that gives several parts of one file is listed once.
      if (use.Rows.empty() || use.Rows.back() != int(row)) use.Rows.push_back(int(row));
      parts[at->second].push_back(part);
      if (use.MustStay.empty() && !f.Track.Sheet.empty() && OutsideSheetFolder(part.File, f.Track.Sheet))
        use.MustStay = fmt::format("the cue sheet \"{}\" names it outside the sheet's own folder", f.Track.Sheet);
    }
  }
  // Coverage is checked only after all rows are in, so parts from different rows add up.
  for (size_t i = 0; i < uses.size(); ++i)
    if (uses[i].MustStay.empty())
      if (std::string missing = PartMissing(parts[i]); !missing.empty())
        uses[i].MustStay = "only part of it is converted: " + missing + " is in no output";
  return uses;
}

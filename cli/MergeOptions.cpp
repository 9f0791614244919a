/*
 * Parses the merge options of the command line, decides with them whether the run merges, and
 * copies them into the run's settings. ParseMergeOption fills one TMergeOptions, one option name
 * per call. MergeWanted then checks the filled options against --merge and the profile's default,
 * and ApplyMergeOptions writes them into TRunSettings.
 */
#include "cli/MergeOptions.h"

#include <fmt/format.h>

#include "app/MergeChapters.h"

bool ParseMergeOption(const std::string& AName, const std::function<std::string()>& AValue,
                      const std::function<void()>& AFlag, TMergeOptions& AOptions) {
  if (AName == "--chapters") {
    std::string v = AValue();
    TJoinChapters mode;
    // A name JoinChaptersFromName does not know is a usage error that lists the four names it
    // takes.
    if (!JoinChaptersFromName(v, mode))
      throw TUsageError{fmt::format("--chapters: expected files, own, both or none, got \"{}\"", v)};
    AOptions.Chapters = mode;
  } else if (AName == "--chapter-title") {
    AOptions.ChapterTitle = AValue();
    if (AOptions.ChapterTitle.empty()) throw TUsageError{"--chapter-title needs a pattern"};
  } else if (AName == "--write-cue") {
    // The comma runs AFlag first, so an option that was given a value throws before the field is
    // set.
    AFlag(), AOptions.WriteCue = true;
  } else if (AName == "--no-merge") {
    AFlag(), AOptions.NoMerge = true;
  } else {
    return false;
  }
  return true;
}

bool MergeWanted(const TMergeOptions& AOptions, bool AMergeGiven, bool AProfileMerges) {
  if (AMergeGiven && AOptions.NoMerge) throw TUsageError{"--merge and --no-merge cannot be used together"};
  // For example, a profile that merges, with neither --merge nor --no-merge, gives true; adding
  // --no-merge gives false.
  bool merge = AMergeGiven || (AProfileMerges && !AOptions.NoMerge);
  // Chapters is optional, so even "--chapters none" counts as given and needs a merge.
  if (!merge && (AOptions.Chapters || !AOptions.ChapterTitle.empty() || AOptions.WriteCue))
    throw TUsageError{"--chapters, --chapter-title and --write-cue are about a merged output: add --merge"};
  return merge;
}

void ApplyMergeOptions(const TMergeOptions& AOptions, TRunSettings& ASettings) {
  // The run's chapter setting is only replaced when --chapters was given; the title and the cue
  // flag are always written.
  if (AOptions.Chapters) ASettings.Chapters = *AOptions.Chapters;
  ASettings.ChapterTitle = AOptions.ChapterTitle;
  ASettings.WriteCue = AOptions.WriteCue;
}

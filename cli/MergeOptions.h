// sondel-convert's options for merged outputs: their chapters, the titles
// of the per-file chapters and a cue sheet beside them.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/ConversionPlan.h"
#include "cli/LibraryOptions.h"

struct TMergeOptions {
  std::optional<TJoinChapters> Chapters; // --chapters files|own|both|none
  std::string ChapterTitle;              // --chapter-title PATTERN
  bool WriteCue = false;                 // --write-cue
  bool NoMerge = false;                  // --no-merge: not even for a profile that merges by default
};

// Takes one option of the command line when it is a merge option (see
// ParseLibraryOption). Throws TUsageError.
bool ParseMergeOption(const std::string& AName, const std::function<std::string()>& AValue,
                      const std::function<void()>& AFlag, TMergeOptions& AOptions);

// Whether the run merges: --merge, or a profile that merges by default
// without --no-merge. Throws TUsageError for options that need a merge
// without one.
bool MergeWanted(const TMergeOptions& AOptions, bool AMergeGiven, bool AProfileMerges);

// The options into the run's settings.
void ApplyMergeOptions(const TMergeOptions& AOptions, TRunSettings& ASettings);

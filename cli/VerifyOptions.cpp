/*
 * Reads --verify and --after into TVerifyOptions, then copies them into the run settings.
 * ParseVerifyOption is one of the option hooks tried by the command-line parser.
 */
#include "cli/VerifyOptions.h"

#include <fmt/format.h>

bool ParseVerifyOption(const std::string& AName, const std::function<std::string()>& AValue,
                       const std::function<void()>& AFlag, TVerifyOptions& AOptions) {
  if (AName == "--verify") {
    // Throws when a value was attached, as in "--verify=yes".
    AFlag();
    AOptions.Verify = true;
    return true;
  }
  if (AName != "--after") return false;
  // Calls AValue only after the name is known to be --after, because AValue consumes the next
  // argument.
  const std::string what = AValue();
  if (what == "keep")
    AOptions.After = TSourceAfter::Keep;
  else if (what == "trash")
    AOptions.After = TSourceAfter::Trash;
  else if (what == "delete")
    AOptions.After = TSourceAfter::Delete;
  else
    throw TUsageError{fmt::format("--after: expected keep, trash or delete, got \"{}\"", what)};
  return true;
}

void ApplyVerifyOptions(const TVerifyOptions& AOptions, TRunSettings& ASettings) {
  // Trash or delete forces verification even without --verify, so a source is only removed once
  // its output checks out.
  ASettings.Verify = AOptions.Verify || AOptions.After != TSourceAfter::Keep;
  ASettings.SourceAfter = AOptions.After;
}

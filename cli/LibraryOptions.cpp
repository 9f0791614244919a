/*
 * Parses and checks sondel-convert's library options: recursion, tree keeping, name pattern, cover
 * copying, name lists, NUL separation and sharding. ParseLibraryOption takes one option at a time,
 * calling AFlag for an option without a value and AValue for one that takes a value.
 * CheckLibraryOptions runs on the finished options and refuses the combinations that conflict.
 */
#include "cli/LibraryOptions.h"

#include <fmt/format.h>

#include "app/OutputNames.h"
#include "util/TextUtils.h"

namespace {

bool Digits(const std::string& AText, int& AValue) {
  int64_t v = 0;
  // Values above 10^9 are refused, so the cast to int cannot overflow.
  if (!TryDigitsToInt64(AText, v) || v > 1000000000) return false;
  AValue = int(v);
  return true;
}

} // namespace

TShard ParseShard(const std::string& AText) {
  size_t slash = AText.find('/');
  TShard s;
  // For example "2/3" gives Index 2 and Count 3, while "0/3", "4/3", "2/0" and "3" throw.
  if (slash == std::string::npos || !Digits(AText.substr(0, slash), s.Index) ||
      !Digits(AText.substr(slash + 1), s.Count) || s.Count < 1 || s.Index < 1 || s.Index > s.Count)
    throw TUsageError{fmt::format("--shard: expected K/N with 1 <= K <= N (e.g. 2/3), got \"{}\"", AText)};
  return s;
}

bool ParseLibraryOption(const std::string& AName, const std::function<std::string()>& AValue,
                        const std::function<void()>& AFlag, TLibraryOptions& AOptions) {
  // --files-from may be given again and again, and each list is kept; a repeated --name or --shard
  // keeps the last one.
  if (AName == "-r" || AName == "--recursive")
    AFlag(), AOptions.Recursive = true;
  else if (AName == "--keep-tree")
    AFlag(), AOptions.KeepTree = true;
  else if (AName == "--name")
    AOptions.NamePattern = AValue();
  else if (AName == "--copy-covers")
    AFlag(), AOptions.CopyCovers = true;
  else if (AName == "--files-from")
    AOptions.FilesFrom.push_back(AValue());
  else if (AName == "-0" || AName == "--null")
    AFlag(), AOptions.NulSeparated = true;
  else if (AName == "--shard")
    AOptions.Shard = ParseShard(AValue());
  else
    return false;
  return true;
}

void CheckLibraryOptions(const TLibraryOptions& AOptions, bool AMerge) {
  if (!AOptions.NamePattern.empty()) {
    std::string problem = NamePatternProblem(AOptions.NamePattern);
    if (!problem.empty()) throw TUsageError{"--name: " + problem};
  }
  // --merge writes one file, so the options that name single outputs are refused with it.
  if (AMerge && (AOptions.KeepTree || !AOptions.NamePattern.empty()))
    throw TUsageError{
        "--name and --keep-tree name the outputs of single files; --merge writes one \"Joined\" file"};
  // -0 only changes how lists are split, so it is refused when no --files-from list was given.
  if (AOptions.NulSeparated && AOptions.FilesFrom.empty())
    throw TUsageError{"-0 separates the names of a --files-from list; no list was given"};
}

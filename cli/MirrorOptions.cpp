/*
 * Parses the mirror, dry-run and output-cap options, checks them against the library options and
 * the output folder, and writes them into the conversion request and the run's profile.
 * ParseMirrorOption fills one TMirrorOptions. CheckMirrorOptions and CheckMirrorFolders throw only
 * when --mirror is on. ApplyMirrorOptions writes the dry run, the copying, the caps and the dither
 * into the request and the profile even without a mirror.
 */
#include "cli/MirrorOptions.h"

#include <fmt/format.h>

#include "app/OutputAudio.h"
#include "app/Profiles.h"
#include "cli/ConvertRun.h"
#include "util/FileUtils.h"
#include "util/TextUtils.h"

namespace {

// Bounds are inclusive; for example, "--max-rate 7999" fails and 8000 passes. The callers' bounds
// fit in an int, so the cast keeps the value.
int WholeArg(const std::string& AName, const std::string& AText, int64_t AMin, int64_t AMax) {
  int64_t v = 0;
  if (!TryDigitsToInt64(AText, v) || v < AMin || v > AMax)
    throw TUsageError{fmt::format("{}: expected a whole number from {} to {}, got \"{}\"", AName, AMin, AMax, AText)};
  return int(v);
}

} // namespace

bool ParseMirrorOption(const std::string& AName, const std::function<std::string()>& AValue,
                       const std::function<void()>& AFlag, TMirrorOptions& AOptions) {
  // Each flag calls AFlag before it sets anything; --mirror-delete turns on the mirror as well as
  // the deletion.
  if (AName == "--mirror")
    AFlag(), AOptions.Mirror = true;
  else if (AName == "--mirror-delete")
    AFlag(), AOptions.Mirror = AOptions.Delete = true;
  else if (AName == "--dry-run" || AName == "-n")
    AFlag(), AOptions.DryRun = true;
  else if (AName == "--copy-fitting")
    AFlag(), AOptions.CopyFitting = true;
  else if (AName == "--max-rate")
    AOptions.MaxRate = WholeArg(AName, AValue(), 8000, 768000);
  else if (AName == "--max-bits") {
    AOptions.MaxBits = WholeArg(AName, AValue(), 8, 32);
    // The range check lets through values such as 12 or 20, so the remainder check leaves only 8,
    // 16, 24 and 32.
    if (AOptions.MaxBits % 8) throw TUsageError{"--max-bits: expected 8, 16, 24 or 32"};
  } else if (AName == "--no-dither")
    AFlag(), AOptions.NoDither = true;
  else
    return false;
  return true;
}

void CheckMirrorOptions(const TMirrorOptions& AOptions, const TLibraryOptions& ALibrary, bool AMerge,
                        bool AOtherPolicy) {
  if (!AOptions.Mirror) return;
  if (!ALibrary.Recursive) throw TUsageError{"--mirror needs -r and the folders to mirror"};
  if (AMerge) throw TUsageError{"--mirror makes one output per file; --merge cannot be used with it"};
  if (AOtherPolicy) throw TUsageError{"--mirror converts only what changed; --overwrite, --skip-existing "
                                      "and --update cannot be used with it"};
  // Shard is optional, so any --shard given, even 1/1, is refused here.
  if (!ALibrary.FilesFrom.empty() || ALibrary.Shard)
    throw TUsageError{"--mirror mirrors whole folders; --files-from and --shard cannot be used with it"};
}

void CheckMirrorFolders(const TMirrorOptions& AOptions, const std::vector<std::string>& AFolders,
                        const std::string& AOutputFolder) {
  if (!AOptions.Mirror) return;
  // Each named folder is compared to the output folder with SameFile; an output folder inside a
  // named folder is not refused.
  for (const std::string& folder : AFolders)
    if (SameFile(folder, AOutputFolder))
      throw TUsageError{fmt::format("--mirror: the output folder \"{}\" is the folder \"{}\" that is mirrored; "
                                    "name another output folder (one inside it will do)",
                                    AOutputFolder, folder)};
}

void ApplyMirrorOptions(const TMirrorOptions& AOptions, const std::vector<std::string>& AFolders,
                        TConvertRequest& ARequest, TProfile& AProfile) {
  ARequest.DryRun = AOptions.DryRun;
  // The profile holds these settings as text, and "1" turns one on.
  if (AOptions.CopyFitting) AProfile.CopyFitting = "1";
  if (AOptions.NoDither) AProfile.NoDither = "1";
  if (AOptions.MaxBits > 0) AProfile.MaxBits = std::to_string(AOptions.MaxBits);
  if (AOptions.MaxRate > 0) {
    // "Original" becomes "Original, at most"; a fixed rate above is lowered.
    int32_t rate = 0;
    // A rate of "0" is read as a whole number with the value 0, and that case is what "Original"
    // becomes capped from.
    const bool whole = TryStrToInt(AProfile.SampleRate, rate, false);
    const int cap = ParseSampleRateCap(AProfile.SampleRate);
    if (whole && rate == 0)
      AProfile.SampleRate = SampleRateCapValue(AOptions.MaxRate);
    else if (cap > AOptions.MaxRate || (whole && rate > AOptions.MaxRate))
      AProfile.SampleRate = cap > 0 ? SampleRateCapValue(AOptions.MaxRate) : std::to_string(AOptions.MaxRate);
  }
  if (!AOptions.Mirror) return;
  ARequest.Mirror.Enabled = true;
  ARequest.Mirror.Delete = AOptions.Delete;
  ARequest.Mirror.Folders = AFolders;
  // A mirror converts only what changed, so it takes the update policy; CheckMirrorOptions already
  // refused the other policies with --mirror.
  ARequest.Settings.ExistingFiles = TExistingFiles::Update;
  // Without a name pattern, the outputs keep the folder tree of their sources, so each output lies
  // where its source lies.
  if (ARequest.NamePattern.empty()) ARequest.KeepTree = true;
}

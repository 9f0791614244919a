#include "cli/MirrorOptions.h"

#include "cli/ConvertRun.h"

bool ParseMirrorOption(const std::string& AName, const std::function<std::string()>& AValue,
                       const std::function<void()>& AFlag, TMirrorOptions& AOptions) {
  (void)AValue;
  if (AName == "--mirror")
    AFlag(), AOptions.Mirror = true;
  else if (AName == "--mirror-delete")
    AFlag(), AOptions.Mirror = AOptions.Delete = true;
  else if (AName == "--dry-run" || AName == "-n")
    AFlag(), AOptions.DryRun = true;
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
  if (!ALibrary.FilesFrom.empty() || ALibrary.Shard)
    throw TUsageError{"--mirror mirrors whole folders; --files-from and --shard cannot be used with it"};
}

void ApplyMirrorOptions(const TMirrorOptions& AOptions, const std::vector<std::string>& AFolders,
                        TConvertRequest& ARequest) {
  ARequest.DryRun = AOptions.DryRun;
  if (!AOptions.Mirror) return;
  ARequest.Mirror.Enabled = true;
  ARequest.Mirror.Delete = AOptions.Delete;
  ARequest.Mirror.Folders = AFolders;
  ARequest.Settings.ExistingFiles = TExistingFiles::Update;
  if (ARequest.NamePattern.empty()) ARequest.KeepTree = true;
}

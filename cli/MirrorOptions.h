// sondel-convert's options for mirroring a library and for dry runs, and
// for what a library's outputs keep of their sources: streams that already
// fit copied, the rate and bit depth of "Original" capped, the dither.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/LibraryOptions.h"

struct TConvertRequest;
struct TProfile;

struct TMirrorOptions {
  bool Mirror = false; // keep the output folder a converted copy of the folders named
  bool Delete = false; // outputs of gone sources are deleted, not moved to the trash
  bool DryRun = false; // print every planned action, change nothing
  bool CopyFitting = false; // copy the audio of sources that already fit the profile
  int MaxRate = 0;          // the most Hz of an output (0: no limit)
  int MaxBits = 0;          // the most bits of an output's samples (0: no limit)
  bool NoDither = false;    // fewer bits are cut without dither
};

// Takes one option of the command line when it is one of these (the shape
// of ParseLibraryOption). Throws TUsageError.
bool ParseMirrorOption(const std::string& AName, const std::function<std::string()>& AValue,
                       const std::function<void()>& AFlag, TMirrorOptions& AOptions);

// Options that do not go together. AOtherPolicy: --overwrite, --skip-existing
// or --update was given. Throws TUsageError.
void CheckMirrorOptions(const TMirrorOptions& AOptions, const TLibraryOptions& ALibrary, bool AMerge,
                        bool AOtherPolicy);

// A mirror into one of the folders it mirrors is refused (its outputs would
// lie among their sources). Throws TUsageError.
void CheckMirrorFolders(const TMirrorOptions& AOptions, const std::vector<std::string>& AFolders,
                        const std::string& AOutputFolder);

// Completes the request: a mirror converts what changed (into the kept
// tree, unless named by a pattern) and mirrors AFolders, the folders named;
// AProfile (the run's) takes the copying, the caps and the dither.
void ApplyMirrorOptions(const TMirrorOptions& AOptions, const std::vector<std::string>& AFolders,
                        TConvertRequest& ARequest, TProfile& AProfile);

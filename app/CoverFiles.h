// The pictures that travel with an album: cover.jpg, folder.jpg and *.png
// of a source folder, copied next to the outputs made from it.
#pragma once

#include <string>
#include <vector>

#include "app/ConversionPlan.h"

// The cover pictures of a folder (names compared without regard to letter
// case), sorted; regular files only.
std::vector<std::string> CoverFilesIn(const std::string& AFolder);

enum class TCoverAction {
  Copied,   // there was none of that name
  Replaced, // the one there was replaced
  Kept,     // the one there was kept (the existing-file choice says so)
  UpToDate, // the one there is not older (TExistingFiles::Update)
  Failed,   // Message says why
};

struct TCoverCopy {
  std::string Source;
  std::string Target;
  TCoverAction Action = TCoverAction::Copied;
  std::string Message;
};

// Copies the covers of ASourceFolder into ATargetFolder. A file of the same
// name there is handled as APolicy says: replaced (a regular file only),
// replaced when older (Update), else kept. Each copy is written under a
// temporary name and renamed into place when complete. Nothing happens when
// both folders are one.
std::vector<TCoverCopy> CopyCoverFiles(const std::string& ASourceFolder, const std::string& ATargetFolder,
                                       TExistingFiles APolicy);

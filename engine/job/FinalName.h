// How a finished output takes its final name, and the name it ended with:
// the part of an output's story that callers of the encoder see.
#pragma once

#include <cstdint>
#include <string>

#include "util/FileUtils.h"

// What a finished file does when its final name is taken.
enum class TNameTaken {
  Replace,  // the rename replaces whatever has the name
  KeepBoth, // the file takes the next free name "<wanted> (n).<ext>"
  Skip,     // the file is dropped
};

struct TFinalNameRule {
  TNameTaken Taken = TNameTaken::Replace;
  // With KeepBoth or Skip: the file that had the name when the output was
  // planned (device and inode), which may be replaced; another file that has
  // the name by the time the output is finished is kept.
  bool ReplacePlanned = false;
  uint64_t Device = 0, Inode = 0;
  // The name the free names are made from ("song.mp3" -> "song (1).mp3");
  // empty for the output's own name.
  std::string WantedFile;
  // The finished file is decoded whole and checked (engine/job/OutputVerify.h)
  // before it takes its name, and synced to disk with its folder after: a
  // file that fails the check takes no name.
  bool Verify = false;
};

// What became of the final name when the file was finished.
enum class TFinalNameAction {
  None,     // no file was given a name (failed, stopped, nothing written, not a local file)
  AsPlanned, // the file took the name it was given, which was free
  Replaced, // the file replaced the planned one
  Renamed,  // the name was taken meanwhile: the file took another (FinalPath)
  Dropped,  // the name was taken meanwhile: the file was dropped (TNameTaken::Skip)
};

// The name an output ended with.
struct TFinalName {
  TFinalNameAction Action = TFinalNameAction::None;
  std::string Path; // the file's name; empty when none was kept
  bool Verified = false; // it passed the check before taking the name
  // Verified: the file as it was checked, and as it still was under its
  // name (whoever acts on it later compares it again).
  TFileStamp Stamp;
};

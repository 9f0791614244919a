// The record of what Sondel wrote into an output folder: one JSON line per
// output in ".sondel-mirror" there (the output below the folder, its source
// with the size and modification time it had, the settings that made it).
// Re-runs read it to tell an output that is up to date from one whose source,
// profile or settings changed, and a mirror run to know which files it may
// remove. The file is always replaced whole (written under a temporary name
// and renamed), so a run that dies leaves the old record or the new one.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct TMirrorEntry {
  std::string Output;     // below the manifest's folder, "/" between names
  std::string Source;     // the source's full path
  int64_t SourceSize = 0; // as the source was when it was converted
  int64_t SourceTime = 0; // modification time, nanoseconds
  std::string Settings;   // the profile and settings that made the output
  // The output was being written: it may be missing, half made or an older
  // one; the next run makes it again.
  bool Pending = false;
  int64_t OutputSize = 0; // the finished output's, to know it is still ours
  int64_t OutputTime = 0;
  // A file copied beside the outputs (a cover), not converted.
  bool Copy = false;
};

// Size and modification time (nanoseconds) of a file; false when it cannot
// be read (missing, say).
bool FileStamp(const std::string& APath, int64_t& ASize, int64_t& ATime);

class TMirrorManifest {
public:
  static constexpr const char* FileName = ".sondel-mirror";

  explicit TMirrorManifest(std::string AFolder);
  const std::string& Folder() const { return FFolder; }
  std::string Path() const;

  // Reads the record; a missing one is empty. False with AError when it
  // exists but cannot be read; lines that are not entries are dropped.
  bool Load(std::string& AError);
  // Writes the whole record under a temporary name and renames it into
  // place (creating the folder). False with AError.
  bool Save(std::string& AError) const;
  bool Exists() const;

  // Outputs are named by their paths; a relative one is taken from the
  // current folder. The entry of an output:
  const TMirrorEntry* Find(const std::string& AOutput) const;
  void Set(TMirrorEntry AEntry); // AEntry.Output: a path, as for Find
  void Remove(const std::string& AOutput);
  std::vector<TMirrorEntry> Entries() const;

  // An output's name below the folder; empty when it is not below it.
  std::string Relative(const std::string& AOutput) const;
  std::string Absolute(const std::string& ARelative) const;

private:
  std::string FFolder;
  std::map<std::string, TMirrorEntry> FEntries; // by Output
};

// One entry as its JSON line (no line break), and back; false when ALine
// is not an entry.
std::string MirrorEntryLine(const TMirrorEntry& AEntry);
bool ParseMirrorEntryLine(const std::string& ALine, TMirrorEntry& AEntry);

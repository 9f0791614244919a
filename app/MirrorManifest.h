// The record of what Sondel wrote into an output folder: one JSON line per
// output in ".sondel-mirror" there (the output below the folder, its source
// with the size and modification time it had, the settings that made it).
// Re-runs read it to tell an output that is up to date from one whose source,
// profile or settings changed, and a mirror run to know which files it may
// remove. The file is always replaced whole (written under a temporary name
// and renamed), so a run that dies leaves the old record or the new one.
//
// Runs that share an output folder share its record: each save takes a lock
// (".sondel-mirror.lock" beside it), reads the record again and writes it
// with this run's changes on top, so no run loses another's lines. A mirror
// run also holds the folder for its whole length (HoldForRun).
//
// The record is read as untrusted text: a line that names anything but a
// file below the folder (an absolute name, a "." or ".." part, a control
// character) is dropped, and counted.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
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
  // This program moved the source to the trash or deleted it once this
  // output was verified: the output is the only copy left, never an orphan.
  bool SourceRemoved = false;

  bool operator==(const TMirrorEntry&) const = default;
};

// Whether ARelative may name an output in a record: a name below the
// folder ("/" between names) without an empty, "." or ".." part or a
// control character, and not one of the record's own files.
bool ValidOutputName(const std::string& ARelative);

// Whether the full, normalised path AFile lies below the folder AFolder
// (also full and normalised).
bool PathBelow(const std::string& AFile, const std::string& AFolder);

// Size and modification time (nanoseconds) of a file; false when it cannot
// be read (missing, say).
bool FileStamp(const std::string& APath, int64_t& ASize, int64_t& ATime);

class TMirrorManifest {
public:
  static constexpr const char* FileName = ".sondel-mirror";
  static constexpr const char* LockName = ".sondel-mirror.lock";

  explicit TMirrorManifest(std::string AFolder);
  ~TMirrorManifest();
  TMirrorManifest(const TMirrorManifest&) = delete;
  TMirrorManifest& operator=(const TMirrorManifest&) = delete;

  const std::string& Folder() const { return FFolder; }
  std::string Path() const;

  // Reads the record; a missing one is empty. False with AError when it
  // exists but cannot be read; lines that are not entries are dropped
  // (DroppedLines counts them).
  bool Load(std::string& AError);
  int DroppedLines() const { return FDropped; }
  // Writes the record with this object's changes since it was loaded or
  // last saved on top of what the record holds now (another run may have
  // saved meanwhile), under the lock, under a temporary name renamed into
  // place (creating the folder). False with AError; the changes are then
  // kept for the next save.
  bool Save(std::string& AError);
  bool Exists() const;

  // Holds the folder for this run until Release (or the end of the
  // object): another run that asks for it meanwhile is refused. False with
  // AError when another run holds it or the lock cannot be made.
  bool HoldForRun(std::string& AError);
  void Release();

  // Outputs are named by their paths; a relative one is taken from the
  // current folder. The entry of an output:
  const TMirrorEntry* Find(const std::string& AOutput) const;
  // AEntry.Output: a path, as for Find; nothing when it is not below the
  // folder or not a valid name there.
  void Set(TMirrorEntry AEntry);
  // Removes the entry of AOutput; with AOnlyIf, only while the record still
  // holds that very entry when it is saved (another run may have made the
  // output again meanwhile).
  void Remove(const std::string& AOutput, const TMirrorEntry* AOnlyIf = nullptr);
  std::vector<TMirrorEntry> Entries() const;

  // An output's name below the folder; empty when it is not below it.
  std::string Relative(const std::string& AOutput) const;
  std::string Absolute(const std::string& ARelative) const;

private:
  struct TChange {
    std::optional<TMirrorEntry> Entry; // none: removed
    std::optional<TMirrorEntry> OnlyIf;
  };
  std::string FFolder;
  std::map<std::string, TMirrorEntry> FEntries; // by Output
  std::map<std::string, TChange> FChanges;      // since the last load or save, by Output
  int FDropped = 0;
  int FRunLock = -1; // the lock file, while this run holds the folder
};

// What is now at the place of an entry's output, looked at below the
// record's folder without following a link on the way.
class TRecordedFile {
public:
  enum TState {
    Gone,      // nothing there
    AsWritten, // a regular file with the size and time the entry holds
    Other,     // anything else: Why says what
  };
  TRecordedFile(const std::string& AFolder, const TMirrorEntry& AEntry);
  ~TRecordedFile();
  TRecordedFile(const TRecordedFile&) = delete;
  TRecordedFile& operator=(const TRecordedFile&) = delete;

  TState State() const { return FState; }
  const std::string& Why() const { return FWhy; }
  // Deletes the file found AsWritten, in the very folder it was found in.
  // False with errno.
  bool Delete();

private:
  TState FState = Gone;
  std::string FWhy;
  int FDir = -1; // the folder that holds it, while AsWritten
  std::string FName;

  void Look(int ADir, const TMirrorEntry& AEntry);
};

// One entry as its JSON line (no line break), and back; false when ALine
// is not an entry.
std::string MirrorEntryLine(const TMirrorEntry& AEntry);
bool ParseMirrorEntryLine(const std::string& ALine, TMirrorEntry& AEntry);

/*
 * Keeps a per-folder record of outputs as one flat JSON object per line. MirrorEntryLine writes an
 * entry, and ParseMirrorEntryLine reads one back through the small TFlatJson reader, rejecting
 * lines whose output name or source path could not belong to the folder. TMirrorManifest loads the
 * record into FEntries and logs each Set or Remove in FChanges as well. Save takes byte 1 of the
 * lock file, rereads the record, replays FChanges over it and writes the result, so lines other
 * runs saved meanwhile survive; HoldForRun takes byte 0 of the same file for a whole run.
 * TRecordedFile walks an entry's output path with openat without following links, so its Delete
 * removes only the file it checked.
 */
#include "app/MirrorManifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "util/FileUtils.h"

namespace fs = std::filesystem;

namespace {

void AppendJsonString(std::string& AOut, const std::string& AText) {
  AOut += '"';
  for (unsigned char c : AText) {
    switch (c) {
    case '"': AOut += "\\\""; break;
    case '\\': AOut += "\\\\"; break;
    case '\n': AOut += "\\n"; break;
    case '\r': AOut += "\\r"; break;
    case '\t': AOut += "\\t"; break;
    default:
      if (c < 0x20)
        AOut += fmt::format("\\u{:04x}", c);
      else
        AOut += char(c);
    }
  }
  AOut += '"';
}

// A reader of the flat objects the manifest holds: string and integer values.
class TFlatJson {
public:
  // Holds a reference to AText, so the text must outlive the reader; ParseMirrorEntryLine builds
  // it on a line that lives through the call.
  explicit TFlatJson(const std::string& AText) : FText(AText) {}

  // Parses exactly one object of string and integer members, with only spaces and tabs between
  // tokens and nothing after the closing brace. A value starting with a quote goes into AStrings,
  // and any other must be an integer. A repeated key keeps its last value. Nested objects, arrays,
  // true, false, null, fractions and a trailing comma all fail, since a comma must be followed by
  // a quoted key.
  bool Read(std::map<std::string, std::string>& AStrings, std::map<std::string, int64_t>& ANumbers) {
    Blanks();
    if (!Take('{')) return false;
    Blanks();
    // An empty object succeeds with both maps left untouched.
    if (Take('}')) return End();
    for (;;) {
      std::string key;
      Blanks();
      if (!String(key)) return false;
      Blanks();
      if (!Take(':')) return false;
      Blanks();
      if (Peek() == '"') {
        std::string value;
        if (!String(value)) return false;
        AStrings[key] = value;
      } else {
        int64_t value = 0;
        if (!Number(value)) return false;
        ANumbers[key] = value;
      }
      Blanks();
      if (Take('}')) return End();
      if (!Take(',')) return false;
    }
  }

private:
  const std::string& FText;
  // Index of the next unread byte; each helper advances it only past what it accepted.
  size_t FPos = 0;

  // Returning '\0' at the end lets Take and Read test one character without a bounds check.
  char Peek() const { return FPos < FText.size() ? FText[FPos] : '\0'; }
  bool Take(char C) {
    if (Peek() != C) return false;
    ++FPos;
    return true;
  }
  void Blanks() {
    while (FPos < FText.size() && (FText[FPos] == ' ' || FText[FPos] == '\t')) ++FPos;
  }
  bool End() {
    Blanks();
    return FPos == FText.size();
  }
  // Accepts an optional minus and at least one digit, with no plus, fraction or exponent; leading
  // zeros are allowed, so 007 reads as 7. The guard before each digit keeps v within uint64_t, and
  // a magnitude above INT64_MAX then fails, so the accepted range is -INT64_MAX to INT64_MAX.
  bool Number(int64_t& AValue) {
    bool negative = Take('-');
    size_t start = FPos;
    uint64_t v = 0;
    while (FPos < FText.size() && FText[FPos] >= '0' && FText[FPos] <= '9') {
      if (v > (UINT64_MAX - 9) / 10) return false;
      v = v * 10 + uint64_t(FText[FPos++] - '0');
    }
    // A lone minus, or no digits at all, leaves FPos at start and fails.
    if (FPos == start || v > uint64_t(INT64_MAX)) return false;
    AValue = negative ? -int64_t(v) : int64_t(v);
    return true;
  }
  // Value of one hex digit in either letter case, or -1 for any other character.
  static int Hex(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
  }
  bool String(std::string& AValue) {
    if (!Take('"')) return false;
    for (;;) {
      if (FPos >= FText.size()) return false;
      char c = FText[FPos++];
      if (c == '"') return true;
      if (c != '\\') {
        AValue += c;
        continue;
      }
      if (FPos >= FText.size()) return false;
      char e = FText[FPos++];
      switch (e) {
      case 'n': AValue += '\n'; break;
      case 'r': AValue += '\r'; break;
      case 't': AValue += '\t'; break;
      case '"': case '\\': case '/': AValue += e; break;
      case 'u': {
        // Only control characters are written this way.
        if (FPos + 4 > FText.size()) return false;
        // Four digits such as 001f give 0x1f; a value from 0x80 up is refused rather than cut down
        // to one byte.
        int v = 0;
        for (int k = 0; k < 4; ++k) {
          int h = Hex(FText[FPos++]);
          if (h < 0) return false;
          v = v * 16 + h;
        }
        if (v >= 0x80) return false;
        AValue += char(v);
        break;
      }
      default: return false;
      }
    }
  }
};

} // namespace

// Uses stat, so a link is followed and the stamp is its target's. The time is seconds times 1e9
// plus nanoseconds: 2 s and 5 ns give 2000000005, the same form Look compares with OutputTime.
bool FileStamp(const std::string& APath, int64_t& ASize, int64_t& ATime) {
  struct stat st {};
  if (::stat(APath.c_str(), &st) != 0) return false;
  ASize = int64_t(st.st_size);
  ATime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

// Splits on '/' and rejects any empty, "." or ".." part, so a leading, trailing or doubled slash
// fails: "a/b.flac" passes, while "a//b" and "/a" do not. The record's own two files are refused
// by comparing the whole name.
bool ValidOutputName(const std::string& ARelative) {
  if (ARelative.empty() || ARelative == TMirrorManifest::FileName || ARelative == TMirrorManifest::LockName)
    return false;
  for (unsigned char c : ARelative)
    if (c < 0x20 || c == 0x7f) return false;
  for (size_t p = 0;;) {
    const size_t slash = ARelative.find('/', p);
    const std::string_view part(ARelative.data() + p, (slash == std::string::npos ? ARelative.size() : slash) - p);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string::npos) return true;
    p = slash + 1;
  }
}

// Compares strings, not paths. AFile must be longer than AFolder and continue with '/' right after
// it, so under "/m/a", "/m/a/x" is below but "/m/ab" and "/m/a" are not. A folder ending in a
// slash, such as "/", needs no extra separator, and an empty folder has nothing below it.
bool PathBelow(const std::string& AFile, const std::string& AFolder) {
  if (AFolder.empty()) return false;
  const bool slash = AFolder.back() == '/';
  return AFile.size() > AFolder.size() + (slash ? 0 : 1) && AFile.compare(0, AFolder.size(), AFolder) == 0 &&
         (slash || AFile[AFolder.size()] == '/');
}

// Writes the keys in a fixed order. Strings go through AppendJsonString, so a line never holds a
// raw newline and the record can be split on '\n'. Negative integers get a minus sign that Number
// accepts.
std::string MirrorEntryLine(const TMirrorEntry& AEntry) {
  std::string line = "{\"output\":";
  AppendJsonString(line, AEntry.Output);
  line += ",\"source\":";
  AppendJsonString(line, AEntry.Source);
  line += fmt::format(",\"size\":{},\"mtime\":{},\"settings\":", AEntry.SourceSize, AEntry.SourceTime);
  AppendJsonString(line, AEntry.Settings);
  line += fmt::format(",\"state\":\"{}\",\"kind\":\"{}\",\"output_size\":{},\"output_mtime\":{}",
                      AEntry.Pending ? "pending" : "done", AEntry.Copy ? "copy" : "convert", AEntry.OutputSize,
                      AEntry.OutputTime);
  // Named only when set: records read by earlier versions stay as they were.
  if (AEntry.SourceRemoved) line += ",\"source_removed\":1";
  return line + "}";
}

// Requires output, source, settings and state as strings, and size and mtime as numbers; a
// required key of the wrong type fails because each is looked up only in its own map. kind,
// output_size, output_mtime and source_removed are optional: operator[] on the local maps supplies
// a default, so a missing kind reads as a conversion and a missing output_size as 0. Any state
// other than "done" counts as pending.
bool ParseMirrorEntryLine(const std::string& ALine, TMirrorEntry& AEntry) {
  std::map<std::string, std::string> s;
  std::map<std::string, int64_t> n;
  if (!TFlatJson(ALine).Read(s, n)) return false;
  for (const char* key : {"output", "source", "settings", "state"})
    if (!s.count(key)) return false;
  for (const char* key : {"size", "mtime"})
    if (!n.count(key)) return false;
  TMirrorEntry e;
  e.Output = s["output"];
  e.Source = s["source"];
  e.Settings = s["settings"];
  e.Pending = s["state"] != "done";
  e.Copy = s["kind"] == "copy";
  e.SourceSize = n["size"];
  e.SourceTime = n["mtime"];
  e.OutputSize = n["output_size"];
  e.OutputTime = n["output_mtime"];
  e.SourceRemoved = n["source_removed"] != 0;
  // A name that would lead anywhere but to a file below the folder is no
  // entry of it; nor is a source that no file can have.
  if (!ValidOutputName(e.Output)) return false;
  // The source must be an absolute path with no NUL byte, so "music/a.flac" is rejected.
  if (e.Source.empty() || e.Source[0] != '/' || e.Source.find('\0') != std::string::npos) return false;
  // AEntry is assigned only on success, so a failed parse leaves the caller's entry as it was.
  AEntry = std::move(e);
  return true;
}

namespace {

// The record at APath, by output; a missing one is empty. ADropped counts
// the lines that are no entry (blank ones aside).
bool ReadRecord(const std::string& APath, std::map<std::string, TMirrorEntry>& AEntries, int& ADropped,
                std::string& AError) {
  // Cleared first, so a failed read still leaves the outputs empty and the count at 0.
  AEntries.clear();
  ADropped = 0;
  std::string text, reason;
  bool missing = false;
  // A missing record is read as an empty one rather than an error; ReadOwnFile reports that case
  // through missing and gets a 256 MiB limit.
  if (!ReadOwnFile(APath, text, reason, &missing, 256 * 1024 * 1024)) {
    if (missing) return true;
    AError = fmt::format("Cannot read \"{}\": {}", APath, reason);
    return false;
  }
  // Lines naming the same output collapse to the last one read. Lines holding only spaces, tabs
  // and CRs are skipped without being counted.
  for (size_t p = 0; p < text.size();) {
    size_t e = text.find('\n', p);
    if (e == std::string::npos) e = text.size();
    const std::string line = text.substr(p, e - p);
    TMirrorEntry entry;
    if (ParseMirrorEntryLine(line, entry))
      AEntries[entry.Output] = std::move(entry);
    else if (line.find_first_not_of(" \t\r") != std::string::npos)
      ++ADropped;
    // When the text does not end in a newline, e equals the size and p moves past it, which ends
    // the loop.
    p = e + 1;
  }
  return true;
}

// The lock file's bytes: one held by a mirror run for its whole length, one
// by every save while it reads and writes the record. Locks of open file
// descriptions: two runs in one process exclude each other as well.
constexpr off_t KRunByte = 0;
// The run and save locks sit on different bytes, so they never block each other and a run that
// holds its folder can still save.
constexpr off_t KSaveByte = 1;

// 0, or the errno of the lock (EAGAIN: another holds it).
int LockByte(int AFd, off_t AByte, bool AWait) {
  // Takes a one-byte write lock on the open file description; with AWait it blocks until the byte
  // is free, otherwise it fails at once. EINTR is retried, and EACCES is reported as EAGAIN
  // because either may mean the byte is held.
  struct flock l {};
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  l.l_start = AByte;
  l.l_len = 1;
  for (;;) {
    if (::fcntl(AFd, AWait ? F_OFD_SETLKW : F_OFD_SETLK, &l) == 0) return 0;
    if (errno != EINTR) return errno == EACCES ? EAGAIN : errno;
  }
}

// A file system without locks (some network shares) is used without.
bool NoLocksThere(int AErr) {
  // Callers treat these errors as success, so on such a file system runs are not kept apart.
  return AErr == ENOLCK || AErr == EOPNOTSUPP || AErr == ENOSYS || AErr == EINVAL;
}

// The folder's lock file, opened (made when missing; never a link or
// anything but a regular file); -1 with AError.
int OpenLockFile(const std::string& AFolder, std::string& AError) {
  std::error_code ec;
  // A failure here is ignored; the open below then fails and reports the path.
  fs::create_directories(AFolder, ec);
  const std::string path = (fs::path(AFolder) / TMirrorManifest::LockName).string();
  // O_NOFOLLOW makes a link at the lock name fail instead of being followed, O_NONBLOCK keeps the
  // open from waiting on a FIFO, and fstat then refuses anything that is not a regular file. The
  // caller owns the returned descriptor.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
  AError = fmt::format("Cannot lock \"{}\": {}", path, fd < 0 ? std::strerror(errno) : "not a regular file");
  if (fd >= 0) ::close(fd);
  return -1;
}

} // namespace

// Opens AFolder, then each directory part of the output with openat and O_NOFOLLOW, closing the
// previous descriptor at each step. For "a/b/c.flac" it opens AFolder, then a, then b, and leaves
// FName as "c.flac". The last folder's descriptor is kept in FDir only when Look finds the file as
// written, so Delete acts in the very folder that was checked.
TRecordedFile::TRecordedFile(const std::string& AFolder, const TMirrorEntry& AEntry) {
  if (!ValidOutputName(AEntry.Output)) {
    FState = Other;
    FWhy = "the record names no file below the folder";
    return;
  }
  // The folder named for the outputs is taken as it resolves; below it,
  // every part is opened without following a link.
  int dir = ::open(AFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // errno is saved right after each open because later calls, fstatat among them, may overwrite it
  // before the failure is classified.
  int err = errno;
  const std::string& name = AEntry.Output;
  size_t p = 0;
  for (size_t slash; dir >= 0 && (slash = name.find('/', p)) != std::string::npos; p = slash + 1) {
    const std::string part = name.substr(p, slash - p);
    const int next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    err = errno;
    struct stat st {};
    // A failed open is checked again without following links to tell a link from a missing part.
    // Only a link ends here; any other failure falls through with dir at -1.
    if (next < 0 && ::fstatat(dir, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      ::close(dir);
      FState = Other;
      FWhy = fmt::format("its folder \"{}\" is a symbolic link", name.substr(0, slash));
      return;
    }
    ::close(dir);
    dir = next;
  }
  if (dir < 0) {
    // A folder on the way is missing (or a file): so is the output.
    FState = err == ENOENT || err == ENOTDIR ? Gone : Other;
    FWhy = std::strerror(err);
    return;
  }
  // p points past the last slash, or at 0 when the output has no slash.
  FName = name.substr(p);
  Look(dir, AEntry);
  if (FState == AsWritten)
    FDir = dir;
  else
    ::close(dir);
}

// fstatat does not follow links, so a link at the output name is reported rather than its target.
// AsWritten needs a regular file whose size and nanosecond time both equal OutputSize and
// OutputTime; a touch that changes only the time already gives Other.
void TRecordedFile::Look(int ADir, const TMirrorEntry& AEntry) {
  struct stat st {};
  if (::fstatat(ADir, FName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    FState = errno == ENOENT ? Gone : Other;
    FWhy = std::strerror(errno);
    return;
  }
  // Starting from Other means only the last branch has to change the state.
  FState = Other;
  if (S_ISLNK(st.st_mode))
    FWhy = "it is a symbolic link";
  else if (S_ISDIR(st.st_mode))
    FWhy = "it is a folder";
  else if (!S_ISREG(st.st_mode))
    FWhy = "it is not a regular file";
  else if (int64_t(st.st_size) != AEntry.OutputSize ||
           int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec != AEntry.OutputTime)
    FWhy = "it was changed after it was written";
  else
    FState = AsWritten;
}

TRecordedFile::~TRecordedFile() {
  if (FDir >= 0) ::close(FDir);
}

// Only a file found AsWritten can be deleted; otherwise nothing is touched and errno is ENOENT.
// unlinkat removes the name inside FDir, so a folder on the path that is renamed or replaced by a
// link after the check does not redirect the removal.
bool TRecordedFile::Delete() {
  if (FState != AsWritten) {
    errno = ENOENT;
    return false;
  }
  return ::unlinkat(FDir, FName.c_str(), 0) == 0;
}

// Makes the folder absolute and lexically normal, with empty meaning the current folder, and drops
// a trailing separator except at the root. From /w, "out/" gives /w/out, the form that Relative
// and PathBelow compare against.
TMirrorManifest::TMirrorManifest(std::string AFolder) {
  fs::path folder = fs::absolute(AFolder.empty() ? "." : AFolder).lexically_normal();
  if (folder.filename().empty() && folder.has_parent_path() && folder != folder.root_path())
    folder = folder.parent_path();
  FFolder = folder.string();
}

TMirrorManifest::~TMirrorManifest() {
  Release();
}

std::string TMirrorManifest::Path() const {
  return (fs::path(FFolder) / FileName).string();
}

// Uses lstat, so a link or anything else at the record's name counts as existing.
bool TMirrorManifest::Exists() const {
  struct stat st {};
  return ::lstat(Path().c_str(), &st) == 0;
}

// Drops pending changes and replaces FEntries; on failure FEntries is left empty.
bool TMirrorManifest::Load(std::string& AError) {
  FChanges.clear();
  return ReadRecord(Path(), FEntries, FDropped, AError);
}

// Returns at once while the folder is already held. It fails immediately when another run has the
// run byte, and succeeds without a lock on a file system that has none. The open lock file stays
// in FRunLock, and closing it in Release ends the lock.
bool TMirrorManifest::HoldForRun(std::string& AError) {
  if (FRunLock >= 0) return true;
  const int fd = OpenLockFile(FFolder, AError);
  if (fd < 0) return false;
  const int err = LockByte(fd, KRunByte, false);
  if (err == 0 || NoLocksThere(err)) {
    FRunLock = fd;
    return true;
  }
  ::close(fd);
  AError = err == EAGAIN ? fmt::format("another run is mirroring into \"{}\" now", FFolder)
                         : fmt::format("Cannot lock \"{}\": {}", FFolder, std::strerror(err));
  return false;
}

void TMirrorManifest::Release() {
  if (FRunLock >= 0) ::close(FRunLock);
  FRunLock = -1;
}

// Waits for the save byte, reads the record as it is now, then replays FChanges. A change with
// OnlyIf applies only while the current entry equals it, so a removal spares an entry another run
// wrote meanwhile. On success the result becomes FEntries and FChanges is cleared; on failure both
// are kept for a later save. Lines dropped on the reread are not written back.
bool TMirrorManifest::Save(std::string& AError) {
  const int fd = OpenLockFile(FFolder, AError);
  if (fd < 0) return false;
  int err = LockByte(fd, KSaveByte, true);
  std::map<std::string, TMirrorEntry> now;
  int dropped = 0;
  bool saved = false;
  if (err != 0 && !NoLocksThere(err)) {
    AError = fmt::format("Cannot lock \"{}\": {}", Path(), std::strerror(err));
  } else if (ReadRecord(Path(), now, dropped, AError)) {
    // What other runs saved meanwhile stays; this run's changes go on top.
    for (auto& [name, change] : FChanges) {
      auto it = now.find(name);
      if (change.OnlyIf && (it == now.end() || !(it->second == *change.OnlyIf))) continue;
      if (change.Entry)
        now[name] = *change.Entry;
      else if (it != now.end())
        now.erase(it);
    }
    std::string text;
    // The map keeps the file sorted by output name, each line ending in '\n'.
    for (const auto& [name, entry] : now) text += MirrorEntryLine(entry) + "\n";
    // Written, synced and renamed under the temporary's own lock, so that
    // no other run takes it for a dead run's leftover.
    err = WriteFileInPlace(Path(), text);
    // A false SyncFolderOf turns into a failed save carrying its errno.
    if (err == 0 && !SyncFolderOf(Path())) err = errno;
    if (err != 0)
      AError = fmt::format("Cannot write \"{}\": {}", Path(), std::strerror(err));
    else
      saved = true;
  }
  ::close(fd); // and the save's lock with it
  if (!saved) return false;
  FEntries = std::move(now);
  FChanges.clear();
  return true;
}

// Resolves AOutput against the current folder, normalises it and makes it relative to FFolder. A
// result that is empty or starts with ".." lies outside: /w/other/x against /w/out gives
// ../other/x, so the result is empty. The folder itself gives ".", which ValidOutputName refuses.
std::string TMirrorManifest::Relative(const std::string& AOutput) const {
  fs::path rel = fs::absolute(AOutput).lexically_normal().lexically_relative(FFolder);
  if (rel.empty() || *rel.begin() == "..") return {};
  return rel.generic_string();
}

std::string TMirrorManifest::Absolute(const std::string& ARelative) const {
  return (fs::path(FFolder) / ARelative).string();
}

const TMirrorEntry* TMirrorManifest::Find(const std::string& AOutput) const {
  auto it = FEntries.find(Relative(AOutput));
  return it == FEntries.end() ? nullptr : &it->second;
}

// The entry goes into FEntries, so Find sees it at once, and into FChanges for Save; an output
// outside the folder or with an invalid name is ignored.
void TMirrorManifest::Set(TMirrorEntry AEntry) {
  AEntry.Output = Relative(AEntry.Output);
  if (!ValidOutputName(AEntry.Output)) return;
  FChanges[AEntry.Output] = {AEntry, std::nullopt};
  const std::string name = AEntry.Output;
  FEntries[name] = std::move(AEntry);
}

// With AOnlyIf, the local copy is erased only when it equals AOnlyIf, and the condition is stored
// so Save checks it again against the reread record. The change replaces any earlier one for that
// name, a Set included.
void TMirrorManifest::Remove(const std::string& AOutput, const TMirrorEntry* AOnlyIf) {
  const std::string name = Relative(AOutput);
  if (name.empty()) return;
  auto it = FEntries.find(name);
  if (it != FEntries.end() && (!AOnlyIf || it->second == *AOnlyIf)) FEntries.erase(it);
  FChanges[name] = {std::nullopt, AOnlyIf ? std::optional<TMirrorEntry>(*AOnlyIf) : std::nullopt};
}

// Copies the entries in output-name order.
std::vector<TMirrorEntry> TMirrorManifest::Entries() const {
  std::vector<TMirrorEntry> all;
  for (const auto& [name, entry] : FEntries) all.push_back(entry);
  return all;
}

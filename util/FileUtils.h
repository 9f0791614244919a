// File names and folders: the user's home and cache folders, the identity
// of a file, and writing a file under a temporary name beside its final one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Folders (no trailing separator)

// $HOME, else the password database's home of this user; empty when neither
// knows one.
std::string HomeFolder();
// $XDG_CACHE_HOME when it is an absolute path, else ~/.cache; empty when no
// home folder is known.
std::string CacheHome();
// This application's private cache folder: CacheHome()/tavrik-sondel (empty
// when CacheHome() is).
std::string UserCacheFolder();

// ---------------------------------------------------------------------------
// File identity

// The local file that a name handed over as a file stands for: a "file:"
// prefix (the media libraries' file protocol) and the "unicode:utf8:" form
// are removed; anything else is the file's name as it stands.
std::string LocalFileName(const std::string& AName);

// The name that stands for the file APath exactly as it is named: APath, or
// APath behind a "file:" prefix when APath itself begins with one of the
// prefixes LocalFileName removes (a folder named "file:." say).
std::string NameOfFile(const std::string& APath);

// Whether two names (taken as local files, see LocalFileName) denote one
// file: when both exist, the same device and inode (relative parts, "..",
// symbolic and hard links all resolve to it); otherwise the same absolute
// path once "." and ".." and the symbolic links of existing parents are
// resolved.
bool SameFile(const std::string& A, const std::string& B);

// What a file is at one moment: which file (device, inode) and what it
// holds as far as the system tells (size, modification and change times,
// nanoseconds). Valid is false when it could not be read.
struct TFileStamp {
  bool Valid = false;
  uint64_t Device = 0, Inode = 0;
  int64_t Size = 0;
  int64_t Modified = 0, Changed = 0;
};
// The stamp of an open descriptor, and of the entry APath names (a symbolic
// link itself, not what it points to).
TFileStamp StampOf(int AFd);
TFileStamp StampOfEntry(const std::string& APath);
// The same file with the same bytes: device, inode, size and modification
// time agree. The change time is left out: a rename moves it on most file
// systems.
bool SameContent(const TFileStamp& A, const TFileStamp& B);
// SameContent, and the change time agrees too: nothing at all was done to it.
bool Untouched(const TFileStamp& A, const TFileStamp& B);

// ---------------------------------------------------------------------------
// Reading a file of the program's own (settings, profiles, lists)

// The most a file of the program's own may hold.
inline constexpr size_t MaxOwnFileBytes = 4 * 1024 * 1024;

// Reads the whole of APath into AText, without ever blocking on it: it is
// opened non-blocking and taken only when it is a regular file (a symbolic
// link to one included) of at most AMaxBytes bytes. False with AReason
// ("not a regular file", "a folder", "larger than 4 MB", or the system's
// text) otherwise; ANotFound is set when nothing has the name (or a part
// of its folder is no folder).
bool ReadOwnFile(const std::string& APath, std::string& AText, std::string& AReason,
                 bool* ANotFound = nullptr, size_t AMaxBytes = MaxOwnFileBytes);

// ---------------------------------------------------------------------------
// Writing a file under a temporary name

// Creates a new, empty file in the folder of APath under a hidden temporary
// name (".<name>.sondel-part-XXXXXX"), exclusively: an existing entry of
// that name, a symbolic link included, is never opened. The file gets the
// permissions of a new file (0666 less the umask). Returns its descriptor
// (write only, close-on-exec) and fills ATempPath; -1 with errno on failure.
// The descriptor holds an exclusive flock(2) lock on the file for as long as
// it (or a duplicate of it) stays open: a temporary without a lock is left
// over from a run that died, and is removed (see RemoveStaleTempFiles),
// which this function does for APath's temporaries first.
int CreateTempFileBeside(const std::string& APath, std::string& ATempPath);

// Removes the temporaries of APath (as CreateTempFileBeside names them) that
// no writer holds a lock on.
void RemoveStaleTempFiles(const std::string& APath);
// The same for many paths, each folder read once.
void RemoveStaleTempFiles(const std::vector<std::string>& APaths);

// Gives ATempPath the name APath with rename(2): whatever entry APath names
// is replaced at once (a symbolic link or FIFO is replaced, never followed
// or opened). False with errno on failure.
bool RenameIntoPlace(const std::string& ATempPath, const std::string& APath);

// Writes AText to APath under a temporary name beside it, synced, and
// renamed into place (replacing what had the name). 0, or the errno of the
// step that failed (the temporary is then removed).
int WriteFileInPlace(const std::string& APath, const std::string& AText);
// Syncs the entries of the folder that holds APath (a file renamed into it)
// to the disk. False with errno on failure.
bool SyncFolderOf(const std::string& APath);

// Gives ATempPath the name APath only while no entry has that name, in one
// step (renameat2 with RENAME_NOREPLACE, else link and unlink). False with
// errno (EEXIST when the name is taken) on failure.
bool RenameNoReplace(const std::string& ATempPath, const std::string& APath);

enum class TReplaceResult {
  Replaced, // APath was the planned file and now names the new one
  Other,    // APath names another file, or none: nothing was changed
  Failed,   // errno says why
};
// Gives ATempPath the name APath only when APath still names the file with
// device ADevice and inode AInode (the one that was there when the caller
// decided to replace it), which is then removed. Exchanges the two names
// atomically where the file system can (and back when the file that had
// the name is another one).
TReplaceResult ReplaceSameFile(const std::string& ATempPath, const std::string& APath, uint64_t ADevice,
                               uint64_t AInode);

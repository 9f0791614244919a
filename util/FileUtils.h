// File names and folders: the user's home and cache folders, the identity
// of a file, and writing a file under a temporary name beside its final one.
#pragma once

#include <string>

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

// ---------------------------------------------------------------------------
// Writing a file under a temporary name

// Creates a new, empty file in the folder of APath under a hidden temporary
// name (".<name>.sondel-part-XXXXXX"), exclusively: an existing entry of
// that name, a symbolic link included, is never opened. The file gets the
// permissions of a new file (0666 less the umask). Returns its descriptor
// (write only, close-on-exec) and fills ATempPath; -1 with errno on failure.
int CreateTempFileBeside(const std::string& APath, std::string& ATempPath);

// Gives ATempPath the name APath with rename(2): whatever entry APath names
// is replaced at once (a symbolic link or FIFO is replaced, never followed
// or opened). False with errno on failure.
bool RenameIntoPlace(const std::string& ATempPath, const std::string& APath);

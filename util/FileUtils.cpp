/*
 * Finds the user's home and cache folders, strips name prefixes, compares files by identity or by
 * stamp, reads small files whole and writes files through locked temporaries placed beside them.
 * WriteFileInPlace calls CreateTempFileBeside, which first clears unlocked leftovers through
 * RemoveStaleTempFiles and returns a new file holding an exclusive flock; it then writes the data,
 * fsyncs it and renames the temporary over the target. The lock is dropped only at close, after
 * the rename. Stale detection depends on that lock, because any temporary whose lock can be taken
 * is treated as abandoned. RenameNoReplace and ReplaceSameFile are alternatives to a plain rename
 * and fall back when the file system refuses the renameat2 flags.
 */
#include "util/FileUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include <fmt/format.h>
#include <random>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// An unset variable and an empty one both come back empty, and callers treat both as absent.
std::string Env(const char* AName) {
  const char* v = std::getenv(AName);
  return v ? std::string(v) : std::string();
}

// A lone "/" is kept so the root stays the root, while "/home/x//" becomes "/home/x".
std::string WithoutTrailingSlash(std::string AText) {
  while (AText.size() > 1 && AText.back() == '/') AText.pop_back();
  return AText;
}

// AFolder + "/" + AName, without a doubled separator below the root.
std::string JoinPath(const std::string& AFolder, const std::string& AName) {
  // Under the root, "/" and "x" give "/x" instead of "//x".
  return (AFolder == "/" ? std::string() : AFolder) + "/" + AName;
}

} // namespace

std::string HomeFolder() {
  std::string h = Env("HOME");
  if (h.empty()) {
    // With HOME empty or unset, the password entry of the effective user is used; a failed lookup,
    // including one that needs more than the 4096-byte buffer, leaves the result empty.
    struct passwd pw, *res = nullptr;
    char buf[4096];
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir) h = res->pw_dir;
  }
  return WithoutTrailingSlash(h);
}

std::string CacheHome() {
  std::string c = Env("XDG_CACHE_HOME");
  if (!c.empty() && c[0] == '/') return WithoutTrailingSlash(c); // a relative setting is invalid and ignored
  std::string h = HomeFolder();
  // Without a home folder either, the empty string means that no cache folder is known.
  return h.empty() ? std::string() : JoinPath(h, ".cache");
}

std::string UserCacheFolder() {
  std::string c = CacheHome();
  return c.empty() ? std::string() : JoinPath(c, "tavrik-sondel");
}

// ---------------------------------------------------------------------------

namespace {
const char* const KFilePrefix = "file:";
const char* const KUnicodePrefix = "unicode:utf8:";
} // namespace

std::string LocalFileName(const std::string& AName) {
  for (const char* prefix : {KUnicodePrefix, KFilePrefix}) {
    size_t n = std::strlen(prefix);
    // Only one prefix is removed, and the longer one is tried first; a name that is exactly a
    // prefix with nothing after it is returned unchanged.
    if (AName.size() > n && AName.compare(0, n, prefix) == 0) return AName.substr(n);
  }
  return AName;
}

std::string NameOfFile(const std::string& APath) {
  return LocalFileName(APath) == APath ? APath : KFilePrefix + APath;
}

bool SameFile(const std::string& A, const std::string& B) {
  std::string a = LocalFileName(A), b = LocalFileName(B);
  struct stat sa {
  }, sb{};
  // When both names exist, identity is device plus inode, so hard links and different spellings of
  // one path compare equal; otherwise the absolute canonical forms are compared as text.
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  std::error_code ec;
  // weakly_canonical resolves only the part that exists, so a name that does not exist yet can
  // still be compared.
  fs::path pa = fs::weakly_canonical(fs::absolute(a, ec), ec);
  if (ec) return false;
  fs::path pb = fs::weakly_canonical(fs::absolute(b, ec), ec);
  if (ec) return false;
  return pa.lexically_normal() == pb.lexically_normal();
}

namespace {

TFileStamp StampOfStat(const struct stat& AStat) {
  TFileStamp s;
  s.Valid = true;
  s.Device = AStat.st_dev;
  s.Inode = AStat.st_ino;
  s.Size = AStat.st_size;
  // Times are held as nanoseconds, so 1 s plus 5 ns becomes 1000000005.
  s.Modified = int64_t(AStat.st_mtim.tv_sec) * 1000000000 + AStat.st_mtim.tv_nsec;
  s.Changed = int64_t(AStat.st_ctim.tv_sec) * 1000000000 + AStat.st_ctim.tv_nsec;
  return s;
}

} // namespace

TFileStamp StampOf(int AFd) {
  struct stat st {};
  return ::fstat(AFd, &st) == 0 ? StampOfStat(st) : TFileStamp{};
}

TFileStamp StampOfEntry(const std::string& APath) {
  struct stat st {};
  // lstat describes a symbolic link itself, not its target; a failed call gives a default
  // TFileStamp.
  return ::lstat(APath.c_str(), &st) == 0 ? StampOfStat(st) : TFileStamp{};
}

// Two invalid stamps never match, so a file that could not be examined always counts as changed.
// The change time is left out here and added by Untouched, so a chmod or a new link breaks
// Untouched but not SameContent.
bool SameContent(const TFileStamp& A, const TFileStamp& B) {
  return A.Valid && B.Valid && A.Device == B.Device && A.Inode == B.Inode && A.Size == B.Size &&
         A.Modified == B.Modified;
}

bool Untouched(const TFileStamp& A, const TFileStamp& B) {
  return SameContent(A, B) && A.Changed == B.Changed;
}

bool ReadOwnFile(const std::string& APath, std::string& AText, std::string& AReason, bool* ANotFound,
                 size_t AMaxBytes) {
  AText.clear();
  if (ANotFound) *ANotFound = false;
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the file type is then checked
  // on the open descriptor, so the file checked is the same one that gets read.
  int fd = ::open(APath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // ANotFound is set only for a missing file or a missing folder along the path, which lets
    // callers tell absence apart from other errors.
    if (ANotFound) *ANotFound = errno == ENOENT || errno == ENOTDIR;
    AReason = std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok)
    AReason = std::strerror(errno);
  else if (S_ISDIR(st.st_mode))
    AReason = "a folder", ok = false;
  else if (!S_ISREG(st.st_mode))
    AReason = "not a regular file", ok = false;
  auto tooLarge = [&] {
    // Megabytes are truncated, so a 5 MiB limit reads "larger than 5 MB"; a limit under 1 MiB,
    // such as 1000, reads "larger than 1000 bytes".
    AReason = fmt::format("larger than {} MB", AMaxBytes / (1024 * 1024));
    if (AMaxBytes < 1024 * 1024) AReason = fmt::format("larger than {} bytes", AMaxBytes);
    return false;
  };
  // The fstat size rejects a file known to be too large before any read; the check inside the loop
  // catches a file that grows while it is read.
  if (ok && uint64_t(st.st_size) > AMaxBytes) ok = tooLarge();
  char buf[65536];
  while (ok) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal is simply retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      AReason = std::strerror(errno);
      ok = false;
    } else if (n == 0) {
      break;
    } else if (AText.size() + size_t(n) > AMaxBytes) {
      ok = tooLarge();
    } else {
      AText.append(buf, size_t(n));
    }
  }
  ::close(fd);
  // Every failure returns empty text, never a partial read.
  if (!ok) AText.clear();
  return ok;
}

namespace {

// Temporary names are "." + name + this suffix + KTempRandom random characters;
// RemoveStaleTempFiles recognises them by stripping exactly that many characters.
const char* const KTempSuffix = ".sondel-part-";
constexpr size_t KTempRandom = 6;

// The folder of APath (with its "/", or empty) and the prefix of its
// temporaries' names: ".<name>.sondel-part-", the name cut so that a
// temporary fits where the final name fits (on a character boundary of
// UTF-8 text). False (errno EISDIR) when APath names no file.
bool TempNameParts(const std::string& APath, std::string& AFolder, std::string& APrefix) {
  size_t slash = APath.rfind('/');
  AFolder = slash == std::string::npos ? std::string() : APath.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? APath : APath.substr(slash + 1);
  if (name.empty()) {
    errno = EISDIR;
    return false;
  }
  // One byte goes to the leading dot, plus room for the suffix and the random part: with a
  // NAME_MAX of 255 and the 13-character suffix, 255 - 1 - 13 - 6 = 235 bytes of the name remain.
  const size_t room = NAME_MAX - 1 - std::strlen(KTempSuffix) - KTempRandom;
  if (name.size() > room) {
    size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  APrefix = "." + name + KTempSuffix;
  return true;
}

bool SameEntry(const struct stat& A, const struct stat& B) {
  return A.st_dev == B.st_dev && A.st_ino == B.st_ino;
}

// Removes the temporary AEntry when no writer holds its lock.
void RemoveIfStale(const std::string& AEntry) {
  // O_NOFOLLOW refuses symbolic links, and an entry that cannot be opened is left alone.
  int fd = ::open(AEntry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat held {}, now{};
  // Taking the lock without waiting means that no writer holds it. The lstat check makes sure the
  // name still leads to the locked file before it is unlinked, and closing the descriptor drops
  // the lock.
  if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::lstat(AEntry.c_str(), &now) == 0 && SameEntry(held, now))
    ::unlink(AEntry.c_str());
  ::close(fd);
}

} // namespace

void RemoveStaleTempFiles(const std::string& APath) {
  RemoveStaleTempFiles(std::vector<std::string>{APath});
}

void RemoveStaleTempFiles(const std::vector<std::string>& APaths) {
  // The temporaries' prefixes by folder: each folder is read once.
  std::map<std::string, std::set<std::string>> prefixes;
  for (const std::string& path : APaths) {
    std::string folder, prefix;
    if (TempNameParts(path, folder, prefix)) prefixes[folder].insert(prefix);
  }
  for (const auto& [folder, names] : prefixes) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) continue;
    std::vector<std::string> stale;
    while (const dirent* e = ::readdir(dir)) {
      std::string_view name = e->d_name;
      // A name matches when everything but its last KTempRandom characters equals a known prefix;
      // the random part itself is not examined.
      if (name.size() > KTempRandom && names.count(std::string(name.substr(0, name.size() - KTempRandom))))
        stale.emplace_back(folder + std::string(name));
    }
    ::closedir(dir);
    // Removal waits until the listing is closed, because POSIX leaves it unspecified whether
    // readdir reports entries removed during the scan.
    for (const std::string& entry : stale) RemoveIfStale(entry);
  }
}

int CreateTempFileBeside(const std::string& APath, std::string& ATempPath) {
  // There are 62 characters: sizeof KChars - 1 leaves out the terminating NUL, and random() % 62
  // picks one of them.
  static const char KChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string folder, prefix;
  if (!TempNameParts(APath, folder, prefix)) return -1;
  // Leftovers for this same target are cleared first, so abandoned temporaries do not pile up.
  RemoveStaleTempFiles(APath);
  std::random_device random;
  // O_EXCL turns a name collision into EEXIST, which only moves on to a new random name; any other
  // open error fails at once, and after 100 collisions errno is set to EEXIST.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = folder + prefix;
    for (size_t i = 0; i < KTempRandom; ++i) path += KChars[random() % (sizeof KChars - 1)];
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno != EEXIST) return -1;
      continue;
    }
    // The lock tells other runs that the file is being written. Another
    // run may have taken it for stale before the lock was held: then the
    // name no longer leads to this file, and another is made.
    struct stat held {}, now{};
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &now) == 0 &&
        SameEntry(held, now)) {
      ATempPath = path;
      // The descriptor comes back with its lock still held, and the caller owns both it and the
      // temporary name.
      return fd;
    }
    ::close(fd);
  }
  errno = EEXIST;
  return -1;
}

int WriteFileInPlace(const std::string& APath, const std::string& AText) {
  std::string temp;
  int fd = CreateTempFileBeside(APath, temp);
  // Errors are positive errno values and 0 means success; each later step runs only while err is
  // still 0.
  int err = fd < 0 ? errno : 0;
  for (size_t done = 0; !err && done < AText.size();) {
    ssize_t n = ::write(fd, AText.data() + done, AText.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes would repeat forever, so it is reported as EIO.
    if (n <= 0)
      err = n < 0 ? errno : EIO;
    else
      done += size_t(n);
  }
  // The data reaches the disk before the rename makes it visible under APath.
  if (!err && ::fsync(fd) != 0) err = errno;
  // Named while its lock is still held (see CreateTempFileBeside).
  if (!err && !RenameIntoPlace(temp, APath)) err = errno;
  // Closing also releases the lock; a close error counts only when nothing failed before it.
  if (fd >= 0 && ::close(fd) != 0 && !err) err = errno;
  // On any failure, including a failed rename, the temporary is removed; when it was never created
  // there is nothing to remove.
  if (err && fd >= 0) ::unlink(temp.c_str());
  return err;
}

bool RenameIntoPlace(const std::string& ATempPath, const std::string& APath) {
  return ::rename(ATempPath.c_str(), APath.c_str()) == 0;
}

bool SyncFolderOf(const std::string& APath) {
  const size_t slash = APath.rfind('/');
  // "a/b" gives "a", "/b" gives "/", and a bare "b" gives ".".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : APath.substr(0, slash);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  // close may overwrite errno, so the errno from fsync is saved and restored for the caller.
  const int err = errno;
  ::close(fd);
  errno = err;
  return synced;
}

namespace {

bool Unsupported(int AErr) {
  // These are the errors renameat2 gives when the kernel or the file system does not support the
  // requested flag.
  return AErr == EINVAL || AErr == ENOSYS || AErr == EOPNOTSUPP || AErr == ENOTSUP;
}

} // namespace

bool RenameNoReplace(const std::string& ATempPath, const std::string& APath) {
  // When supported, the rename is atomic and fails with EEXIST if APath already exists.
  if (::renameat2(AT_FDCWD, ATempPath.c_str(), AT_FDCWD, APath.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (!Unsupported(errno)) return false;
  // A second name for the file, which fails on a name that is taken.
  if (::link(ATempPath.c_str(), APath.c_str()) == 0) {
    ::unlink(ATempPath.c_str());
    return true;
  }
  // EEXIST means the name is taken, and any error other than the unsupported ones is a real
  // failure.
  if (errno == EEXIST || (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)) return false;
  // A file system with neither (FAT, say): the name is looked at first.
  struct stat st {};
  if (::lstat(APath.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  // Only a clear ENOENT from lstat permits the plain rename.
  return errno == ENOENT && RenameIntoPlace(ATempPath, APath);
}

TReplaceResult ReplaceSameFile(const std::string& ATempPath, const std::string& APath, uint64_t ADevice,
                               uint64_t AInode) {
  // The file expected at APath is recognised by its device and inode.
  auto planned = [&](const struct stat& st) { return st.st_dev == ADevice && st.st_ino == AInode; };
  struct stat st {};
  // RENAME_EXCHANGE swaps the two names atomically, so APath never goes missing in between.
  if (::renameat2(AT_FDCWD, ATempPath.c_str(), AT_FDCWD, APath.c_str(), RENAME_EXCHANGE) == 0) {
    // The file that had the name now has the temporary one.
    if (::lstat(ATempPath.c_str(), &st) == 0 && planned(st)) {
      ::unlink(ATempPath.c_str());
      return TReplaceResult::Replaced;
    }
    // A different file was at APath, so the swap is undone to let that file keep its name and
    // Other is returned; if undoing the swap fails, the result is Failed.
    if (::renameat2(AT_FDCWD, ATempPath.c_str(), AT_FDCWD, APath.c_str(), RENAME_EXCHANGE) != 0)
      return TReplaceResult::Failed;
    return TReplaceResult::Other;
  }
  // ENOENT with the temporary still present means APath is gone, which gives Other because the
  // planned file is no longer there; with the temporary missing, the call failed.
  if (errno == ENOENT) return ::access(ATempPath.c_str(), F_OK) == 0 ? TReplaceResult::Other : TReplaceResult::Failed;
  if (!Unsupported(errno)) return TReplaceResult::Failed;
  // Without the exchange, APath is checked first and then overwritten by a plain rename.
  if (::lstat(APath.c_str(), &st) != 0) return errno == ENOENT ? TReplaceResult::Other : TReplaceResult::Failed;
  if (!planned(st)) return TReplaceResult::Other;
  return RenameIntoPlace(ATempPath, APath) ? TReplaceResult::Replaced : TReplaceResult::Failed;
}

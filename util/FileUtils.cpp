#include "util/FileUtils.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string Env(const char* AName) {
  const char* v = std::getenv(AName);
  return v ? std::string(v) : std::string();
}

std::string WithoutTrailingSlash(std::string AText) {
  while (AText.size() > 1 && AText.back() == '/') AText.pop_back();
  return AText;
}

// AFolder + "/" + AName, without a doubled separator below the root.
std::string JoinPath(const std::string& AFolder, const std::string& AName) {
  return (AFolder == "/" ? std::string() : AFolder) + "/" + AName;
}

} // namespace

std::string HomeFolder() {
  std::string h = Env("HOME");
  if (h.empty()) {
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
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  std::error_code ec;
  fs::path pa = fs::weakly_canonical(fs::absolute(a, ec), ec);
  if (ec) return false;
  fs::path pb = fs::weakly_canonical(fs::absolute(b, ec), ec);
  if (ec) return false;
  return pa.lexically_normal() == pb.lexically_normal();
}

int CreateTempFileBeside(const std::string& APath, std::string& ATempPath) {
  static const char KChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const char* const KSuffix = ".sondel-part-";
  size_t slash = APath.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : APath.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? APath : APath.substr(slash + 1);
  if (name.empty()) {
    errno = EISDIR;
    return -1;
  }
  // The temporary name must fit where the final one fits: long names are
  // cut (on a character boundary of UTF-8 text).
  const size_t room = NAME_MAX - 1 - std::strlen(KSuffix) - 6;
  if (name.size() > room) {
    size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = folder + "." + name + KSuffix;
    for (int i = 0; i < 6; ++i) path += KChars[random() % (sizeof KChars - 1)];
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ATempPath = path;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

bool RenameIntoPlace(const std::string& ATempPath, const std::string& APath) {
  return ::rename(ATempPath.c_str(), APath.c_str()) == 0;
}

#include "util/FileUtils.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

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

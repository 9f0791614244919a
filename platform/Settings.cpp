#include "platform/Settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "platform/UserFolders.h"
#include "util/FileUtils.h"
#include "util/TextUtils.h"

namespace fs = std::filesystem;

std::optional<std::string> TSettingsGroup::String(const std::string& AName) const {
  auto it = FValues.find(AName);
  if (it == FValues.end()) return std::nullopt;
  return it->second;
}

std::optional<int32_t> TSettingsGroup::Integer(const std::string& AName) const {
  auto s = String(AName);
  int32_t v = 0;
  if (!s || !TryStrToInt(*s, v, false)) return std::nullopt;
  return v;
}

namespace {

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// Reads an escaped value from S at APos up to AEnd (a closing quote when
// AQuoted, else the end of S); APos ends after what was read.
std::string Unescape(const std::string& S, size_t& APos, bool AQuoted) {
  std::string r;
  while (APos < S.size()) {
    char c = S[APos++];
    if (AQuoted && c == '"') break;
    if (c != '\\' || APos == S.size()) {
      r += c;
      continue;
    }
    char e = S[APos++];
    switch (e) {
    case 'n':
      r += '\n';
      break;
    case 'r':
      r += '\r';
      break;
    case 't':
      r += '\t';
      break;
    case '0':
      r += '\0';
      break;
    case 'x':
      if (APos + 1 < S.size() && HexDigit(S[APos]) >= 0 && HexDigit(S[APos + 1]) >= 0) {
        r += static_cast<char>(HexDigit(S[APos]) * 16 + HexDigit(S[APos + 1]));
        APos += 2;
      } else {
        r += 'x';
      }
      break;
    default:
      r += e;
      break;
    }
  }
  return r;
}

// A value as it is read back: quoted values keep their spaces; escapes
// stand for backslashes, quotes and control characters.
std::string ParseValue(const std::string& ARaw) {
  size_t pos = 0;
  if (!ARaw.empty() && ARaw[0] == '"') {
    pos = 1;
    return Unescape(ARaw, pos, true);
  }
  return Unescape(ARaw, pos, false);
}

std::string Escape(const std::string& S) {
  static const char* hex = "0123456789ABCDEF";
  std::string r;
  for (char c : S) {
    unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
    case '\\':
      r += "\\\\";
      break;
    case '"':
      r += "\\\"";
      break;
    case '\n':
      r += "\\n";
      break;
    case '\r':
      r += "\\r";
      break;
    case '\t':
      r += "\\t";
      break;
    case '\0':
      r += "\\0";
      break;
    default:
      if (u < 0x20 || u == 0x7f) {
        r += "\\x";
        r += hex[u >> 4];
        r += hex[u & 15];
      } else {
        r += c;
      }
      break;
    }
  }
  // Quotes keep leading and trailing spaces and a leading ';' or '#'.
  if (!r.empty() && (r.front() == ' ' || r.back() == ' ' || r.front() == ';' || r.front() == '#'))
    r = "\"" + r + "\"";
  return r;
}

// The file's text; false when it cannot be read, with AProblem set when
// something other than nothing has the name (a folder, a FIFO, a device).
bool ReadText(const std::string& AFileName, std::string& AText, std::string& AProblem) {
  std::string reason;
  bool notFound = false;
  AProblem.clear();
  if (ReadOwnFile(AFileName, AText, reason, &notFound)) return true;
  if (!notFound) AProblem = "Cannot read the settings file \"" + AFileName + "\": " + reason;
  return false;
}

} // namespace

std::vector<TIniGroup> ParseIni(const std::string& AText) {
  std::vector<TIniGroup> groups;
  std::istringstream in(AText);
  std::string line;
  size_t current = 0; // 1 + the index of the group being read; 0 before the first
  while (std::getline(in, line)) {
    std::string t = TrimText(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t.front() == '[' && t.back() == ']') {
      // A group named twice is one group: its values are merged into the first.
      std::string name = t.substr(1, t.size() - 2);
      current = 0;
      for (size_t i = 0; i < groups.size() && !current; ++i)
        if (groups[i].Name == name) current = i + 1;
      if (!current) {
        groups.push_back({name, {}});
        current = groups.size();
      }
      continue;
    }
    size_t eq = t.find('=');
    if (eq == std::string::npos || !current) continue;
    auto& values = groups[current - 1].Values;
    std::string key = TrimText(t.substr(0, eq));
    if (key.empty()) continue;
    std::string value = ParseValue(TrimText(t.substr(eq + 1)));
    bool found = false;
    for (auto& kv : values)
      if (kv.first == key) {
        kv.second = value;
        found = true;
      }
    if (!found) values.emplace_back(key, value);
  }
  return groups;
}

std::string FormatIni(const std::vector<TIniGroup>& AGroups) {
  std::string out;
  for (size_t g = 0; g < AGroups.size(); ++g) {
    if (g) out += "\n";
    out += "[" + AGroups[g].Name + "]\n";
    for (auto& kv : AGroups[g].Values) out += kv.first + "=" + Escape(kv.second) + "\n";
  }
  return out;
}

TIniSettingsStore::TIniSettingsStore(std::string AFileName) : FFileName(std::move(AFileName)) {}

bool TIniSettingsStore::ReadGroup(const std::string& AGroup, TSettingsGroup& AValues) {
  std::string text;
  if (!ReadText(FFileName, text, FReadProblem)) return false;
  bool found = false;
  for (auto& g : ParseIni(text)) {
    if (g.Name != AGroup) continue;
    found = true;
    for (auto& kv : g.Values) AValues.Set(kv.first, kv.second);
  }
  return found;
}

bool TIniSettingsStore::WriteGroup(const std::string& AGroup, const TSettingsGroup& AValues,
                                   std::string& AError) {
  std::error_code ec;
  fs::path file(FFileName);
  if (file.has_parent_path()) {
    fs::create_directories(file.parent_path(), ec);
    if (ec) {
      AError = "Cannot create the folder " + file.parent_path().string() + ": " + ec.message();
      return false;
    }
  }
  std::string text, problem;
  std::vector<TIniGroup> groups;
  if (ReadText(FFileName, text, problem)) groups = ParseIni(text);
  // What has the name is not a settings file: it is not replaced.
  if (!problem.empty()) {
    AError = problem;
    return false;
  }
  TIniGroup* target = nullptr;
  for (auto& g : groups)
    if (g.Name == AGroup) {
      target = &g;
      break;
    }
  if (!target) {
    groups.push_back({AGroup, {}});
    target = &groups.back();
  }
  for (auto& [k, v] : AValues.Values()) {
    bool found = false;
    for (auto& kv : target->Values)
      if (kv.first == k) {
        kv.second = v;
        found = true;
      }
    if (!found) target->Values.emplace_back(k, v);
  }
  std::string data = FormatIni(groups);
  // A hidden temporary beside the file (never an entry that was there, and
  // removed by the next writer should this one die), private as the file
  // is: it may hold a mail password.
  std::string tmp;
  int fd = CreateTempFileBeside(FFileName, tmp);
  if (fd < 0 || ::fchmod(fd, 0600) != 0) {
    AError = "Cannot write " + (tmp.empty() ? FFileName : tmp) + ": " + std::strerror(errno);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(tmp.c_str());
    }
    return false;
  }
  size_t done = 0;
  bool ok = true;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  int err = errno;
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    err = errno;
  }
  // Named while its lock is still held.
  if (ok && !RenameIntoPlace(tmp, FFileName)) {
    ok = false;
    err = errno;
  }
  ::close(fd);
  if (!ok) {
    ::unlink(tmp.c_str());
    AError = "Cannot write " + FFileName + ": " + std::strerror(err);
  }
  return ok;
}

std::string DefaultSettingsFileName() {
  return ConfigHome() + "/Tavrik/Tavrik Sondel.conf";
}

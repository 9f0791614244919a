#include "app/MirrorManifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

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
  explicit TFlatJson(const std::string& AText) : FText(AText) {}

  bool Read(std::map<std::string, std::string>& AStrings, std::map<std::string, int64_t>& ANumbers) {
    Blanks();
    if (!Take('{')) return false;
    Blanks();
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
  size_t FPos = 0;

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
  bool Number(int64_t& AValue) {
    bool negative = Take('-');
    size_t start = FPos;
    uint64_t v = 0;
    while (FPos < FText.size() && FText[FPos] >= '0' && FText[FPos] <= '9') {
      if (v > (UINT64_MAX - 9) / 10) return false;
      v = v * 10 + uint64_t(FText[FPos++] - '0');
    }
    if (FPos == start || v > uint64_t(INT64_MAX)) return false;
    AValue = negative ? -int64_t(v) : int64_t(v);
    return true;
  }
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

bool FileStamp(const std::string& APath, int64_t& ASize, int64_t& ATime) {
  struct stat st {};
  if (::stat(APath.c_str(), &st) != 0) return false;
  ASize = int64_t(st.st_size);
  ATime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

std::string MirrorEntryLine(const TMirrorEntry& AEntry) {
  std::string line = "{\"output\":";
  AppendJsonString(line, AEntry.Output);
  line += ",\"source\":";
  AppendJsonString(line, AEntry.Source);
  line += fmt::format(",\"size\":{},\"mtime\":{},\"settings\":", AEntry.SourceSize, AEntry.SourceTime);
  AppendJsonString(line, AEntry.Settings);
  line += fmt::format(",\"state\":\"{}\",\"kind\":\"{}\",\"output_size\":{},\"output_mtime\":{}}}",
                      AEntry.Pending ? "pending" : "done", AEntry.Copy ? "copy" : "convert", AEntry.OutputSize,
                      AEntry.OutputTime);
  return line;
}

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
  // A name that would lead out of the folder is no entry of it.
  fs::path out(e.Output);
  if (e.Output.empty() || out.is_absolute()) return false;
  for (const auto& part : out)
    if (part == "..") return false;
  AEntry = std::move(e);
  return true;
}

TMirrorManifest::TMirrorManifest(std::string AFolder) {
  fs::path folder = fs::absolute(AFolder.empty() ? "." : AFolder).lexically_normal();
  if (folder.filename().empty() && folder.has_parent_path() && folder != folder.root_path())
    folder = folder.parent_path();
  FFolder = folder.string();
}

std::string TMirrorManifest::Path() const {
  return (fs::path(FFolder) / FileName).string();
}

bool TMirrorManifest::Exists() const {
  struct stat st {};
  return ::lstat(Path().c_str(), &st) == 0;
}

bool TMirrorManifest::Load(std::string& AError) {
  FEntries.clear();
  std::string text, reason;
  bool missing = false;
  if (!ReadOwnFile(Path(), text, reason, &missing, 256 * 1024 * 1024)) {
    if (missing) return true;
    AError = fmt::format("Cannot read \"{}\": {}", Path(), reason);
    return false;
  }
  for (size_t p = 0; p < text.size();) {
    size_t e = text.find('\n', p);
    if (e == std::string::npos) e = text.size();
    TMirrorEntry entry;
    if (ParseMirrorEntryLine(text.substr(p, e - p), entry)) FEntries[entry.Output] = std::move(entry);
    p = e + 1;
  }
  return true;
}

bool TMirrorManifest::Save(std::string& AError) const {
  std::string text;
  for (const auto& [name, entry] : FEntries) text += MirrorEntryLine(entry) + "\n";
  std::error_code ec;
  fs::create_directories(FFolder, ec);
  std::string temp;
  int fd = CreateTempFileBeside(Path(), temp);
  auto fail = [&](const char* AStep) {
    AError = fmt::format("Cannot {} \"{}\": {}", AStep, Path(), std::strerror(errno));
    return false;
  };
  if (fd < 0) return fail("write");
  for (size_t done = 0; done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      errno = err;
      return fail("write");
    }
    done += size_t(n);
  }
  // The record's lines are on the disk before its name says so.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    errno = err;
    return fail("write");
  }
  if (!RenameIntoPlace(temp, Path())) {
    int err = errno;
    ::unlink(temp.c_str());
    errno = err;
    return fail("rename into");
  }
  return true;
}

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

void TMirrorManifest::Set(TMirrorEntry AEntry) {
  AEntry.Output = Relative(AEntry.Output);
  if (AEntry.Output.empty()) return;
  FEntries[AEntry.Output] = std::move(AEntry);
}

void TMirrorManifest::Remove(const std::string& AOutput) {
  FEntries.erase(Relative(AOutput));
}

std::vector<TMirrorEntry> TMirrorManifest::Entries() const {
  std::vector<TMirrorEntry> all;
  for (const auto& [name, entry] : FEntries) all.push_back(entry);
  return all;
}

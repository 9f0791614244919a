// Built-in presets and preset files.
//
// The built-in x264 presets are written with the private options of the
// libx264 encoder of the bound libraries (its old global flags such as
// "flags2=-dct8x8" no longer exist there and would refuse every preset).
#include "engine/options/Presets.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/options/Options.h"
#include "util/TextUtils.h"

namespace {

// Each helper yields option lines ending in a line end: Lossless("fast") is "qp=0\npreset=fast\n",
// and FirstPass appends "fastfirstpass=1".
std::string Speed(const char* ASpeed) {
  return std::string("preset=") + ASpeed + "\n";
}
std::string FirstPass(const char* ASpeed) {
  return Speed(ASpeed) + "fastfirstpass=1\n";
}
std::string Lossless(const char* ASpeed) {
  return "qp=0\n" + Speed(ASpeed);
}

} // namespace

// Built once on first use as a function-local static; the names are lower case, matching the
// lower-cased lookup in FindBuiltinPreset.
const std::vector<std::pair<std::string, std::string>>& BuiltinPresets() {
  static const std::vector<std::pair<std::string, std::string>> table = {
      {"libx264-baseline", "coder=0\nbf=0\nweightb=0\n8x8dct=0\nweightp=0\n"},
      {"libx264-default", Speed("medium")},
      {"libx264-fast", Speed("fast")},
      {"libx264-fast_firstpass", FirstPass("fast")},
      {"libx264-faster", Speed("faster")},
      {"libx264-faster_firstpass", FirstPass("faster")},
      {"libx264-fastfirstpass", FirstPass("fast")},
      {"libx264-hq", Speed("slow")},
      {"libx264-ipod320", "profile=66\nlevel=13\nmaxrate=768000\nbufsize=3000000\n"},
      {"libx264-ipod640", "profile=66\nlevel=30\nmaxrate=10000000\nbufsize=10000000\n"},
      {"libx264-lossless_fast", Lossless("fast")},
      {"libx264-lossless_max", Lossless("placebo")},
      {"libx264-lossless_medium", Lossless("medium")},
      {"libx264-lossless_slow", Lossless("slow")},
      {"libx264-lossless_slower", Lossless("slower")},
      {"libx264-lossless_ultrafast", Lossless("ultrafast")},
      {"libx264-main", "8x8dct=0\n"},
      {"libx264-max", Speed("placebo")},
      {"libx264-medium", Speed("medium")},
      {"libx264-medium_firstpass", FirstPass("medium")},
      {"libx264-normal", Speed("medium")},
      {"libx264-placebo", Speed("placebo")},
      {"libx264-placebo_firstpass", FirstPass("placebo")},
      {"libx264-slow", Speed("slow")},
      {"libx264-slow_firstpass", FirstPass("slow")},
      {"libx264-slower", Speed("slower")},
      {"libx264-slower_firstpass", FirstPass("slower")},
      {"libx264-slowfirstpass", FirstPass("slow")},
      {"libx264-superfast", Speed("superfast")},
      {"libx264-superfast_firstpass", FirstPass("superfast")},
      {"libx264-ultrafast", Speed("ultrafast")},
      {"libx264-ultrafast_firstpass", FirstPass("ultrafast")},
      {"libx264-veryfast", Speed("veryfast")},
      {"libx264-veryfast_firstpass", FirstPass("veryfast")},
      {"libx264-veryslow", Speed("veryslow")},
      {"libx264-veryslow_firstpass", FirstPass("veryslow")},
  };
  return table;
}

const std::string* FindBuiltinPreset(const std::string& AName) {
  // Case-insensitive linear search; the returned pointer points into the static table and stays
  // valid.
  const std::string name = LowerCase(AName);
  for (const auto& [n, text] : BuiltinPresets())
    if (n == name) return &text;
  return nullptr;
}

std::string ResolvePresetPath(const std::string& APath) {
  namespace fs = std::filesystem;
  // "~/" is expanded only when HOME is set and non-empty, otherwise the name is taken as a
  // relative path. Relative paths are joined to the current directory, or returned as given when
  // that directory cannot be read.
  if (APath.rfind("~/", 0) == 0) {
    const char* home = std::getenv("HOME");
    if (home && *home) return (fs::path(home) / APath.substr(2)).string();
  }
  fs::path p(APath);
  if (p.is_absolute()) return p.string();
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return ec ? p.string() : (cwd / p).string();
}

bool ReadPresetFile(const std::string& AFileName, std::string& AText) {
  std::error_code ec;
  // Only regular files are read, in binary mode, so line ends reach the parser unchanged; a read
  // error gives false.
  if (!std::filesystem::is_regular_file(AFileName, ec)) return false;
  std::ifstream in(AFileName, std::ios::binary);
  if (!in) return false;
  AText.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// A preset applied to a job's option state: its codec lines name the
// codecs, its other lines go to the generic store.
void TFFmpegOptions::ApplyPreset(const std::string& AOption, const std::string& AValue) {
  // An empty value applies nothing.
  if (AValue.empty()) return;
  std::string text, presetName = AValue;
  bool found = false;
  // For apre, vpre and spre a built-in name is tried as given, then as "<codec>-<name>" with the
  // codec chosen for that kind: vcodec libx264 with vpre "fast" finds "libx264-fast". fpre skips
  // the built-ins; every miss falls back to reading AValue as a file.
  if (AOption != "fpre") {
    const std::optional<std::string>& codec = AOption == "apre"   ? Faudio_codec_name
                                              : AOption == "vpre" ? Fvideo_codec_name
                                                                  : Fsubtitle_codec_name;
    if (const std::string* p = FindBuiltinPreset(AValue)) {
      text = *p;
      found = true;
    } else if (codec && !codec->empty()) {
      std::string combined = *codec + "-" + AValue;
      if (const std::string* p2 = FindBuiltinPreset(combined)) {
        text = *p2;
        presetName = combined;
        found = true;
      }
    }
  }
  if (!found && !ReadPresetFile(ResolvePresetPath(AValue), text))
    throw FFmpegException(fmt::sprintf("Preset \"%s\" not found", AValue));

  std::string all = TrimText(text);
  size_t start = 0;
  // Splitting at CR or LF turns a CRLF into an empty segment, which is skipped like blank lines
  // and "#" lines.
  while (start < all.size()) {
    size_t end = all.find_first_of("\r\n", start);
    if (end == std::string::npos) end = all.size();
    std::string line = TrimText(all.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    std::string key = eq == std::string::npos ? line : line.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
    // Both sides must be non-empty: "qp=", "=1" and a line without "=" raise, naming the combined
    // built-in name when that one was used.
    if (key.empty() || value.empty())
      throw FFmpegException(fmt::sprintf("%s: Invalid syntax: \"%s\"", presetName, line));
    // Codec keys match in any case and go through SetCodecName, so a later vpre lookup sees the
    // new codec; other keys reach the store with their own case and raise only when
    // HaltOnInvalidOption is set, otherwise they are skipped.
    std::string lower = LowerCase(key);
    if (lower == "acodec")
      SetCodecName(AVMEDIA_TYPE_AUDIO, value);
    else if (lower == "vcodec")
      SetCodecName(AVMEDIA_TYPE_VIDEO, value);
    else if (lower == "scodec")
      SetCodecName(AVMEDIA_TYPE_SUBTITLE, value);
    else if (!FStore.Offer(key, value) && HaltOnInvalidOption)
      throw FFmpegException(
          fmt::sprintf("%s\r\n%s: Invalid option or argument: \"%s\", parsed as \"%s\" = \"%s\"",
                       FStore.LastError(), presetName, line, key, value));
  }
}

/*
 * Reads, writes and checks profile sets: line-based text where "<Profile>" starts a profile and
 * each "<Key value="..."/>" line sets one string field through the KKeys table. The shipped set's
 * bytes are complemented by EncodeProfileSet before parsing, while the user set is parsed as it
 * is, marked UserProfile and appended after the shipped profiles. LoadProfiles throws when the
 * shipped file fails or keeps no profile; user-file problems only go to AUserError. Profiles with
 * an unusable extension are dropped from either set, with a message.
 */
#include "app/Profiles.h"

#include <strings.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "util/FileUtils.h"
#include "util/TextUtils.h"

namespace {

// UTF-16 (with its byte-order mark) to UTF-8; anything else is taken as UTF-8.
std::string DecodeText(const std::string& ABytes) {
  // Writes one code point as 1 to 4 UTF-8 bytes: U+00E9 gives C3 A9.
  auto u8 = [](std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  };
  // A UTF-8 byte-order mark is only removed.
  if (ABytes.size() >= 3 && ABytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return ABytes.substr(3);
  bool le = ABytes.size() >= 2 && ABytes[0] == '\xFF' && ABytes[1] == '\xFE';
  bool be = ABytes.size() >= 2 && ABytes[0] == '\xFE' && ABytes[1] == '\xFF';
  if (!le && !be) return ABytes;
  std::string out;
  // Starts after the two-byte mark; an odd last byte is ignored.
  for (size_t i = 2; i + 1 < ABytes.size(); i += 2) {
    unsigned a = static_cast<unsigned char>(ABytes[i]), b = static_cast<unsigned char>(ABytes[i + 1]);
    unsigned unit = le ? (a | (b << 8)) : ((a << 8) | b);
    // A high surrogate followed by another unit is combined: D83D DE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600.
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < ABytes.size()) {
      unsigned c = static_cast<unsigned char>(ABytes[i + 2]), d = static_cast<unsigned char>(ABytes[i + 3]);
      unsigned low = le ? (c | (d << 8)) : ((c << 8) | d);
      u8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
      i += 2;
    } else {
      u8(out, unit);
    }
  }
  return out;
}

// The keys of a profile and their fields, in the order they are written.
const std::pair<const char*, std::string TProfile::*> KKeys[] = {
    {"profilename", &TProfile::Title},
    {"formatext", &TProfile::FormatExt},
    {"description", &TProfile::Description},
    {"audiobitrate", &TProfile::AudioBitRate},
    {"samplerate", &TProfile::SampleRate},
    {"channel", &TProfile::Channel},
    {"audiocodecname", &TProfile::AudioCodecName},
    {"samplerates", &TProfile::SampleRates},
    {"channels", &TProfile::Channels},
    {"audiocodecs", &TProfile::AudioCodecs},
    {"audiobitrates", &TProfile::AudioBitRates},
    {"extraparam", &TProfile::ExtraParam},
    {"qualities", &TProfile::Qualities},
    {"quality", &TProfile::Quality},
    {"modes", &TProfile::Modes},
    {"mode", &TProfile::Mode},
    {"merge", &TProfile::Merge},
    {"copyfitting", &TProfile::CopyFitting},
    {"maxbits", &TProfile::MaxBits},
    {"nodither", &TProfile::NoDither},
    {"id3version", &TProfile::Id3Version},
};

// The keys as written: the usual capitals of the shipped set.
const char* const KKeyNames[] = {"ProfileName", "FormatExt",   "Description",    "AudioBitRate",
                                 "SampleRate",  "Channel",     "AudioCodecName", "SampleRates",
                                 "Channels",    "AudioCodecs", "AudioBitRates",  "ExtraParam",
                                 "Qualities",   "Quality",     "Modes",          "Mode",
                                 "Merge",       "CopyFitting", "MaxBits",        "NoDither",
                                 "Id3Version"};
// Only the counts are checked; FormatProfileSet pairs the two tables by index, so their order must
// match too.
static_assert(std::size(KKeyNames) == std::size(KKeys));

} // namespace

void SplitChoiceList(const std::string& AList, std::vector<std::string>& AValues,
                     std::vector<std::string>& ACaptions) {
  AValues.clear();
  ACaptions.clear();
  std::string cur;
  bool escaped = false;
  for (char c : AList) {
    if (escaped) {
      cur += c;
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '$') {
      AValues.push_back(cur);
      cur.clear();
    } else if (c == ',') {
      ACaptions.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  ACaptions.push_back(cur);
}

// Compares values, not captions, ignoring ASCII case; -1 when none matches.
int ChoiceIndex(const std::string& AList, const std::string& AValue) {
  std::vector<std::string> values, captions;
  SplitChoiceList(AList, values, captions);
  for (size_t i = 0; i < values.size(); ++i)
    if (strcasecmp(values[i].c_str(), AValue.c_str()) == 0) return int(i);
  return -1;
}

// Splits lines at CR, LF or CRLF and trims each one. The key runs from the first "<" to the next
// space, and the value between the first two double quotes. A known key with no quotes sets "",
// and unknown keys such as "ProfileSet" are ignored.
std::vector<TProfile> ParseProfileSet(const std::string& AText) {
  std::vector<TProfile> profiles;
  std::string text = DecodeText(AText);
  size_t pos = 0;
  // "<=" lets a last line without a line break be read; setting pos to size + 1 then ends the
  // loop.
  while (pos <= text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    std::string line = TrimText(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    if (end == std::string::npos)
      pos = text.size() + 1;
    else
      pos = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    if (line == "<Profile>") {
      profiles.emplace_back();
      continue;
    }
    // Nothing after the closing tag is read.
    if (line == "</ProfileSet>") break;
    std::string key;
    auto lt = line.find('<');
    if (lt != std::string::npos) {
      auto sp = line.find(' ', lt);
      if (sp != std::string::npos) key = line.substr(lt + 1, sp - lt - 1);
    }
    std::string value;
    auto q1 = line.find('"');
    if (q1 != std::string::npos) {
      auto q2 = line.find('"', q1 + 1);
      if (q2 != std::string::npos) value = line.substr(q1 + 1, q2 - q1 - 1);
    }
    for (auto& [name, field] : KKeys) {
      if (key.empty() || strcasecmp(key.c_str(), name) != 0) continue;
      // A key before any "<Profile>" throws instead of being dropped.
      if (profiles.empty()) throw std::runtime_error("Profile key \"" + key + "\" before the first profile");
      profiles.back().*field = value;
      break;
    }
  }
  return profiles;
}

// Complementing each byte is its own inverse, so the same call encodes and decodes.
std::string EncodeProfileSet(const std::string& APlain) {
  std::string out = APlain;
  for (auto& c : out) c = char(~static_cast<unsigned char>(c));
  return out;
}

// 2 to 17 bytes: a point followed by 1 to 16 ASCII letters or digits, so ".mp3" passes while ".",
// ".." and ".m/p" fail.
bool ValidFormatExt(const std::string& AExt) {
  if (AExt.size() < 2 || AExt.size() > 17 || AExt[0] != '.') return false;
  for (size_t i = 1; i < AExt.size(); ++i) {
    char c = AExt[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

namespace {

// Leaves out the profiles whose extension could make a name outside the
// output folder (or no name at all), each told in ARefused.
void RefuseBadExtensions(std::vector<TProfile>& AProfiles, const std::string& AFileName,
                         std::vector<std::string>* ARefused) {
  // Kept profiles keep their order; messages are written only when ARefused is not null.
  std::vector<TProfile> kept;
  for (TProfile& p : AProfiles) {
    if (ValidFormatExt(p.FormatExt)) {
      kept.push_back(std::move(p));
      continue;
    }
    if (ARefused)
      ARefused->push_back("Profile \"" + ValidUtf8(p.Title) + "\" of \"" + AFileName +
                          "\" is refused: its extension \"" + ValidUtf8(p.FormatExt) +
                          "\" is not a point followed by 1 to 16 letters or digits");
  }
  AProfiles = std::move(kept);
}

} // namespace

// A missing file is reported as "open", other failures as "read"; an empty file throws before any
// decoding.
std::vector<TProfile> LoadProfileSet(const std::string& AFileName) {
  std::string bytes, reason;
  bool missing = false;
  if (!ReadOwnFile(AFileName, bytes, reason, &missing))
    throw std::runtime_error("Cannot " + std::string(missing ? "open" : "read") + " file \"" + AFileName +
                             "\": " + reason);
  if (bytes.empty()) throw std::runtime_error("The profile set \"" + AFileName + "\" is empty");
  return ParseProfileSet(EncodeProfileSet(bytes));
}

// Every key is written for every profile, even with an empty value. Quotes become apostrophes and
// line breaks spaces, because the parser reads a value up to the next quote and the file line by
// line.
std::string FormatProfileSet(const std::vector<TProfile>& AProfiles) {
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ProfileSet>\n";
  for (const TProfile& p : AProfiles) {
    out += "<Profile>\n";
    for (size_t k = 0; k < std::size(KKeys); ++k) {
      std::string value = p.*KKeys[k].second;
      for (char& c : value)
        if (c == '"')
          c = '\'';
        else if (c == '\r' || c == '\n')
          c = ' ';
      out += std::string("<") + KKeyNames[k] + " value=\"" + value + "\"/>\n";
    }
    out += "</Profile>\n";
  }
  return out + "</ProfileSet>\n";
}

// A missing user file is no error: the call returns true and AProfiles stays as it is. Unlike the
// shipped set, the bytes are parsed without complementing.
bool LoadUserProfileSet(const std::string& AFileName, std::vector<TProfile>& AProfiles, std::string& AError,
                        std::vector<std::string>* ARefused) {
  std::string bytes, reason;
  bool missing = false;
  if (!ReadOwnFile(AFileName, bytes, reason, &missing)) {
    if (missing) return true;
    AError = "Cannot read file \"" + AFileName + "\": " + reason;
    return false;
  }
  std::vector<TProfile> user;
  try {
    user = ParseProfileSet(bytes);
  } catch (const std::exception& e) {
    AError = "\"" + AFileName + "\": " + e.what();
    return false;
  }
  // Bytes that are no text and hold no profile are not a profile set.
  if (user.empty() && (bytes.find('\0') != std::string::npos || ValidUtf8(bytes) != bytes)) {
    AError = "\"" + AFileName + "\" is not a profile set";
    return false;
  }
  // One profile without a title or extension rejects the whole file; an extension that is present
  // but invalid only drops that profile afterwards.
  for (size_t i = 0; i < user.size(); ++i) {
    if (TrimText(user[i].Title).empty() || user[i].FormatExt.empty()) {
      AError = "\"" + AFileName + "\": profile " + std::to_string(i + 1) + " has no title or no extension";
      return false;
    }
    user[i].UserProfile = true;
  }
  RefuseBadExtensions(user, AFileName, ARefused);
  AProfiles.insert(AProfiles.end(), user.begin(), user.end());
  return true;
}

// Only UserProfile entries are written. A failure to create the folder is ignored here and shows
// up as the write error, with WriteFileInPlace returning an errno value, 0 on success.
bool SaveUserProfileSet(const std::string& AFileName, const std::vector<TProfile>& AProfiles,
                        std::string& AError) {
  std::vector<TProfile> user;
  for (const TProfile& p : AProfiles)
    if (p.UserProfile) user.push_back(p);
  std::string text = FormatProfileSet(user);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(AFileName).parent_path(), ec);
  int err = WriteFileInPlace(AFileName, text);
  if (!err) return true;
  AError = "Cannot write file \"" + AFileName + "\": " + std::strerror(err);
  return false;
}

// Bad extensions are removed before the emptiness check, so a shipped set of only refused profiles
// throws too. The user load's result is not checked: its error stays in AUserError, and the
// shipped profiles are still returned.
std::vector<TProfile> LoadProfiles(const std::string& AShippedFile, const std::string& AUserFile,
                                   std::string& AUserError, std::vector<std::string>* ARefused) {
  AUserError.clear();
  std::vector<TProfile> profiles = LoadProfileSet(AShippedFile);
  RefuseBadExtensions(profiles, AShippedFile, ARefused);
  if (profiles.empty()) throw std::runtime_error("The profile set holds no profile");
  if (!AUserFile.empty()) LoadUserProfileSet(AUserFile, profiles, AUserError, ARefused);
  return profiles;
}

// Option text splitting and locale-free number conversion.
#include <charconv>
#include <cmath>

#include "engine/options/Options.h"

namespace {

void ReplaceAll(std::string& AText, const std::string& AFrom, const std::string& ATo) {
  size_t pos = 0;
  // The search resumes after the inserted text, so a replacement that contains AFrom is not
  // scanned again.
  while ((pos = AText.find(AFrom, pos)) != std::string::npos) {
    AText.replace(pos, AFrom.size(), ATo);
    pos += ATo.size();
  }
}

} // namespace

std::vector<TOptionLine> SplitOptionText(const std::string& AText) {
  std::string text = TrimText(AText);
  // CRLF is replaced first so that it becomes one line end, not two.
  ReplaceAll(text, "\r\n", "\n");
  ReplaceAll(text, "\r", "\n");
  ReplaceAll(text, "<CRLF>", "\n");
  std::vector<TOptionLine> lines;
  size_t start = 0;
  // The <= bound reads the part after the last line end too: "a=1\nb" gives a/1 and b with an
  // empty value. Lines are not trimmed, so "a = 1" gives the name "a " and the value " 1".
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // A blank line is no option (it used to reach the store as an empty name).
    if (TrimText(line).empty()) continue;
    // Only the first "=" splits: "vf=scale=1:2" keeps "scale=1:2" as the value.
    size_t eq = line.find('=');
    if (eq == std::string::npos)
      lines.push_back({line, ""});
    else
      lines.push_back({line.substr(0, eq), line.substr(eq + 1)});
  }
  return lines;
}

int32_t StrToIntStrict(const std::string& AText) {
  int32_t v = 0;
  if (!TryStrToInt(AText, v)) throw FFmpegException(fmt::sprintf("'%s' is not a valid integer value", AText));
  return v;
}

int64_t StrToInt64Strict(const std::string& AText) {
  int64_t v = 0;
  if (!TryStrToInt64(AText, v))
    throw FFmpegException(fmt::sprintf("'%s' is not a valid integer value", AText));
  return v;
}

double StrToFloatStrict(const std::string& AText) {
  std::string s = TrimText(AText);
  const char* b = s.data();
  const char* e = s.data() + s.size();
  // from_chars takes no leading plus, so one is skipped here. Empty text, trailing characters,
  // out-of-range values and inf or nan (which from_chars does parse) all raise.
  if (b != e && *b == '+') ++b;
  double v = 0;
  auto [end, ec] = std::from_chars(b, e, v, std::chars_format::general);
  if (s.empty() || ec != std::errc() || end != e || !std::isfinite(v))
    throw FFmpegException(fmt::sprintf("'%s' is not a valid floating point value", AText));
  return v;
}

int64_t ParseTimeOrFail(const std::string& AContext, const std::string& AText, bool ADuration) {
  int64_t us = INT64_MIN;
  // INT64_MIN marks failure, also when the parser is not bound.
  if (!FF.av_parse_time || FF.av_parse_time(&us, AText.c_str(), ADuration ? 1 : 0) < 0) us = INT64_MIN;
  if (us == INT64_MIN)
    throw FFmpegException(fmt::sprintf("Invalid %s specification for %s: %s", ADuration ? "duration" : "date",
                                       AContext, AText));
  return us;
}

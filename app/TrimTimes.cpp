/*
 * Converts between trim times and handle positions on the slider, and reads and writes the
 * hh:mm:ss[.mmm] text of the start and end boxes. Both position conversions pass through the
 * slider's 0..TrimSliderMax scale, so a time taken from a handle lands on a thousandth of the
 * duration. Parsing fills a reason text on failure for the window to show.
 */
#include "app/TrimTimes.h"

#include <cctype>
#include <cmath>
#include <fmt/format.h>

#include "app/FileList.h"

// Scales twice, time to slider value and then value to pixels, each step with integer division: t
// = 30 s of D = 120 s gives 30e6 x 1000 / 120e6 = 250, then 250 x 456 / 1000 = 114, plus the
// origin 10 gives 124.
int TrimHandleLeft(int64_t ATime, int64_t ADuration, int AWidth) {
  if (ADuration <= 0) return TrimHandleOrigin;
  const int64_t value = ATime * TrimSliderMax / ADuration;
  return static_cast<int>(value * AWidth / TrimSliderMax + TrimHandleOrigin);
}

// Inverse of TrimHandleLeft: left 124 gives (124 - 10) x 1000 / 456 = 250.0, so 120 s x 250 / 1000
// = 30 s; a left edge between two slider values snaps to the nearest one.
int64_t TrimHandleTime(int ALeft, int64_t ADuration, int AWidth) {
  if (ADuration <= 0 || AWidth <= 0) return 0;
  // nearbyint rounds halves to even in the default rounding mode.
  const double value = std::nearbyint(static_cast<double>(ALeft - TrimHandleOrigin) * TrimSliderMax / AWidth);
  return ADuration * static_cast<int64_t>(value) / TrimSliderMax;
}

int64_t TimeToMicroseconds(int64_t AHours, int64_t AMinutes, int64_t ASeconds, int64_t AMilliseconds) {
  return (AHours * 3600000 + AMinutes * 60000 + ASeconds * 1000 + AMilliseconds) * 1000;
}

namespace {

// Reads a run of 1 to AMax digits at APos.
bool Digits(const std::string& AText, size_t& APos, size_t AMax, int64_t& AValue, size_t& ACount) {
  // Stops at the first non-digit; a run longer than AMax fails at once rather than being split, so
  // "123" for minutes is rejected instead of read as 12 followed by 3.
  AValue = 0;
  ACount = 0;
  while (APos < AText.size() && std::isdigit(static_cast<unsigned char>(AText[APos]))) {
    if (++ACount > AMax) return false;
    AValue = AValue * 10 + (AText[APos++] - '0');
  }
  return ACount > 0;
}

} // namespace

bool ParseTrimTime(const std::string& AText, int64_t& AMicroseconds, std::string& AWhy) {
  size_t b = AText.find_first_not_of(" \t");
  size_t e = AText.find_last_not_of(" \t");
  const std::string text = b == std::string::npos ? std::string() : AText.substr(b, e - b + 1);
  const char* form = "type hours, minutes and seconds as hh:mm:ss, or hh:mm:ss.mmm with milliseconds";
  if (text.empty()) {
    AWhy = std::string("The time is empty: ") + form + ".";
    return false;
  }
  size_t pos = 0, count = 0;
  int64_t h = 0, m = 0, s = 0, ms = 0;
  // Hours take one to six digits, minutes and seconds exactly two each; && stops at the first
  // failed step, and pos only moves past a separator when one is there.
  bool ok = Digits(text, pos, 6, h, count) && pos < text.size() && text[pos++] == ':' &&
            Digits(text, pos, 2, m, count) && count == 2 && pos < text.size() && text[pos++] == ':' &&
            Digits(text, pos, 2, s, count) && count == 2;
  if (ok && pos < text.size()) {
    // After the seconds only a dot and one to three digits ending the text are accepted; count
    // then holds the fraction's digit count, so ".07" scales 7 once to 70 ms.
    ok = text[pos++] == '.' && Digits(text, pos, 3, ms, count) && pos == text.size();
    // ".5" is half a second.
    for (size_t i = count; ok && i < 3; ++i) ms *= 10;
  }
  if (!ok) {
    AWhy = fmt::format("\"{}\" is not a time: {}.", text, form);
    return false;
  }
  // Checked after the syntax, so a well-formed "00:75:00" gets its own message naming the range.
  if (m > 59 || s > 59) {
    AWhy = fmt::format("\"{}\" is not a time: minutes and seconds run from 00 to 59.", text);
    return false;
  }
  AMicroseconds = TimeToMicroseconds(h, m, s, ms);
  return true;
}

std::string TrimTimeText(int64_t AMicroseconds) {
  std::string text = FormatDuration(AMicroseconds);
  // Milliseconds are appended only when not zero, and a negative time gets none: 61,500,000 µs
  // adds ".500" to FormatDuration's text.
  const int64_t ms = AMicroseconds > 0 ? AMicroseconds / 1000 % 1000 : 0;
  if (ms != 0) text += fmt::format(".{:03d}", ms);
  return text;
}

/*
 * Escapes text so it prints on one terminal line. TerminalText walks the bytes with DecodeUtf8 and
 * copies each valid code point that NeedsEscape lets through. It writes an escape for every other
 * code point, and a hex escape for each byte that does not start a valid sequence. PrintLine sends
 * that result with a line break.
 */
#include "cli/TerminalText.h"

#include <fmt/format.h>

namespace {

// Length of the UTF-8 sequence at APos and its code point; 0 when the bytes
// there are no valid UTF-8.
size_t DecodeUtf8(const std::string& S, size_t APos, char32_t& ACode) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(S[i]); };
  unsigned char b = byte(APos);
  // The lead byte's high bits give the length: 0xC3 is 110xxxxx, so 2. A lone continuation byte
  // such as 0x80, or 0xF8 and above, matches no pattern and gives 0.
  size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || APos + len > S.size()) return 0;
  char32_t c = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
  for (size_t i = 1; i < len; ++i) {
    if ((byte(APos + i) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(APos + i) & 0x3F);
  }
  // Overlong forms, surrogates and values past Unicode are no UTF-8.
  static const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  // C0 80 decodes to 0, below least[2] = 0x80, and is refused as overlong. ED A0 80 decodes to
  // 0xD800, a surrogate, and is refused too.
  if (c < least[len] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 0;
  ACode = c;
  return len;
}

bool NeedsEscape(char32_t C) {
  return C < 0x20 || (C >= 0x7F && C <= 0x9F) || C == 0x2028 || C == 0x2029 || C == 0x200E || C == 0x200F ||
         (C >= 0x202A && C <= 0x202E) || (C >= 0x2066 && C <= 0x2069);
}

} // namespace

std::string TerminalText(const std::string& AText) {
  std::string r;
  r.reserve(AText.size());
  for (size_t i = 0; i < AText.size();) {
    char32_t c = 0;
    size_t len = DecodeUtf8(AText, i, c);
    if (len == 0) {
      // Only the first byte of an invalid sequence is escaped. Scanning resumes at the next byte,
      // so "\xC3A" gives "\xC3" then "A".
      r += fmt::format("\\x{:02X}", static_cast<unsigned char>(AText[i]));
      ++i;
      continue;
    }
    if (!NeedsEscape(c)) {
      r.append(AText, i, len);
    } else if (c == '\n') {
      r += "\\n";
    } else if (c == '\r') {
      r += "\\r";
    } else if (c == '\t') {
      r += "\\t";
    } else if (c < 0x80) {
      r += fmt::format("\\x{:02X}", static_cast<unsigned>(c));
    } else {
      // Every code point needing an escape from 0x80 on (C1 controls, separators, bidirectional
      // marks) is below 0x10000, so four hex digits always suffice.
      r += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
    }
    i += len;
  }
  return r;
}

void PrintLine(FILE* AOut, const std::string& ALine) {
  std::fprintf(AOut, "%s\n", TerminalText(ALine).c_str());
}

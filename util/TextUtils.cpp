/*
 * ASCII-only text helpers: trimming, lower-casing, case-blind comparison, integer parsing with
 * std::from_chars, and UTF-8 repair. All three integer parsers go through ParseInteger. It trims
 * the text, reads an optional sign and hexadecimal prefix, parses the magnitude as unsigned, and
 * then range-checks it against the target type.
 */
#include "util/TextUtils.h"

#include <charconv>
#include <limits>
#include <type_traits>

namespace {

// The cast makes bytes of 0x80 and above, such as UTF-8 parts, count as non-blank.
bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

char LowerChar(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// With int32_t, "-0x80000000" gives magnitude 2147483648, which equals the negative limit max+1
// and yields the minimum; "0x80000000" exceeds the positive limit 2147483647 and fails.
template <typename T> bool ParseInteger(const std::string& AText, T& AResult, bool AAllowHex) {
  std::string s = TrimText(AText);
  if (s.empty()) return false;
  size_t i = 0;
  bool negative = false;
  if (s[i] == '+' || s[i] == '-') {
    negative = s[i] == '-';
    ++i;
  }
  int base = 10;
  if (AAllowHex && i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (AAllowHex && i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // A sign after the prefix fails here, and so does a prefix with nothing after it, such as "0x"
  // or "-$".
  if (i >= s.size() || s[i] == '+' || s[i] == '-') return false;
  // The magnitude is parsed unsigned so that the most negative value fits.
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data() + i, s.data() + s.size(), magnitude, base);
  // Requiring the parse to end at the string's end rejects trailing text such as "12a". A
  // magnitude beyond 64 bits fails through ec.
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  using U = std::make_unsigned_t<T>;
  const uint64_t limit = negative ? static_cast<uint64_t>(static_cast<U>(std::numeric_limits<T>::max())) + 1
                                  : static_cast<uint64_t>(std::numeric_limits<T>::max());
  if (magnitude > limit) return false;
  // Below the limit, the magnitude fits in T before negation. Only the exact limit maps straight
  // to the minimum, because negating it would overflow.
  if (negative)
    AResult = magnitude == limit ? std::numeric_limits<T>::min() : -static_cast<T>(magnitude);
  else
    AResult = static_cast<T>(magnitude);
  return true;
}

} // namespace

std::string TrimText(const std::string& AText) {
  size_t b = 0, e = AText.size();
  while (b < e && IsBlank(AText[b])) ++b;
  while (e > b && IsBlank(AText[e - 1])) --e;
  return AText.substr(b, e - b);
}

std::string LowerCase(std::string AText) {
  for (auto& c : AText) c = LowerChar(c);
  return AText;
}

bool SameText(const std::string& A, const std::string& B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (LowerChar(A[i]) != LowerChar(B[i])) return false;
  return true;
}

bool TryStrToInt(const std::string& AText, int32_t& AResult, bool AAllowHex) {
  return ParseInteger(AText, AResult, AAllowHex);
}

bool TryStrToInt64(const std::string& AText, int64_t& AResult, bool AAllowHex) {
  return ParseInteger(AText, AResult, AAllowHex);
}

bool TryDigitsToInt64(const std::string& AText, int64_t& AResult) {
  // Checked first because ParseInteger would accept blanks and a sign, so " 12" and "+5" fail
  // here.
  if (AText.empty() || AText.find_first_not_of("0123456789") != std::string::npos) return false;
  return ParseInteger(AText, AResult, false);
}

namespace {

// The length of the well-formed UTF-8 character at AText[APos], or 0.
size_t Utf8Length(const std::string& AText, size_t APos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(AText[i]); };
  unsigned char b = byte(APos);
  if (b < 0x80) return 1;
  // Bytes 0x80 to 0xC1, and 0xF5 and above, never start a character: they are continuation bytes
  // or leads whose forms are all overlong or past U+10FFFF.
  size_t n = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
  if (n == 0 || APos + n > AText.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((byte(APos + k) & 0xC0) != 0x80) return 0;
  // Only the second byte needs these checks. E0 80 80 is overlong, ED A0 80 would be the surrogate
  // U+D800, and F4 90 80 80 would be U+110000; all of them fail.
  unsigned char c = byte(APos + 1);
  // Overlong forms, surrogates, and values past U+10FFFF.
  if ((b == 0xE0 && c < 0xA0) || (b == 0xED && c > 0x9F) || (b == 0xF0 && c < 0x90) || (b == 0xF4 && c > 0x8F))
    return 0;
  return n;
}

} // namespace

// Each byte of a broken sequence is replaced on its own and scanning resumes at the next byte, so
// E0 41 becomes U+FFFD followed by 'A'.
std::string ValidUtf8(const std::string& AText) {
  std::string out;
  out.reserve(AText.size());
  for (size_t i = 0; i < AText.size();) {
    size_t n = Utf8Length(AText, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(AText, i, n);
      i += n;
    }
  }
  return out;
}

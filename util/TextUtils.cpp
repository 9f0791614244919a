#include "util/TextUtils.h"

#include <charconv>
#include <limits>
#include <type_traits>

namespace {

bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

char LowerChar(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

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
  if (i >= s.size() || s[i] == '+' || s[i] == '-') return false;
  // The magnitude is parsed unsigned so that the most negative value fits.
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data() + i, s.data() + s.size(), magnitude, base);
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  using U = std::make_unsigned_t<T>;
  const uint64_t limit = negative ? static_cast<uint64_t>(static_cast<U>(std::numeric_limits<T>::max())) + 1
                                  : static_cast<uint64_t>(std::numeric_limits<T>::max());
  if (magnitude > limit) return false;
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
  if (AText.empty() || AText.find_first_not_of("0123456789") != std::string::npos) return false;
  return ParseInteger(AText, AResult, false);
}

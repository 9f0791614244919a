// Small text helpers used by every layer. They follow ASCII rules and never
// depend on the locale.
#pragma once

#include <cstdint>
#include <string>

// Without blanks and control characters (bytes up to ' ') at both ends.
std::string TrimText(const std::string& AText);

// ASCII letters lower-cased; other bytes are kept.
std::string LowerCase(std::string AText);

// Equal when ASCII letter case is ignored.
bool SameText(const std::string& A, const std::string& B);

// Whole numbers: blanks at both ends are allowed, then an optional sign and
// decimal digits, or (AAllowHex) a "0x" or "$" prefix and hexadecimal
// digits. False on any stray character and on overflow; AResult is then
// unchanged.
bool TryStrToInt(const std::string& AText, int32_t& AResult, bool AAllowHex = true);
bool TryStrToInt64(const std::string& AText, int64_t& AResult, bool AAllowHex = true);

// Only decimal digits (no sign, no blanks), as typed for a count or a time
// part on a command line.
bool TryDigitsToInt64(const std::string& AText, int64_t& AResult);

// AText with every byte that does not belong to a well-formed UTF-8
// character (overlong forms, surrogates and values past U+10FFFF included)
// replaced by U+FFFD.
std::string ValidUtf8(const std::string& AText);

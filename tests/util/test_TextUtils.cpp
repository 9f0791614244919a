/*
 * Checks the text helpers on edge cases: trimming of spaces and control characters, ASCII-only
 * lowercasing, whole-text case-insensitive comparison, and whole-number parsing with signs,
 * spaces, hex prefixes and the 64-bit limits.
 */
#include <gtest/gtest.h>

#include "util/TextUtils.h"

TEST(TextUtils, TrimLowerSame) {
  EXPECT_EQ(TrimText(" \t\r\n a b \x01\n"), "a b");
  EXPECT_EQ(TrimText("   "), "");
  EXPECT_EQ(LowerCase("AbC-\xC3\x89"), "abc-\xC3\x89"); // only ASCII letters change
  EXPECT_TRUE(SameText("TimeStart", "timestart"));
  EXPECT_FALSE(SameText("Time", "TimeStart"));
}

TEST(TextUtils, WholeNumbers) {
  struct {
    const char* Text;
    bool Hex;
    bool Ok;
    int64_t Value;
  } cases[] = {
      {"42", true, true, 42},
      {" -7 ", true, true, -7},
      {"+5", false, true, 5},
      {"0x10", true, true, 16},
      {"$ff", true, true, 255},
      {"0x10", false, false, 0},
      {"-9223372036854775808", true, true, INT64_MIN},
      {"9223372036854775808", true, false, 0},
      {"1.5", true, false, 0},
      {"", true, false, 0},
      {"--1", true, false, 0},
  };
  // With Hex off, "0x10" fails instead of being read as 0; INT64_MIN parses, while one above
  // INT64_MAX fails.
  for (auto& c : cases) {
    int64_t v = 0;
    EXPECT_EQ(TryStrToInt64(c.Text, v, c.Hex), c.Ok) << c.Text;
    if (c.Ok) {
      EXPECT_EQ(v, c.Value) << c.Text;
    }
  }
  int32_t i = 3;
  EXPECT_FALSE(TryStrToInt("2147483648", i));
  EXPECT_EQ(i, 3); // unchanged on failure
  int64_t d = 0;
  EXPECT_TRUE(TryDigitsToInt64("0012", d));
  EXPECT_EQ(d, 12);
  // TryDigitsToInt64 accepts nothing but ASCII digits, not even a sign or a space.
  for (const char* bad : {"+1", "-1", " 1", "1 ", "0x1", ""}) EXPECT_FALSE(TryDigitsToInt64(bad, d)) << bad;
}

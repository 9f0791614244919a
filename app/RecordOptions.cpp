/*
 * Moves the option lines whose values the output record keeps in fields of its own out of the free
 * option text and into those fields. SplitOptionText splits the text into lines, and each name is
 * matched in lower case. Numeric values pass through WholeNumber before they are stored, and the
 * first value out of range stops the move with a message. On that failure the fields set by
 * earlier lines stay set, while ExtOptions keeps all of its lines.
 */
#include "app/RecordOptions.h"

#include <fmt/format.h>

#include "engine/options/Options.h"
#include "util/TextUtils.h"

namespace {

// A whole number from AMin to AMax, or false.
bool WholeNumber(const std::string& AText, int AMin, int AMax, int& AValue) {
  int32_t v = 0;
  // AValue is written only on success, so a field keeps its earlier value when the text is no
  // number or falls outside AMin..AMax.
  if (!TryStrToInt(AText, v, false) || v < AMin || v > AMax) return false;
  AValue = v;
  return true;
}

} // namespace

bool MoveRecordOptions(TOutputOptions& AOut, std::string& AError) {
  std::string rest;
  bool moved = false;
  for (const TOptionLine& l : SplitOptionText(AOut.ExtOptions)) {
    const std::string name = LowerCase(l.Name);
    if (name == "vsync") {
      // Only -1 to 2 pass, so "3" or "auto" fails the whole move.
      if (!WholeNumber(l.Value, -1, 2, AOut.VideoSyncMethod)) {
        AError = fmt::format("The option vsync takes -1 (automatic), 0 (time stamps as they are), 1 (constant "
                             "frame rate) or 2 (variable frame rate), not \"{}\".",
                             l.Value);
        return false;
      }
    } else if (name == "async") {
      if (!WholeNumber(l.Value, 0, INT32_MAX, AOut.AudioSyncMethod)) {
        AError = fmt::format("The option async takes a whole number of samples per second from 0 up, not \"{}\".",
                             l.Value);
        return false;
      }
    } else if (name == "isync") {
      // Only the exact text "0" clears the flag; "yes", "1" or an empty value all set it.
      AOut.InputSync = l.Value != "0"; // as the option itself: any other value sets it
    } else if (name == "vlang") {
      AOut.VideoLanguage = l.Value;
    } else if (name == "alang") {
      AOut.AudioLanguage = l.Value;
    } else if (name == "slang") {
      AOut.SubtitleLanguage = l.Value;
    } else {
      // Each kept line is rebuilt as name=value ending in a line break, with the name in its own
      // letter case.
      rest += l.Name + "=" + l.Value + "\n";
      continue;
    }
    moved = true;
  }
  // When no line matched, ExtOptions is left untouched, so text holding none of these names is
  // never rewritten.
  if (moved) AOut.ExtOptions = rest;
  return true;
}

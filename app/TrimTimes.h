// The arithmetic of the trim window: where a handle sits on the position
// slider for a time and the time of a handle's place, and the times typed
// into its start and end boxes.
#pragma once

#include <cstdint>
#include <string>

// The slider's width in pixels (its values run from 0 to TrimSliderMax) and
// the left edge of a handle at time 0.
constexpr int TrimSliderWidth = 456;
constexpr int TrimSliderMax = 1000;
constexpr int TrimHandleOrigin = 10;

// A handle's left edge for the time ATime (µs) of a file of ADuration µs:
// (t x 1000 div D) x W div 1000 + 10, in 64-bit integers. A duration that is
// not positive puts it at the start.
int TrimHandleLeft(int64_t ATime, int64_t ADuration, int AWidth = TrimSliderWidth);
// The time of a handle whose left edge is at ALeft: D x round((x - 10) x
// 1000 / W) div 1000, rounded half to even. 0 without a duration.
int64_t TrimHandleTime(int ALeft, int64_t ADuration, int AWidth = TrimSliderWidth);

// (h x 3,600,000 + m x 60,000 + s x 1,000 + ms) x 1,000 in 64-bit arithmetic.
int64_t TimeToMicroseconds(int64_t AHours, int64_t AMinutes, int64_t ASeconds, int64_t AMilliseconds);

// Reads "hh:mm:ss" or "hh:mm:ss.mmm" (hours of one or more digits, minutes
// and seconds below 60, one to three digits of the second's fraction;
// spaces around the text are ignored). False, with AWhy telling what is
// wrong, for anything else.
bool ParseTrimTime(const std::string& AText, int64_t& AMicroseconds, std::string& AWhy);

// The text of a time box: hh:mm:ss, with ".mmm" when the time has
// milliseconds.
std::string TrimTimeText(int64_t AMicroseconds);

// The session's own records of its pieces of work and its encoders, shared
// by the units of app/ConversionSession (not for other users).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/ConversionSession.h"

inline constexpr const char* CancelledDetail = "The conversion was cancelled before this file was done";
// A piece of unknown length weighs as much as a second of media.
inline constexpr double UnknownWeight = 1e6;

// A piece of work for one encoder: one file, or every file of a merge.
struct TConversionSession::TWork {
  std::vector<int> Rows;
  std::string Name;
  int64_t Length = -1; // microseconds; -1 when unknown
  double Part = 0;     // its share done while it runs
  int File = 1;        // a merge: the number of the input being read
  bool Ended = false;
  bool Dropped = false; // ended before converting (skipped, refused)
  int Number = 0; // its place among the launched pieces, from 1

  double Weight() const { return Length > 0 ? static_cast<double>(Length) : UnknownWeight; }
};

// An encoder converting one piece of work at a time.
struct TConversionSession::TWorker {
  std::unique_ptr<TCustomEncoder> Encoder;
  int Work = -1; // -1: free
  std::vector<TAudioFile> Rows;
  TConversionPlan Plan;
  std::vector<std::vector<int>> TaskFiles;
};

// What a conversion run shows while it runs and says when it ends: the two
// progress gauges, the times, the final events-log line, the summary, and
// failure messages that name their file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/FFEncode.h"

// The current task's gauge and the whole run's gauge (0..100). An unknown
// or zero total length shows the current task at 0.
void ProgressGauges(const TProgressInfo& AInfo, int ATaskCount, int& ACurrent, int& ATotal);
// The whole run's gauge once ADone of ATaskCount tasks have ended.
int TotalGaugeAfter(int ADone, int ATaskCount);

// The title of a merge's progress: "Joined.m4b — file 3 of 12".
std::string MergeProgressTitle(const std::string& AOutputName, int AFileNumber, int AFileCount);

// The per-task termination notices of one run.
class TRunOutcome {
public:
  void Reset() { *this = TRunOutcome(); }
  // A task's notice (TaskIndex >= 0).
  void TaskEnded(const TTerminateInfo& AInfo);
  // A file that could not be queued: the run goes on without it.
  void TaskRefused() { ++FFailed; }
  int Ended() const { return FEnded; }
  int Failed() const { return FFailed; }
  // The final line (without its time stamp and arrow).
  std::string FinalLine(bool ACancelled) const;

private:
  int FEnded = 0;
  int FFailed = 0;
};

// The time still needed when AFraction of the work took AElapsedMs; -1
// while too little is done to tell.
int64_t RemainingMs(int64_t AElapsedMs, double AFraction);
// "Elapsed 00:01:05, about 00:02:10 left" (or "..., estimating the time
// left"); "Paused, elapsed 00:01:05" while paused.
// AWords: the three wordings, %1 the time elapsed and %2 the time left (a
// translation's, say).
struct TRunTimeWords {
  std::string Paused = "Paused, elapsed %1";
  std::string Estimating = "Elapsed %1, estimating the time left";
  std::string Left = "Elapsed %1, about %2 left";
};
std::string RunTimeText(int64_t AElapsedMs, int64_t ARemainingMs, bool APaused, const TRunTimeWords& AWords = {});

struct TRunCounts {
  int Converted = 0;
  int Failed = 0;
  int Skipped = 0;
  int NotConverted = 0; // stopped by Cancel before or while converting
  int Verified = 0;     // converted files whose outputs were checked
  int SourcesMoved = 0; // sources moved to the trash or deleted after a verified output
  int Copied = 0;       // converted files whose audio was copied as it was
};
// "12 converted, 1 failed, 2 skipped"; counts of zero are left out, except
// the converted files.
std::string RunSummary(const TRunCounts& ACounts);

// A failure message that names the file it concerns. AMessage stands as it
// is when it already names one of the task's inputs or its output (by path).
// Otherwise the input it points to ("#1:0" is the second input) or the only
// input is put in front; a merge whose input cannot be told is named by its
// output and its inputs' count.
std::string NameFailedFile(const std::string& AMessage, const std::vector<std::string>& AInputs,
                           const std::string& AOutput);

// The progress of a whole sondel-convert run: which files are being
// converted, how much of the run's media is done, how fast it goes and the
// time left. Plain arithmetic; the caller gives the elapsed time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TRunProgress {
public:
  // One entry per piece of work (a file, or a merge): its media length in
  // microseconds, -1 when unknown. Unknown lengths count as the average of
  // the known ones.
  explicit TRunProgress(std::vector<int64_t> ADurations);

  void Started(int AItem, const std::string& AName);
  // The item goes on under another name (a merge names the file it reads).
  void Rename(int AItem, const std::string& AName);
  // AConverted microseconds of the item's media are done.
  void Progress(int AItem, int64_t AConverted);
  // The item ended, converted or not: nothing of it is left to do.
  void Finished(int AItem, bool AConverted);

  int Count() const { return static_cast<int>(FItems.size()); }
  int FinishedCount() const { return FFinished; }
  // The names of the items being converted, in the order they started.
  std::vector<std::string> Running() const;
  // The part of the run's media that is done or no longer to do, in whole
  // per cent rounded down; 100 only once every item finished.
  int Percent() const;
  // Media converted per second of AElapsedSeconds ("x real time"); 0 while
  // nothing was converted.
  double Speed(double AElapsedSeconds) const;
  // Seconds until the run ends at the speed so far; -1 while unknown.
  double SecondsLeft(double AElapsedSeconds) const;

private:
  struct TItem {
    int64_t Duration = 0;
    int64_t Done = 0;
    bool Running = false;
    bool Finished = false;
    std::string Name;
    int Order = 0;
  };
  std::vector<TItem> FItems;
  int64_t FTotal = 0;
  int FFinished = 0;
  int FStarts = 0;
  int64_t Converted() const;
  int64_t Left() const;
};

// "[#####.....]  50%  3/6 files  12.5x  00:00:04 left  a.flac, b.flac", at
// most AWidth characters (names are cut; text from files is escaped).
std::string ProgressBarLine(const TRunProgress& AProgress, double AElapsedSeconds, size_t AWidth);
// "progress: 50% of the run, 3 of 6 files done, 12.5x real time, 00:00:04
// left" (with "--" for what is not known yet).
std::string ProgressTextLine(const TRunProgress& AProgress, double AElapsedSeconds);
// "20 converted, 3 skipped, 1 failed in 00:01:23", with ", 5 not
// converted" after a stop.
std::string SummaryText(int AConverted, int ASkipped, int AFailed, int ANotConverted, double AElapsedSeconds);

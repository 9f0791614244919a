// Loudness in a conversion run: the files of a plan measured on worker
// threads before their tasks are queued, then either normalised (a gain
// handed to the engine with the volume) or tagged with ReplayGain in the
// form of each output's container. Used by the main window's run and by
// sondel-convert.
//
// What is measured is what the run converts: a trimmed row's part, a merged
// output's inputs as one stream (the integrated loudness over their
// concatenation). The user's volume applies on top of a normalising gain;
// tags describe the output, volume included.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/ConversionPlan.h"
#include "engine/loudness/Loudness.h"

// "off", "tag", "normalize".
const char* LoudnessModeName(TLoudnessMode AMode);
// False when the text names no mode.
bool ParseLoudnessMode(const std::string& AText, TLoudnessMode& AMode);

// One file to measure: the part from Start to End (µs; End < 0: to the end).
struct TLoudnessItem {
  std::string File;
  int64_t Start = 0;
  int64_t End = -1;
  int Channels = 0;   // measured as this many channels (0: its own)
  int SampleRate = 0; // and at this rate (0: its own)
  double Weight = 1;  // its share of the measuring's progress
  // Parts of other files that follow it, measured with it as one stream (a
  // track that goes on from one file into the next).
  std::vector<TLoudnessMeter::TMeasurePart> More{};
};

// Measures items on worker threads (each takes the next item not yet
// taken). The owner starts it, polls it and destroys it; the destructor
// cancels and joins.
class TLoudnessSurvey {
public:
  explicit TLoudnessSurvey(std::vector<TLoudnessItem> AItems);
  ~TLoudnessSurvey();
  TLoudnessSurvey(const TLoudnessSurvey&) = delete;
  TLoudnessSurvey& operator=(const TLoudnessSurvey&) = delete;

  // Starts up to AWorkers threads (at least one, at most one per item).
  void Start(int AWorkers);
  void Cancel() { FCancel = true; }
  // Every worker has ended (joins them then); true at once without items.
  bool Finished();
  bool Cancelled() const { return FCancel; }

  // Items with a file to measure, and how many of them are measured (or
  // failed) so far.
  int Count() const { return FCount; }
  int Done() const { return FDone; }
  int Size() const { return static_cast<int>(FItems.size()); }
  // The share measured so far, 0 to 1, by the items' weights.
  double Fraction() const;
  // The share of the first item still being measured, 0 to 1.
  double CurrentFraction() const;

  // After Finished(): the meter of item AIndex (Measured() false when it
  // failed, with the reason in LastErrMsg or Error()).
  TLoudnessMeter& Meter(int AIndex) { return *FSlots[static_cast<size_t>(AIndex)].Meter; }
  const std::string& Error(int AIndex) const { return FSlots[static_cast<size_t>(AIndex)].Error; }

private:
  struct TSlot {
    std::unique_ptr<TLoudnessMeter> Meter;
    std::atomic<int> Permille{0};
    std::string Error;
  };
  std::vector<TLoudnessItem> FItems;
  std::vector<TSlot> FSlots;
  std::vector<std::thread> FWorkers;
  std::atomic<int> FNext{0};
  std::atomic<int> FDone{0};
  std::atomic<int> FLastBegun{-1};
  std::atomic<int> FRunning{0};
  std::atomic<bool> FCancel{false};
  double FWeights = 0;
  int FCount = 0;
  void Work();
};

// The items of a plan: one per file (in the files' order); a file the run
// does not convert (its output skipped or failed) has an empty File.
std::vector<TLoudnessItem> LoudnessItems(const std::vector<TAudioFile>& AFiles, const TConversionPlan& APlan,
                                         const TRunSettings& ASettings);

// Puts the gain or the tags of the measured files into the plan's output
// records (the survey has finished and was not cancelled). Returns the
// events-log lines: one per file, and for a merge one for the joined output.
std::vector<std::string> ApplyLoudness(const std::vector<TAudioFile>& AFiles, TConversionPlan& APlan,
                                       const TRunSettings& ASettings, TLoudnessSurvey& ASurvey);

// "Measuring loudness 2/5".
std::string MeasuringTitle(const TLoudnessSurvey& ASurvey);

// The waveform of a file's audio as the trim window draws it: for each of a
// number of columns spread evenly over the file's duration, the smallest and
// the largest sample value (over every channel, -1 to 1) of the audio that
// falls into it.
//
// The peaks are computed on a worker thread that the object owns: the first
// audio stream is decoded once, at its own rate and channels, and each column
// is published as soon as its audio has been read, so a reader can draw the
// part done while the rest is computed. Cancel (and the destructor) stop the
// worker before the next packet and wait for it.
//
//   TWaveform w;
//   w.Start(file, 461, duration);
//   ... w.Peaks(min, max, done) on a timer until w.Finished() ...
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TWaveform {
public:
  TWaveform() = default;
  ~TWaveform();
  TWaveform(const TWaveform&) = delete;
  TWaveform& operator=(const TWaveform&) = delete;

  // Starts computing AColumns columns over ADuration µs of AFileName
  // (UTF-8); a computation still running is cancelled first. False (nothing
  // starts) when AColumns or ADuration is not positive.
  bool Start(const std::string& AFileName, int AColumns, int64_t ADuration);
  // Stops the worker before it reads further and waits for it.
  void Cancel();
  // Waits until the worker has ended (the computation is complete, failed or
  // was cancelled).
  void Wait();

  // The columns computed so far: AMin and AMax get Columns() values each
  // (0 where nothing is known yet); ADone tells how many columns from the
  // first are complete.
  void Peaks(std::vector<float>& AMin, std::vector<float>& AMax, int& ADone) const;
  int Columns() const { return FColumns; }
  int64_t Duration() const { return FDuration; }
  const std::string& FileName() const { return FFileName; }
  // The worker runs.
  bool Running() const { return FRunning; }
  // Every column was computed.
  bool Finished() const { return FFinished; }
  // Why the computation stopped early ("" when it did not fail).
  std::string ErrorText() const;

  // Called on the worker after each column that is published (tests).
  std::function<void(int AColumn)> OnColumn;

private:
  void Run(std::string AFileName);
  void Publish(int AColumn, float AMin, float AMax);
  void Fail(const std::string& AText);

  std::string FFileName;
  int FColumns = 0;
  int64_t FDuration = 0;
  std::thread FThread;
  std::atomic<bool> FCancel{false};
  std::atomic<bool> FRunning{false};
  std::atomic<bool> FFinished{false};
  mutable std::mutex FLock; // FMin, FMax, FDone, FError
  std::vector<float> FMin, FMax;
  int FDone = 0;
  std::string FError;
};

// The columns' peaks of one buffer of interleaved float samples that starts
// AFirstFrame frames into the audio: ACursor walks the columns; a column is
// handed to APublish once the buffer holding its last frame was added. Used
// by TWaveform's worker; public for its tests.
class TPeakColumns {
public:
  TPeakColumns(int AColumns, int64_t ADuration, int ASampleRate);
  // Adds AFrames frames of AChannels channels, the first of which lies
  // AFirstFrame frames after the start of the audio.
  void Add(const float* ASamples, int64_t AFrames, int AChannels, int64_t AFirstFrame,
           const std::function<void(int, float, float)>& APublish);
  // Publishes what is left (the audio ended).
  void Finish(const std::function<void(int, float, float)>& APublish);
  // The first frame of column AColumn.
  int64_t ColumnStart(int AColumn) const;

private:
  int FColumns;
  int64_t FDuration;
  int FRate;
  int FColumn = 0;    // the column being filled
  int64_t FColumnEnd; // its first frame after it
  float FMin = 0, FMax = 0;
  bool FAny = false;
};

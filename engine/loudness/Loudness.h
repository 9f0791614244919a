// Loudness of a file's audio to EBU R128: integrated loudness, loudness
// range, true peak and sample peak, for one file (or the part of it that a
// trimmed row converts) and for several files taken as one programme (an
// album, or files joined into one output).
//
// A measurement decodes the file once, as interleaved float at the stream's
// own rate and channels, on the caller's thread; the channels weigh by their
// position (the low-frequency channel is left out, the surround channels
// count 1.41 times). Use one meter from one thread at a time.
//
//   TLoudnessMeter m;
//   if (m.Measure(file, 0, -1, [](double f) { ShowProgress(f); }, &cancel))
//     Log(m.Result().Integrated, m.Result().TruePeakDB());
//   TLoudness album = AlbumLoudness({&m1, &m2, &m3});
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/FFBaseComponent.h"

struct TLoudness {
  // LUFS. Silence and audio shorter than one 400 ms block have none:
  // HasIntegrated is false and Integrated is -infinity.
  bool HasIntegrated = false;
  double Integrated = -HUGE_VAL;
  double Range = 0;      // LU; 0 when too short to tell
  double TruePeak = 0;   // linear, 1.0 = 0 dBTP
  double SamplePeak = 0; // linear, 1.0 = 0 dBFS
  int64_t Frames = 0;    // sample frames measured
  int SampleRate = 0;    // 0 for an album of files of different rates
  int Channels = 0;      // 0 for an album of files of different channel counts

  // -infinity for digital silence.
  double TruePeakDB() const { return LinearToDB(TruePeak); }
  double SamplePeakDB() const { return LinearToDB(SamplePeak); }
  static double LinearToDB(double AValue) { return AValue > 0 ? 20 * std::log10(AValue) : -HUGE_VAL; }
};

class TLoudnessMeter : public TFFBaseComponent {
public:
  // The fraction done, 0 to 1; called when it moved by a percent and once
  // with 1 at the end of a measurement that succeeded.
  using TProgress = std::function<void(double AFraction)>;

  explicit TLoudnessMeter(TFFBaseComponent* AOwner = nullptr);
  ~TLoudnessMeter() override;

  // Measures the first audio stream of AFileName (UTF-8) from AStart to AEnd
  // (µs from the stream's start, sample-accurate; AEnd < 0: to its end).
  // False with the reason in LastErrMsg when the file cannot be measured or
  // when ACancel became true (Cancelled() tells); nothing measured is kept
  // then. Throws std::runtime_error when a media library is not loaded.
  bool Measure(const std::string& AFileName, int64_t AStart = 0, int64_t AEnd = -1,
               const TProgress& AProgress = nullptr, const std::atomic<bool>* ACancel = nullptr);
  // A part of a file to measure (µs from the stream's start; End < 0: to
  // its end).
  struct TMeasurePart {
    std::string File;
    int64_t Start = 0, End = -1;
  };
  // Measures the parts as one stream, one after another (audio that goes on
  // from one file into the next), in the first part's channels and rate.
  bool Measure(const std::vector<TMeasurePart>& AParts, const TProgress& AProgress = nullptr,
               const std::atomic<bool>* ACancel = nullptr);

  // The channel count and sample rate to measure the audio at, mixed and
  // resampled as a conversion to them does it; 0, the default: the
  // stream's own.
  void SetChannels(int AChannels) { FChannels = AChannels; }
  void SetSampleRate(int ARate) { FSampleRate = ARate; }

  // The last measurement that succeeded (a record of zeros before any).
  bool Measured() const { return FMeasured; }
  const TLoudness& Result() const { return FResult; }
  bool Cancelled() const { return FCancelled; }

private:
  struct TState;
  std::unique_ptr<TState> FState;
  TLoudness FResult;
  bool FMeasured = false;
  bool FCancelled = false;
  int FChannels = 0;
  int FSampleRate = 0;

  bool Fail(const std::string& AFileName, const std::string& AReason);
  bool MeasurePart(TState& AState, const TMeasurePart& APart, int& AChannels, int& ARate,
                   const std::function<void(double)>& AShare, const std::atomic<bool>* ACancel);
  friend TLoudness AlbumLoudness(const std::vector<TLoudnessMeter*>& AMeters);
};

// The loudness of the measured files together, as if they followed one
// another: integrated loudness and range over all their blocks, the largest
// of their peaks. Meters without a measurement are left out.
TLoudness AlbumLoudness(const std::vector<TLoudnessMeter*>& AMeters);

// The true peak of interleaved float samples: the largest magnitude the
// signal reaches between its samples, found by oversampling it (4 times below
// 96 kHz, twice below 192 kHz, not at all above) through a 24-tap-per-phase
// windowed-sinc interpolator, and the sample peak beside it.
//
// The loudness library (libebur128) has a true-peak meter, but it costs about
// four decodes of a file; this one costs a small part of one (the inner loop
// works on twenty-four interpolated points at a time). Samples that are not
// finite count as silence.
#pragma once

#include <cstddef>
#include <vector>

class TTruePeakMeter {
public:
  TTruePeakMeter(int AChannels, int ASampleRate);

  // AFrames frames of AChannels interleaved samples, following the last
  // ones. True when some of them were not finite.
  bool Add(const float* ASamples, size_t AFrames);

  // Linear, 1.0 being full scale; the true peak is never below the sample peak.
  double TruePeak() const;
  double SamplePeak() const { return FSamplePeak; }
  int Factor() const { return FFactor; }

  static constexpr int KTaps = 24;
  // Eight floats that the compiler keeps in vector registers where the
  // machine has them (and handles as eight floats where it has not).
  typedef float TVec8 __attribute__((vector_size(32)));

private:
  int FChannels;
  int FFactor;
  // FFactor - 1 phases of KTaps coefficients, each eight times over (as
  // the lanes of a vector load it): the points between two samples.
  std::vector<float> FCoefs;
  float FGain = 0; // the largest sum of magnitudes of a phase's coefficients
  // Per channel, the last KTaps - 1 samples (the start of the next window).
  std::vector<float> FHistory;
  std::vector<float> FWork;
  float FTruePeak = 0;
  float FSamplePeak = 0;
  bool FStarted = false;

  bool AddChannel(int AChannel, const float* ASamples, size_t AFrames);
  float PeakBetween(const float* AWork, size_t APoints) const;
};

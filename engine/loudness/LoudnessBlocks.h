// The gated loudness of EBU R128 (ITU-R BS.1770-4) and its loudness range
// (EBU Tech 3342), from interleaved float samples.
//
// The samples of each channel go through the K-weighting filter (a high
// shelf and a high pass, designed for the stream's rate), and their weighted
// squares are summed per 100 ms. The 400 ms blocks of the integrated loudness
// (one every 100 ms) and the 3 s blocks of the range (one every second) are
// built from these sums when a result is asked for; an incomplete last
// 100 ms counts in no block.
//
// The channels are filtered two at a time in the lanes of one vector: the
// filter's every output waits for the one before, so the speed of a meter
// is that of its recursion, and two channels go for the price of one.
//
//   TLoudnessBlocks b(2, 44100, {1.0, 1.0});
//   b.Add(samples, frames);
//   double lufs = IntegratedLoudness({&b});
#pragma once

#include <cstddef>
#include <vector>

class TLoudnessBlocks {
public:
  // AWeights: one per channel (0 leaves a channel out, 1.41 for the
  // surround channels); channels without one weigh 1.
  TLoudnessBlocks(int AChannels, int ASampleRate, const std::vector<double>& AWeights);

  // AFrames frames of finite samples, following the last ones.
  void Add(const float* ASamples, size_t AFrames);

  // The mean weighted power of every complete 100 ms, in order.
  const std::vector<double>& Powers() const { return FPowers; }

  typedef double TVec2 __attribute__((vector_size(16)));

private:
  int FChannels;
  int FPairs;          // channel pairs, the last one padded where the count is odd
  size_t FFramesPer100; // frames in 100 ms
  size_t FFilled = 0;  // frames summed in the 100 ms under way
  // Per pair: the filters' coefficients are shared, the states are not.
  TVec2 FShelfB[3], FShelfA[2], FPassA[2], FPassB;
  // Per pair: the last two inputs, shelf outputs and high-pass outputs.
  static constexpr int KStates = 6;
  std::vector<TVec2> FState;
  std::vector<TVec2> FWeight; // per pair
  std::vector<TVec2> FSum;    // per pair: the weighted squares of the 100 ms under way
  std::vector<double> FPowers;

  void Filter(const float* ASamples, size_t AFrames);
  void CloseBlock();
};

// -infinity where no 400 ms block is louder than -70 LUFS (silence, or less
// than 400 ms of audio). Several meters count as their audio played one
// after the other (no block spans two of them).
double IntegratedLoudness(const std::vector<const TLoudnessBlocks*>& AMeters);

// LU; 0 where there are no 3 s blocks above the gates.
double LoudnessRange(const std::vector<const TLoudnessBlocks*>& AMeters);

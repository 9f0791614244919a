// A running digest and count of audio samples, taken in a form that does not
// depend on how the samples are laid out: samples are read frame by frame,
// channel by channel (planar and interleaved buffers of one sound give one
// digest), and integer samples are compared by value, aligned to 32 bits
// (16-bit 0x1234 and 32-bit 0x12340000 are one sample). With a bit depth set,
// only that many leading bits of an integer sample count: a 24-bit encoder
// keeps the top 24 bits of the 32-bit samples it is handed. The samples are
// read into a block of values first, then hashed: no more than a copy and a
// multiplication per sample.
#pragma once

#include <cstdint>

#include "util/FFApi.h"

class TSampleDigest {
public:
  // Significant bits of an integer sample (1..31); 0 or 32 and above: all.
  void SetBits(int ABits);
  int Bits() const { return FBits; }
  // Off: the samples are only counted (a lossy encoder's, whose samples do
  // not come back).
  void SetHashing(bool AOn) { FHashing = AOn; }
  // ASamples samples per channel of AFormat (planar: one plane per channel).
  void Add(const uint8_t* const* AData, int ASamples, AVSampleFormat AFormat, int AChannels);
  uint64_t Value() const;
  int64_t Samples() const { return FSamples; } // per channel

private:
  // Four running hashes, the values taken in turns: the multiplications of
  // one do not wait for those of the others.
  uint64_t FLane[4] = {14695981039346656037ull, 14695981039346656037ull, 14695981039346656037ull,
                       14695981039346656037ull};
  uint64_t FValues = 0; // values mixed so far (the next one's lane)
  int64_t FSamples = 0;
  int FBits = 0;
  bool FHashing = true;
  uint32_t FMask = 0xFFFFFFFFu;
  void Mix(const uint64_t* AValues, size_t ACount);
};

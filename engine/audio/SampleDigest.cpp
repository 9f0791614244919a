/*
 * Reads samples of any FFmpeg sample format as 64-bit values in frame-then-channel order and
 * hashes them into four FNV-style lanes. Add cuts the input into blocks of at most cBlock values.
 * ReadValues fills each block, using SampleValue for every format except 16-bit, and Mix hashes
 * it. Lanes follow the running value count FValues, so the same samples give the same digest
 * however they are split across calls. SetBits sets the mask that Add passes on, so it belongs
 * before Add.
 */
#include "engine/audio/SampleDigest.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// One sample as a 32-bit value aligned to the top (integers) or its bits
// (floating point; a double keeps all 64).
uint64_t SampleValue(const uint8_t* AAt, AVSampleFormat AFormat, uint32_t AMask) {
  switch (AFormat) {
  case AV_SAMPLE_FMT_U8:
  case AV_SAMPLE_FMT_U8P:
    // U8 is centred on 128: 0x80 becomes 0 and 0xFF becomes 0x7F000000.
    return uint32_t((int32_t(*AAt) - 128) * (1 << 24)) & AMask;
  case AV_SAMPLE_FMT_S16:
  case AV_SAMPLE_FMT_S16P: {
    int16_t v;
    std::memcpy(&v, AAt, sizeof v);
    return uint32_t(int32_t(v) * (1 << 16)) & AMask;
  }
  case AV_SAMPLE_FMT_S32:
  case AV_SAMPLE_FMT_S32P: {
    uint32_t v;
    std::memcpy(&v, AAt, sizeof v);
    return v & AMask;
  }
  case AV_SAMPLE_FMT_S64:
  case AV_SAMPLE_FMT_S64P: {
    uint64_t v;
    std::memcpy(&v, AAt, sizeof v);
    // Only the top 32 bits of a 64-bit integer are kept, aligning it with the other integer
    // formats before the mask.
    return uint32_t(v >> 32) & AMask;
  }
  case AV_SAMPLE_FMT_FLT:
  case AV_SAMPLE_FMT_FLTP: {
    uint32_t v;
    std::memcpy(&v, AAt, sizeof v);
    // Floating-point samples take no mask; their raw bits are the value.
    return v;
  }
  case AV_SAMPLE_FMT_DBL:
  case AV_SAMPLE_FMT_DBLP: {
    uint64_t v;
    std::memcpy(&v, AAt, sizeof v);
    return v;
  }
  default:
    return 0;
  }
}

int BytesOf(AVSampleFormat AFormat) {
  switch (AFormat) {
  case AV_SAMPLE_FMT_U8:
  case AV_SAMPLE_FMT_U8P:
    return 1;
  case AV_SAMPLE_FMT_S16:
  case AV_SAMPLE_FMT_S16P:
    return 2;
  case AV_SAMPLE_FMT_S32:
  case AV_SAMPLE_FMT_S32P:
  case AV_SAMPLE_FMT_FLT:
  case AV_SAMPLE_FMT_FLTP:
    return 4;
  default:
    // The default of 8 covers S64, S64P, DBL and DBLP.
    return 8;
  }
}

bool Planar(AVSampleFormat AFormat) {
  // FFmpeg lists the planar formats after the interleaved ones, but interleaved S64 comes after
  // them, so it is excluded.
  return AFormat >= AV_SAMPLE_FMT_U8P && AFormat != AV_SAMPLE_FMT_S64;
}

} // namespace

void TSampleDigest::SetBits(int ABits) {
  FBits = ABits > 0 && ABits < 32 ? ABits : 0;
  // The mask keeps the top FBits bits: 24 gives 0xFFFFFF00, and 0 keeps all 32.
  FMask = FBits ? ~((uint32_t(1) << (32 - FBits)) - 1) : 0xFFFFFFFFu;
}

namespace {

constexpr uint64_t cPrime = 1099511628211ull;
constexpr int cBlock = 2048; // values read at once

// The values of AFrames frames from AFrom on, in frame and channel order.
void ReadValues(const uint8_t* const* AData, int AFrom, int AFrames, AVSampleFormat AFormat, int AChannels,
                uint32_t AMask, uint64_t* ATo) {
  const size_t count = size_t(AFrames) * size_t(AChannels);
  if (AFormat == AV_SAMPLE_FMT_S16 || AFormat == AV_SAMPLE_FMT_S16P) { // the common cases, without a switch
    const bool planar = AFormat == AV_SAMPLE_FMT_S16P;
    for (int c = 0; c < (planar ? AChannels : 1); ++c) {
      const auto* in = reinterpret_cast<const int16_t*>(AData[c]) + size_t(AFrom) * (planar ? 1 : AChannels);
      const size_t n = planar ? size_t(AFrames) : count, step = planar ? size_t(AChannels) : 1;
      // The interleaved case runs once, with c 0 and step 1, over every value; the planar case
      // writes channel c into every AChannels-th slot, giving the same order.
      for (size_t k = 0; k < n; ++k) ATo[k * step + size_t(c)] = uint32_t(int32_t(in[k]) * (1 << 16)) & AMask;
    }
    return;
  }
  const int bytes = BytesOf(AFormat);
  if (Planar(AFormat)) {
    for (int c = 0; c < AChannels; ++c)
      for (int i = 0; i < AFrames; ++i)
        ATo[size_t(i) * AChannels + c] = SampleValue(AData[c] + size_t(AFrom + i) * bytes, AFormat, AMask);
    return;
  }
  const uint8_t* at = AData[0] + size_t(AFrom) * AChannels * bytes;
  for (size_t k = 0; k < count; ++k, at += bytes) ATo[k] = SampleValue(at, AFormat, AMask);
}

} // namespace

void TSampleDigest::Mix(const uint64_t* AValues, size_t ACount) {
  size_t k = 0;
  // A value's lane is its overall index mod 4; this loop reaches a multiple of 4 so that the
  // unrolled loop's lane l matches.
  for (; k < ACount && (FValues & 3); ++k, ++FValues) FLane[FValues & 3] = (FLane[FValues & 3] ^ AValues[k]) * cPrime;
  for (; k + 4 <= ACount; k += 4, FValues += 4)
    for (int l = 0; l < 4; ++l) FLane[l] = (FLane[l] ^ AValues[k + size_t(l)]) * cPrime;
  for (; k < ACount; ++k, ++FValues) FLane[FValues & 3] = (FLane[FValues & 3] ^ AValues[k]) * cPrime;
}

uint64_t TSampleDigest::Value() const {
  uint64_t h = FValues;
  for (uint64_t lane : FLane) h = (h ^ lane) * cPrime;
  return h;
}

void TSampleDigest::Add(const uint8_t* const* AData, int ASamples, AVSampleFormat AFormat, int AChannels) {
  if (ASamples <= 0 || AChannels <= 0 || !AData) return;
  FSamples += ASamples;
  // Samples are counted even when hashing is off.
  if (!FHashing) return;
  uint64_t values[cBlock];
  // With 2 channels a block holds 1024 frames, with 3 it holds 682 (2046 values), and with more
  // than 2048 channels it holds one frame.
  const int frames = std::max(cBlock / AChannels, 1);
  for (int from = 0; from < ASamples; from += frames) {
    const int n = std::min(frames, ASamples - from);
    // This happens only when AChannels exceeds cBlock, and then a single frame goes through a heap
    // vector.
    if (size_t(n) * size_t(AChannels) > size_t(cBlock)) { // more channels than a block holds
      std::vector<uint64_t> wide(size_t(n) * size_t(AChannels));
      ReadValues(AData, from, n, AFormat, AChannels, FMask, wide.data());
      Mix(wide.data(), wide.size());
      continue;
    }
    ReadValues(AData, from, n, AFormat, AChannels, FMask, values);
    Mix(values, size_t(n) * size_t(AChannels));
  }
}

#include "engine/audio/SampleDigest.h"

#include <cstring>

namespace {

// One sample as a 32-bit value aligned to the top (integers) or its bits
// (floating point; a double keeps all 64).
uint64_t SampleValue(const uint8_t* AAt, AVSampleFormat AFormat, uint32_t AMask) {
  switch (AFormat) {
  case AV_SAMPLE_FMT_U8:
  case AV_SAMPLE_FMT_U8P:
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
    return uint32_t(v >> 32) & AMask;
  }
  case AV_SAMPLE_FMT_FLT:
  case AV_SAMPLE_FMT_FLTP: {
    uint32_t v;
    std::memcpy(&v, AAt, sizeof v);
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
    return 8;
  }
}

bool Planar(AVSampleFormat AFormat) {
  return AFormat >= AV_SAMPLE_FMT_U8P && AFormat != AV_SAMPLE_FMT_S64;
}

} // namespace

void TSampleDigest::SetBits(int ABits) {
  FBits = ABits > 0 && ABits < 32 ? ABits : 0;
  FMask = FBits ? ~((uint32_t(1) << (32 - FBits)) - 1) : 0xFFFFFFFFu;
}

void TSampleDigest::Add(const uint8_t* const* AData, int ASamples, AVSampleFormat AFormat, int AChannels) {
  if (ASamples <= 0 || AChannels <= 0 || !AData) return;
  FSamples += ASamples;
  const int bytes = BytesOf(AFormat);
  if (Planar(AFormat)) {
    for (int i = 0; i < ASamples; ++i)
      for (int c = 0; c < AChannels; ++c) Mix(SampleValue(AData[c] + size_t(i) * bytes, AFormat, FMask));
    return;
  }
  const uint8_t* at = AData[0];
  const size_t count = size_t(ASamples) * size_t(AChannels);
  if (AFormat == AV_SAMPLE_FMT_S16) { // the common case, without a switch per sample
    for (size_t k = 0; k < count; ++k, at += 2) {
      int16_t v;
      std::memcpy(&v, at, sizeof v);
      Mix(uint32_t(int32_t(v) * (1 << 16)) & FMask);
    }
    return;
  }
  for (size_t k = 0; k < count; ++k, at += bytes) Mix(SampleValue(at, AFormat, FMask));
}

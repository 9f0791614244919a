#include "engine/loudness/LoudnessTruePeak.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>

#include "util/VectorClones.h"

// The vectors never cross a call that is not inlined into its clone.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

using TVec8 = TTruePeakMeter::TVec8;
constexpr int KTaps = TTruePeakMeter::KTaps;
const size_t KBlock = 2048; // frames per channel pass: the work stays in the cache

[[gnu::always_inline]] inline TVec8 Load(const float* AFrom) {
  TVec8 v;
  std::memcpy(&v, AFrom, sizeof v);
  return v;
}

// Coefficient i in every lane, loaded from its eight copies (the table is
// not aligned to the vector).
[[gnu::always_inline]] inline TVec8 Coef(const float* ACoefs, int AIndex) { return Load(ACoefs + 8 * AIndex); }

// The largest magnitude of APoints interpolated points of APhases phases;
// point k is computed from AWork[k .. k + KTaps - 1]. AGroups * 8 points at
// a time keep AGroups * APhases sums going at once, so that no addition
// waits on the one before.
template <int APhases, int AGroups>
[[gnu::always_inline]] inline float PhasePeakBody(const float* AWork, size_t APoints, const float* ACoefs) {
  constexpr size_t KStep = 8 * AGroups;
  TVec8 peak = {};
  size_t k = 0;
  for (; k + KStep <= APoints; k += KStep) {
    // Unrolled over the phases and groups, so that the sums stay in registers.
    TVec8 sum[APhases][AGroups] = {};
    for (int d = 0; d < KTaps; ++d) {
      TVec8 x[AGroups];
#pragma GCC unroll 4
      for (int g = 0; g < AGroups; ++g) x[g] = Load(AWork + k + 8 * g + d);
#pragma GCC unroll 4
      for (int p = 0; p < APhases; ++p) {
        const TVec8 c = Coef(ACoefs, p * KTaps + d);
#pragma GCC unroll 4
        for (int g = 0; g < AGroups; ++g) sum[p][g] += c * x[g];
      }
    }
#pragma GCC unroll 4
    for (int p = 0; p < APhases; ++p)
#pragma GCC unroll 4
      for (int g = 0; g < AGroups; ++g) {
        const TVec8 a = sum[p][g] < 0 ? -sum[p][g] : sum[p][g];
        peak = peak > a ? peak : a;
      }
  }
  float result = 0;
  for (int i = 0; i < 8; ++i) result = std::max(result, peak[i]);
  for (; k < APoints; ++k)
    for (int p = 0; p < APhases; ++p) {
      float acc = 0;
      for (int d = 0; d < KTaps; ++d) acc += ACoefs[8 * (p * KTaps + d)] * AWork[k + d];
      result = std::max(result, std::fabs(acc));
    }
  return result;
}

SONDEL_VECTOR_CLONES float ThreePhasePeak(const float* AWork, size_t APoints, const float* ACoefs) {
  return PhasePeakBody<3, 3>(AWork, APoints, ACoefs);
}

SONDEL_VECTOR_CLONES float OnePhasePeak(const float* AWork, size_t APoints, const float* ACoefs) {
  return PhasePeakBody<1, 4>(AWork, APoints, ACoefs);
}

// Copies every AStride-th sample into AOut and gives their largest
// magnitude; samples that are not finite become silence (true when there
// were any). The magnitudes are compared as the integers of their bits
// (which order finite floats as their values do, and put infinities and NaNs
// above them all), so that the loop has no branch and vectorises; with the
// stride known to the compiler it also loads whole vectors.
template <int AFixedStride>
[[gnu::always_inline]] inline bool CopyBody(const float* AIn, int AStride, size_t AFrames, float* AOut,
                                            float* APeak) {
  typedef uint32_t TBits8 __attribute__((vector_size(32)));
  typedef int32_t TIndex8 __attribute__((vector_size(32)));
  const size_t stride = AFixedStride > 0 ? size_t(AFixedStride) : size_t(AStride);
  size_t i = 0;
  TBits8 largest8 = {};
  const TBits8 magnitude = ~TBits8{} >> 1;
  if constexpr (AFixedStride == 1 || AFixedStride == 2) {
    // Eight frames at a time. With two channels the loads reach one sample
    // past the eighth frame's, which for the second channel lies beyond the
    // last frame: the last full eight go the scalar way.
    for (; i + 8 + (stride - 1) <= AFrames; i += 8) {
      TVec8 v;
      if constexpr (AFixedStride == 1) {
        v = Load(AIn + i);
      } else {
        v = __builtin_shuffle(Load(AIn + 2 * i), Load(AIn + 2 * i + 8), TIndex8{0, 2, 4, 6, 8, 10, 12, 14});
      }
      std::memcpy(AOut + i, &v, sizeof v);
      const TBits8 bits = (TBits8)v & magnitude;
      largest8 = largest8 > bits ? largest8 : bits;
    }
  }
  uint32_t largest = 0;
  for (int lane = 0; lane < 8; ++lane) largest = std::max(largest, largest8[lane]);
  for (; i < AFrames; ++i) {
    const float v = AIn[i * stride];
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits &= 0x7fffffffu;
    AOut[i] = v;
    largest = largest > bits ? largest : bits;
  }
  const bool bad = largest >= 0x7f800000u; // an infinity or a NaN
  float peak = 0;
  if (!bad) {
    std::memcpy(&peak, &largest, sizeof peak);
  } else {
    for (size_t i = 0; i < AFrames; ++i) {
      if (!std::isfinite(AOut[i])) AOut[i] = 0;
      peak = std::max(peak, std::fabs(AOut[i]));
    }
  }
  *APeak = peak;
  return bad;
}

SONDEL_VECTOR_CLONES bool CopyChannel(const float* AIn, int AStride, size_t AFrames, float* AOut,
                                      float* APeak) {
  switch (AStride) {
  case 1:
    return CopyBody<1>(AIn, AStride, AFrames, AOut, APeak);
  case 2:
    return CopyBody<2>(AIn, AStride, AFrames, AOut, APeak);
  default:
    return CopyBody<0>(AIn, AStride, AFrames, AOut, APeak);
  }
}

// The modified Bessel function of the first kind, order 0 (Kaiser window).
double BesselI0(double AX) {
  double sum = 1, term = 1;
  for (int k = 1; k < 100 && term > 1e-12 * sum; ++k) {
    term *= (AX / 2 / k) * (AX / 2 / k);
    sum += term;
  }
  return sum;
}

} // namespace

TTruePeakMeter::TTruePeakMeter(int AChannels, int ASampleRate)
    : FChannels(std::max(AChannels, 1)), FFactor(ASampleRate < 96000    ? 4
                                                 : ASampleRate < 192000 ? 2
                                                                        : 1) {
  // Point p of FFactor - 1 between samples m and m + 1 is made of the
  // KTaps samples around them: a sinc cut at the original rate's half under
  // a Kaiser window (beta 5), each phase scaled to pass a constant unchanged.
  const int half = KTaps / 2;
  const double window = half * FFactor;
  for (int p = 1; p < FFactor; ++p) {
    double row[KTaps], sum = 0;
    for (int d = 0; d < KTaps; ++d) {
      const double t = double((d - (half - 1)) * FFactor - p); // in 1/FFactor samples
      const double x = t / window;
      const double arg = M_PI * t / FFactor;
      const double sinc = t == 0 ? 1 : std::sin(arg) / arg;
      row[d] = sinc * BesselI0(5 * std::sqrt(std::max(0.0, 1 - x * x))) / BesselI0(5);
      sum += row[d];
    }
    double gain = 0;
    for (double c : row) {
      const float v = float(c / sum);
      FCoefs.insert(FCoefs.end(), 8, v);
      gain += std::fabs(v);
    }
    FGain = std::max(FGain, float(gain * 1.001)); // and a little for the rounding of the sums
  }
  FHistory.assign(size_t(FChannels) * (KTaps - 1), 0.0f);
  FWork.resize(KTaps - 1 + KBlock);
}

double TTruePeakMeter::TruePeak() const {
  return std::max(FTruePeak, FSamplePeak);
}

bool TTruePeakMeter::Add(const float* ASamples, size_t AFrames) {
  bool nonFinite = false;
  for (size_t done = 0; done < AFrames; done += KBlock) {
    const size_t n = std::min(KBlock, AFrames - done);
    for (int c = 0; c < FChannels; ++c) nonFinite |= AddChannel(c, ASamples + done * FChannels, n);
    FStarted = true;
  }
  return nonFinite;
}

bool TTruePeakMeter::AddChannel(int AChannel, const float* ASamples, size_t AFrames) {
  const size_t keep = KTaps - 1;
  float* history = FHistory.data() + size_t(AChannel) * keep;
  float* work = FWork.data();
  float peak = 0;
  const bool nonFinite = CopyChannel(ASamples + AChannel, FChannels, AFrames, work + keep, &peak);
  FSamplePeak = std::max(FSamplePeak, peak);
  // Before the first sample the signal is taken as its mirror image: a cut
  // into a sound is not a step up from silence.
  if (!FStarted)
    for (size_t i = 1; i <= keep; ++i) history[keep - i] = i < AFrames ? work[keep + i] : 0.0f;
  std::copy(history, history + keep, work);
  // No point between these samples can be larger than their largest times
  // the interpolator's largest gain: blocks that cannot raise the peak are
  // not interpolated.
  for (size_t i = 0; i < keep; ++i) peak = std::max(peak, std::fabs(work[i]));
  if (peak * FGain > FTruePeak) FTruePeak = std::max(FTruePeak, PeakBetween(work, AFrames));
  std::copy(work + AFrames, work + AFrames + keep, history);
  return nonFinite;
}

float TTruePeakMeter::PeakBetween(const float* AWork, size_t APoints) const {
  switch (FFactor) {
  case 4:
    return ThreePhasePeak(AWork, APoints, FCoefs.data());
  case 2:
    return OnePhasePeak(AWork, APoints, FCoefs.data());
  default:
    return 0;
  }
}

#include "engine/loudness/LoudnessBlocks.h"

#include <algorithm>
#include <cmath>

#include "util/VectorClones.h"

// The vectors never cross a call that is not inlined into its clone.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

using TVec2 = TLoudnessBlocks::TVec2;

// Loudness of a mean power, and back.
double PowerToLoudness(double APower) { return -0.691 + 10 * std::log10(APower); }
double LoudnessToPower(double ALufs) { return std::pow(10.0, (ALufs + 0.691) / 10); }

const double KAbsoluteGate = LoudnessToPower(-70);
const double KRelativeGate = 0.1;      // -10 LU below the blocks above the absolute gate
const double KRangeRelativeGate = 0.01; // -20 LU for the loudness range

// Filter states below this are no sound (the samples are at most about 1):
// they are set to zero before they reach the subnormal numbers, which would
// slow the recursion down on a silent stretch.
const double KTiny = 1e-30;

// The powers of the blocks of ABlockLength 100 ms taken every AHop 100 ms,
// from every meter in turn.
std::vector<double> BlockPowers(const std::vector<const TLoudnessBlocks*>& AMeters, size_t ABlockLength,
                                size_t AHop) {
  std::vector<double> blocks;
  for (const TLoudnessBlocks* m : AMeters) {
    if (!m) continue;
    const std::vector<double>& p = m->Powers();
    for (size_t first = 0; first + ABlockLength <= p.size(); first += AHop) {
      double sum = 0;
      for (size_t i = first; i < first + ABlockLength; ++i) sum += p[i];
      blocks.push_back(sum / double(ABlockLength));
    }
  }
  return blocks;
}

// The blocks at or above the absolute gate and at or above AGate times
// their mean.
std::vector<double> Gated(const std::vector<double>& ABlocks, double AGate) {
  std::vector<double> loud;
  double sum = 0;
  for (double b : ABlocks)
    if (b >= KAbsoluteGate) {
      loud.push_back(b);
      sum += b;
    }
  if (loud.empty()) return loud;
  const double threshold = sum / double(loud.size()) * AGate;
  std::erase_if(loud, [threshold](double b) { return b < threshold; });
  return loud;
}

} // namespace

TLoudnessBlocks::TLoudnessBlocks(int AChannels, int ASampleRate, const std::vector<double>& AWeights)
    : FChannels(std::max(AChannels, 1)), FPairs((FChannels + 1) / 2),
      FFramesPer100(size_t(std::max((ASampleRate + 5) / 10, 1))) {
  const double rate = std::max(ASampleRate, 1);
  // The K-weighting for any rate: a high shelf of about +4 dB above 1.5 kHz
  // and a high pass at about 38 Hz, the analogue prototypes of the filters
  // that the recommendation gives for 48 kHz, taken through the bilinear
  // transform; at 48 kHz they give its coefficients.
  // At rates of twice the shelf's frequency or less (below 3.4 kHz) the
  // shelf cannot be designed (it would be unstable) and has nothing to act
  // on: it is left out.
  const double shelf = 1681.974450955533;
  FShelfB[0] = TVec2{1, 1};
  FShelfB[1] = FShelfB[2] = FShelfA[0] = FShelfA[1] = TVec2{0, 0};
  if (2 * shelf < rate) {
    const double f0 = shelf, gain = 3.999843853973347, q = 0.7071752369554196;
    const double k = std::tan(M_PI * f0 / rate);
    const double vh = std::pow(10.0, gain / 20), vb = std::pow(vh, 0.4996667741545416);
    const double a0 = 1 + k / q + k * k;
    const double b0 = (vh + vb * k / q + k * k) / a0, b1 = 2 * (k * k - vh) / a0,
                 b2 = (vh - vb * k / q + k * k) / a0;
    const double a1 = 2 * (k * k - 1) / a0, a2 = (1 - k / q + k * k) / a0;
    FShelfB[0] = TVec2{b0, b0};
    FShelfB[1] = TVec2{b1, b1};
    FShelfB[2] = TVec2{b2, b2};
    FShelfA[0] = TVec2{a1, a1};
    FShelfA[1] = TVec2{a2, a2};
  }
  {
    // The recommendation's high pass has the numerator 1, -2, 1, which
    // passes what is above it a little louder the lower the rate (by the
    // a0 below: +0.04 dB at 48 kHz, +1 dB at 2 kHz); the numerator is scaled
    // so that every rate passes it as 48 kHz does.
    const double f0 = 38.13547087602444, q = 0.5003270373238773;
    auto a0At = [&](double ARate) {
      const double k = std::tan(M_PI * f0 / ARate);
      return 1 + k / q + k * k;
    };
    const double k = std::tan(M_PI * f0 / rate);
    const double a0 = a0At(rate);
    const double a1 = 2 * (k * k - 1) / a0, a2 = (1 - k / q + k * k) / a0;
    FPassA[0] = TVec2{a1, a1};
    FPassA[1] = TVec2{a2, a2};
    const double scale = a0At(48000) / a0;
    FPassB = TVec2{scale, scale};
  }
  FState.assign(size_t(FPairs) * KStates, TVec2{0, 0});
  FSum.assign(size_t(FPairs), TVec2{0, 0});
  FWeight.assign(size_t(FPairs), TVec2{0, 0});
  for (int c = 0; c < FChannels; ++c)
    FWeight[size_t(c / 2)][c % 2] = size_t(c) < AWeights.size() ? AWeights[size_t(c)] : 1.0;
}

void TLoudnessBlocks::Add(const float* ASamples, size_t AFrames) {
  while (AFrames > 0) {
    const size_t n = std::min(AFrames, FFramesPer100 - FFilled);
    Filter(ASamples, n);
    ASamples += n * size_t(FChannels);
    AFrames -= n;
    FFilled += n;
    if (FFilled == FFramesPer100) CloseBlock();
  }
}

SONDEL_VECTOR_CLONES void TLoudnessBlocks::Filter(const float* ASamples, size_t AFrames) {
  const TVec2 b0 = FShelfB[0], b1 = FShelfB[1], b2 = FShelfB[2];
  const TVec2 a1 = FShelfA[0], a2 = FShelfA[1], c1 = FPassA[0], c2 = FPassA[1], g = FPassB;
  const size_t stride = size_t(FChannels);
  for (int p = 0; p < FPairs; ++p) {
    TVec2* state = &FState[size_t(p) * KStates];
    TVec2 x1 = state[0], x2 = state[1], y1 = state[2], y2 = state[3], z1 = state[4], z2 = state[5];
    TVec2 sum = FSum[size_t(p)];
    const float* in = ASamples + 2 * p;
    // Both filters in the first direct form, the last product the one with
    // the output before: all else is ready before it, so the recursion costs
    // one multiply-add per sample. The high pass's numerator is g times
    // 1, -2, 1.
    auto run = [&](auto ALoad) {
      for (size_t i = 0; i < AFrames; ++i) {
        const TVec2 x = ALoad(in + i * stride);
        const TVec2 y = (b0 * x + b1 * x1 + b2 * x2 - a2 * y2) - a1 * y1;
        const TVec2 z = ((y - 2.0 * y1 + y2) * g - c2 * z2) - c1 * z1;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        z2 = z1;
        z1 = z;
        sum += z * z;
      }
    };
    if (2 * p + 1 < FChannels)
      run([](const float* AIn) { return TVec2{AIn[0], AIn[1]}; });
    else
      run([](const float* AIn) { return TVec2{AIn[0], 0}; });
    state[0] = x1;
    state[1] = x2;
    state[2] = y1;
    state[3] = y2;
    state[4] = z1;
    state[5] = z2;
    FSum[size_t(p)] = sum;
  }
}

void TLoudnessBlocks::CloseBlock() {
  double power = 0;
  for (int p = 0; p < FPairs; ++p) {
    const TVec2 w = FSum[size_t(p)] * FWeight[size_t(p)];
    power += w[0] + w[1];
    FSum[size_t(p)] = TVec2{0, 0};
  }
  FPowers.push_back(power / double(FFramesPer100));
  FFilled = 0;
  for (TVec2& s : FState)
    for (int lane = 0; lane < 2; ++lane)
      if (std::fabs(s[lane]) < KTiny) s[lane] = 0;
}

double IntegratedLoudness(const std::vector<const TLoudnessBlocks*>& AMeters) {
  const std::vector<double> loud = Gated(BlockPowers(AMeters, 4, 1), KRelativeGate);
  if (loud.empty()) return -HUGE_VAL;
  double sum = 0;
  for (double b : loud) sum += b;
  return PowerToLoudness(sum / double(loud.size()));
}

double LoudnessRange(const std::vector<const TLoudnessBlocks*>& AMeters) {
  std::vector<double> loud = Gated(BlockPowers(AMeters, 30, 10), KRangeRelativeGate);
  if (loud.empty()) return 0;
  std::sort(loud.begin(), loud.end());
  // The 10th and the 95th percentile, each the block nearest to its rank.
  auto at = [&](double AFraction) { return loud[size_t(double(loud.size() - 1) * AFraction + 0.5)]; };
  return PowerToLoudness(at(0.95)) - PowerToLoudness(at(0.10));
}

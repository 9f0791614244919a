/*
 * Turns a measured TLoudness into the gains and tag texts declared in the header. Each gain
 * function returns 0, or a TNormalizeGain with HasGain false, when the loudness has no integrated
 * value.
 */
#include "engine/loudness/LoudnessGain.h"

#include <algorithm>
#include <cmath>

#include <fmt/printf.h>

double GainFactor(double ADb) {
  return std::pow(10.0, ADb / 20.0);
}

double ReplayGainDB(const TLoudness& ALoudness) {
  return ALoudness.HasIntegrated ? KReplayGainReference - ALoudness.Integrated : 0;
}

std::string ReplayGainText(double ADb) {
  double hundredths = std::round(ADb * 100);
  if (hundredths == 0) hundredths = 0; // no "-0.00"
  return fmt::sprintf("%.2f dB", hundredths / 100);
}

std::string ReplayPeakText(double ALinear) {
  return fmt::sprintf("%.6f", std::max(ALinear, 0.0));
}

int R128Gain(const TLoudness& ALoudness) {
  if (!ALoudness.HasIntegrated) return 0;
  // Q7.8 keeps 8 fraction bits, so the dB difference is scaled by 256 before rounding: -16 LUFS
  // gives -7 dB, or -1792.
  const double q78 = std::round((KR128Reference - ALoudness.Integrated) * 256);
  return int(std::clamp(q78, -32768.0, 32767.0));
}

TNormalizeGain NormalizeGain(const TLoudness& ALoudness, double ATarget, double ACeiling) {
  TNormalizeGain g;
  const double peak = ALoudness.TruePeakDB();
  g.PeakAfter = peak;
  if (!ALoudness.HasIntegrated) return g;
  g.HasGain = true;
  g.Wanted = ATarget - ALoudness.Integrated;
  // For digital silence the peak is -infinity, and the ceiling minus it would be infinite, so
  // Wanted is kept as it is. Example: integrated -25 against a target of -18 wants +7 dB; a -3
  // dBTP peak under a -1 ceiling allows 2, so Limited is 5.
  g.Gain = std::isfinite(peak) ? std::min(g.Wanted, ACeiling - peak) : g.Wanted;
  g.Limited = g.Wanted - g.Gain;
  g.PeakAfter = peak + g.Gain;
  return g;
}

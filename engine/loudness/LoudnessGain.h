// Gains from measured loudness: the ReplayGain 2.0 gain and peak and their
// tag texts, the gain of Opus's R128 tags, the normalising gain with its
// true-peak ceiling, and a gain in dB as a linear factor for ApplyGain.
//
// Album mode is the same arithmetic on AlbumLoudness(...): one gain for
// every file of the album, kept under the ceiling by the loudest true peak.
#pragma once

#include <string>

#include "engine/loudness/Loudness.h"

constexpr double KReplayGainReference = -18.0; // LUFS
constexpr double KR128Reference = -23.0;       // LUFS, the reference of Opus's R128 gains
constexpr double KDefaultPeakCeiling = -1.0;   // dBTP

// The linear factor of a gain in dB (0 dB is 1.0).
double GainFactor(double ADb);

// ReplayGain 2.0: reference minus the integrated loudness, in dB; 0 for
// audio without integrated loudness (silence, or shorter than 0.4 s).
double ReplayGainDB(const TLoudness& ALoudness);
// "-6.52 dB": two decimals, never "-0.00 dB".
std::string ReplayGainText(double ADb);
// The true peak as a linear ratio with six decimals: "0.988553".
std::string ReplayPeakText(double ALinear);

// Opus's R128_TRACK_GAIN / R128_ALBUM_GAIN: the gain to -23 LUFS in 1/256
// dB steps (Q7.8), rounded and kept within 16 bits; 0 without integrated
// loudness.
int R128Gain(const TLoudness& ALoudness);

// The gain that brings audio to ATarget LUFS, lowered where it would lift
// the true peak above ACeiling dBTP (and then by how much).
struct TNormalizeGain {
  bool HasGain = false; // false without integrated loudness: the audio is left as it is
  double Wanted = 0;    // dB: target minus integrated loudness
  double Gain = 0;      // dB: what to apply, Wanted or less
  double Limited = 0;   // dB: Wanted - Gain, 0 when the ceiling did not matter
  double PeakAfter = 0; // dBTP: the true peak with Gain applied (-infinity for digital silence)
};
TNormalizeGain NormalizeGain(const TLoudness& ALoudness, double ATarget = KReplayGainReference,
                             double ACeiling = KDefaultPeakCeiling);

// Audio helpers shared by the conversion engine and the player: volume
// scaling in the samples' own format and the resampler set-up.
#pragma once

#include "util/FFApi.h"
#include "util/FFPtr.h"

// Scales decoded samples in place by AVolume/256 in their own sample format
// (every plane); 256 leaves them untouched. Integer formats round as
// (s * v + 128) >> 8 and clip, float formats clip to [-1, 1].
void ApplyVolume(AVFrame* AFrame, int AVolume);

// Scales decoded samples in place by the linear factor AGain in their own
// sample format (every plane); 1.0 leaves them untouched. Integer formats
// round as floor(s * gain + 0.5) and clip, float formats clip to [-1, 1]:
// ApplyGain(f, v / 256.0) gives exactly what ApplyVolume(f, v) gives (for
// every format but 64-bit integers, which the volume truncates), with steps
// as fine as the format holds.
void ApplyGain(AVFrame* AFrame, double AGain);

// A layout the resampler accepts: a copy of AIn, or the default layout of
// its channel count when decoders left the order unspecified. AOut must be
// uninitialised by the caller (av_channel_layout_uninit).
void UsableLayout(const AVChannelLayout& AIn, AVChannelLayout* AOut);

// A resampler from (AInLayout, AInFormat, AInRate) to (AOutLayout,
// AOutFormat, AOutRate) with the converter's filter settings (filter size
// 16, phase shift 10, no linear interpolation, cut-off 0.8), initialised.
// Null when the library refuses the conversion.
TSwrPtr MakeResampler(const AVChannelLayout& AOutLayout, AVSampleFormat AOutFormat, int AOutRate,
                      const AVChannelLayout& AInLayout, AVSampleFormat AInFormat, int AInRate);

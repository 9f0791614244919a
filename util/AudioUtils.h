// Audio helpers shared by the conversion engine, the player and the
// application: volume scaling in the samples' own format, the resampler
// set-up, and what an encoder takes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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
// AConfigure, when given, sets further options before it is initialised
// (a dither, say). Null when the library refuses the conversion.
TSwrPtr MakeResampler(const AVChannelLayout& AOutLayout, AVSampleFormat AOutFormat, int AOutRate,
                      const AVChannelLayout& AInLayout, AVSampleFormat AInFormat, int AInRate,
                      const std::function<void(SwrContext*)>& AConfigure = {});

// What an audio encoder takes, from the library's own lists of the encoder.
// An empty list: the library names no limit for it.
struct TEncoderAudioCaps {
  AVCodecID Id = AV_CODEC_ID_NONE;
  std::vector<int> SampleRates;
  std::vector<uint64_t> ChannelLayouts; // channel masks (native order only)
  std::vector<AVSampleFormat> SampleFormats;
  bool Lossless = false; // the codec keeps every bit
};

// False when the libraries are not loaded or no audio encoder has the name.
bool FindEncoderAudioCaps(const std::string& AEncoderName, TEncoderAudioCaps& ACaps);

// The codec keeps every bit of what it is given (PCM, FLAC, ALAC, ...).
// False without the libraries.
bool IsLosslessCodec(AVCodecID AId);

// The library's name of a channel mask ("mono", "stereo", "5.1(side)");
// "N channels" for a mask of 0 (the order is not known).
std::string ChannelLayoutName(uint64_t AMask, int AChannels);

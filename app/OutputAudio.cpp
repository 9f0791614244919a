/*
 * Turns a profile and a source's audio properties into concrete encoder settings: codec, sample
 * rate, channels, bit rate or quality, sample format, bits and option lines, plus a note for each
 * departure from the source. Resolve does this in one pass. It takes a bit cap from the profile
 * and from a "codec/bits" suffix, caps the source depth, maps the original codec to a PCM one,
 * then asks FindEncoderAudioCaps what the encoder supports to pick the nearest rate, channel
 * layout and lossless sample format. ResolveOutputAudio and EstimatedBitRate both call it, while
 * SourceFitsProfile, SourceDepth and JoinedSourceAudio help callers decide whether to convert and
 * from what.
 */
#include "app/OutputAudio.h"

#include <strings.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "util/AudioUtils.h"
#include "util/TextUtils.h"

namespace {

// Wraps TryStrToInt so callers can test and read the value in one step.
std::optional<int> WholeNumber(const std::string& AText) {
  int32_t v = 0;
  if (!TryStrToInt(AText, v, false)) return std::nullopt;
  return v;
}

// Accepts any text strtod reads to its very end, so "5", "-0.5" and "2e1" pass but "5 " and "" do
// not.
bool IsNumber(const std::string& AText) {
  if (AText.empty()) return false;
  char* end = nullptr;
  std::strtod(AText.c_str(), &end);
  return end && *end == '\0';
}

std::string NotWhole(const TProfile& AProfile, const std::string& AValue) {
  return fmt::format("Profile \"{}\": \"{}\" is not a whole number.", AProfile.Title, AValue);
}

// The largest whole number of a choice list's values (0 when none is).
int LargestValue(const std::string& AList) {
  // Values that are not whole numbers, and negative ones, never raise the result above 0; values
  // 44100, 48000 and a word give 48000.
  std::vector<std::string> values, captions;
  SplitChoiceList(AList, values, captions);
  int largest = 0;
  for (const std::string& v : values)
    if (auto n = WholeNumber(v)) largest = std::max(largest, *n);
  return largest;
}

// The value of AList's AOther list at the position of AValue in AList.
std::string ParallelValue(const std::string& AList, const std::string& AValue, const std::string& AOther) {
  // Returns AOther's value at AValue's index in AList; a negative index, or one past the end of
  // AOther, gives an empty string.
  int i = ChoiceIndex(AList, AValue);
  std::vector<std::string> values, captions;
  SplitChoiceList(AOther, values, captions);
  return i >= 0 && static_cast<size_t>(i) < values.size() ? values[static_cast<size_t>(i)] : std::string();
}

bool IsOriginal(const std::string& AValue) {
  return AValue == OriginalValue;
}

// Both the packed and planar forms map to the same count, 16 or 32. Every other format gives 0,
// and so does an FF without av_get_packed_sample_fmt.
int IntegerBits(AVSampleFormat AFormat) {
  if (!FF.av_get_packed_sample_fmt) return 0;
  switch (FF.av_get_packed_sample_fmt(AFormat)) {
  case AV_SAMPLE_FMT_S16:
    return 16;
  case AV_SAMPLE_FMT_S32:
    return 32;
  default:
    return 0;
  }
}

// For a lossless encoder that takes 16- and 32-bit integers (FLAC, ALAC):
// the format that keeps the source's depth. The 32-bit formats hold 24 bits.
void ChooseLosslessFormat(const TEncoderAudioCaps& ACaps, TSampleDepth ADepth, TOutputAudio& AOut) {
  // Keeps the first 16-bit and the first 32-bit format the encoder lists. Both must exist and the
  // depth must be known, or AOut stays unchanged and Resolve falls back to av_get_bits_per_sample.
  // Int8 and Int16 take the 16-bit format; deeper or float depths take the 32-bit one with Bits
  // 24, so a Float32 source gets 24 bits.
  AVSampleFormat f16 = AV_SAMPLE_FMT_NONE, f32 = AV_SAMPLE_FMT_NONE;
  for (AVSampleFormat f : ACaps.SampleFormats) {
    if (IntegerBits(f) == 16 && f16 == AV_SAMPLE_FMT_NONE) f16 = f;
    if (IntegerBits(f) == 32 && f32 == AV_SAMPLE_FMT_NONE) f32 = f;
  }
  if (f16 == AV_SAMPLE_FMT_NONE || f32 == AV_SAMPLE_FMT_NONE || ADepth == TSampleDepth::Unknown) return;
  bool deep = ADepth != TSampleDepth::Int8 && ADepth != TSampleDepth::Int16;
  AVSampleFormat f = deep ? f32 : f16;
  const char* name = FF.av_get_sample_fmt_name ? FF.av_get_sample_fmt_name(f) : nullptr;
  if (!name) return;
  AOut.SampleFormat = name;
  AOut.Bits = deep ? 24 : 16;
}

// Joins option lines with '\n' and skips empty ones, so no blank line is written.
void AddOption(std::string& AOptions, const std::string& ALine) {
  if (ALine.empty()) return;
  if (!AOptions.empty()) AOptions += "\n";
  AOptions += ALine;
}

// "Original" (at most ACap Hz when ACap > 0) for a source of known rate.
void ResolveOriginalRate(const TProfile& P, const TSourceAudio& S, const TEncoderAudioCaps& ACaps, int ACap,
                         TOutputAudio& O) {
  // A lossless encoder takes what the source has; for another without
  // a list of its own, the profile's largest rate is the limit.
  const int maxRate = ACaps.Lossless ? 0 : LargestValue(P.SampleRates);
  // capped applies only to a lossy encoder: a 96000 Hz source whose profile lists 48000 as its
  // largest rate gives a wanted rate of 48000.
  const bool capped = maxRate > 0 && S.SampleRate > maxRate;
  int wanted = capped ? maxRate : S.SampleRate;
  const bool asked = ACap > 0 && wanted > ACap;
  // Halving restarts from the source rate, not the capped one, and stops at an odd rate or before
  // dropping below 8000; anything still above the cap is set to the cap. 176400 with ACap 48000
  // gives 88200, then 44100, while 44101 with ACap 44100 gives 44100.
  if (asked) {
    // Halved while above the cap: 96 kHz gives 48 kHz, 88.2 kHz 44.1 kHz.
    wanted = S.SampleRate;
    while (wanted > ACap && wanted % 2 == 0 && wanted / 2 >= 8000) wanted /= 2;
    if (wanted > ACap) wanted = ACap;
  }
  // When the encoder has a list, the rate moves to the smallest supported rate at or above it.
  O.SampleRate = ACaps.SampleRates.empty() ? wanted : NearestSampleRate(wanted, ACaps.SampleRates);
  // Only one note is added, for the first reason that fits: the asked cap, the profile's highest
  // rate, or the encoder's own list.
  if (asked && O.SampleRate <= ACap)
    O.Notes.push_back(fmt::format("sample rate {} Hz instead of the original {} Hz, at most {} Hz as asked",
                                  O.SampleRate, S.SampleRate, ACap));
  else if (capped && O.SampleRate == maxRate)
    O.Notes.push_back(fmt::format("sample rate {} Hz instead of the original {} Hz, the profile's highest",
                                  O.SampleRate, S.SampleRate));
  else if (O.SampleRate != S.SampleRate)
    O.Notes.push_back(fmt::format("sample rate {} Hz instead of the original {} Hz, which {} does not support",
                                  O.SampleRate, S.SampleRate, O.Codec));
}

// Float32 counts as 32 bits and Float64 as 64, so a float source exceeds a 24-bit cap; Unknown
// gives 0.
int DepthBits(TSampleDepth ADepth) {
  switch (ADepth) {
  case TSampleDepth::Int8:
    return 8;
  case TSampleDepth::Int16:
    return 16;
  case TSampleDepth::Int24:
    return 24;
  case TSampleDepth::Int32:
  case TSampleDepth::Float32:
    return 32;
  case TSampleDepth::Float64:
    return 64;
  case TSampleDepth::Unknown:
    break;
  }
  return 0;
}

// The depth the output keeps of ADepth with at most AMaxBits (0: no limit).
TSampleDepth CappedDepth(TSampleDepth ADepth, int AMaxBits) {
  // A depth at or below the cap is kept; above it, the cap rounds down to 24, 16 or 8 bits.
  // Float32 with a cap of 20 gives Int16, and with 24 gives Int24. Unknown, at 0 bits, is never
  // capped.
  if (AMaxBits <= 0 || DepthBits(ADepth) <= AMaxBits) return ADepth;
  return AMaxBits >= 24 ? TSampleDepth::Int24 : AMaxBits >= 16 ? TSampleDepth::Int16 : TSampleDepth::Int8;
}

// What a lossless output keeps of the source's depth: fewer bits are
// dithered (unless the profile says not to) and told of; a lossy source is
// marked.
void KeepDepth(const TProfile& P, const TSourceAudio& S, const TEncoderAudioCaps& ACaps, bool AHaveCaps,
               TSampleDepth ASourceDepth, int AMaxBits, TOutputAudio& O) {
  // FromLossy marks a source whose codec is known and not lossless. Dithering applies only to a
  // lossless source that loses bits: a 24-bit source going to 16 gets dither_method=triangular
  // unless NoDither is "1". The note is added only when an asked cap caused the loss.
  if (!AHaveCaps || !ACaps.Lossless) return;
  O.FromLossy = S.CodecId != 0 && !S.Lossless;
  const int from = DepthBits(ASourceDepth), to = O.Bits;
  if (S.Lossless && from > 0 && to > 0 && to < from) {
    if (P.NoDither != "1") AddOption(O.Options, "dither_method=triangular");
    if (AMaxBits > 0 && to <= AMaxBits)
      O.Notes.push_back(fmt::format("{}-bit samples instead of the original {}-bit, at most {}-bit as asked{}", to,
                                    from, AMaxBits, P.NoDither == "1" ? "" : " (dithered)"));
  }
}

// The most bits the output keeps (0: no limit), from the profile's cap and
// its codec ("flac/16", "original/24": the encoder keeping the source's
// depth, at most that many bits); ACodec gets the encoder's name.
int MaxBitsOf(const TProfile& P, std::string& ACodec, std::string& AError) {
  // Both caps count and the smaller wins: MaxBits "24" with codec "flac/16" gives 16 and the codec
  // "flac". A MaxBits that is not a whole number from 8 up sets AError. A suffix after the last
  // slash that is not a whole number from 8 up stays part of the codec name.
  int maxBits = 0;
  if (!P.MaxBits.empty()) {
    auto bits = WholeNumber(P.MaxBits);
    if (!bits || *bits < 8) AError = fmt::format("Profile \"{}\": \"{}\" is not a bit depth.", P.Title, P.MaxBits);
    maxBits = bits ? *bits : 0;
  }
  ACodec = P.AudioCodecName;
  if (size_t slash = ACodec.rfind('/'); slash != std::string::npos) {
    auto bits = WholeNumber(ACodec.substr(slash + 1));
    if (bits && *bits >= 8) {
      if (maxBits == 0 || *bits < maxBits) maxBits = *bits;
      ACodec.erase(slash);
    }
  }
  return maxBits;
}

// Works out every value; AError gets the first unusable one (the values
// that can be worked out are set all the same).
bool Resolve(const TProfile& P, const TSourceAudio& S, TOutputAudio& O, std::string& AError) {
  // Starts from a default TOutputAudio and an empty error. The order matters: the depth cap comes
  // before the codec because "original" becomes the PCM codec of the capped depth, and the codec
  // comes before the encoder caps that rate, channels and sample format consult.
  O = TOutputAudio();
  AError.clear();
  const TSampleDepth sourceDepth = SourceDepth(S);
  std::string codec;
  const int maxBits = MaxBitsOf(P, codec, AError);
  const TSampleDepth depth = CappedDepth(sourceDepth, maxBits);
  // A codec equal to OriginalCodec in any letter case becomes PCM, so a 24-bit source under a
  // 16-bit cap gives pcm_s16le.
  O.Codec = strcasecmp(codec.c_str(), OriginalCodec) == 0 ? PcmCodecFor(depth) : codec;
  TEncoderAudioCaps caps;
  bool haveCaps = FindEncoderAudioCaps(O.Codec, caps);

  auto rate = WholeNumber(P.SampleRate);
  if (!rate && AError.empty()) AError = NotWhole(P, P.SampleRate);
  // A negative sample rate is a cap: "-48000" becomes 48000, and the output follows the source up
  // to that rate. A positive rate is used as given, and an unknown source rate leaves 0.
  const int rateCap = rate ? ParseSampleRateCap(P.SampleRate) : 0;
  if (rate && (IsOriginal(P.SampleRate) || rateCap > 0)) {
    O.SampleRate = 0;
    if (S.SampleRate > 0) ResolveOriginalRate(P, S, caps, rateCap, O);
  } else if (rate) {
    O.SampleRate = *rate;
  }

  auto channels = WholeNumber(P.Channel);
  if (!channels && AError.empty()) AError = NotWhole(P, P.Channel);
  if (channels && IsOriginal(P.Channel)) {
    O.Channels = 0;
    if (S.Channels > 0) {
      // A lossless encoder keeps every source channel; any other is limited to the profile's
      // largest listed channel count.
      int maxChannels = caps.Lossless ? 0 : LargestValue(P.Channels);
      TChannelChoice c = NearestChannels(S.Channels, S.ChannelLayout, caps.ChannelLayouts, maxChannels);
      O.Channels = c.Channels;
      O.ChannelLayout = c.Layout;
      // A note is added only when the count changes, or when both layouts are known and differ.
      if (c.Channels != S.Channels || (S.ChannelLayout && c.Layout && c.Layout != S.ChannelLayout))
        O.Notes.push_back(fmt::format("channels {} instead of the original {}, which {} does not support",
                                      ChannelLayoutName(c.Layout, c.Channels),
                                      ChannelLayoutName(S.ChannelLayout, S.Channels), O.Codec));
    }
  } else if (channels) {
    O.Channels = *channels;
  }

  auto bitRate = WholeNumber(P.AudioBitRate);
  if (!bitRate && AError.empty()) AError = NotWhole(P, P.AudioBitRate);
  if (bitRate) O.BitRate = *bitRate;
  int64_t estimate = bitRate ? *bitRate : -1;
  // With a quality list, the bit rate becomes -1 and the quality is passed as aq=. The estimate
  // then uses the bit rate listed at the quality's position, so the third quality takes the third
  // rate.
  if (!P.Qualities.empty()) {
    // The encoder works by quality; the typical rate of that quality is
    // what the estimate uses.
    O.BitRate = -1;
    if (!IsNumber(P.Quality)) {
      if (AError.empty())
        AError = fmt::format("Profile \"{}\": \"{}\" is not a quality.", P.Title, P.Quality);
    } else {
      AddOption(O.Options, "aq=" + P.Quality);
    }
    if (auto typical = WholeNumber(ParallelValue(P.Qualities, P.Quality, P.AudioBitRates)))
      estimate = *typical;
  }
  // With a mode list, the chosen mode is added as its own option line, unchanged.
  if (!P.Modes.empty()) AddOption(O.Options, P.Mode);

  if (haveCaps && caps.Lossless) ChooseLosslessFormat(caps, depth, O);
  // A lossless encoder that gave no 16/32-bit pair gets its Bits from av_get_bits_per_sample for
  // its codec id.
  if (haveCaps && caps.Lossless && O.Bits == 0 && FF.av_get_bits_per_sample)
    O.Bits = FF.av_get_bits_per_sample(caps.Id);
  if (!O.SampleFormat.empty()) AddOption(O.Options, "sample_fmt=" + O.SampleFormat);
  KeepDepth(P, S, caps, haveCaps, sourceDepth, maxBits, O);

  // Lossless sizes follow the samples: the profile's rate is that of
  // 44100 Hz stereo 16-bit.
  if (estimate >= 0 && haveCaps && caps.Lossless && O.SampleRate > 0 && O.Channels > 0 && O.Bits > 0)
    estimate = estimate * O.SampleRate / 44100 * O.Channels * O.Bits / (2 * 16);
  // The estimate is -1 whenever the profile's bit rate is not a whole number, even when a typical
  // quality rate was found.
  O.EstimateBitRate = bitRate ? estimate : -1;
  return AError.empty();
}

} // namespace

// Only a negative whole number is a cap: "-48000" gives 48000, while positive values, zero and
// non-numbers give 0. SampleRateCapValue writes the inverse form.
int ParseSampleRateCap(const std::string& AValue) {
  auto v = WholeNumber(AValue);
  return v && *v < 0 ? -*v : 0;
}

std::string SampleRateCapValue(int AMaxRate) {
  return std::to_string(-AMaxRate);
}

bool SourceFitsProfile(const TProfile& AProfile, const TSourceAudio& ASource, const TOutputAudio& AOut) {
  // The containers of each codec's family.
  struct TFamily {
    AVCodecID Codec;
    const char* Exts[3];
  };
  // Unused slots in Exts are null, which is why each ext is tested before strcasecmp.
  static const TFamily families[] = {
      {AV_CODEC_ID_MP3, {".mp3"}},
      {AV_CODEC_ID_AAC, {".m4a", ".m4b", ".mp4"}},
      {AV_CODEC_ID_OPUS, {".opus", ".ogg"}},
      {AV_CODEC_ID_VORBIS, {".ogg", ".oga"}},
  };
  TEncoderAudioCaps caps;
  // Fits only when the source already has the encoder's codec and the profile's extension belongs
  // to that codec's family. The source bit rate must also be known and no higher than the
  // output's, or than the estimate when the output works by quality. Rate and channels must match
  // unless left at 0. A codec absent from the table never fits.
  if (ASource.CodecId == 0 || !FindEncoderAudioCaps(AOut.Codec, caps) || caps.Id != ASource.CodecId) return false;
  bool family = false;
  for (const TFamily& f : families)
    for (const char* ext : f.Exts)
      family = family || (f.Codec == caps.Id && ext && strcasecmp(ext, AProfile.FormatExt.c_str()) == 0);
  const int64_t limit = AOut.BitRate > 0 ? AOut.BitRate : AOut.EstimateBitRate;
  return family && ASource.BitRate > 0 && limit > 0 && ASource.BitRate <= limit &&
         (AOut.SampleRate == 0 || AOut.SampleRate == ASource.SampleRate) &&
         (AOut.Channels == 0 || AOut.Channels == ASource.Channels);
}

// A lossy source counts as Int16 whatever it decodes to, and an unknown format gives Unknown. For
// 32- and 64-bit integer formats, BitsPerRawSample narrows the result: up to 16 gives Int16, up to
// 24 gives Int24, and anything else, 0 included, gives Int32.
TSampleDepth SourceDepth(const TSourceAudio& ASource) {
  if (ASource.SampleFormat < 0 || !FF.av_get_packed_sample_fmt) return TSampleDepth::Unknown;
  if (!ASource.Lossless) return TSampleDepth::Int16;
  int raw = ASource.BitsPerRawSample;
  switch (FF.av_get_packed_sample_fmt(static_cast<AVSampleFormat>(ASource.SampleFormat))) {
  case AV_SAMPLE_FMT_U8:
    return TSampleDepth::Int8;
  case AV_SAMPLE_FMT_S16:
    return TSampleDepth::Int16;
  case AV_SAMPLE_FMT_S32:
  case AV_SAMPLE_FMT_S64:
    if (raw > 0 && raw <= 16) return TSampleDepth::Int16;
    if (raw > 0 && raw <= 24) return TSampleDepth::Int24;
    return TSampleDepth::Int32;
  case AV_SAMPLE_FMT_FLT:
    return TSampleDepth::Float32;
  case AV_SAMPLE_FMT_DBL:
    return TSampleDepth::Float64;
  default:
    return TSampleDepth::Unknown;
  }
}

// Gives little-endian PCM for each depth; Int16 and Unknown share pcm_s16le.
std::string PcmCodecFor(TSampleDepth ADepth) {
  switch (ADepth) {
  case TSampleDepth::Int8:
    return "pcm_u8";
  case TSampleDepth::Int24:
    return "pcm_s24le";
  case TSampleDepth::Int32:
    return "pcm_s32le";
  case TSampleDepth::Float32:
    return "pcm_f32le";
  case TSampleDepth::Float64:
    return "pcm_f64le";
  case TSampleDepth::Unknown:
  case TSampleDepth::Int16:
    break;
  }
  return "pcm_s16le";
}

// Picks the smallest supported rate at or above ARate, else the largest. With 22050, 44100 and
// 48000 listed, 32000 gives 44100 and 96000 gives 48000.
int NearestSampleRate(int ARate, const std::vector<int>& ASupported) {
  if (ASupported.empty()) return ARate;
  int above = 0, largest = 0;
  for (int r : ASupported) {
    if (r >= ARate && (above == 0 || r < above)) above = r;
    largest = std::max(largest, r);
  }
  return above ? above : largest;
}

// Without a list, the source is kept up to AMaxChannels, or else cut to stereo or mono. With a
// list, the order is: the source layout if listed, then the first listed mask with AChannels bits
// set, then stereo, then mono, and last the first listed layout.
TChannelChoice NearestChannels(int AChannels, uint64_t ALayout, const std::vector<uint64_t>& ASupported,
                               int AMaxChannels) {
  constexpr uint64_t Mono = AV_CH_LAYOUT_MONO, Stereo = AV_CH_LAYOUT_STEREO;
  if (ASupported.empty()) {
    if (AMaxChannels <= 0 || AChannels <= AMaxChannels) return {AChannels, ALayout};
    return AMaxChannels >= 2 ? TChannelChoice{2, Stereo} : TChannelChoice{1, Mono};
  }
  auto has = [&](uint64_t AMask) {
    return std::find(ASupported.begin(), ASupported.end(), AMask) != ASupported.end();
  };
  if (ALayout && has(ALayout)) return {AChannels, ALayout};
  for (uint64_t m : ASupported)
    if (std::popcount(m) == AChannels) return {AChannels, m};
  if (has(Stereo)) return {2, Stereo};
  if (has(Mono)) return {1, Mono};
  return {std::popcount(ASupported[0]), ASupported[0]};
}

// Builds one source that demands the most of each: the highest rate, the channels and layout of
// the source with the most channels (the first on ties), and the format of the one SourceDepth
// ranks highest. Other fields keep their defaults.
TSourceAudio JoinedSourceAudio(const std::vector<TSourceAudio>& ASources) {
  TSourceAudio j;
  for (const TSourceAudio& s : ASources) {
    j.SampleRate = std::max(j.SampleRate, s.SampleRate);
    if (s.Channels > j.Channels) {
      j.Channels = s.Channels;
      j.ChannelLayout = s.ChannelLayout;
    }
    if (SourceDepth(s) > SourceDepth(j)) {
      j.SampleFormat = s.SampleFormat;
      j.BitsPerRawSample = s.BitsPerRawSample;
      j.Lossless = s.Lossless;
    }
  }
  return j;
}

bool ResolveOutputAudio(const TProfile& AProfile, const TSourceAudio& ASource, TOutputAudio& AOut,
                        std::string& AError) {
  return Resolve(AProfile, ASource, AOut, AError);
}

// Runs the full resolution and ignores its error, so a profile with other unusable values still
// yields an estimate when its bit rate is a whole number.
int64_t EstimatedBitRate(const TProfile& AProfile, const TSourceAudio& ASource) {
  TOutputAudio out;
  std::string error;
  Resolve(AProfile, ASource, out, error);
  return out.EstimateBitRate;
}

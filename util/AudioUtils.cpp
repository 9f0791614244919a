/*
 * Scales audio samples in place, either by an integer volume where 256 leaves them unchanged or by
 * a floating gain; it also builds resamplers and reads an encoder's audio capabilities, all
 * through the FF function table. ApplyVolume and ApplyGain both hand each plane of a frame to a
 * switch on the packed sample format. The 8-, 16- and 32-bit integer paths round half up and
 * saturate at the format's limits, and the float paths clip to -1..1. The 16- and 32-bit and float
 * gains work four samples at a time. MakeResampler sets its filter options before the caller's
 * hook and initialises last.
 */
#include "util/AudioUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "util/VectorClones.h"

// The vectors never cross a call that is not inlined into its clone.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

// The volume is a fraction of 256: adding 128 and shifting right by 8 gives floor(s * volume / 256
// + 0.5), so 3 at volume 128 gives (384 + 128) >> 8 = 2 and -3 gives -1; the clamp saturates loud
// volumes instead of letting them wrap.
template <typename T> void ScaleInt(uint8_t* AData, size_t ACount, int AVolume, int64_t AMin, int64_t AMax) {
  auto p = reinterpret_cast<T*>(AData);
  for (size_t i = 0; i < ACount; ++i) {
    int64_t v = (int64_t(p[i]) * AVolume + 128) >> 8;
    p[i] = T(std::clamp(v, AMin, AMax));
  }
}

// A volume of 384 gives a factor of 1.5, and the results are clipped to the full scale of -1 to 1.
template <typename T> void ScaleFloat(uint8_t* AData, size_t ACount, int AVolume) {
  auto p = reinterpret_cast<T*>(AData);
  T f = T(AVolume) / T(256);
  for (size_t i = 0; i < ACount; ++i) p[i] = std::clamp(p[i] * f, T(-1), T(1));
}

// floor(s * gain + 0.5), clipped: the rounding of the integer volume.
// Clipping first to the type's limits (whole numbers, which the floor keeps)
// lets the floor be a truncation corrected for negative values: no call
// into the maths library for each sample.
// Four at a time in vectors, the rest one by one.
template <typename T> [[gnu::always_inline]] inline void GainInt(uint8_t* AData, size_t ACount, double AGain) {
  typedef double TD4 __attribute__((vector_size(32)));
  typedef int64_t TL4 __attribute__((vector_size(32)));
  typedef int32_t TI4 __attribute__((vector_size(16)));
  typedef T TT4 __attribute__((vector_size(4 * sizeof(T))));
  auto p = reinterpret_cast<T*>(AData);
  const double lo = double(std::numeric_limits<T>::min()), hi = double(std::numeric_limits<T>::max());
  size_t i = 0;
  for (; i + 4 <= ACount; i += 4) {
    TT4 x;
    // memcpy loads and stores the four samples without needing vector alignment.
    std::memcpy(&x, p + i, sizeof x);
    TD4 v = __builtin_convertvector(x, TD4) * AGain + 0.5;
    // Clipping before the conversion keeps every lane inside the int32 range the conversions below
    // rely on.
    v = v < lo ? lo : v;
    v = v > hi ? hi : v;
    TI4 t;
    // For 16 bits, v - lo lies in 0..65535, where truncation is the floor: -2.5 becomes 32765.5,
    // truncates to 32765, and adding -32768 gives -3.
    if constexpr (sizeof(T) < sizeof(int32_t)) {
      // Moved above zero, where the truncation is the floor.
      t = __builtin_convertvector(v - lo, TI4) + int32_t(lo);
    } else {
      // For 32 bits, v - lo could exceed int32, so the code truncates and then corrects: a true
      // comparison lane is -1, so -2.5 truncates to -2, -2 > -2.5 holds, and t becomes -3.
      t = __builtin_convertvector(v, TI4); // towards zero
      const TL4 above = __builtin_convertvector(t, TD4) > v;
      t += __builtin_convertvector(above, TI4); // -1 where the truncation went up
    }
    x = __builtin_convertvector(t, TT4);
    std::memcpy(p + i, &x, sizeof x);
  }
  for (; i < ACount; ++i) {
    double v = double(p[i]) * AGain + 0.5;
    v = v < lo ? lo : v;
    v = v > hi ? hi : v;
    int64_t t = int64_t(v);
    // The tail takes the same floor in scalar code, since a true bool subtracts 1 where truncation
    // went up.
    t -= double(t) > v;
    p[i] = T(t);
  }
}

// Worked out in double, so that each sample is rounded once; four at a
// time, as the compiler does not turn this loop into vector code itself.
template <typename T> [[gnu::always_inline]] inline void GainFloat(uint8_t* AData, size_t ACount, double AGain) {
  typedef double TD4 __attribute__((vector_size(32)));
  typedef T TT4 __attribute__((vector_size(4 * sizeof(T))));
  auto p = reinterpret_cast<T*>(AData);
  size_t i = 0;
  for (; i + 4 <= ACount; i += 4) {
    TT4 f;
    std::memcpy(&f, p + i, sizeof f);
    // Each sample is widened, scaled and clipped in double, then narrowed once at the store.
    TD4 v = __builtin_convertvector(f, TD4) * AGain;
    v = v < -1.0 ? -1.0 : v;
    v = v > 1.0 ? 1.0 : v;
    f = __builtin_convertvector(v, TT4);
    std::memcpy(p + i, &f, sizeof f);
  }
  for (; i < ACount; ++i) p[i] = T(std::clamp(double(p[i]) * AGain, -1.0, 1.0));
}

// Each sample format's gain, built for the machine it runs on.
SONDEL_VECTOR_CLONES void GainS16(uint8_t* AData, size_t ACount, double AGain) {
  GainInt<int16_t>(AData, ACount, AGain);
}
SONDEL_VECTOR_CLONES void GainS32(uint8_t* AData, size_t ACount, double AGain) {
  GainInt<int32_t>(AData, ACount, AGain);
}
SONDEL_VECTOR_CLONES void GainFlt(uint8_t* AData, size_t ACount, double AGain) {
  GainFloat<float>(AData, ACount, AGain);
}
SONDEL_VECTOR_CLONES void GainDbl(uint8_t* AData, size_t ACount, double AGain) {
  GainFloat<double>(AData, ACount, AGain);
}

// 64-bit samples need the wider type to keep every bit.
void GainInt64(uint8_t* AData, size_t ACount, double AGain) {
  auto p = reinterpret_cast<int64_t*>(AData);
  for (size_t i = 0; i < ACount; ++i) {
    // 0x1p63 is 2^63, so anything from there up saturates to INT64_MAX and anything below -2^63 to
    // INT64_MIN, keeping the conversion within range.
    long double v = std::floor((long double)p[i] * AGain + 0.5L);
    p[i] = v >= 0x1p63L ? INT64_MAX : v < -0x1p63L ? INT64_MIN : int64_t(v);
  }
}

} // namespace

// An unspecified order or a non-positive channel count is replaced by the default layout for that
// count, with a minimum of 1, so 0 channels become the one-channel default; otherwise the layout
// is copied, and AOut must later be released with av_channel_layout_uninit.
void UsableLayout(const AVChannelLayout& AIn, AVChannelLayout* AOut) {
  if (AIn.order == AV_CHANNEL_ORDER_UNSPEC || AIn.nb_channels <= 0)
    FF.av_channel_layout_default(AOut, std::max(AIn.nb_channels, 1));
  else
    FF.av_channel_layout_copy(AOut, &AIn);
}

// Calls AScale(samples, count, packed format) once per plane of AFrame
// (once for packed audio, whose plane holds every channel).
template <typename F> void ForEachPlane(AVFrame* AFrame, F AScale) {
  // Planar audio has one plane of nb_samples per channel, while packed audio has one interleaved
  // plane, so 1024 stereo samples mean two calls of 1024 or one call of 2048; the packed format
  // lets callers switch on packed names only.
  auto fmt = AVSampleFormat(AFrame->format);
  int channels = AFrame->ch_layout.nb_channels;
  bool planar = FF.av_sample_fmt_is_planar(fmt);
  int planes = planar ? channels : 1;
  size_t count = size_t(AFrame->nb_samples) * (planar ? 1 : channels);
  AVSampleFormat packed = FF.av_get_packed_sample_fmt(fmt);
  for (int p = 0; p < planes; ++p) AScale(AFrame->extended_data[p], count, packed);
}

void ApplyVolume(AVFrame* AFrame, int AVolume) {
  if (AVolume == 256 || !AFrame || AFrame->nb_samples <= 0) return;
  ForEachPlane(AFrame, [AVolume](uint8_t* d, size_t count, AVSampleFormat APacked) {
    switch (APacked) {
    case AV_SAMPLE_FMT_U8: {
      for (size_t i = 0; i < count; ++i) {
        // Unsigned 8-bit samples centre on 128 and are scaled as offsets: 200 at volume 128 gives
        // (72 * 128 + 128) >> 8 = 36, which is stored as 164.
        int64_t v = ((int64_t(d[i]) - 128) * AVolume + 128) >> 8;
        d[i] = uint8_t(std::clamp<int64_t>(v, -128, 127) + 128);
      }
      break;
    }
    case AV_SAMPLE_FMT_S16:
      ScaleInt<int16_t>(d, count, AVolume, INT16_MIN, INT16_MAX);
      break;
    case AV_SAMPLE_FMT_S32:
      ScaleInt<int32_t>(d, count, AVolume, INT32_MIN, INT32_MAX);
      break;
    case AV_SAMPLE_FMT_S64: {
      auto q = reinterpret_cast<int64_t*>(d);
      for (size_t i = 0; i < count; ++i) {
        // The 64-bit path divides and truncates towards zero, without the half added in the other
        // integer paths.
        long double v = (long double)q[i] * AVolume / 256;
        q[i] = int64_t(std::clamp<long double>(v, (long double)INT64_MIN, (long double)INT64_MAX));
      }
      break;
    }
    case AV_SAMPLE_FMT_FLT:
      ScaleFloat<float>(d, count, AVolume);
      break;
    case AV_SAMPLE_FMT_DBL:
      ScaleFloat<double>(d, count, AVolume);
      break;
    default:
      break;
    }
  });
}

// Both layouts are normalised into locals and released right after the allocation, whether it
// succeeded or not. The fixed filter options are set before AConfigure, so the caller can override
// them, and swr_init runs after every option; any failure returns nullptr.
TSwrPtr MakeResampler(const AVChannelLayout& AOutLayout, AVSampleFormat AOutFormat, int AOutRate,
                      const AVChannelLayout& AInLayout, AVSampleFormat AInFormat, int AInRate,
                      const std::function<void(SwrContext*)>& AConfigure) {
  AVChannelLayout inLayout{}, outLayout{};
  UsableLayout(AInLayout, &inLayout);
  UsableLayout(AOutLayout, &outLayout);
  SwrContext* raw = nullptr;
  int ret = FF.swr_alloc_set_opts2(&raw, &outLayout, AOutFormat, AOutRate, &inLayout, AInFormat, AInRate, 0,
                                   nullptr);
  TSwrPtr swr(raw);
  FF.av_channel_layout_uninit(&inLayout);
  FF.av_channel_layout_uninit(&outLayout);
  if (ret < 0 || !swr) return nullptr;
  FF.av_opt_set_int(swr.get(), "filter_size", 16, 0);
  FF.av_opt_set_int(swr.get(), "phase_shift", 10, 0);
  FF.av_opt_set_int(swr.get(), "linear_interp", 0, 0);
  FF.av_opt_set_double(swr.get(), "cutoff", 0.8, 0);
  if (AConfigure) AConfigure(swr.get());
  if (FF.swr_init(swr.get()) < 0) return nullptr;
  return swr;
}

void ApplyGain(AVFrame* AFrame, double AGain) {
  if (AGain == 1.0 || !AFrame || AFrame->nb_samples <= 0) return;
  ForEachPlane(AFrame, [AGain](uint8_t* d, size_t count, AVSampleFormat APacked) {
    switch (APacked) {
    case AV_SAMPLE_FMT_U8:
      for (size_t i = 0; i < count; ++i) {
        // U8 is again handled as an offset from 128 and rounded half up by the floor.
        double v = std::floor((double(d[i]) - 128) * AGain + 0.5);
        d[i] = uint8_t(std::clamp(v, -128.0, 127.0) + 128);
      }
      break;
    case AV_SAMPLE_FMT_S16:
      GainS16(d, count, AGain);
      break;
    case AV_SAMPLE_FMT_S32:
      GainS32(d, count, AGain);
      break;
    case AV_SAMPLE_FMT_S64:
      GainInt64(d, count, AGain);
      break;
    case AV_SAMPLE_FMT_FLT:
      GainFlt(d, count, AGain);
      break;
    case AV_SAMPLE_FMT_DBL:
      GainDbl(d, count, AGain);
      break;
    default:
      break;
    }
  });
}

// ACaps is cleared first, so a failed lookup leaves it empty, and a null FF entry means the
// function is unavailable. Sample rates end at 0, layouts at a zero channel count and formats at
// AV_SAMPLE_FMT_NONE; only native-order layouts are kept, as masks, and a null list leaves its
// vector empty.
bool FindEncoderAudioCaps(const std::string& AEncoderName, TEncoderAudioCaps& ACaps) {
  ACaps = TEncoderAudioCaps();
  if (!FF.avcodec_find_encoder_by_name) return false;
  const AVCodec* c = FF.avcodec_find_encoder_by_name(AEncoderName.c_str());
  if (!c || c->type != AVMEDIA_TYPE_AUDIO) return false;
  ACaps.Id = c->id;
  if (c->supported_samplerates)
    for (const int* r = c->supported_samplerates; *r; ++r) ACaps.SampleRates.push_back(*r);
  if (c->ch_layouts)
    for (const AVChannelLayout* l = c->ch_layouts; l->nb_channels; ++l)
      if (l->order == AV_CHANNEL_ORDER_NATIVE) ACaps.ChannelLayouts.push_back(l->u.mask);
  if (c->sample_fmts)
    for (const AVSampleFormat* f = c->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
      ACaps.SampleFormats.push_back(*f);
  ACaps.Lossless = IsLosslessCodec(c->id);
  return true;
}

// Returns false when the descriptor function is absent or the id has no descriptor.
bool IsLosslessCodec(AVCodecID AId) {
  if (!FF.avcodec_descriptor_get) return false;
  const AVCodecDescriptor* d = FF.avcodec_descriptor_get(AId);
  return d && (d->props & AV_CODEC_PROP_LOSSLESS);
}

// Describes the mask in a 64-byte buffer; when the mask is 0, a function is missing or either call
// fails, it falls back to a count such as "2 channels" or "1 channel". l is released on both
// paths.
std::string ChannelLayoutName(uint64_t AMask, int AChannels) {
  if (AMask && FF.av_channel_layout_from_mask && FF.av_channel_layout_describe) {
    AVChannelLayout l{};
    char buf[64] = {0};
    if (FF.av_channel_layout_from_mask(&l, AMask) == 0 &&
        FF.av_channel_layout_describe(&l, buf, sizeof buf) > 0) {
      FF.av_channel_layout_uninit(&l);
      return buf;
    }
    FF.av_channel_layout_uninit(&l);
  }
  return std::to_string(AChannels) + (AChannels == 1 ? " channel" : " channels");
}

#include "util/AudioUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

template <typename T> void ScaleInt(uint8_t* AData, size_t ACount, int AVolume, int64_t AMin, int64_t AMax) {
  auto p = reinterpret_cast<T*>(AData);
  for (size_t i = 0; i < ACount; ++i) {
    int64_t v = (int64_t(p[i]) * AVolume + 128) >> 8;
    p[i] = T(std::clamp(v, AMin, AMax));
  }
}

template <typename T> void ScaleFloat(uint8_t* AData, size_t ACount, int AVolume) {
  auto p = reinterpret_cast<T*>(AData);
  T f = T(AVolume) / T(256);
  for (size_t i = 0; i < ACount; ++i) p[i] = std::clamp(p[i] * f, T(-1), T(1));
}

// floor(s * gain + 0.5), clipped: the rounding of the integer volume.
template <typename T> void GainInt(uint8_t* AData, size_t ACount, double AGain) {
  auto p = reinterpret_cast<T*>(AData);
  for (size_t i = 0; i < ACount; ++i) {
    double v = std::floor(double(p[i]) * AGain + 0.5);
    p[i] = T(std::clamp(v, double(std::numeric_limits<T>::min()), double(std::numeric_limits<T>::max())));
  }
}

// 64-bit samples need the wider type to keep every bit.
void GainInt64(uint8_t* AData, size_t ACount, double AGain) {
  auto p = reinterpret_cast<int64_t*>(AData);
  for (size_t i = 0; i < ACount; ++i) {
    long double v = std::floor((long double)p[i] * AGain + 0.5L);
    p[i] = v >= 0x1p63L ? INT64_MAX : v < -0x1p63L ? INT64_MIN : int64_t(v);
  }
}

} // namespace

void UsableLayout(const AVChannelLayout& AIn, AVChannelLayout* AOut) {
  if (AIn.order == AV_CHANNEL_ORDER_UNSPEC || AIn.nb_channels <= 0)
    FF.av_channel_layout_default(AOut, std::max(AIn.nb_channels, 1));
  else
    FF.av_channel_layout_copy(AOut, &AIn);
}

// Calls AScale(samples, count, packed format) once per plane of AFrame
// (once for packed audio, whose plane holds every channel).
template <typename F> void ForEachPlane(AVFrame* AFrame, F AScale) {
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

TSwrPtr MakeResampler(const AVChannelLayout& AOutLayout, AVSampleFormat AOutFormat, int AOutRate,
                      const AVChannelLayout& AInLayout, AVSampleFormat AInFormat, int AInRate) {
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
  if (FF.swr_init(swr.get()) < 0) return nullptr;
  return swr;
}

void ApplyGain(AVFrame* AFrame, double AGain) {
  if (AGain == 1.0 || !AFrame || AFrame->nb_samples <= 0) return;
  ForEachPlane(AFrame, [AGain](uint8_t* d, size_t count, AVSampleFormat APacked) {
    switch (APacked) {
    case AV_SAMPLE_FMT_U8:
      for (size_t i = 0; i < count; ++i) {
        double v = std::floor((double(d[i]) - 128) * AGain + 0.5);
        d[i] = uint8_t(std::clamp(v, -128.0, 127.0) + 128);
      }
      break;
    case AV_SAMPLE_FMT_S16:
      GainInt<int16_t>(d, count, AGain);
      break;
    case AV_SAMPLE_FMT_S32:
      GainInt<int32_t>(d, count, AGain);
      break;
    case AV_SAMPLE_FMT_S64:
      GainInt64(d, count, AGain);
      break;
    case AV_SAMPLE_FMT_FLT: {
      // Worked out in double, so that each sample is rounded once.
      auto q = reinterpret_cast<float*>(d);
      for (size_t i = 0; i < count; ++i) q[i] = float(std::clamp(double(q[i]) * AGain, -1.0, 1.0));
      break;
    }
    case AV_SAMPLE_FMT_DBL: {
      auto q = reinterpret_cast<double*>(d);
      for (size_t i = 0; i < count; ++i) q[i] = std::clamp(q[i] * AGain, -1.0, 1.0);
      break;
    }
    default:
      break;
    }
  });
}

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

bool IsLosslessCodec(AVCodecID AId) {
  if (!FF.avcodec_descriptor_get) return false;
  const AVCodecDescriptor* d = FF.avcodec_descriptor_get(AId);
  return d && (d->props & AV_CODEC_PROP_LOSSLESS);
}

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

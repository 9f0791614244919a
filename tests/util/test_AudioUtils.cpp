// Gains in the samples' own format: the fractional gain against the integer
// volume it refines, and against exact arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "medialib/FFLoad.h"
#include "util/AudioUtils.h"
#include "util/FFPtr.h"

namespace {

// The FF function table used by every helper below is loaded once for the suite and unloaded after
// it.
class AudioUtils : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_TRUE(FFLoader().Load(ProbeLibraries)) << FFLoader().LastErrMsg(); }
  static void TearDownTestSuite() { FFLoader().Unload(ProbeLibraries); }
};

const int cSamples = 1000;

// A frame of two channels of random samples over the format's whole range,
// with its extremes among them.
TFramePtr RandomFrame(AVSampleFormat AFormat, unsigned ASeed) {
  TFramePtr f = MakeFrame();
  f->format = AFormat;
  f->nb_samples = cSamples;
  f->sample_rate = 48000;
  // Two channels in the default layout: with a packed format they are interleaved in one plane,
  // with a planar format each gets its own.
  FF.av_channel_layout_default(&f->ch_layout, 2);
  EXPECT_GE(FF.av_frame_get_buffer(f.get(), 0), 0);
  std::mt19937_64 random(ASeed);
  const bool planar = FF.av_sample_fmt_is_planar(AFormat);
  const int planes = planar ? 2 : 1;
  // Packed formats hold 2 * cSamples values in plane 0; planar ones hold cSamples in each of two
  // planes.
  const size_t count = size_t(cSamples) * (planar ? 1 : 2);
  for (int p = 0; p < planes; ++p) {
    uint8_t* d = f->extended_data[p];
    for (size_t i = 0; i < count; ++i) {
      const uint64_t r = random();
      // The first four values of each plane alternate bottom, top, bottom, top, so clipping at
      // both ends is tested; for U8 these are 0 and 255.
      const bool extreme = i < 4;
      // av_get_packed_sample_fmt maps each planar format onto its packed twin, so one case serves
      // both layouts.
      switch (FF.av_get_packed_sample_fmt(AFormat)) {
      case AV_SAMPLE_FMT_U8:
        d[i] = extreme ? (i % 2 ? 255 : 0) : uint8_t(r);
        break;
      case AV_SAMPLE_FMT_S16:
        reinterpret_cast<int16_t*>(d)[i] = extreme ? (i % 2 ? INT16_MAX : INT16_MIN) : int16_t(r);
        break;
      case AV_SAMPLE_FMT_S32:
        reinterpret_cast<int32_t*>(d)[i] = extreme ? (i % 2 ? INT32_MAX : INT32_MIN) : int32_t(r);
        break;
      case AV_SAMPLE_FMT_S64:
        reinterpret_cast<int64_t*>(d)[i] = extreme ? (i % 2 ? INT64_MAX : INT64_MIN) : int64_t(r);
        break;
      case AV_SAMPLE_FMT_FLT:
        // A random int64 times 2^-63 falls in [-1, 1), which is the float range.
        reinterpret_cast<float*>(d)[i] = extreme ? (i % 2 ? 1.0f : -1.0f) : float(int64_t(r)) * 0x1p-63f;
        break;
      case AV_SAMPLE_FMT_DBL:
        reinterpret_cast<double*>(d)[i] = extreme ? (i % 2 ? 1.0 : -1.0) : double(int64_t(r)) * 0x1p-63;
        break;
      default:
        break;
      }
    }
  }
  return f;
}

// Sample i of a frame as a number (integers as they are, u8 centred on 0).
long double Sample(const AVFrame* AFrame, size_t AIndex) {
  const auto fmt = AVSampleFormat(AFrame->format);
  const bool planar = FF.av_sample_fmt_is_planar(fmt);
  // Samples are counted across the channels: in a planar frame AIndex 5 is plane 1, position 2; in
  // a packed frame it is position 5 of plane 0.
  const uint8_t* d = AFrame->extended_data[planar ? AIndex % 2 : 0];
  const size_t i = planar ? AIndex / 2 : AIndex;
  switch (FF.av_get_packed_sample_fmt(fmt)) {
  case AV_SAMPLE_FMT_U8:
    // U8 is centred, so 0 becomes -128 and 255 becomes 127, which gives it the same shape as the
    // signed ranges.
    return (long double)d[i] - 128;
  case AV_SAMPLE_FMT_S16:
    return reinterpret_cast<const int16_t*>(d)[i];
  case AV_SAMPLE_FMT_S32:
    return reinterpret_cast<const int32_t*>(d)[i];
  case AV_SAMPLE_FMT_S64:
    return (long double)reinterpret_cast<const int64_t*>(d)[i];
  case AV_SAMPLE_FMT_FLT:
    return reinterpret_cast<const float*>(d)[i];
  default:
    return reinterpret_cast<const double*>(d)[i];
  }
}

bool SameSamples(const AVFrame* A, const AVFrame* B) {
  const auto fmt = AVSampleFormat(A->format);
  const bool planar = FF.av_sample_fmt_is_planar(fmt);
  // Every plane is compared over all cSamples samples, even when nb_samples was lowered, so
  // samples beyond the processed count must also be left unchanged.
  const size_t bytes = size_t(cSamples) * FF.av_get_bytes_per_sample(fmt) * (planar ? 1 : 2);
  for (int p = 0; p < (planar ? 2 : 1); ++p)
    if (std::memcmp(A->extended_data[p], B->extended_data[p], bytes) != 0) return false;
  return true;
}

const AVSampleFormat cFormats[] = {
    AV_SAMPLE_FMT_U8,  AV_SAMPLE_FMT_S16,  AV_SAMPLE_FMT_S32,  AV_SAMPLE_FMT_FLT,  AV_SAMPLE_FMT_DBL,
    AV_SAMPLE_FMT_U8P, AV_SAMPLE_FMT_S16P, AV_SAMPLE_FMT_S32P, AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_DBLP};

} // namespace

TEST_F(AudioUtils, GainOfAVolumeIsThatVolumeExactly) {
  for (AVSampleFormat format : cFormats)
    for (int volume : {0, 1, 100, 255, 256, 257, 300, 512, 1000}) {
      SCOPED_TRACE(std::string(FF.av_get_sample_fmt_name(format)) + " at " + std::to_string(volume));
      // Both frames use seed 11, so they start identical and any difference comes from the two
      // calls.
      TFramePtr byVolume = RandomFrame(format, 11), byGain = RandomFrame(format, 11);
      // A count that is no multiple of the samples done at a time, so that
      // the last few go the other way.
      byVolume->nb_samples = byGain->nb_samples = cSamples - 1;
      ApplyVolume(byVolume.get(), volume);
      ApplyGain(byGain.get(), volume / 256.0);
      EXPECT_TRUE(SameSamples(byVolume.get(), byGain.get()));
    }
}

TEST_F(AudioUtils, FractionalGainsRoundToTheNearestSampleAndClip) {
  const double gains[] = {0.5011872336272722 /* -6 dB */, 0.8912509381337456 /* -1 dB */,
                          1.0115794542598986 /* +0.1 dB */, 1.9952623149688795 /* +6 dB */};
  for (AVSampleFormat format : {AV_SAMPLE_FMT_U8, AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S32P, AV_SAMPLE_FMT_S64,
                                AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_DBLP})
    for (double gain : gains) {
      SCOPED_TRACE(std::string(FF.av_get_sample_fmt_name(format)) + " times " + std::to_string(gain));
      TFramePtr before = RandomFrame(format, 5), after = RandomFrame(format, 5);
      ApplyGain(after.get(), gain);
      const auto packed = FF.av_get_packed_sample_fmt(format);
      const bool isFloat = packed == AV_SAMPLE_FMT_FLT || packed == AV_SAMPLE_FMT_DBL;
      const int bits = FF.av_get_bytes_per_sample(format) * 8;
      // For 16 bits top is 32767 and bottom is -32768; float formats clip at -1 and 1.
      const long double top = isFloat ? 1.0L : std::ldexp(1.0L, bits - 1) - 1;
      const long double bottom = isFloat ? -1.0L : -std::ldexp(1.0L, bits - 1);
      for (size_t i = 0; i < 2 * cSamples; ++i) {
        long double exact = Sample(before.get(), i) * (long double)gain;
        long double got = Sample(after.get(), i);
        // An exact product at or beyond a limit must come back as exactly that limit.
        if (exact >= top || exact <= bottom) {
          ASSERT_EQ(got, exact >= top ? top : bottom) << i;
        } else if (isFloat) {
          // Rounded once: half a unit in the last place.
          ASSERT_LE(std::fabs(got - exact),
                    std::fabs(exact) * (packed == AV_SAMPLE_FMT_FLT ? 0x1p-24L : 0x1p-53L))
              << i;
        } else {
          // Half a step, and what a double holds of a 64-bit sample.
          ASSERT_LE(std::fabs(got - exact), bits == 64 ? std::fabs(exact) * 1e-15L + 1 : 0.5L) << i;
        }
      }
    }
}

TEST_F(AudioUtils, UnityGainLeavesEveryBitAsItWas) {
  for (AVSampleFormat format : cFormats) {
    TFramePtr a = RandomFrame(format, 3), b = RandomFrame(format, 3);
    // Seed 3 again gives a twin frame, so unity gain must leave every byte as it was.
    ApplyGain(b.get(), 1.0);
    EXPECT_TRUE(SameSamples(a.get(), b.get())) << FF.av_get_sample_fmt_name(format);
  }
  ApplyGain(nullptr, 0.5); // nothing to do, no crash
}

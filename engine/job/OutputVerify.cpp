#include "engine/job/OutputVerify.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "decode/FFDecode.h"
#include "util/Md5.h"

namespace {

std::mutex HookLock;
std::function<void(const std::string&)> TheHook;

std::string Plural(int64_t ACount, const char* AOne, const char* AMany) {
  return fmt::format("{} {}", ACount, ACount == 1 ? AOne : AMany);
}

// Whether the container tells the decoder where the sound begins and ends.
bool ExactLength(const TOutputCheck& ACheck) {
  if (LosslessCodec(ACheck.Codec)) return true;
  const std::string& f = ACheck.Format;
  // Left out: MP3, whose encoder-delay header as the muxer writes it is off
  // by a few samples for some lengths (+29 for 14994 samples at 44.1 kHz),
  // and Vorbis, whose decoder drops the first half of its first short block
  // (128 samples at 44.1 kHz) whatever the container says.
  if (ACheck.Codec == AV_CODEC_ID_OPUS) return f == "ogg" || f == "opus" || f == "oga";
  return false;
}

// A FLAC file's MD5 of its samples, from its STREAMINFO (stream extradata);
// false when it has none (all zero: the encoder did not compute it).
bool FlacStreamMd5(const AVCodecParameters* APar, uint8_t AMd5[16], int& ABits) {
  if (APar->codec_id != AV_CODEC_ID_FLAC || APar->extradata_size < 34) return false;
  const uint8_t* si = APar->extradata;
  ABits = (((si[12] & 1) << 4) | (si[13] >> 4)) + 1;
  std::memcpy(AMd5, si + 18, 16);
  for (int i = 0; i < 16; ++i)
    if (AMd5[i]) return true;
  return false;
}

// The MD5 FLAC takes of its samples: each one little-endian in whole bytes
// of its bit depth, interleaved.
class TFlacMd5 {
public:
  explicit TFlacMd5(int ABits) : FBits(ABits) {}
  void Add(const uint8_t* AData, size_t ACount, AVSampleFormat AFormat) {
    // 16-bit samples of a little-endian machine are already as FLAC takes them.
    if (std::endian::native == std::endian::little && AFormat == AV_SAMPLE_FMT_S16 && FBits == 16) {
      FMd5.Update(AData, ACount * 2);
      return;
    }
    const int bytes = (FBits + 7) / 8;
    FBuf.resize(ACount * size_t(bytes));
    uint8_t* out = FBuf.data();
    for (size_t k = 0; k < ACount; ++k) {
      int32_t v;
      if (AFormat == AV_SAMPLE_FMT_S16) {
        int16_t s;
        std::memcpy(&s, AData + 2 * k, 2);
        v = s;
      } else {
        std::memcpy(&v, AData + 4 * k, 4);
        v >>= 32 - FBits; // the decoder aligns to the top
      }
      for (int b = 0; b < bytes; ++b) *out++ = uint8_t(uint32_t(v) >> (8 * b));
    }
    FMd5.Update(FBuf.data(), FBuf.size());
  }
  bool Matches(const uint8_t AMd5[16]) {
    const std::array<uint8_t, 16> got = FMd5.Final();
    return std::memcmp(got.data(), AMd5, 16) == 0;
  }

private:
  int FBits;
  TMd5 FMd5;
  std::vector<uint8_t> FBuf;
};

struct TDecoded {
  TSampleDigest Digest;
  int Errors = 0;
  bool Md5Checked = false, Md5Matches = true;
  std::string Failure; // the file could not be read at all
};

TDecoded DecodeWhole(const std::string& APath, int ABits) {
  TDecoded d;
  d.Digest.SetBits(ABits);
  TFFDecoder dec;
  if (!dec.LoadFile(APath)) {
    d.Failure = "the file cannot be read: " + dec.LastErrMsg();
    return d;
  }
  const int index = dec.FirstAudioStreamIndex();
  TAudioStreamInfo info;
  if (index < 0 || !dec.GetAudioStreamInfo(index, info) || info.SampleFormat == AV_SAMPLE_FMT_NONE) {
    d.Failure = "the file holds no audio that can be decoded";
    return d;
  }
  const AVCodecParameters* par = dec.FileHandle()->streams[index]->codecpar;
  // The samples as they are: the stream's own channels, rate and format.
  dec.SetDesireAudioChannels(par->ch_layout.nb_channels);
  dec.SetDesireAudioSampleRate(par->sample_rate);
  dec.SetDesireAudioSampleFormat(info.SampleFormat);
  uint8_t md5[16];
  int flacBits = 0;
  std::unique_ptr<TFlacMd5> flac;
  if (FlacStreamMd5(par, md5, flacBits)) flac = std::make_unique<TFlacMd5>(flacBits);
  while (dec.DecodeAudio(index)) {
    const TWaveInfo& w = dec.WaveInfo();
    const int frame = w.Channels * w.BytesPerSample;
    if (frame <= 0) continue;
    const uint8_t* data[1] = {w.Buffer};
    d.Digest.Add(data, w.Size / frame, w.SampleFormat, w.Channels);
    if (flac) flac->Add(w.Buffer, size_t(w.Size / w.BytesPerSample), w.SampleFormat);
  }
  d.Errors = dec.DecodeErrorCount();
  if (flac) {
    d.Md5Checked = true;
    d.Md5Matches = flac->Matches(md5);
  }
  return d;
}

} // namespace

void TOutputCheck::Describe(const AVCodecContext* AEncoder, const char* AFormat) {
  Audio = true;
  Codec = AEncoder->codec_id;
  // Where the container does not say where the sound begins, the decoder
  // also gives the encoder's priming samples: they widen the slack.
  FrameSize = AEncoder->frame_size + std::max(AEncoder->initial_padding, 0);
  // A Vorbis frame is a block of up to 2048 samples; the encoder reports 64.
  if (Codec == AV_CODEC_ID_VORBIS) FrameSize = std::max(FrameSize, 2048);
  SampleRate = AEncoder->sample_rate;
  Format = AFormat ? AFormat : "";
  // An integer encoder keeps the top bits of its samples.
  int bits = AEncoder->bits_per_raw_sample;
  if (bits <= 0 && LosslessCodec(Codec)) bits = FF.av_get_bits_per_sample(Codec);
  Digest.SetBits(bits);
}

bool LosslessCodec(AVCodecID ACodec) {
  switch (ACodec) {
  case AV_CODEC_ID_FLAC:
  case AV_CODEC_ID_ALAC:
  case AV_CODEC_ID_WAVPACK:
  case AV_CODEC_ID_TTA:
    return true;
  case AV_CODEC_ID_PCM_ALAW:
  case AV_CODEC_ID_PCM_MULAW:
  case AV_CODEC_ID_PCM_VIDC:
    return false;
  default:
    return ACodec >= AV_CODEC_ID_PCM_S16LE && ACodec < AV_CODEC_ID_ADPCM_IMA_QT;
  }
}

std::string VerifyOutput(const std::string& APath, const TOutputCheck& ACheck) {
  {
    std::lock_guard lock(HookLock);
    if (TheHook) TheHook(APath);
  }
  const TDecoded d = DecodeWhole(APath, ACheck.Digest.Bits());
  if (!d.Failure.empty()) return "verification: " + d.Failure;
  if (d.Errors > 0)
    return "verification: " + Plural(d.Errors, "packet", "packets") + " could not be decoded";
  if (!ACheck.Audio) return {};
  const int64_t want = ACheck.Digest.Samples(), got = d.Digest.Samples();
  const int64_t slack = ExactLength(ACheck) ? 0 : std::max(ACheck.FrameSize, 1);
  if (got < want - slack) return "verification: " + Plural(want - got, "sample", "samples") + " missing";
  if (got > want + slack) return "verification: " + Plural(got - want, "sample", "samples") + " too many";
  if (LosslessCodec(ACheck.Codec) &&
      (d.Digest.Value() != ACheck.Digest.Value() || (d.Md5Checked && !d.Md5Matches)))
    return "verification: the decoded audio differs from the source";
  return {};
}

void SetOutputVerifyHook(std::function<void(const std::string&)> AHook) {
  std::lock_guard lock(HookLock);
  TheHook = std::move(AHook);
}

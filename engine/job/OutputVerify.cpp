#include "engine/job/OutputVerify.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "engine/job/ContainerLength.h"
#include "util/FFPtr.h"

namespace {

std::mutex HookLock;
std::function<void(const std::string&)> TheHook;

std::string Plural(int64_t ACount, const char* AOne, const char* AMany) {
  return fmt::format("{} {}", ACount, ACount == 1 ? AOne : AMany);
}

// A FLAC stream's MD5 of its samples, from its STREAMINFO (the stream's
// extradata, or the encoder's once it has finished); false when it has none
// (all zero: it was not computed).
bool FlacStreamMd5(const AVCodecParameters* APar, uint8_t AMd5[16]) {
  if (APar->codec_id != AV_CODEC_ID_FLAC || APar->extradata_size < 34) return false;
  std::memcpy(AMd5, APar->extradata + 18, 16);
  for (int i = 0; i < 16; ++i)
    if (AMd5[i]) return true;
  return false;
}

struct TDecoded {
  TSampleDigest Digest;
  int64_t Samples = 0; // per channel
  int Rate = 0;
  int Errors = 0;
  bool HasMd5 = false; // a FLAC file's MD5 of its samples
  uint8_t Md5[16] = {};
  TContainerLength Container;
  std::string Failure; // the file could not be read at all
};

std::string ErrorText(int AError) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  FF.av_strerror(AError, text, sizeof text);
  return text;
}

// The file's first audio stream decoded to its end, frame by frame: its
// frames are counted and, for a lossless codec (ADigest), digested as the
// decoder gives them, without a copy or a conversion.
class TWholeDecode {
public:
  TDecoded Run(const std::string& APath, int ABits, bool ADigest) {
    TDecoded d;
    d.Digest.SetBits(ABits);
    AVFormatContext* raw = nullptr;
    int ret = FF.avformat_open_input(&raw, APath.c_str(), nullptr, nullptr);
    FInput.reset(raw);
    if (ret >= 0) ret = FF.avformat_find_stream_info(raw, nullptr);
    if (ret < 0) {
      d.Failure = "the file cannot be read: " + ErrorText(ret);
      return d;
    }
    const int index = FF.av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    const AVCodec* codec = index >= 0 ? FF.avcodec_find_decoder(raw->streams[index]->codecpar->codec_id) : nullptr;
    const AVCodecParameters* par = codec ? raw->streams[index]->codecpar : nullptr;
    if (par) FDecoder.reset(FF.avcodec_alloc_context3(codec));
    if (!FDecoder || FF.avcodec_parameters_to_context(FDecoder.get(), par) < 0 ||
        FF.avcodec_open2(FDecoder.get(), codec, nullptr) < 0) {
      d.Failure = "the file holds no audio that can be decoded";
      return d;
    }
    d.Container = ReadContainerLength(APath, raw->iformat->name, par);
    d.HasMd5 = FlacStreamMd5(par, d.Md5);
    FDigest = ADigest ? &d.Digest : nullptr;
    TPacketPtr packet = MakePacket();
    FFrame.reset(FF.av_frame_alloc());
    while ((ret = FF.av_read_frame(raw, packet.get())) >= 0) {
      if (packet->stream_index == index) Send(packet.get(), d);
      FF.av_packet_unref(packet.get());
    }
    if (ret != AVERROR_EOF) ++d.Errors; // the rest of the file cannot be read
    Send(nullptr, d);
    d.Rate = FDecoder->sample_rate;
    return d;
  }

private:
  TInputFormatPtr FInput;
  TCodecContextPtr FDecoder;
  TFramePtr FFrame;
  TSampleDigest* FDigest = nullptr;

  // One packet (null: the end) into the decoder, and every frame it gives.
  void Send(const AVPacket* APacket, TDecoded& AD) {
    int ret = FF.avcodec_send_packet(FDecoder.get(), APacket);
    if (ret < 0 && ret != AVERROR_EOF) {
      ++AD.Errors;
      if (APacket) return;
    }
    for (;;) {
      ret = FF.avcodec_receive_frame(FDecoder.get(), FFrame.get());
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
      if (ret < 0) {
        ++AD.Errors;
        if (APacket) return;
        continue;
      }
      const AVFrame* f = FFrame.get();
      AD.Samples += f->nb_samples;
      if (FDigest)
        FDigest->Add(f->extended_data, f->nb_samples, AVSampleFormat(f->format), f->ch_layout.nb_channels);
      FF.av_frame_unref(FFrame.get());
    }
  }
};

std::string Missing(int64_t ACount) { return Plural(ACount, "sample", "samples") + " missing"; }
std::string TooMany(int64_t ACount) { return Plural(ACount, "sample", "samples") + " too many"; }

// The decoded length against what was encoded: exact for a lossless codec;
// where the container states the length, that statement against what was
// encoded and the decoded length against what the decoder makes of the
// container (both exact but for the cases ContainerLength tells); elsewhere
// within a codec frame and the encoder's priming.
std::string LengthFault(const TOutputCheck& ACheck, const TDecoded& AD) {
  int64_t want = ACheck.Digest.Samples();
  const int64_t got = AD.Samples;
  // A decoder may count at another rate than its encoder (Opus at 24 kHz
  // decodes at 48 kHz): a whole multiple keeps the count exact.
  const bool sameGrid = ACheck.SampleRate > 0 && AD.Rate > 0 && AD.Rate % ACheck.SampleRate == 0;
  if (sameGrid) want *= AD.Rate / ACheck.SampleRate;
  if (LosslessCodec(ACheck.Codec)) {
    if (got != want) return got < want ? Missing(want - got) : TooMany(got - want);
    return {};
  }
  const TContainerLength& c = AD.Container;
  if (c.Known && sameGrid && c.Rate == AD.Rate) {
    if (c.Samples < want) return Missing(want - c.Samples);
    if (c.Samples > want) return TooMany(c.Samples - want);
    if (c.Edited >= 0 && c.Edited != want) return c.Edited < want ? Missing(want - c.Edited) : TooMany(c.Edited - want);
    if (got < c.Decoded - c.DecodedSlack) return Missing(c.Decoded - got);
    if (got > c.Decoded + c.DecodedSlack) return TooMany(got - c.Decoded);
    return {};
  }
  if (!sameGrid && ACheck.SampleRate > 0 && AD.Rate > 0) want = want * AD.Rate / ACheck.SampleRate;
  const int64_t slack = std::max<int64_t>(ACheck.FrameSize, 1) + (sameGrid ? 0 : 1);
  if (got < want - slack) return Missing(want - got);
  if (got > want + slack) return TooMany(got - want);
  return {};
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
  Digest.SetHashing(LosslessCodec(Codec));
}

void TOutputCheck::EncoderPacket(const AVPacket* APacket) {
  if (Codec != AV_CODEC_ID_FLAC) return;
  size_t size = 0;
  uint8_t* info = FF.av_packet_get_side_data(APacket, AV_PKT_DATA_NEW_EXTRADATA, &size);
  if (!info || size < 34) return;
  AVCodecParameters par{};
  par.codec_id = Codec;
  par.extradata = info;
  par.extradata_size = int(size);
  HasEncoderMd5 = FlacStreamMd5(&par, EncoderMd5);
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
  const TDecoded d = TWholeDecode().Run(APath, ACheck.Digest.Bits(), ACheck.Audio && LosslessCodec(ACheck.Codec));
  if (!d.Failure.empty()) return "verification: " + d.Failure;
  if (d.Errors > 0)
    return "verification: " + Plural(d.Errors, "packet", "packets") + " could not be decoded";
  if (!ACheck.Audio) return {};
  if (std::string fault = LengthFault(ACheck, d); !fault.empty()) return "verification: " + fault;
  // The digest shows the decoded samples are the encoded ones; a FLAC file's
  // MD5 must then be the one its encoder took of them (it need not be taken
  // again from the decoded samples).
  if (LosslessCodec(ACheck.Codec) &&
      (d.Digest.Value() != ACheck.Digest.Value() ||
       (d.HasMd5 && ACheck.HasEncoderMd5 && std::memcmp(d.Md5, ACheck.EncoderMd5, 16) != 0)))
    return "verification: the decoded audio differs from the source";
  return {};
}

void SetOutputVerifyHook(std::function<void(const std::string&)> AHook) {
  std::lock_guard lock(HookLock);
  TheHook = std::move(AHook);
}

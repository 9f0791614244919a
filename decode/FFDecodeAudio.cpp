// TFFDecoder: audio. One packet of an audio stream as interleaved samples of
// the wanted channel count, rate and sample format.
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "decode/FFDecode.h"
#include "util/AudioUtils.h"

namespace {

// Reported at info level when DecodeAudio is called after FEOF is already set; the call then
// returns false without reading.
const char* const cEOFReached = "stream eof reached.";

// Maps each planar sample format to its packed counterpart (S16P gives S16, FLTP gives FLT) and
// returns any other format unchanged, so the wanted format always names interleaved samples.
AVSampleFormat Interleaved(AVSampleFormat AFormat) {
  switch (AFormat) {
  case AV_SAMPLE_FMT_U8P:
    return AV_SAMPLE_FMT_U8;
  case AV_SAMPLE_FMT_S16P:
    return AV_SAMPLE_FMT_S16;
  case AV_SAMPLE_FMT_S32P:
    return AV_SAMPLE_FMT_S32;
  case AV_SAMPLE_FMT_S64P:
    return AV_SAMPLE_FMT_S64;
  case AV_SAMPLE_FMT_FLTP:
    return AV_SAMPLE_FMT_FLT;
  case AV_SAMPLE_FMT_DBLP:
    return AV_SAMPLE_FMT_DBL;
  default:
    return AFormat;
  }
}

// Only a native-order layout has a mask; any other order gives 0, which TWaveInfo.ChannelMask uses
// for channels whose identity is not known.
uint64_t ChannelMask(const AVChannelLayout& ALayout) {
  return ALayout.order == AV_CHANNEL_ORDER_NATIVE ? ALayout.u.mask : 0;
}

// Falls back to the decimal number when the library has no name for the value, so an unknown
// format still prints in error and info lines.
std::string SampleFormatName(int AFormat) {
  const char* name = FF.av_get_sample_fmt_name(static_cast<AVSampleFormat>(AFormat));
  return name ? name : fmt::sprintf("%d", AFormat);
}

} // namespace

// Clearing FRemainsAudioSize with the record makes the next ReadAudio decode a fresh buffer
// instead of reading from the old one.
void TFFDecoder::ResetWaveInfo() {
  FWaveInfo = TWaveInfo();
  // What is left of the old buffer is gone with it.
  FRemainsAudioSize = 0;
}

// Also forgets the input shape the resampler was built for, so the next PrepareResampler always
// builds a new one. The null check lets this run when av_channel_layout_uninit is not loaded.
void TFFDecoder::FreeResampler() {
  FAudioResampler.reset();
  if (FF.av_channel_layout_uninit) FF.av_channel_layout_uninit(&FResamplerInLayout);
  FResamplerInLayout = AVChannelLayout{};
  FResamplerInFormat = AV_SAMPLE_FMT_NONE;
  FResamplerInRate = 0;
}

// A resampler's output side is fixed when it is made, so each setter drops it on a real change; an
// unchanged value keeps it.
void TFFDecoder::SetDesireAudioChannels(int AValue) {
  if (AValue == FDesireAudioChannels) return;
  FDesireAudioChannels = AValue;
  FreeResampler();
}

void TFFDecoder::SetDesireAudioSampleRate(int AValue) {
  if (AValue == FDesireAudioSampleRate) return;
  FDesireAudioSampleRate = AValue;
  FreeResampler();
}

void TFFDecoder::SetDesireAudioSampleFormat(AVSampleFormat AValue) {
  // Normalised first, so setting FLTP when FLT is already wanted counts as no change.
  AValue = Interleaved(AValue);
  if (AValue == FDesireAudioSampleFormat) return;
  FDesireAudioSampleFormat = AValue;
  FreeResampler();
}

// The resampler for frames like AFrame into AOutLayout and the wanted rate
// and format, kept while the frames keep their shape; false (said) when
// there can be none.
bool TFFDecoder::PrepareResampler(const AVFrame* AFrame, const AVChannelLayout& AOutLayout) {
  // sameShape compares only channel counts and rates; it chooses whether a failure or info line
  // speaks of converting the format or of resampling.
  const auto inFormat = static_cast<AVSampleFormat>(AFrame->format);
  const int inChannels = AFrame->ch_layout.nb_channels;
  const int inRate = AFrame->sample_rate;
  const int outChannels = FDesireAudioChannels;
  const int outRate = FDesireAudioSampleRate;
  const AVSampleFormat outFormat = FDesireAudioSampleFormat;
  const bool sameShape = inChannels == outChannels && inRate == outRate;
  // A kept resampler is reused only while the frame's format, rate and channel layout all match
  // those it was built for; any difference rebuilds it.
  if (FAudioResampler && (inFormat != FResamplerInFormat || inRate != FResamplerInRate ||
                          FF.av_channel_layout_compare(&AFrame->ch_layout, &FResamplerInLayout) != 0))
    FreeResampler();
  if (FAudioResampler) return true;
  // A wanted channel count or rate of zero or less gets no resampler and is reported as a failure.
  FAudioResampler = outChannels > 0 && outRate > 0
                        ? MakeResampler(AOutLayout, outFormat, outRate, AFrame->ch_layout, inFormat, inRate)
                        : nullptr;
  if (!FAudioResampler) {
    if (sameShape)
      ReportErrorF(llError, "Cannot convert %s sample format to %s sample format", SampleFormatName(inFormat),
                   SampleFormatName(outFormat));
    else
      ReportErrorF(llError, "Can not resample %d channels @ %d Hz to %d channels @ %d Hz", inChannels, inRate,
                   outChannels, outRate);
    return false;
  }
  // The input shape is copied only after a successful build, and the layout is copied because the
  // frame's own layout goes with the frame.
  FF.av_channel_layout_copy(&FResamplerInLayout, &AFrame->ch_layout);
  FResamplerInFormat = inFormat;
  FResamplerInRate = inRate;
  if (sameShape)
    Logger().Log(this, llInfo, "need convert %s sample format to %s sample format",
                 SampleFormatName(inFormat), SampleFormatName(outFormat));
  else
    Logger().Log(this, llInfo, "need resample %d channels @ %d Hz to %d channels @ %d Hz", inChannels, inRate,
                 outChannels, outRate);
  return true;
}

// Converts a frame with the resampler onto the end of the audio buffer.
bool TFFDecoder::ResampleFrame(const AVFrame* AFrame) {
  // swr_get_out_samples bounds the output for this frame plus what the resampler holds; the buffer
  // grows by that bound (1152 samples, 2 channels, 2-byte S16 give 4608 bytes) and is trimmed to
  // what swr_convert really gave. The INT_MAX limit keeps TWaveInfo.Size within an int.
  const int outChannels = FDesireAudioChannels;
  const int ob = FF.av_get_bytes_per_sample(FDesireAudioSampleFormat);
  const size_t have = FAudioBuffer.size();
  const int capacity = FF.swr_get_out_samples(FAudioResampler.get(), AFrame->nb_samples);
  const int64_t bytes = static_cast<int64_t>(std::max(capacity, 0)) * outChannels * ob;
  if (static_cast<int64_t>(have) + bytes > INT_MAX) {
    ReportError(llError, "Buffer sizes too large in DecodeAudio");
    return false;
  }
  try {
    FAudioBuffer.resize(have + static_cast<size_t>(bytes));
  } catch (const std::bad_alloc&) {
    ReportError(llError, "Out of memory in DecodeAudio");
    return false;
  }
  uint8_t* out = FAudioBuffer.data() + have;
  int done = FF.swr_convert(FAudioResampler.get(), &out, capacity,
                            const_cast<const uint8_t**>(AFrame->extended_data), AFrame->nb_samples);
  if (done < 0) {
    // On failure the buffer returns to its earlier size, so samples of earlier frames in this
    // buffer stay.
    FAudioBuffer.resize(have);
    if (AFrame->ch_layout.nb_channels == outChannels && AFrame->sample_rate == FDesireAudioSampleRate)
      ReportError(llError, "av_audio_convert() failed");
    else
      ReportErrorF(llError, "Can not resample %d channels @ %d Hz to %d channels @ %d Hz",
                   AFrame->ch_layout.nb_channels, AFrame->sample_rate, outChannels, FDesireAudioSampleRate);
    return false;
  }
  FAudioBuffer.resize(have + static_cast<size_t>(done) * outChannels * ob);
  return true;
}

bool TFFDecoder::AppendAudio(const AVFrame* AFrame) {
  const int inChannels = AFrame->ch_layout.nb_channels;
  const AVSampleFormat outFormat = FDesireAudioSampleFormat;

  // The stream's own channels stay as they are when their count is wanted.
  AVChannelLayout outLayout{};
  // With the stream's channel count wanted, the frame's layout is kept as UsableLayout makes it;
  // another count gets the default layout of that count.
  if (inChannels == FDesireAudioChannels)
    UsableLayout(AFrame->ch_layout, &outLayout);
  else
    FF.av_channel_layout_default(&outLayout, std::max(FDesireAudioChannels, 0));
  // Remembered for FinishAudio, which copies it into WaveInfo.
  FOutChannelMask = ChannelMask(outLayout);

  // Interleaved samples of the wanted kind pass through as they are.
  if (!FAudioResampler && inChannels == FDesireAudioChannels &&
      AFrame->sample_rate == FDesireAudioSampleRate && AFrame->format == outFormat &&
      !FF.av_sample_fmt_is_planar(outFormat)) {
    FF.av_channel_layout_uninit(&outLayout);
    size_t bytes =
        static_cast<size_t>(AFrame->nb_samples) * inChannels * FF.av_get_bytes_per_sample(outFormat);
    if (FAudioBuffer.size() + bytes > INT_MAX) {
      ReportError(llError, "Buffer sizes too large in DecodeAudio");
      return false;
    }
    FAudioBuffer.insert(FAudioBuffer.end(), AFrame->data[0], AFrame->data[0] + bytes);
    return true;
  }
  // outLayout is released after use on both paths.
  bool ready = PrepareResampler(AFrame, outLayout);
  FF.av_channel_layout_uninit(&outLayout);
  return ready && ResampleFrame(AFrame);
}

// swr_convert with no input gives up the samples the resampler still delays; it is then freed, so
// the next frame after a seek or end starts with a new one.
void TFFDecoder::FlushResampler() {
  if (!FAudioResampler) return;
  const int ob = FF.av_get_bytes_per_sample(FDesireAudioSampleFormat);
  const int capacity = std::max(FF.swr_get_out_samples(FAudioResampler.get(), 0), 0);
  const size_t have = FAudioBuffer.size();
  FAudioBuffer.resize(have + static_cast<size_t>(capacity) * FDesireAudioChannels * ob);
  uint8_t* out = FAudioBuffer.data() + have;
  int done = capacity > 0 ? FF.swr_convert(FAudioResampler.get(), &out, capacity, nullptr, 0) : 0;
  FAudioBuffer.resize(have + static_cast<size_t>(std::max(done, 0)) * FDesireAudioChannels * ob);
  FreeResampler();
}

bool TFFDecoder::FinishAudio(int AStreamIndex, int64_t ADts, int64_t APts, bool ATail) {
  FWaveInfo.Channels = FDesireAudioChannels;
  FWaveInfo.ChannelMask = FOutChannelMask;
  FWaveInfo.SampleRate = FDesireAudioSampleRate;
  FWaveInfo.SampleFormat = FDesireAudioSampleFormat;
  FWaveInfo.BytesPerSample = FF.av_get_bytes_per_sample(FDesireAudioSampleFormat);
  FWaveInfo.BytesPerSecond = FWaveInfo.BytesPerSample * FWaveInfo.SampleRate * FWaveInfo.Channels;
  LogDebugF("pkt.st_idx=%d, dts=%d, pts=%d, flags=%d, samples data size=%d", AStreamIndex, ADts, APts, 0,
            FAudioBuffer.size());

  // The resampler's tail follows the buffer before it.
  FWaveInfo.PTS = ATail ? FAudioEndPTS : RelativeTime(ADts != AV_NOPTS_VALUE ? ADts : APts, AStreamIndex);
  if (FWaveInfo.PTS != AV_NOPTS_VALUE) LogDebugF("decode PTS: %0.3f", FWaveInfo.PTS / 1000000.0);
  FWaveInfo.OriginalDTS = ADts;
  FWaveInfo.OriginalPTS = APts;
  FWaveInfo.StreamIndex = AStreamIndex;
  FWaveInfo.Buffer = FAudioBuffer.data();
  FWaveInfo.Size = static_cast<int>(FAudioBuffer.size());
  FWaveInfo.Ready = true;
  // Stereo S16 at 44100 Hz with Size 4096: 500000 * 4096 / 88200 = 23219 µs, that is 1024 samples.
  // 1000000 divides evenly by 1, 2, 4 or 8 bytes.
  FWaveInfo.Duration = static_cast<int64_t>(1000000 / FWaveInfo.BytesPerSample) * FWaveInfo.Size /
                       (static_cast<int64_t>(FWaveInfo.SampleRate) * FWaveInfo.Channels);
  // Kept so a later tail-only buffer can be stamped right after this one.
  FAudioEndPTS = FWaveInfo.PTS != AV_NOPTS_VALUE ? FWaveInfo.PTS + FWaveInfo.Duration : AV_NOPTS_VALUE;
  return true;
}

bool TFFDecoder::DecodeAudio(int AStreamIndex) {
  if (!CheckOwnedFile()) return false;
  int index = ChooseStream(AStreamIndex, AVMEDIA_TYPE_AUDIO);
  if (index < 0) return false;
  if (FEOF) {
    ReportError(llInfo, cEOFReached);
    return false;
  }
  if (!OpenCodec(FAudioCodec, index, false)) return false;
  // Starting a new buffer drops the unread remainder of the old one as well.
  FLastPTS = AV_NOPTS_VALUE;
  FLastPos = -1;
  ResetWaveInfo();
  FAudioBuffer.clear();

  // The buffer takes the time stamps of the first frame that went into it.
  AVCodecContext* codec = FAudioCodec.get();
  // first is true until a frame has given this buffer its time stamps.
  bool first = true;
  int64_t dts = AV_NOPTS_VALUE, pts = AV_NOPTS_VALUE;
  int errors = 0;
  for (;;) {
    // Frames are taken before a packet is fed, because the decoder may still hold frames of the
    // packet fed in an earlier call.
    int ret = FF.avcodec_receive_frame(codec, FFrame.get());
    if (ret >= 0) {
      if (first) {
        dts = FFrame->pkt_dts;
        pts = FFrame->pts;
        first = false;
      }
      bool ok = AppendAudio(FFrame.get());
      FF.av_frame_unref(FFrame.get());
      if (!ok) return false;
      continue;
    }
    // At the end, ATail is first: when no frame came in this call, the buffer holds only what the
    // resampler gave up, and only an empty buffer ends the stream.
    if (ret == AVERROR_EOF || (ret == AVERROR(EAGAIN) && FAudioDraining)) {
      // The resampler's last samples follow the decoder's.
      FlushResampler();
      if (!FAudioBuffer.empty()) return FinishAudio(index, dts, pts, first);
      StreamEnded();
      return false;
    }
    if (ret != AVERROR(EAGAIN)) {
      // A broken packet: the rest of it is dropped.
      ++FDecodeErrorCount;
      if (!DecodeErrorTolerated(ret, errors)) return false;
      // While draining there is no packet to feed, so receiving goes on.
      if (FAudioDraining) continue;
    }
    // One packet's samples make a buffer; a packet that gave none (or
    // samples the resampler still holds) is followed by the next one.
    if (!FAudioBuffer.empty()) return FinishAudio(index, dts, pts, false);
    // Fresh stamps are taken from the first frame of the next packet when this packet gave no
    // samples.
    first = true;
    if (!FeedDecoder(codec, index, FAudioDraining)) return false;
  }
}

// A Size 4096 buffer read with ACount 1000 copies bytes 0 to 999 and leaves 3096, which the next
// call starts at offset 1000. A null ABuffer still decodes when nothing is left but consumes
// nothing. -1 covers the end of the stream as well as failures.
int TFFDecoder::ReadAudio(void* ABuffer, int ACount, int /*AStreamIndex*/) {
  // The audio stream in use (or the first one) is read.
  if (ACount <= 0) return 0;
  if (FRemainsAudioSize <= 0) {
    if (!DecodeAudio(-1)) return -1;
    FRemainsAudioSize = FWaveInfo.Size;
  }
  const int count = std::min(ACount, FRemainsAudioSize);
  if (ABuffer) {
    std::memcpy(ABuffer, FWaveInfo.Buffer + (FWaveInfo.Size - FRemainsAudioSize), static_cast<size_t>(count));
    FRemainsAudioSize -= count;
  }
  return count;
}

#include "engine/audio/AudioPipeline.h"

#include <algorithm>
#include <cmath>

#include <fmt/printf.h>

#include "engine/audio/Mp3Frames.h"
#include "engine/job/FFmpegJobError.h"
#include "util/FFUtils.h"

namespace {

// Log levels (the log sink's ordinals).
constexpr int KInfo = 5, KVerbose = 6, KError = 3;

std::string SampleFmtName(int AFormat) {
  const char* n = AFormat >= 0 ? FF.av_get_sample_fmt_name(AVSampleFormat(AFormat)) : nullptr;
  return n ? n : "none";
}

} // namespace

TAudioPipeline::TAudioPipeline(AVCodecContext* AEncoder, AVStream* AStream,
                               const TAudioPipelineSettings& ASettings, TPacketSink ASink, TLogSink ALog)
    : FEnc(AEncoder), FStream(AStream), FSet(ASettings), FSink(std::move(ASink)), FLog(std::move(ALog)) {
  FFifo.reset(
      FF.av_audio_fifo_alloc(FEnc->sample_fmt, FEnc->ch_layout.nb_channels, std::max(FrameSize(), 1024)));
  FEncFrame.reset(FF.av_frame_alloc());
  FPacket.reset(FF.av_packet_alloc());
  if (!FFifo || !FEncFrame || !FPacket) RaiseFFmpeg("Out of memory in do_audio_out");
  // Two whole chunks (a chunk ends on a frame, a little past its length).
  const bool longEnough =
      FSet.ExpectedDuration < 0 || double(FSet.ExpectedDuration) >= (2 * FSet.MinChunkSeconds + 1) * 1000000;
  if (FSet.ChunkWorkers > 1 && longEnough && ChunkPlanFor(FEnc).Seam != TChunkPlan::sOnePiece) {
    TChunkEncoderSettings cs;
    cs.Workers = FSet.ChunkWorkers;
    cs.WorkersNow = FSet.ChunkWorkersNow;
    cs.MinChunkSeconds = FSet.MinChunkSeconds;
    if (FSet.ExpectedDuration >= 0)
      cs.ExpectedSamples = FF.av_rescale(FSet.ExpectedDuration, std::max(FEnc->sample_rate, 1), 1000000);
    cs.KeepGoing = FSet.KeepGoing;
    cs.WorkerGate = FSet.WorkerGate;
    FChunks = std::make_unique<TChunkEncoder>(FEnc, cs, [this](AVPacket* APacket) { Deliver(APacket); });
  }
}

TAudioPipeline::~TAudioPipeline() {
  if (FF.av_channel_layout_uninit) FF.av_channel_layout_uninit(&FInLayout);
}

void TAudioPipeline::Log(int ALevel, const std::string& AText) {
  if (FLog) FLog(ALevel, AText);
}

void TAudioPipeline::Fail(const char* AText, int AError) {
  std::string msg = fmt::sprintf("%s: %s", AText, MediaErrorDescription(AError));
  if (!FSet.OutputName.empty()) msg = FSet.OutputName + ": " + msg;
  RaiseFFmpeg(msg);
}

int TAudioPipeline::FrameSize() const {
  // Encoders that take any number of samples get whole buffers.
  if (FEnc->frame_size <= 1 ||
      (FEnc->codec && (FEnc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE)))
    return 0;
  return FEnc->frame_size;
}

void TAudioPipeline::CheckInputFormat(const AVFrame* AFrame) {
  bool changed = !FHaveInputFormat || AFrame->format != FInFormat || AFrame->sample_rate != FInRate ||
                 FF.av_channel_layout_compare(&AFrame->ch_layout, &FInLayout) != 0;
  if (!changed) return;
  if (FHaveInputFormat) {
    Log(KInfo,
        fmt::sprintf("Input stream #%d.%d frame changed from rate:%d fmt:%s ch:%d to rate:%d fmt:%s ch:%d",
                     FSet.InputFileIndex, FSet.InputStreamIndex, FInRate, SampleFmtName(FInFormat),
                     FInLayout.nb_channels, AFrame->sample_rate, SampleFmtName(AFrame->format),
                     AFrame->ch_layout.nb_channels));
    // What the old resampler still holds belongs to the old format.
    if (FSwr) EndOfInput();
  }
  FHaveInputFormat = true;
  FInFormat = AFrame->format;
  FInRate = AFrame->sample_rate;
  FF.av_channel_layout_uninit(&FInLayout);
  FF.av_channel_layout_copy(&FInLayout, &AFrame->ch_layout);
  FSwr.reset();
  AVChannelLayout inLayout{}, outLayout{};
  UsableLayout(FInLayout, &inLayout);
  UsableLayout(FEnc->ch_layout, &outLayout);
  bool same = FInFormat == FEnc->sample_fmt && FInRate == FEnc->sample_rate &&
              inLayout.nb_channels == outLayout.nb_channels;
  FF.av_channel_layout_uninit(&inLayout);
  FF.av_channel_layout_uninit(&outLayout);
  FPassThrough = same && FSet.AudioSyncMethod <= 1;
  if (!FPassThrough) BuildResampler();
}

void TAudioPipeline::BuildResampler() {
  FSwr = MakeResampler(FEnc->ch_layout, FEnc->sample_fmt, FEnc->sample_rate, FInLayout,
                       AVSampleFormat(FInFormat), FInRate, FSet.ResamplerOptions);
  if (!FSwr)
    RaiseFFmpeg("%s: Can not resample %d channels @ %d Hz to %d channels @ %d Hz", FSet.OutputName,
                FInLayout.nb_channels, FInRate, FEnc->ch_layout.nb_channels, FEnc->sample_rate);
  ++FSwrBuilds;
  FSwrIn = 0;
  FSwrStart = SamplesQueued();
  FSwrExact = true;
}

uint8_t** TAudioPipeline::ConvBuffer(int ASamples) {
  if (ASamples > FConvCapacity) {
    FConvData.reset();
    FConvCapacity = 0;
    int cap = std::max(ASamples, 4096);
    FConvPlanes.assign(size_t(std::max(FEnc->ch_layout.nb_channels, 1)), nullptr);
    if (FF.av_samples_alloc(FConvPlanes.data(), nullptr, FEnc->ch_layout.nb_channels, cap, FEnc->sample_fmt,
                            0) < 0)
      RaiseFFmpeg("Out of memory in do_audio_out");
    FConvData.reset(FConvPlanes[0]); // one buffer holds every plane
    FConvCapacity = cap;
  }
  return FConvPlanes.data();
}

void TAudioPipeline::WriteToFifo(uint8_t* const* AData, int ASamples) {
  if (ASamples <= 0) return;
  if (FF.av_audio_fifo_write(FFifo.get(), reinterpret_cast<void**>(const_cast<uint8_t**>(AData)), ASamples) <
      ASamples)
    RaiseFFmpeg("av_fifo_realloc2() failed");
}

void TAudioPipeline::WriteSilence(int ASamples) {
  while (ASamples > 0) {
    int n = std::min(ASamples, 65536);
    uint8_t** buf = ConvBuffer(n);
    FF.av_samples_set_silence(buf, 0, n, FEnc->ch_layout.nb_channels, FEnc->sample_fmt);
    WriteToFifo(buf, n);
    ASamples -= n;
  }
}

void TAudioPipeline::Process(const AVFrame* AFrame, int64_t AInputTime, int AFirst, int ACount) {
  if (FFinished) return;
  if (ACount < 0) ACount = AFrame->nb_samples - AFirst;
  ACount = std::min(ACount, AFrame->nb_samples - AFirst);
  if (ACount <= 0) return;
  CheckInputFormat(AFrame);

  int erate = FEnc->sample_rate;
  int bps = FF.av_get_bytes_per_sample(AVSampleFormat(FInFormat));
  bool planar = FF.av_sample_fmt_is_planar(AVSampleFormat(FInFormat));
  int inChannels = AFrame->ch_layout.nb_channels;
  int planes = planar ? inChannels : 1;

  // Drift: compare the input's time with the samples produced so far.
  if (FSet.AudioSyncMethod != 0 && AInputTime != AV_NOPTS_VALUE) {
    double ipts = double(AInputTime - FSet.StartTime) / 1000000.0;
    int64_t pending = FSwr ? FF.swr_get_delay(FSwr.get(), erate) : 0;
    double delta = ipts * erate - double(FNextPts + FF.av_audio_fifo_size(FFifo.get()) + pending);
    if (std::fabs(delta) > 50) {
      if (FIsStart || std::fabs(delta) > FSet.AudioDriftThreshold * erate) {
        if (delta < 0) {
          // Too many samples: drop the first ones of this buffer.
          int64_t drop = int64_t(-delta * FInRate / erate);
          drop = std::min<int64_t>(drop, ACount);
          if (FSet.Verbose > 2) Log(KVerbose, fmt::sprintf("discarding %d audio samples", int(-delta)));
          AFirst += int(drop);
          ACount -= int(drop);
          FIsStart = false;
          if (ACount <= 0) return;
        } else {
          FIsStart = false;
          if (FSet.Verbose > 2) Log(KVerbose, fmt::sprintf("adding %d audio samples of silence", int(delta)));
          InsertSilence(int64_t(delta));
        }
      } else if (FSet.AudioSyncMethod > 1 && FSwr) {
        int comp = std::clamp(int(delta), -FSet.AudioSyncMethod, FSet.AudioSyncMethod);
        if (FSet.Verbose > 2)
          Log(KVerbose, fmt::sprintf("compensating audio timestamp drift:%f compensation:%d in:%d", delta,
                                     comp, erate));
        FF.swr_set_compensation(FSwr.get(), comp, erate);
        FSwrExact = false;
      }
    }
  }

  const uint8_t* in[AV_NUM_DATA_POINTERS * 8];
  for (int p = 0; p < planes && p < int(sizeof in / sizeof *in); ++p)
    in[p] = AFrame->extended_data[p] + size_t(AFirst) * bps * (planar ? 1 : inChannels);

  if (FPassThrough) {
    WriteToFifo(const_cast<uint8_t* const*>(in), ACount);
  } else {
    int outCount = FF.swr_get_out_samples(FSwr.get(), ACount);
    if (outCount < 0) RaiseFFmpeg("Out of memory in do_audio_out");
    uint8_t** buf = ConvBuffer(outCount + 32);
    FSwrIn += ACount;
    int got = FF.swr_convert(FSwr.get(), buf, FConvCapacity, in, ACount);
    if (got < 0) {
      if (FSet.ExitOnError) Fail("av_audio_convert() failed", got);
      Log(KError,
          fmt::sprintf("%s: av_audio_convert() failed: %s", FSet.OutputName, MediaErrorDescription(got)));
      return;
    }
    WriteToFifo(buf, got);
  }
  EncodeFromFifo(false);
}

// Missing samples: silence in front of the next buffer. Through the
// resampler, when one is in use, so that it stays in order with the samples
// the resampler still holds.
void TAudioPipeline::InsertSilence(int64_t AEncoderSamples) {
  if (!FSwr) {
    WriteSilence(int(AEncoderSamples));
    return;
  }
  int64_t input = FF.av_rescale(AEncoderSamples, FInRate, FEnc->sample_rate);
  FSwrIn += input;
  while (input > 0) {
    int n = int(std::min<int64_t>(input, 65536));
    if (FF.swr_inject_silence(FSwr.get(), n) < 0) RaiseFFmpeg("Out of memory in do_audio_out");
    input -= n;
  }
}

// The resampler gives a sample only once the input its filter reaches
// behind it has come, and its flush adds just a mirror of the last few
// input samples: an input shorter than the filter would come out empty, and
// a longer one a fraction of a sample longer than its length at the new
// rate. Silence after the input lets it give every sample up to AEnd.
void TAudioPipeline::ResampleToEnd(int64_t AEnd) {
  constexpr int KChunk = 256;
  uint8_t* silence[AV_NUM_DATA_POINTERS * 8] = {};
  int lineSize = 0;
  if (FInLayout.nb_channels > int(sizeof silence / sizeof *silence) ||
      FF.av_samples_alloc(silence, &lineSize, FInLayout.nb_channels, KChunk, AVSampleFormat(FInFormat), 0) < 0)
    RaiseFFmpeg("Out of memory in do_audio_out");
  TAvBufferPtr hold(silence[0]);
  FF.av_samples_set_silence(silence, 0, KChunk, FInLayout.nb_channels, AVSampleFormat(FInFormat));
  // A filter is far shorter than a second of input: that bounds the loop.
  for (int64_t fed = 0; SamplesQueued() < AEnd && fed < FInRate; fed += KChunk) {
    uint8_t** buf = ConvBuffer(FF.swr_get_out_samples(FSwr.get(), KChunk) + 32);
    int got = FF.swr_convert(FSwr.get(), buf, FConvCapacity, const_cast<const uint8_t**>(silence), KChunk);
    if (got < 0) Fail("av_audio_convert() failed", got);
    WriteToFifo(buf, int(std::min<int64_t>(got, AEnd - SamplesQueued())));
  }
}

void TAudioPipeline::EndOfInput(int64_t AEnd) {
  if (FFinished) return;
  if (FSwr) {
    if (AEnd < 0 && FSwrExact) {
      const int64_t length = FF.av_rescale(FSwrIn, FEnc->sample_rate, FInRate);
      AEnd = FSwrStart + (FSwrIn > 0 ? std::max<int64_t>(length, 1) : 0);
    }
    if (AEnd >= 0 && FInRate != FEnc->sample_rate) ResampleToEnd(AEnd);
    for (;;) {
      int pending = int(FF.swr_get_delay(FSwr.get(), FEnc->sample_rate)) + 32;
      uint8_t** buf = ConvBuffer(pending);
      int got = FF.swr_convert(FSwr.get(), buf, FConvCapacity, nullptr, 0);
      if (got <= 0) break;
      // The resampler's tail beyond the given end is left out.
      if (AEnd >= 0) got = int(std::clamp<int64_t>(AEnd - SamplesQueued(), 0, got));
      WriteToFifo(buf, got);
    }
    // A flushed resampler cannot take more input: the next buffer rebuilds it.
    FSwr.reset();
    FHaveInputFormat = false;
  }
  // Short of the given end (by the resampler's rounding): silence.
  if (AEnd > SamplesQueued()) WriteSilence(int(std::min<int64_t>(AEnd - SamplesQueued(), INT32_MAX)));
  EncodeFromFifo(false);
}

int64_t TAudioPipeline::SamplesQueued() const {
  return FNextPts + (FFifo ? FF.av_audio_fifo_size(FFifo.get()) : 0);
}

void TAudioPipeline::EncodeFromFifo(bool AFlushAll) {
  int fs = FrameSize();
  for (;;) {
    int avail = FF.av_audio_fifo_size(FFifo.get());
    int n;
    if (FChunks) {
      // The chunk encoder keeps the frame grid itself.
      if (avail <= 0) return;
      n = std::min(avail, 16384);
    } else if (fs > 0) {
      if (avail >= fs)
        n = fs;
      else if (AFlushAll && avail > 0)
        n = avail; // a short last frame: the library pads it when the codec needs whole frames
      else
        return;
    } else {
      if (avail <= 0) return;
      n = std::min(avail, 16384);
    }
    // One encoder frame is reused while its size stays; it is copied only
    // when the encoder still holds a reference to its data.
    if (FEncFrame->nb_samples != n || !FEncFrame->buf[0]) {
      FF.av_frame_unref(FEncFrame.get());
      FEncFrame->nb_samples = n;
      FEncFrame->format = FEnc->sample_fmt;
      FEncFrame->sample_rate = FEnc->sample_rate;
      FF.av_channel_layout_copy(&FEncFrame->ch_layout, &FEnc->ch_layout);
      if (FF.av_frame_get_buffer(FEncFrame.get(), 0) < 0) RaiseFFmpeg("Out of memory in do_audio_out");
    } else if (FF.av_frame_make_writable(FEncFrame.get()) < 0) {
      RaiseFFmpeg("Out of memory in do_audio_out");
    }
    int got = FF.av_audio_fifo_read(FFifo.get(), reinterpret_cast<void**>(FEncFrame->extended_data), n);
    if (got < n) Fail("Audio encoding failed", got < 0 ? got : AVERROR_BUG);
    if (FSet.Gain != 1) ApplyGain(FEncFrame.get(), FSet.Gain);
    if (FSet.Digest)
      FSet.Digest->Add(FEncFrame->extended_data, n, FEnc->sample_fmt, FEnc->ch_layout.nb_channels);
    FEncFrame->pts = FNextPts;
    FNextPts += n;
    if (FChunks) {
      ChunkStep([&] { FChunks->Write(FEncFrame->extended_data, n); });
      continue;
    }
    SendFrame(FEncFrame.get());
    if (fs > 0 && n < fs) return; // that was the last one
  }
}

void TAudioPipeline::SendFrame(AVFrame* AFrame) {
  int ret = FF.avcodec_send_frame(FEnc, AFrame);
  if (ret < 0 && ret != AVERROR_EOF) Fail("Audio encoding failed", ret);
  ReceivePackets();
}

void TAudioPipeline::ReceivePackets() {
  for (;;) {
    int ret = FF.avcodec_receive_packet(FEnc, FPacket.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
    if (ret < 0) Fail("Audio encoding failed", ret);
    Deliver(FPacket.get());
    FF.av_packet_unref(FPacket.get());
  }
}

// A call into the chunk encoder; its failures name the output.
void TAudioPipeline::ChunkStep(const std::function<void()>& AStep) {
  try {
    AStep();
  } catch (const FFmpegException& e) {
    if (FSet.OutputName.empty()) throw;
    RaiseFFmpeg("%s: %s", FSet.OutputName, e.what());
  }
}

// A packet in the encoder's time base to the sink.
void TAudioPipeline::Deliver(AVPacket* APacket) {
  FEncodedBytes += APacket->size;
  ++FPackets;
  // Once the encoder is drained (the chunk encoder sees to its own packets).
  if (FFinished && !FChunks) StateMp3Padding(APacket, FEnc, FPackets, FNextPts);
  APacket->stream_index = FStream->index;
  APacket->flags |= AV_PKT_FLAG_KEY;
  FF.av_packet_rescale_ts(APacket, FEnc->time_base, FStream->time_base);
  FSink(APacket);
}

void TAudioPipeline::Finish() {
  if (FFinished) return;
  EndOfInput();
  EncodeFromFifo(true);
  FFinished = true;
  if (FChunks) {
    ChunkStep([&] { FChunks->Finish(); });
    return;
  }
  SendFrame(nullptr);
}

void TAudioPipeline::Abandon() {
  if (!FChunks) return Finish();
  FChunks.reset();
  FFinished = true;
}

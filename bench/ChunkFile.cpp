/*
 * Encodes one audio file into a container chosen from the output name, either in one pass through
 * TAudioPipeline or through TChunkEncoder, which splits the work and reports its seams. EncodeFile
 * decodes to interleaved float at the chosen rate and channel count, converts each block to the
 * encoder's sample format, feeds it to whichever encoder is active, then flushes it and writes the
 * trailer. Every failure raised through Check becomes an exception and comes back as false, with
 * its message in AError.
 */
#include "bench/ChunkFile.h"

#include <memory>
#include <stdexcept>

#include "decode/FFDecode.h"
#include "engine/audio/AudioPipeline.h"
#include "util/AudioUtils.h"

namespace {

struct TOutput {
  TOutputFormatPtr Format;
  AVStream* Stream = nullptr;
  // The body runs before the members are destroyed, so the output file is closed while the format
  // context still exists. It is skipped when the file was never opened or the format writes no
  // file.
  ~TOutput() {
    if (Format && Format->pb && !(Format->oformat->flags & AVFMT_NOFILE)) FF.avio_closep(&Format->pb);
  }
};

void Check(bool AOk, const std::string& AWhat) {
  if (!AOk) throw std::runtime_error(AWhat);
}

TCodecContextPtr OpenEncoder(const TChunkFileOptions& AOptions, int ARate, int AChannels,
                             bool AGlobalHeader) {
  const AVCodec* codec = FF.avcodec_find_encoder_by_name(AOptions.Codec.c_str());
  Check(codec, "no encoder " + AOptions.Codec);
  TCodecContextPtr enc(FF.avcodec_alloc_context3(codec));
  Check(enc != nullptr, "out of memory");
  enc->sample_rate = ARate;
  FF.av_channel_layout_default(&enc->ch_layout, AChannels);
  // Uses the codec's first listed sample format, or 16-bit when it lists none; a SampleFormat name
  // overrides it.
  enc->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  if (!AOptions.SampleFormat.empty()) enc->sample_fmt = FF.av_get_sample_fmt(AOptions.SampleFormat.c_str());
  if (AOptions.Bits > 0) enc->bits_per_raw_sample = AOptions.Bits;
  if (AOptions.FrameSize > 0) enc->frame_size = AOptions.FrameSize;
  enc->time_base = AVRational{1, ARate};
  if (AOptions.BitRate > 0) enc->bit_rate = AOptions.BitRate;
  if (AOptions.Quality >= 0) {
    enc->flags |= AV_CODEC_FLAG_QSCALE;
    // Quality is a scale multiplied by FF_QP2LAMBDA and cut to an integer; a negative Quality
    // leaves quality mode off.
    enc->global_quality = int(FF_QP2LAMBDA * AOptions.Quality);
  }
  if (AGlobalHeader) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  Check(FF.avcodec_open2(enc.get(), codec, nullptr) >= 0, "the encoder refuses these settings");
  return enc;
}

} // namespace

bool EncodeFile(const std::string& AIn, const std::string& AOut, const TChunkFileOptions& AOptions,
                TChunkFileResult* AResult, std::string* AError) {
  try {
    TFFDecoder decoder;
    Check(decoder.LoadFile(AIn), decoder.LastErrMsg());
    TAudioStreamInfo info;
    Check(decoder.GetAudioStreamInfo(-1, info), decoder.LastErrMsg());
    // Zero or negative options keep the source's rate and channel count.
    const int rate = AOptions.SampleRate > 0 ? AOptions.SampleRate : info.SampleRate;
    const int channels = AOptions.Channels > 0 ? AOptions.Channels : info.Channels;
    decoder.SetDesireAudioChannels(channels);
    decoder.SetDesireAudioSampleRate(rate);
    decoder.SetDesireAudioSampleFormat(AV_SAMPLE_FMT_FLT);

    TOutput out;
    AVFormatContext* oc = nullptr;
    Check(FF.avformat_alloc_output_context2(&oc, nullptr, nullptr, AOut.c_str()) >= 0 && oc,
          "no container for " + AOut);
    out.Format.reset(oc);
    TCodecContextPtr enc = OpenEncoder(AOptions, rate, channels, oc->oformat->flags & AVFMT_GLOBALHEADER);
    out.Stream = FF.avformat_new_stream(oc, nullptr);
    Check(out.Stream, "out of memory");
    FF.avcodec_parameters_from_context(out.Stream->codecpar, enc.get());
    // The stream starts with the encoder's time base; avformat_write_header may change it, which
    // is why chunk packets are rescaled below.
    out.Stream->time_base = enc->time_base;
    Check(FF.avio_open(&oc->pb, AOut.c_str(), AVIO_FLAG_WRITE) >= 0, "cannot write " + AOut);
    Check(FF.avformat_write_header(oc, nullptr) >= 0, "cannot write the header of " + AOut);

    TChunkFileResult result;
    result.InitialPadding = enc->initial_padding;
    auto write = [&](AVPacket* APacket) {
      APacket->stream_index = out.Stream->index;
      Check(FF.av_interleaved_write_frame(oc, APacket) >= 0, "cannot write a packet");
      ++result.Packets;
    };
    std::unique_ptr<TAudioPipeline> serial;
    std::unique_ptr<TChunkEncoder> chunks;
    if (AOptions.Serial) {
      serial = std::make_unique<TAudioPipeline>(enc.get(), out.Stream, TAudioPipelineSettings{}, write);
    } else {
      chunks = std::make_unique<TChunkEncoder>(enc.get(), AOptions.Chunks, [&](AVPacket* APacket) {
        FF.av_packet_rescale_ts(APacket, enc->time_base, out.Stream->time_base);
        write(APacket);
      });
    }

    // Decoded interleaved float, converted into the encoder's format.
    AVChannelLayout layout{};
    FF.av_channel_layout_default(&layout, channels);
    // Input and output rates are equal, so the converter changes only the sample format and layout
    // of each block.
    TSwrPtr convert = MakeResampler(enc->ch_layout, enc->sample_fmt, rate, layout, AV_SAMPLE_FMT_FLT, rate);
    FF.av_channel_layout_uninit(&layout);
    Check(convert != nullptr, "no converter");
    TFramePtr frame = MakeFrame();
    for (;;) {
      // A false from DecodeAudio ends the loop only at end of file; any other failure throws with
      // the decoder's message.
      if (!decoder.DecodeAudio()) {
        Check(decoder.IsEOF(), decoder.LastErrMsg());
        break;
      }
      const TWaveInfo& wave = decoder.WaveInfo();
      // Bytes become samples per channel: 8192 bytes of stereo float give 8192 / (4 × 2) = 1024.
      // An empty block is skipped.
      const int n = wave.Size / (int(sizeof(float)) * channels);
      if (n <= 0) continue;
      FF.av_frame_unref(frame.get());
      frame->nb_samples = n;
      frame->format = enc->sample_fmt;
      frame->sample_rate = rate;
      FF.av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
      Check(FF.av_frame_get_buffer(frame.get(), 0) >= 0, "out of memory");
      const uint8_t* in[1] = {wave.Buffer};
      // A conversion that returns fewer samples than it was given counts as a failure.
      Check(FF.swr_convert(convert.get(), frame->extended_data, n, in, n) == n, "conversion failed");
      result.Samples += n;
      // The serial pipeline gets the frame without a timestamp; the chunk encoder gets the raw
      // planes and the count.
      if (serial)
        serial->Process(frame.get(), AV_NOPTS_VALUE);
      else
        chunks->Write(frame->extended_data, n);
    }
    if (serial) {
      serial->Finish();
      result.OnePieceReason = "serial";
    } else {
      chunks->Finish();
      result.Seams = chunks->Seams();
      result.RoughSeams = chunks->RoughSeams();
      // The reason is copied only when the plan came out as one piece; otherwise it stays empty.
      result.OnePieceReason = chunks->Plan().Seam == TChunkPlan::sOnePiece ? chunks->Plan().Reason : "";
    }
    Check(FF.av_write_trailer(oc) >= 0, "cannot finish " + AOut);
    // AResult is written only on success and may be null.
    if (AResult) *AResult = result;
    return true;
  } catch (const std::exception& e) {
    if (AError) *AError = e.what();
    return false;
  }
}

// TFFDecoder: its state, the checks every decoding call makes, opening the
// decoders, reading packets and seeking.
#include <strings.h>

#include <cstring>

#include "decode/FFDecode.h"

namespace {

// Reported and also thrown by CheckOwnedFile when the decoder does not own its file handle.
const char* const cReadOnly = "file cannot be seeked, handle is readonly.";

// Compares the last strlen(ASuffix) bytes: "png_pipe" ends with "_pipe"; a suffix longer than the
// text gives false.
bool EndsWith(const char* AText, const char* ASuffix) {
  size_t n = std::strlen(AText), m = std::strlen(ASuffix);
  return n >= m && std::strcmp(AText + n - m, ASuffix) == 0;
}

} // namespace

// While a base constructor runs, a virtual call reaches only the base version, so this call sets
// the fields this class adds: the seek stream, the start time and the attached picture.
TFFDecoder::TFFDecoder(TFFBaseComponent* AOwner) : TCustomDecoder(AOwner) {
  // The base constructor ran the base scan only.
  ScanStreams();
}

// CloseFile releases the codecs and the resampler before the base class closes the file.
TFFDecoder::~TFFDecoder() {
  CloseFile();
}

// Puts every decoding state back to that of a fresh decoder, then lets the base close the file.
void TFFDecoder::CloseFile() {
  FDecodeIndex = -1;
  FDecodeErrorCount = 0;
  FEOF = false;
  FInputEnded = FVideoDraining = FAudioDraining = false;
  ResetPicture();
  // ResetPicture has just stored the current PTS and position, so they are cleared after it.
  FLastPTS = AV_NOPTS_VALUE;
  FLastPos = -1;
  FDesireAudioIndex = -1;
  ResetWaveInfo();
  FAudioEndPTS = AV_NOPTS_VALUE;
  FreeResampler();
  FCodec.reset();
  FAudioCodec.reset();
  TCustomDecoder::CloseFile();
}

void TFFDecoder::ScanStreams() {
  TCustomDecoder::ScanStreams();
  FSeekIndex = -1;
  FStartTime = 0;
  FAttachedPictureIndex = -1;
  if (!FFileHandle) return;

  // Seeking goes by the first real video stream: a cover picture has no
  // timeline of its own, and demuxers read a seek target on it in the time
  // base of their main stream.
  for (int i = 0; i < FStreamCount; ++i) {
    const AVStream* st = Stream(i);
    bool cover = (st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
    if (cover && FAttachedPictureIndex < 0) FAttachedPictureIndex = i;
    if (!cover && FSeekIndex < 0 && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) FSeekIndex = i;
  }
  // Without a video stream, seeking goes by the first audio stream; with neither, FSeekIndex stays
  // -1, and av_seek_frame then takes the target in AV_TIME_BASE units, which Seek keeps.
  if (FSeekIndex < 0) FSeekIndex = FFirstAudioStreamIndex;

  // The start time is in the seek stream's time base, or in AV_TIME_BASE units for the file when
  // there is no seek stream; an unknown start counts as 0, and Seek adds it back.
  int64_t start = FSeekIndex >= 0 ? Stream(FSeekIndex)->start_time : FFileHandle->start_time;
  FStartTime = start != AV_NOPTS_VALUE ? start : 0;
}

AVStream* TFFDecoder::Stream(int AIndex) const {
  // There is no bounds check here; ChooseStream and DecodeAttachedPicture compare the index with
  // FStreamCount before their callers use it.
  return FFileHandle->streams[AIndex];
}

// Every decoding call makes this check first; the packet and the frame are allocated on first use
// and kept.
bool TFFDecoder::CheckOwnedFile() {
  if (!FFileHandle) {
    ReportError(llWarning, "file not loaded.");
    return false;
  }
  // A handle the decoder does not own is both reported and thrown, while a missing file only
  // returns false.
  if (!OwnHandle()) {
    ReportError(llWarning, cReadOnly);
    throw EFFDecoderError(cReadOnly);
  }
  if (!FPacket) FPacket = MakePacket();
  if (!FFrame) FFrame = MakeFrame();
  return true;
}

int TFFDecoder::ChooseStream(int AStreamIndex, AVMediaType AType) {
  const bool video = AType == AVMEDIA_TYPE_VIDEO;
  const char* kind = video ? "video" : "audio";
  // Video and audio keep separate in-use slots, so choosing an audio stream leaves video decoding
  // alone.
  int& inUse = video ? FDecodeIndex : FDesireAudioIndex;
  int index = AStreamIndex;
  // With no index given, Decode(-1) after Decode(2) keeps decoding stream 2.
  if (index < 0) index = inUse >= 0 ? inUse : (video ? FFirstVideoStreamIndex : FFirstAudioStreamIndex);
  if (index < 0) {
    ReportErrorF(llError, "no %s stream.", kind);
    return -1;
  }
  if (index >= FStreamCount) {
    ReportErrorF(llError, "stream index #%d is invalid.", index);
    return -1;
  }
  if (Stream(index)->codecpar->codec_type != AType) {
    ReportErrorF(llError, "stream #%d is not %s stream.", index, kind);
    return -1;
  }
  // Switching streams drops the old stream's codec and picture or wave state, so the next
  // OpenCodec opens a decoder for the new stream; the file position is left as it is.
  if (index != inUse) {
    if (video) {
      ResetPicture();
      FCodec.reset();
      FVideoDraining = false;
    } else {
      ResetWaveInfo();
      FAudioEndPTS = AV_NOPTS_VALUE;
      FreeResampler();
      FAudioCodec.reset();
      FAudioDraining = false;
    }
    inUse = index;
  }
  return index;
}

bool TFFDecoder::IsStillImage() const {
  // Single pictures open through the image file demuxers ("image2") or, for
  // most formats, their pipe forms ("png_pipe", "jpeg_pipe", ...).
  const char* name = FFileHandle && FFileHandle->iformat ? FFileHandle->iformat->name : nullptr;
  if (!name) return false;
  // The comparison ignores case.
  return strcasecmp(name, "image2") == 0 || strcasecmp(name, "image2pipe") == 0 || EndsWith(name, "_pipe");
}

int64_t TFFDecoder::BytePosition() const {
  // avio_tell: a zero move from the current position only reports it.
  AVIOContext* pb = FFileHandle ? FFileHandle->pb : nullptr;
  // Without an I/O context the position is -1.
  return pb ? FF.avio_seek(pb, 0, SEEK_CUR) : -1;
}

int64_t TFFDecoder::Position() {
  if (!FFileHandle) {
    ReportError(llWarning, "file not loaded.");
    return -1;
  }
  if (!FFileHandle->pb) {
    ReportError(llWarning, "cannot get position");
    return -1;
  }
  return BytePosition();
}

int64_t TFFDecoder::RelativeTime(int64_t ATimeStamp, int AStreamIndex) const {
  if (ATimeStamp == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
  const AVStream* st = Stream(AStreamIndex);
  // With time base 1/90000, a start of 45000 and a stamp of 135000, the stream time 90000 becomes
  // 1000000.
  if (st->start_time != AV_NOPTS_VALUE) ATimeStamp -= st->start_time;
  AVRational tb = st->time_base;
  // A zero denominator would divide by zero when rescaling; it is replaced by the numerator, which
  // makes the base 1, or by 1 when both are zero.
  if (tb.den == 0) tb.den = tb.num != 0 ? tb.num : 1;
  return FF.av_rescale_q(ATimeStamp, tb, AV_TIME_BASE_Q);
}

int64_t TFFDecoder::FrameDuration(int AStreamIndex) const {
  const AVStream* st = Stream(AStreamIndex);
  // The average frame rate is used when it is fully known, otherwise r_frame_rate.
  if (st->avg_frame_rate.num != 0 && st->avg_frame_rate.den != 0) return FrameInterval(st->avg_frame_rate);
  return FrameInterval(st->r_frame_rate);
}

bool TFFDecoder::OpenCodec(TCodecContextPtr& ACodec, int AStreamIndex, bool AVideo) {
  const AVStream* st = Stream(AStreamIndex);
  const AVCodecParameters* par = st->codecpar;
  // The size check comes before the already-open test, so it is made on every call.
  if (AVideo && (par->width == 0 || par->height == 0)) {
    ReportError(llError, "frame size of codec is invalid.");
    return false;
  }
  if (ACodec) return true;
  const AVCodec* decoder = FF.avcodec_find_decoder(par->codec_id);
  if (!decoder) {
    ReportErrorF(llError, "Unsupported codec (id=%d) for input file stream #%d",
                 static_cast<int>(par->codec_id), AStreamIndex);
    return false;
  }
  // The context is stored in ACodec only on success; on failure ctx frees it on return.
  TCodecContextPtr ctx(FF.avcodec_alloc_context3(decoder));
  bool ok = ctx && FF.avcodec_parameters_to_context(ctx.get(), par) >= 0;
  if (ok) {
    // pkt_timebase gives the decoder the time base of the packet stamps, so frame stamps come out
    // in the stream's time base, which RelativeTime expects.
    ctx->pkt_timebase = st->time_base;
    // Pictures decode on as many threads as the machine has.
    if (AVideo) ctx->thread_count = 0;
    ok = FF.avcodec_open2(ctx.get(), decoder, nullptr) >= 0;
  }
  if (!ok) {
    ReportErrorF(llError, "Error while opening codec for input file stream #%d", AStreamIndex);
    return false;
  }
  ACodec = std::move(ctx);
  (AVideo ? FVideoDraining : FAudioDraining) = false;
  return true;
}

int TFFDecoder::ReadStreamPacket(int AStreamIndex) {
  for (;;) {
    // Returns 1 with FPacket holding a packet of the stream, 0 at the end of input (FInputEnded
    // set) and -1 on an error; packets of other streams are read and dropped.
    int ret = FF.av_read_frame(FFileHandle, FPacket.get());
    if (ret < 0) {
      if (ret == AVERROR(EAGAIN)) {
        ReportError(llInfo, "no data, please try again.");
        return -1;
      }
      // An error while the I/O context is at the end of the file counts as the end of input, not
      // as an error.
      if (ret != AVERROR_EOF && !(FFileHandle->pb && FF.avio_feof(FFileHandle->pb))) {
        ReportErrorF(llInfo, "unknown error #%d.", ret);
        return -1;
      }
      FInputEnded = true;
      return 0;
    }
    if (FPacket->stream_index == AStreamIndex) return 1;
    FF.av_packet_unref(FPacket.get());
  }
}

// Gives the decoder the stream's next packet or, once every packet is read,
// the end, after which it gives up the frames it still holds. False on a
// read error.
bool TFFDecoder::FeedDecoder(AVCodecContext* ACodec, int AStreamIndex, bool& ADraining) {
  if (!FInputEnded) {
    int read = ReadStreamPacket(AStreamIndex);
    if (read < 0) return false;
    if (read > 0) {
      int sent = FF.avcodec_send_packet(ACodec, FPacket.get());
      // A packet refused for any reason other than EAGAIN or EOF adds one to FDecodeErrorCount;
      // the packet is released in every case.
      if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF) ++FDecodeErrorCount;
      FF.av_packet_unref(FPacket.get());
      return true;
    }
  }
  // Once input has ended, the empty packet puts the decoder into draining so that it hands out the
  // frames it still holds.
  FF.avcodec_send_packet(ACodec, nullptr);
  ADraining = true;
  return true;
}

void TFFDecoder::StreamEnded() {
  ReportError(llInfo, "stream eof reached.");
  FEOF = true;
}

bool TFFDecoder::DecodeErrorTolerated(int AError, int& AErrors) {
  // Decoding errors in a row after which a call gives up.
  constexpr int maxErrors = 64;
  // The count runs per call, so errors 1 to 64 are tolerated and the 65th fails the call.
  if (++AErrors <= maxErrors) return true;
  ReportError(llError, MediaErrorText("decoding failed", AError));
  return false;
}

// APTS is in microseconds unless sfByte is set, in which case it is a byte offset.
bool TFFDecoder::Seek(int64_t APTS, TSeekFlags ASeekFlags) {
  if (!CheckOwnedFile()) return false;
  if (IsStillImage()) {
    ReportError(llInfo, "\"image2\" format cannot to be seeked.");
    return false;
  }
  AVIOContext* pb = FFileHandle->pb;
  if (pb) LogDebugF("current position %d bytes", BytePosition());

  const bool byBytes = ASeekFlags.Has(TSeekFlag::sfByte);
  int64_t target = APTS < 0 ? 0 : APTS;
  if (!byBytes) {
    if (FSeekIndex != -1) {
      AVRational tb = Stream(FSeekIndex)->time_base;
      if (tb.den == 0) tb.den = tb.num != 0 ? tb.num : 1;
      // 2000000 microseconds at time base 1/90000 becomes 180000, to which the stream's start time
      // is then added.
      target = FF.av_rescale_q(target, AV_TIME_BASE_Q, tb);
    }
    // FStartTime is in the seek stream's time base, or in AV_TIME_BASE units when there is none,
    // so it matches the rescaled target.
    if (FStartTime > 0) target += FStartTime;
  }

  // Flushing makes sure frames decoded before the seek do not come out after it; the draining and
  // end flags are cleared for the same reason.
  if (FCodec) FF.avcodec_flush_buffers(FCodec.get());
  if (FAudioCodec) FF.avcodec_flush_buffers(FAudioCodec.get());
  FEOF = false;
  FInputEnded = FVideoDraining = FAudioDraining = false;
  ResetPicture();
  ResetWaveInfo();
  FAudioEndPTS = AV_NOPTS_VALUE;
  // Samples still held by the resampler belong to the old position.
  FreeResampler();

  const int flags = static_cast<int>(ASeekFlags.Bits);
  int ret;
  // A target at or before the start seeks to 0 backward; if that fails, it retries with APTS as
  // given, without the backward flag.
  if (APTS > 0) {
    ret = FF.av_seek_frame(FFileHandle, FSeekIndex, target, flags);
  } else {
    ret = FF.av_seek_frame(FFileHandle, FSeekIndex, 0, flags | AVSEEK_FLAG_BACKWARD);
    if (ret < 0) ret = FF.av_seek_frame(FFileHandle, FSeekIndex, APTS, flags & ~AVSEEK_FLAG_BACKWARD);
  }
  const bool result = ret >= 0;
  if (!result) {
    if (byBytes)
      ReportErrorF(llError, "could not seek to position %d bytes", APTS);
    else
      ReportErrorF(llError, "could not seek to position %0.3f seconds", APTS / 1000000.0);
  }
  if (pb) LogDebugF("seek to position %d bytes", BytePosition());

  // At the end of the file after the seek, FEOF is set and false is returned even when
  // av_seek_frame succeeded, so Decode refuses until another seek.
  if (pb && FF.avio_feof(pb)) {
    if (result) ReportError(llInfo, "stream eof reached.");
    FEOF = true;
    return false;
  }
  return result;
}

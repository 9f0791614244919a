// TFFDecoder: pictures. The next picture, key frames, the previous picture,
// a stream's attached picture, deinterlacing and the bitmap forms.
#include <cstring>

#include "decode/FFDecode.h"

namespace {

// Text reported when Decode is called after the stream has ended; it stays in force until a seek
// clears FEOF.
const char* const cEOFReached = "stream eof reached.";
const char* const cNotReady = "picture not ready, please decode first";

// Rows of the owned copy start on 16-byte boundaries (what the scaler's
// vector code likes); a 24-bit row of an even width that is a multiple of 16
// bytes is then also a bitmap row.
const int cPictureAlign = 16;


// Maps the decoder's raw picture type number onto TPictureType; a number below zero or past ptBI
// becomes ptUnknown, so it never turns into an enum value with no name.
TPictureType PictureTypeOf(int AType) {
  return AType >= 0 && AType <= static_cast<int>(TPictureType::ptBI) ? static_cast<TPictureType>(AType)
                                                                     : TPictureType::ptUnknown;
}

// Planar (or single-plane) formats of 8-bit samples, one sample per byte.
bool CanDeinterlace(AVPixelFormat AFormat) {
  // Bitstream, paletted and hardware formats are refused because their bytes are not samples that
  // line averaging can mix.
  const AVPixFmtDescriptor* d = FF.av_pix_fmt_desc_get(AFormat);
  if (!d || (d->flags & (AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL)))
    return false;
  // A format whose several components share one plane (packed, e.g. RGB24) is refused, since the
  // averaging walks one byte per column of a plane.
  if (d->nb_components > 1 && !(d->flags & AV_PIX_FMT_FLAG_PLANAR)) return false;
  // Each component must be 8 bits deep with a step of one byte, so one byte in a row is one
  // sample; YUV420P passes, a 10-bit format fails on depth.
  for (int c = 0; c < d->nb_components; ++c)
    if (d->comp[c].depth != 8 || d->comp[c].step != 1) return false;
  return true;
}

} // namespace

// Clears the picture record for the next picture but keeps the owned buffer and its size, so a
// later FillPicture of the same or a smaller size reuses it; the last known PTS and byte position
// are saved first so the backward-stepping calls can still start from them.
void TFFDecoder::ResetPicture() {
  if (FPicture.PTS != AV_NOPTS_VALUE) FLastPTS = FPicture.PTS;
  if (FPicture.Position != -1) FLastPos = FPicture.Position;
  uint8_t* buffer = FPicture.Buffer;
  int size = FPicture.Size;
  // A fresh TFrameInfo drops Ready, PTS, Position and the plane pointers; Buffer and Size are put
  // back because FPictureBuffer still owns that memory.
  FPicture = TFrameInfo();
  FPicture.Buffer = buffer;
  FPicture.Size = size;
}

// Copies a decoded frame into the decoder's own buffer, so the caller can unreference the frame
// right after, and fills the picture record; it returns false only when the size cannot be
// computed or memory runs out, and then Ready is not set.
bool TFFDecoder::FillPicture(const AVFrame* AFrame, int AStreamIndex, int64_t APosition) {
  const auto format = static_cast<AVPixelFormat>(AFrame->format);
  const int width = AFrame->width, height = AFrame->height;
  // The size includes padding so that each row of each plane starts on a 16-byte boundary; a
  // negative result is a library error code that MediaErrorText turns into text.
  const int size = FF.av_image_get_buffer_size(format, width, height, cPictureAlign);
  if (size < 0) {
    ReportError(llError, MediaErrorText("picture", size));
    return false;
  }
  // The buffer only grows, and a smaller picture reuses a larger buffer; the old buffer is
  // replaced only after the new allocation succeeded, so a failed allocation keeps the previous
  // one.
  if (FPicture.Size < size) {
    TAvBufferPtr buffer(FF.av_malloc(static_cast<size_t>(size)));
    if (!buffer) {
      ReportError(llError, "Out of memory in Decode");
      return false;
    }
    FPictureBuffer = std::move(buffer);
    FPicture.Buffer = static_cast<uint8_t*>(FPictureBuffer.get());
    FPicture.Size = size;
  }

  LogDebugF("pkt.st_idx=%d, dts=%d, pts=%d, flags=%d, pict_type=%d", AStreamIndex, AFrame->pkt_dts,
            AFrame->pts, AFrame->key_frame, static_cast<int>(AFrame->pict_type));

  FPicture.PixFmt = format;
  FPicture.Width = width;
  FPicture.Height = height;
  FPicture.IsKeyFrame = AFrame->key_frame == 1;
  FPicture.PictureType = PictureTypeOf(AFrame->pict_type);

  // The decoding time stamp of the picture's packet, else its reordered
  // presentation time stamp, else the decoder's best guess.
  int64_t ts = AFrame->pkt_dts;
  if (ts == AV_NOPTS_VALUE) ts = AFrame->pts;
  if (ts == AV_NOPTS_VALUE) ts = AFrame->best_effort_timestamp;
  // Saves the previous picture's PTS before it is overwritten, for the case where ResetPicture has
  // not already done so.
  if (FPicture.PTS != AV_NOPTS_VALUE) FLastPTS = FPicture.PTS;
  // RelativeTime subtracts the stream's start time and rescales to AV_TIME_BASE units
  // (microseconds); ts 3003 at time base 1/30000 with start 0 gives 100100.
  FPicture.PTS = RelativeTime(ts, AStreamIndex);
  if (FPicture.PTS != AV_NOPTS_VALUE) LogDebugF("decode PTS: %0.3f", FPicture.PTS / 1000000.0);

  // The raw stamps are kept beside the rescaled PTS, in the stream's own time base.
  FPicture.OriginalDTS = AFrame->pkt_dts;
  FPicture.OriginalPTS = AFrame->pts;
  FPicture.StreamIndex = AStreamIndex;
  if (FPicture.Position != -1) FLastPos = FPicture.Position;
  FPicture.Position = APosition;

  // Clears the pointers and line sizes of planes that a format with fewer planes leaves unused.
  FPicture.Picture = TPicture();
  // The planes are pointed into the owned buffer with the same alignment used for the size, then
  // the frame's rows are copied in; the decoder's line sizes may differ from these, which
  // av_image_copy allows for.
  FF.av_image_fill_arrays(FPicture.Picture.data, FPicture.Picture.linesize, FPicture.Buffer, format, width,
                          height, cPictureAlign);
  FF.av_image_copy(FPicture.Picture.data, FPicture.Picture.linesize,
                   const_cast<const uint8_t**>(AFrame->data), AFrame->linesize, format, width, height);
  // A format the deinterlacer cannot handle logs one error and turns deinterlacing off for later
  // pictures; the current picture stays as copied.
  if (FDeinterlace && !DeinterlacePicture()) {
    Logger().Log(this, llError, "deinterlacing failed.");
    FDeinterlace = false;
  }
  // Ready is set even when deinterlacing failed, since the copied picture is complete.
  FPicture.Ready = true;
  return true;
}

// Works in place on the owned copy, so the decoder's frame is never changed.
bool TFFDecoder::DeinterlacePicture() {
  // Keeps the top field and puts the mean of the lines above and below in
  // place of every line of the bottom field, plane by plane.
  if (!CanDeinterlace(FPicture.PixFmt)) return false;
  const AVPixFmtDescriptor* d = FF.av_pix_fmt_desc_get(FPicture.PixFmt);
  // Stops at the first null plane; gray8 has one plane, yuv420p three.
  for (int p = 0; p < 4 && FPicture.Picture.data[p]; ++p) {
    // Planes 1 and 2 are chroma only when the format has more than two components; an alpha plane
    // in slot 3 keeps the full picture size.
    const bool chroma = (p == 1 || p == 2) && d->nb_components > 2;
    // AV_CEIL_RSHIFT rounds up: a 1081-line yuv420p picture (log2_chroma_h 1) has 541 chroma rows.
    const int rows = chroma ? AV_CEIL_RSHIFT(FPicture.Height, d->log2_chroma_h) : FPicture.Height;
    const int cols = chroma ? AV_CEIL_RSHIFT(FPicture.Width, d->log2_chroma_w) : FPicture.Width;
    const int stride = FPicture.Picture.linesize[p];
    uint8_t* plane = FPicture.Picture.data[p];
    // Only odd rows are replaced; row 0 is never touched.
    for (int y = 1; y < rows; y += 2) {
      uint8_t* line = plane + static_cast<ptrdiff_t>(y) * stride;
      const uint8_t* above = line - stride;
      // The last row of a plane with an even number of rows has no row below it, so it uses the
      // row above twice and becomes a copy of it.
      const uint8_t* below = y + 1 < rows ? line + stride : above;
      // Adding 1 before the shift rounds halves up: 10 and 13 give 12.
      for (int x = 0; x < cols; ++x) line[x] = static_cast<uint8_t>((above[x] + below[x] + 1) >> 1);
    }
  }
  return true;
}

// Asks the decoder for a frame and feeds it packets until one comes out, the stream ends, or
// errors pass the limit; the error count covers this call only.
bool TFFDecoder::ReceivePicture(int AStreamIndex, int64_t APosition) {
  AVCodecContext* codec = FCodec.get();
  int errors = 0;
  for (;;) {
    // Under the send/receive API, EAGAIN means the decoder needs more input before it can give a
    // frame.
    int ret = FF.avcodec_receive_frame(codec, FFrame.get());
    if (ret >= 0) {
      bool ok = FillPicture(FFrame.get(), AStreamIndex, APosition);
      FF.av_frame_unref(FFrame.get());
      return ok;
    }
    // EOF, or EAGAIN once the end-of-input marker was sent, means no more pictures will come;
    // StreamEnded sets FEOF, so Decode refuses later calls until a seek.
    if (ret == AVERROR_EOF || (ret == AVERROR(EAGAIN) && FVideoDraining)) {
      StreamEnded();
      return false;
    }
    // Any other error counts toward the limit that DecodeErrorTolerated keeps.
    if (ret != AVERROR(EAGAIN)) {
      // A broken packet: its picture is lost, the next one may decode.
      if (!DecodeErrorTolerated(ret, errors)) return false;
      // While draining there is nothing more to send, so the loop only asks for the next frame
      // again.
      if (FVideoDraining) continue;
    }
    // Otherwise a packet, or the end-of-input marker, is sent and the loop asks again; a read
    // error ends the call with false.
    if (!FeedDecoder(codec, AStreamIndex, FVideoDraining)) return false;
  }
}

bool TFFDecoder::Decode(int AStreamIndex) {
  if (!CheckOwnedFile()) return false;
  // When a different stream is chosen than last time, ChooseStream drops the old codec and
  // picture, so OpenCodec below opens a new decoder.
  int index = ChooseStream(AStreamIndex, AVMEDIA_TYPE_VIDEO);
  if (index < 0) return false;
  // A still image decodes once.
  if (FPicture.Ready && IsStillImage()) return true;
  if (FEOF) {
    ReportError(llInfo, cEOFReached);
    return false;
  }
  // OpenCodec returns at once when the codec is already open, but it still refuses a stream whose
  // width or height is zero.
  if (!OpenCodec(FCodec, index, true)) return false;
  // The file's byte position before any packet for this picture is read becomes the picture's
  // Position.
  return ReceivePicture(index, BytePosition());
}

bool TFFDecoder::DecodeNextKeyFrame(int AStreamIndex) {
  if (!CheckOwnedFile()) return false;
  int index = ChooseStream(AStreamIndex, AVMEDIA_TYPE_VIDEO);
  if (index < 0) return false;
  // With a frame interval of 40000 and a PTS of 2000000, the target is 2040000; without a positive
  // PTS it is one interval from the start.
  int64_t target = FrameDuration(index);
  if (FPicture.PTS != AV_NOPTS_VALUE && FPicture.PTS > 0) target += FPicture.PTS;
  // Seek fails for still images, so key-frame stepping is refused for them.
  if (!Seek(target, {})) return false;
  return Decode(index);
}

bool TFFDecoder::DecodePreviousKeyFrame(int AStreamIndex) {
  if (!CheckOwnedFile()) return false;
  int index = ChooseStream(AStreamIndex, AVMEDIA_TYPE_VIDEO);
  if (index < 0) return false;
  const int64_t duration = FrameDuration(index);
  int64_t base = 0;
  // The base is the current PTS, else the last saved one, else the file's duration (also in
  // AV_TIME_BASE units) so that stepping starts from the end, else 0.
  if (FPicture.PTS != AV_NOPTS_VALUE)
    base = FPicture.PTS;
  else if (FLastPTS != AV_NOPTS_VALUE)
    base = FLastPTS;
  else if (FFileHandle->duration != AV_NOPTS_VALUE)
    base = FFileHandle->duration;

  // Step back one frame interval more each time until a picture before the
  // base comes out; once a step reached before the start there is nothing
  // earlier to find.
  for (int64_t h = 1; base - (h - 1) * duration >= 0; ++h) {
    // With base 1000000 and interval 40000, h=1 seeks backward to 960000; if that decodes the base
    // picture itself, h=2 tries 920000, and so on.
    Seek(base - h * duration, {TSeekFlag::sfBackward});
    if (Decode(index)) {
      // A PTS at or below 0 is accepted even when it is not before the base, since nothing earlier
      // exists.
      if (FPicture.PTS < base || FPicture.PTS <= 0) return true;
    } else if (base < h * duration) {
      break;
    }
  }
  // Prefixes the last error so the caller sees both texts.
  SetLastErrMsg("Could not seek to the previous key-frame. " + LastErrMsg());
  return false;
}

bool TFFDecoder::DecodePreviousFrame(int AStreamIndex) {
  if (!CheckOwnedFile()) return false;
  int index = ChooseStream(AStreamIndex, AVMEDIA_TYPE_VIDEO);
  if (index < 0) return false;
  int64_t current = 0;
  if (FPicture.PTS != AV_NOPTS_VALUE)
    current = FPicture.PTS;
  else if (FLastPTS != AV_NOPTS_VALUE)
    current = FLastPTS;
  // With current 1000000 and interval 40000 the target is 920000; decoding forward from the key
  // frame stops at the first picture after it, e.g. 960000.
  const int64_t target = current - 2 * FrameDuration(index);
  if (!DecodePreviousKeyFrame(index)) return false;
  // A picture without a PTS carries AV_NOPTS_VALUE, the lowest int64, so it stays below any target
  // and decoding goes on past it.
  while (FPicture.PTS <= target)
    if (!Decode(index)) return false;
  return true;
}

bool TFFDecoder::DecodeAttachedPicture(int AStreamIndex) {
  if (!CheckOwnedFile()) return false;
  // A negative index means the first attached picture that ScanStreams found.
  int index = AStreamIndex < 0 ? FAttachedPictureIndex : AStreamIndex;
  if (index < 0) {
    ReportError(llError, "no attached picture.");
    return false;
  }
  if (index >= FStreamCount) {
    ReportErrorF(llError, "stream index #%d is invalid.", index);
    return false;
  }
  const AVStream* st = Stream(index);
  if (!(st->disposition & AV_DISPOSITION_ATTACHED_PIC) || st->attached_pic.size <= 0) {
    ReportErrorF(llError, "stream #%d has no attached picture.", index);
    return false;
  }
  // ChooseStream also checks that the stream is a video stream and, when switching streams, drops
  // the previous codec.
  if (ChooseStream(index, AVMEDIA_TYPE_VIDEO) < 0 || !OpenCodec(FCodec, index, true)) return false;

  // The picture is kept by the demuxer: decode it from there and leave the
  // reading position alone.
  AVCodecContext* codec = FCodec.get();
  // Flushing first clears frames left from earlier decoding, so the stored packet is the only
  // input; the empty packet after it starts draining, so one receive can return the picture.
  FF.avcodec_flush_buffers(codec);
  FF.avcodec_send_packet(codec, &st->attached_pic);
  FF.avcodec_send_packet(codec, nullptr);
  int ret = FF.avcodec_receive_frame(codec, FFrame.get());
  bool ok = false;
  if (ret >= 0) {
    // ResetPicture saves the last PTS and position; the new picture gets Position -1 because it
    // was not read from the file.
    ResetPicture();
    ok = FillPicture(FFrame.get(), index, -1);
    FF.av_frame_unref(FFrame.get());
  } else {
    ReportError(llError, MediaErrorText(fmt::sprintf("attached picture of stream #%d", index), ret));
  }
  // The flush afterwards makes the decoder take normal packets again, and it ends draining, which
  // is why FVideoDraining is cleared; FEOF and the reading position are left as they were.
  FF.avcodec_flush_buffers(codec);
  FVideoDraining = false;
  return ok;
}

// Converts the current picture through FFormatConv; on failure the bitmap is still sized to the
// picture and filled black, so the caller gets a bitmap of the expected size.
bool TFFDecoder::CopyToBitmap(TBitmap& ABitmap) {
  if (!FPicture.Ready) {
    ReportError(llError, cNotReady);
    return false;
  }
  if (!FFormatConv.PictureToRGB(FPicture.Picture, FPicture.PixFmt, FPicture.Width, FPicture.Height, true)) {
    ABitmap.SetSize(FPicture.Width, FPicture.Height);
    ABitmap.FillBlack();
    ReportError(llError, FFormatConv.LastErrMsg());
    return false;
  }
  ABitmap = FFormatConv.Bitmap();
  return true;
}

// Converts like CopyToBitmap but returns a pointer to the converter's DIB bits; that memory
// belongs to FFormatConv, not to the caller.
const uint8_t* TFFDecoder::GetBitmapPtr() {
  if (!FPicture.Ready) {
    ReportError(llError, cNotReady);
    return nullptr;
  }
  if (!FFormatConv.PictureToRGB(FPicture.Picture, FPicture.PixFmt, FPicture.Width, FPicture.Height, false)) {
    ReportError(llError, FFormatConv.LastErrMsg());
    return nullptr;
  }
  return FFormatConv.DIB().Bits;
}

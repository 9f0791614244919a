// The write path: copied packets, bitstream filters and the muxer. Packets
// move through reused packet objects; nothing here allocates per packet.
#include <algorithm>
#include <cstring>

#include "engine/job/FFmpegJob.h"
#include "engine/job/Mp4Writer.h"
#include "log/FFLog.h"

// A packet of AIst written unchanged (times rescaled) to the copied stream
// AOst. With ALastUse the packet's data is moved instead of referenced.
void TFFmpegJob::CopyPacket(TAVOutputStream* AOst, TAVInputStream* AIst, AVPacket* APacket, bool ALastUse) {
  if (AOst->frame_number == 0 && !(APacket->flags & AV_PKT_FLAG_KEY) && !FOptions.Fcopy_initial_nonkeyframes)
    return;
  AVPacket* pkt = FCopyPacket.get();
  if (ALastUse)
    FF.av_packet_move_ref(pkt, APacket);
  else if (FF.av_packet_ref(pkt, APacket) < 0)
    RaiseFFmpeg("av_mallocz fail");
  struct TUnref {
    AVPacket* P;
    ~TUnref() { FF.av_packet_unref(P); }
  } unref{pkt};
  int64_t offset = FF.av_rescale_q(FOptions.Fstart_time, AV_TIME_BASE_Q, AOst->st->time_base);
  pkt->stream_index = AOst->index;
  if (pkt->pts != AV_NOPTS_VALUE)
    pkt->pts = FF.av_rescale_q(pkt->pts, AIst->st->time_base, AOst->st->time_base) - offset;
  if (pkt->dts != AV_NOPTS_VALUE)
    pkt->dts = FF.av_rescale_q(pkt->dts, AIst->st->time_base, AOst->st->time_base) - offset;
  else
    pkt->dts = FF.av_rescale_q(AIst->pts, AV_TIME_BASE_Q, AOst->st->time_base) - offset;
  pkt->duration = FF.av_rescale_q(pkt->duration, AIst->st->time_base, AOst->st->time_base);
  if (AIst->st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
    Faudio_size += pkt->size;
  else if (AIst->st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
    Fvideo_size += pkt->size;
  WriteFrame(AOst, pkt);
}

// One packet of AOst through its bitstream filters (if any) to the muxer.
void TFFmpegJob::WriteFrame(TAVOutputStream* AOst, AVPacket* APacket) {
  AVBSFContext* bsf = AOst->bsf.get();
  if (!bsf) {
    WritePacket(AOst, APacket);
    return;
  }
  int ret = FF.av_bsf_send_packet(bsf, APacket);
  if (ret < 0) {
    std::string msg =
        fmt::sprintf("%s: %s failed for stream %d, codec %s: %s", Foutput_files[AOst->file_index]->FileName(),
                     bsf->filter->name, APacket->stream_index, AOst->enc ? AOst->enc->codec->name : "copy",
                     MediaErrorDescription(ret));
    if (FOptions.Fexit_on_error) RaiseFFmpeg(msg);
    Logger().Log(this, llError, msg);
    WritePacket(AOst, APacket);
    return;
  }
  AVPacket* out = AOst->bsf_packet.get();
  while (FF.av_bsf_receive_packet(bsf, out) == 0) {
    struct TUnref {
      AVPacket* P;
      ~TUnref() { FF.av_packet_unref(P); }
    } unref{out};
    out->stream_index = AOst->index;
    FF.av_packet_rescale_ts(out, bsf->time_base_out, AOst->st->time_base);
    WritePacket(AOst, out);
  }
}

// The muxer takes the packet's reference; the stream's end time and frame
// count follow it. An empty packet may still carry side data the muxer needs
// at the end (a lossless encoder's final stream header); one with nothing is
// dropped.
void TFFmpegJob::WritePacket(TAVOutputStream* AOst, AVPacket* APacket) {
  if (APacket->size <= 0 && APacket->side_data_elems == 0) return;
  int64_t end = APacket->pts != AV_NOPTS_VALUE ? APacket->pts : APacket->dts;
  if (end != AV_NOPTS_VALUE) {
    end += std::max<int64_t>(APacket->duration, 0);
    if (AOst->end_pts == AV_NOPTS_VALUE || end > AOst->end_pts) AOst->end_pts = end;
  }
  if (APacket->size > 0) ++AOst->frame_number;
  TOutputFile& out = *Foutput_files[AOst->file_index];
  int ret;
  if (TMp4Writer* writer = out.Writer()) {
    ret = writer->WritePacket(APacket);
    FF.av_packet_unref(APacket); // as the muxer leaves it
  } else {
    ret = FF.av_interleaved_write_frame(out.Ctx(), APacket);
  }
  if (ret >= 0 && AOst->frame_number == 1 && FirstPageAlone(out.Ctx(), AOst)) {
    // Out of the interleaving queue, then out of the muxer's page.
    ret = FF.av_interleaved_write_frame(out.Ctx(), nullptr);
    if (ret >= 0) ret = FF.av_write_frame(out.Ctx(), nullptr);
  }
  if (ret < 0)
    RaiseFFmpeg("%s: av_interleaved_write_frame(): %s", out.FileName(),
                MediaErrorDescription(ret));
}

// The Ogg demuxer of FFmpeg 5.1 finds where a Vorbis stream begins from the
// durations of the packets on its first page of audio, unless that page is
// also the last: a short stream, all on one page, would decode up to a long
// block longer or shorter than its granule position states. Its first
// packet (which gives no sound of its own) is given a page of its own.
bool TFFmpegJob::FirstPageAlone(const AVFormatContext* AOutput, const TAVOutputStream* AOst) {
  const char* name = AOutput->oformat ? AOutput->oformat->name : "";
  return AOst->enc && AOst->enc->codec_id == AV_CODEC_ID_VORBIS && (AOutput->oformat->flags & AVFMT_ALLOW_FLUSH) &&
         (std::strcmp(name, "ogg") == 0 || std::strcmp(name, "oga") == 0);
}

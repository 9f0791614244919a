// The packet loop: choosing the input to read, reading, timestamp
// correction, decoding and dispatch to the output streams, the end of a
// joined segment, the end of the transcode and the progress reports.
#include <algorithm>
#include <cmath>
#include <thread>

#include "engine/job/FFmpegJob.h"
#include "engine/job/Mp4Writer.h"
#include "log/FFLog.h"
#include "util/MainThread.h"

namespace {

int64_t NowMicro() {
  return FF.av_gettime_relative ? FF.av_gettime_relative() : 0;
}

// The time (microseconds, offsets applied) before which decoded pictures and
// samples of AIst are dropped: the start position, or 0 after a seek to it;
// INT64_MIN when nothing is dropped.
int64_t StartOf(const TFFmpegOptions& AOptions, const TAVInputStream* AIst) {
  return std::max<int64_t>(AOptions.Fstart_time,
                           AIst->trim_start == AV_NOPTS_VALUE ? INT64_MIN : AIst->trim_start);
}

} // namespace

// The input file to read next, or -1 when nothing is left to read. A joined
// output reads its inputs one after another; otherwise the input feeding the
// output that lags most is read (with input sync: the input that lags most).
int TFFmpegJob::ChooseInputFile(int AFileIndex, const std::vector<bool>& ANoPacket) const {
  auto& o = FOptions;
  if (FJoinMode) {
    for (auto ost : FOutputStreams)
      if (ost->frame_number >= o.Fmax_frames[ost->st->codecpar->codec_type]) return -1;
    return AFileIndex;
  }
  int fileIndex = -1;
  double ipts_min = 1e100, opts_min = 1e100;
  for (auto ost : FOutputStreams) {
    TAVInputStream* ist = FInputStreams[ost->source_index].get();
    if (ist->is_past_recording_time || ANoPacket[ist->file_index]) continue;
    double opts = OutputTime(ost);
    double ipts = double(ist->pts);
    if (!FInputFileTable[ist->file_index].eof_reached) {
      if (ipts < ipts_min) {
        ipts_min = ipts;
        if (o.Finput_sync) fileIndex = ist->file_index;
      }
      if (opts < opts_min) {
        opts_min = opts;
        if (!o.Finput_sync) fileIndex = ist->file_index;
      }
    }
    if (ost->frame_number >= o.Fmax_frames[ost->st->codecpar->codec_type]) return -1;
  }
  return fileIndex;
}

// The file's offset and time stamp scale, and the correction of a time
// stamp discontinuity of formats that allow them.
void TFFmpegJob::FixTimestamps(TAVInputStream* AIst, AVPacket* APacket) {
  auto& o = FOptions;
  int fileIndex = AIst->file_index;
  int64_t stOffset = FF.av_rescale_q(Finput_files_ts_offset[fileIndex], AV_TIME_BASE_Q, AIst->st->time_base);
  if (APacket->dts != AV_NOPTS_VALUE) APacket->dts += stOffset;
  if (APacket->pts != AV_NOPTS_VALUE) APacket->pts += stOffset;
  auto& scales = Finput_files_ts_scale[fileIndex];
  if (APacket->stream_index < int(scales.size()) && scales[APacket->stream_index] != 0) {
    double s = scales[APacket->stream_index];
    if (APacket->pts != AV_NOPTS_VALUE) APacket->pts = std::llround(APacket->pts * s);
    if (APacket->dts != AV_NOPTS_VALUE) APacket->dts = std::llround(APacket->dts * s);
  }
  AVFormatContext* ic = Finput_files[fileIndex].get();
  if (APacket->dts == AV_NOPTS_VALUE || AIst->next_pts == AV_NOPTS_VALUE ||
      !(ic->iformat->flags & AVFMT_TS_DISCONT) || o.Fcopy_ts)
    return;
  int64_t pktDts = FF.av_rescale_q(APacket->dts, AIst->st->time_base, AV_TIME_BASE_Q);
  int64_t delta = pktDts - AIst->next_pts;
  if (std::llabs(delta) > int64_t(o.Fdts_delta_threshold * 1000000) || pktDts + 1 < AIst->pts) {
    Finput_files_ts_offset[fileIndex] -= delta;
    if (o.Fverbose > 2)
      Logger().Log(this, llVerbose, "timestamp discontinuity %d, new offset= %d", delta,
                   Finput_files_ts_offset[fileIndex]);
    int64_t d = FF.av_rescale_q(delta, AV_TIME_BASE_Q, AIst->st->time_base);
    APacket->dts -= d;
    if (APacket->pts != AV_NOPTS_VALUE) APacket->pts -= d;
  }
}

// A read of AFileIndex that gave no packet: an error or the end of the
// file. A joined output goes on with the next input. False when the loop
// ends.
bool TFFmpegJob::EndInput(int& AFileIndex, int AError) {
  auto& o = FOptions;
  if (AError != AVERROR_EOF) {
    // A read error ends the input but is not its end: say so.
    std::string msg = MediaErrorText(InputFileName(AFileIndex), AError);
    Logger().Log(this, llError, msg);
    if (o.Fexit_on_error) RaiseFFmpeg(msg);
  }
  FInputFileTable[AFileIndex].eof_reached = true;
  if (FJoinMode) {
    EndSegment(AFileIndex);
    if (AFileIndex + 1 >= nb_input_files()) return false;
    ++AFileIndex;
    return true;
  }
  return !o.Fopt_shortest;
}

// The input stream a packet read from AFileIndex is converted for; null
// for a packet of a stream that is not used or past the recording time.
TAVInputStream* TFFmpegJob::PacketStream(int AFileIndex, AVPacket* APacket) {
  auto& o = FOptions;
  if (APacket->stream_index >= FInputFileTable[AFileIndex].nb_streams) return nullptr;
  TAVInputStream* ist = FInputStreams[FInputFileTable[AFileIndex].ist_index + APacket->stream_index].get();
  if (ist->discard) return nullptr;
  FixTimestamps(ist, APacket);
  if (o.Frecording_time != INT64_MAX) {
    int64_t t = APacket->pts != AV_NOPTS_VALUE ? APacket->pts : APacket->dts;
    if (t != AV_NOPTS_VALUE &&
        FF.av_compare_ts(t, ist->st->time_base, o.Fstart_time + o.Frecording_time, AV_TIME_BASE_Q) >= 0) {
      ist->is_past_recording_time = true;
      return nullptr;
    }
  }
  return ist;
}

// Converts a packet of AIst. A packet that cannot be decoded is counted
// and the loop goes on (unless errors end the job); false for such a one.
bool TFFmpegJob::ConvertPacket(int AFileIndex, TAVInputStream* AIst, AVPacket* APacket) {
  auto& o = FOptions;
  int err = OutputPacket(AIst, APacket);
  if (err >= 0) return true;
  std::string msg = fmt::sprintf("%s: Error while decoding stream #%d.%d (%s): %s", InputFileName(AFileIndex),
                                 AIst->file_index, AIst->index, MediaTypeName(AIst->st->codecpar->codec_type),
                                 MediaErrorDescription(err));
  if (o.Fexit_on_error) RaiseFFmpeg(msg);
  // A damaged file may have many: the first is an error, the others are
  // counted and go to the detailed log.
  if (o.Fverbose >= 0) Logger().Log(this, AIst->decode_errors == 0 ? llError : llVerbose, msg);
  ++AIst->decode_errors;
  AIst->last_decode_error = err;
  return false;
}

// The size limit of the first output was reached.
bool TFFmpegJob::OutputSizeReached() const {
  AVFormatContext* oc0 = Foutput_files[0]->Ctx();
  int64_t limit = FOptions.Flimit_filesize;
  return limit && oc0->pb && FF.avio_seek(oc0->pb, 0, SEEK_CUR) >= limit;
}

void TFFmpegJob::TranscodeLoop() {
  Ftimer_start = NowMicro();
  int64_t lastReport = Ftimer_start;
  int fileIndex = 0;
  std::vector<bool> noPacket(nb_input_files(), false);
  int noPacketCount = 0;
  std::unique_ptr<TBrokenGuard> broken;
  if (!IsMainThread()) broken = std::make_unique<TBrokenGuard>(*this);
  TPacketPtr packet = MakePacket();
  AVPacket* pkt = packet.get();

  while (CheckPauseAndStop()) {
    fileIndex = ChooseInputFile(fileIndex, noPacket);
    if (fileIndex < 0) {
      // Every input said "not now": wait a little and ask them again.
      if (FJoinMode || noPacketCount == 0) break;
      std::fill(noPacket.begin(), noPacket.end(), false);
      noPacketCount = 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      fileIndex = 0;
      continue;
    }
    if (OutputSizeReached()) break;
    if (FJoinMode && InputPartDone(fileIndex)) {
      // The rest of a joined input's file is not part of the output.
      if (!EndInput(fileIndex, AVERROR_EOF)) break;
      continue;
    }

    int ret = FF.av_read_frame(Finput_files[fileIndex].get(), pkt);
    if (ret == AVERROR(EAGAIN)) {
      noPacket[fileIndex] = true;
      ++noPacketCount;
      continue;
    }
    if (ret < 0) {
      if (!EndInput(fileIndex, ret)) break;
      continue;
    }
    std::fill(noPacket.begin(), noPacket.end(), false);
    noPacketCount = 0;
    TAVInputStream* ist = PacketStream(fileIndex, pkt);
    bool converted = ist && ConvertPacket(fileIndex, ist, pkt);
    FF.av_packet_unref(pkt);
    if (!converted) continue;
    int64_t now = NowMicro();
    if (now - lastReport > ReportInterval) {
      lastReport = now;
      PrintReport(false, fileIndex);
    }
  }
  broken.reset();
  FinishOutputs();
}

// Decodes a packet of AIst (or drains its decoder when APacket is null) and
// hands the result to the output streams it feeds; copied streams get the
// packet itself.
int TFFmpegJob::OutputPacket(TAVInputStream* AIst, AVPacket* APacket) {
  if (AIst->next_pts == AV_NOPTS_VALUE) AIst->next_pts = AIst->pts;
  if (APacket && APacket->dts != AV_NOPTS_VALUE)
    AIst->next_pts = AIst->pts = FF.av_rescale_q(APacket->dts, AIst->st->time_base, AV_TIME_BASE_Q);
  AVMediaType type = AIst->st->codecpar->codec_type;
  if (AIst->decoding_needed && type == AVMEDIA_TYPE_VIDEO) return DecodeVideo(AIst, APacket);
  if (AIst->decoding_needed && type == AVMEDIA_TYPE_SUBTITLE) return DecodeSubtitle(AIst, APacket);

  if (AIst->decoding_needed && type == AVMEDIA_TYPE_AUDIO) {
    AVCodecContext* dec = AIst->dec.get();
    AVFrame* frame = FFrame.get();
    int ret = FF.avcodec_send_packet(dec, APacket);
    if (ret < 0 && ret != AVERROR_EOF) return ret;
    int frames = 0;
    for (;;) {
      ret = FF.avcodec_receive_frame(dec, frame);
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
      if (ret < 0) return ret;
      if (++frames == 2 && !AIst->showed_multi_packet_warning && FOptions.Fverbose > 1)
        AIst->showed_multi_packet_warning = true;
      int64_t t = frame->best_effort_timestamp;
      // Packet time stamps carry the file's offset already.
      AIst->pts =
          t != AV_NOPTS_VALUE ? FF.av_rescale_q(t, AIst->st->time_base, AV_TIME_BASE_Q) : AIst->next_pts;
      int rate = frame->sample_rate > 0 ? frame->sample_rate : 1;
      AIst->next_pts = AIst->pts + FF.av_rescale(frame->nb_samples, 1000000, rate);
      ++AIst->audio_frames;
      DispatchAudio(AIst, frame);
      FF.av_frame_unref(frame);
    }
    if (!APacket) {
      // Drain: the resampler's tail goes to the pipelines; the encoders stay
      // open until the end of the output (a joined output continues them).
      for (auto& r : AIst->routes)
        if (r.ost->audio) r.ost->audio->EndOfInput(JoinedEnd(r.ost, AIst));
    }
    return 0;
  }
  if (!APacket) return 0;
  if (AIst->decoding_needed) return 0; // other decoded kinds are not produced by this engine
  AVCodecParameters* par = AIst->st->codecpar;
  if (type == AVMEDIA_TYPE_AUDIO && par->sample_rate > 0 && par->frame_size > 0)
    AIst->next_pts += int64_t(1000000) * par->frame_size / par->sample_rate;
  if (FOptions.Fstart_time != 0 && AIst->pts < FOptions.Fstart_time) return 0;
  int copies = 0;
  for (auto& r : AIst->routes)
    if (r.ost->stream_copy) ++copies;
  for (auto& r : AIst->routes)
    if (r.ost->stream_copy) CopyPacket(r.ost, AIst, APacket, --copies == 0);
  return 0;
}

// Decodes a packet of a video stream (drains it when APacket is null) and
// hands each picture to the encoded video streams it feeds.
int TFFmpegJob::DecodeVideo(TAVInputStream* AIst, AVPacket* APacket) {
  AVCodecContext* dec = AIst->dec.get();
  AVFrame* frame = FFrame.get();
  int ret = FF.avcodec_send_packet(dec, APacket);
  if (ret < 0 && ret != AVERROR_EOF) return ret;
  for (;;) {
    ret = FF.avcodec_receive_frame(dec, frame);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
    if (ret < 0) return ret;
    struct TUnref {
      AVFrame* F;
      ~TUnref() { FF.av_frame_unref(F); }
    } unref{frame};
    int64_t t = frame->best_effort_timestamp;
    AIst->pts =
        t != AV_NOPTS_VALUE ? FF.av_rescale_q(t, AIst->st->time_base, AV_TIME_BASE_Q) : AIst->next_pts;
    int64_t duration = frame->pkt_duration > 0
                           ? FF.av_rescale_q(frame->pkt_duration, AIst->st->time_base, AV_TIME_BASE_Q)
                           : 0;
    if (duration <= 0 && AIst->st->avg_frame_rate.num > 0)
      duration = FF.av_rescale(1000000, AIst->st->avg_frame_rate.den, AIst->st->avg_frame_rate.num);
    AIst->next_pts = AIst->pts + duration;
    if (AIst->pts < StartOf(FOptions, AIst)) continue; // as the sound: nothing before the start
    if (FOptions.Frecording_time != INT64_MAX &&
        AIst->pts >= FOptions.Fstart_time + FOptions.Frecording_time) {
      AIst->is_past_recording_time = true;
      continue;
    }
    // The container's aspect, when it has one, holds over the picture's.
    if (AIst->st->sample_aspect_ratio.num > 0) frame->sample_aspect_ratio = AIst->st->sample_aspect_ratio;
    PreProcessVideoFrame(AIst, frame);
    for (auto& r : AIst->routes)
      if (r.ost->video) DoVideoOut(r.ost, AIst, frame, r.sync_ist ? r.sync_ist->pts : AIst->pts);
  }
  return 0;
}

// Decodes a subtitle packet and hands it to the encoded subtitle streams it
// feeds; copied streams get the packet itself.
int TFFmpegJob::DecodeSubtitle(TAVInputStream* AIst, AVPacket* APacket) {
  if (!APacket) return 0;
  AVSubtitle sub{};
  int got = 0;
  int ret = FF.avcodec_decode_subtitle2(AIst->dec.get(), &sub, &got, APacket);
  if (ret < 0) return ret;
  if (!got) return 0;
  struct TFree {
    AVSubtitle* S;
    ~TFree() { FF.avsubtitle_free(S); }
  } release{&sub};
  int64_t pts = sub.pts != AV_NOPTS_VALUE ? sub.pts
                : APacket->pts != AV_NOPTS_VALUE
                    ? FF.av_rescale_q(APacket->pts, AIst->st->time_base, AV_TIME_BASE_Q)
                    : AV_NOPTS_VALUE;
  if (pts != AV_NOPTS_VALUE) AIst->pts = pts;
  for (auto& r : AIst->routes)
    if (r.ost->encoding_needed && r.ost->st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE)
      DoSubtitleOut(r.ost, AIst, &sub, pts);
  return 0;
}

// Decoded audio: trimmed to the start position and the recording time,
// scaled by the volume, then handed to every encoded output stream it feeds.
void TFFmpegJob::DispatchAudio(TAVInputStream* AIst, AVFrame* AFrame) {
  auto& o = FOptions;
  if (OnAudioHook) CallAudioHook(AIst, AFrame);
  int64_t frameTime = AIst->pts; // microseconds, offsets applied
  int rate = AFrame->sample_rate > 0 ? AFrame->sample_rate : 1;
  int first = 0, count = AFrame->nb_samples;
  // Sample-accurate trimming: nothing before the start position, nothing at
  // or after the end of the recording time.
  int64_t start = StartOf(o, AIst);
  if (start != INT64_MIN && frameTime < start) {
    int64_t skip = FF.av_rescale(start - frameTime, rate, 1000000);
    first = int(std::min<int64_t>(skip, count));
    count -= first;
  }
  if (o.Frecording_time != INT64_MAX) {
    int64_t end = o.Fstart_time + o.Frecording_time;
    int64_t keep = FF.av_rescale(end - frameTime, rate, 1000000);
    if (keep < first + count) count = int(std::max<int64_t>(0, keep - first));
    if (frameTime + FF.av_rescale(AFrame->nb_samples, 1000000, rate) >= end)
      AIst->is_past_recording_time = true;
  }
  if (FJoinMode) count = std::min(count, StatedLength(AIst, AFrame) - first);
  // An input joined in part: nothing after its part's last sample.
  if (int64_t part = InputPartSamples(AIst->file_index, rate); part >= 0) {
    count = int(std::min<int64_t>(count, part - AIst->samples_dispatched));
    if (AIst->samples_dispatched + std::max(count, 0) >= part) AIst->is_past_recording_time = true;
  }
  if (count <= 0) return;
  AIst->samples_dispatched += count;
  ApplyVolume(AFrame, o.Faudio_volume);
  for (auto& r : AIst->routes) {
    if (!r.ost->encoding_needed || !r.ost->audio) continue;
    int64_t syncTime = r.sync_ist ? r.sync_ist->pts : frameTime;
    r.ost->audio->Process(AFrame, syncTime + FF.av_rescale(first, 1000000, rate), first, count);
  }
}

// The end of one input of a joined output: its decoders are drained (the
// encoders go on with the next input), and the next input's time stamps
// continue where the output has got to.
void TFFmpegJob::EndSegment(int AFileIndex) {
  for (auto& ist : FInputStreams) {
    if (ist->file_index != AFileIndex || !ist->decoding_needed || ist->decoder_flushed) continue;
    OutputPacket(ist.get(), nullptr);
    ist->decoder_flushed = true;
  }
  int next = AFileIndex + 1;
  if (next >= nb_input_files()) return;
  double end = 0;
  for (auto ost : FOutputStreams) end = std::max(end, OutputTime(ost));
  const int64_t shift = int64_t(std::llround(end * 1000000));
  Finput_files_ts_offset[next] += shift;
  // Its start position moves with its time stamps.
  for (auto& ist : FInputStreams)
    if (ist->file_index == next && ist->trim_start != AV_NOPTS_VALUE) ist->trim_start += shift;
  MoveLaterChapters(next, shift);
  MarkSegmentStart(next);
  for (auto ost : FOutputStreams) {
    ost->source_index = ost->segments[next].source_index;
    ost->sync_ist = ost->segments[next].sync_ist;
  }
}

// The end of the transcode (also after a stop): decoders and encoders
// drained, the trailers written, the last report.
void TFFmpegJob::FinishOutputs() {
  for (auto& ist : FInputStreams) {
    if (ist->decoding_needed && !ist->decoder_flushed) {
      OutputPacket(ist.get(), nullptr);
      ist->decoder_flushed = true;
    }
    if (size_t(ist->file_index) < FDecodeErrors.size())
      FDecodeErrors[size_t(ist->file_index)] += ist->decode_errors;
    if (ist->decode_errors > 1 && FOptions.Fverbose >= 0)
      Logger().Log(this, llWarning, "%s: %d packets of stream #%d.%d could not be decoded",
                   InputFileName(ist->file_index), ist->decode_errors, ist->file_index, ist->index);
  }
  // A stream of which not one packet could be decoded would leave its
  // output empty, or a joined output without that input: that is no
  // conversion.
  if (!StopRequested())
    for (auto& ist : FInputStreams) {
      const bool audio = ist->st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
      const bool video = ist->st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
      if (!ist->decoding_needed || ist->decode_errors == 0 || !(audio || video)) continue;
      if ((audio ? ist->audio_frames : ist->frame_number) > 0) continue;
      RaiseFFmpeg("%s: Error while decoding stream #%d.%d (%s): %s; nothing of it could be decoded",
                  InputFileName(ist->file_index), ist->file_index, ist->index,
                  MediaTypeName(ist->st->codecpar->codec_type),
                  MediaErrorDescription(ist->last_decode_error));
    }
  for (auto ost : FOutputStreams) {
    if (ost->audio) {
      // A stopped job's output is not kept: it need not wait for the rest
      // of its chunks.
      if (StopRequested())
        ost->audio->Abandon();
      else
        ost->audio->Finish();
      Faudio_size += ost->audio->EncodedBytes();
      if (ost->audio->Chunked()) LogChunks(ost);
    }
    if (ost->video) {
      ost->video->Finish();
      Fvideo_size += ost->video->EncodedBytes();
    }
  }
  if (!StopRequested()) RefuseEmptyAudioOutputs();
  PlaceFileChapters();
  for (int f = 0; f < nb_output_files(); ++f) {
    AVFormatContext* oc = Foutput_files[f]->Ctx();
    TMp4Writer* writer = Foutput_files[f]->Writer();
    int ret = writer ? writer->WriteTrailer() : FF.av_write_trailer(oc);
    if (ret < 0) RaiseFFmpeg("%s: av_write_trailer(): %s", OutputFileName(f), MediaErrorDescription(ret));
    if (oc->pb) {
      FF.avio_flush(oc->pb);
      if (oc->pb->error < 0) RaiseFFmpeg("%s: %s", OutputFileName(f), MediaErrorDescription(oc->pb->error));
    }
  }
  PrintReport(true, -1);
}

// An output of encoded audio alone that received not one sample (a source
// without samples, or a start past its end) would be a file that many
// readers refuse (an MP3, Ogg or MP4 file without a single frame) and no
// reader plays: that is no conversion either.
void TFFmpegJob::RefuseEmptyAudioOutputs() const {
  for (int f = 0; f < nb_output_files(); ++f) {
    const TAVOutputStream* empty = nullptr;
    bool filled = false;
    for (auto ost : FOutputStreams) {
      if (ost->file_index != f) continue;
      if (ost->audio && ost->audio->SamplesSent() == 0)
        empty = empty ? empty : ost;
      else
        filled = true;
    }
    if (!empty || filled) continue;
    const int source = empty->source_index;
    RaiseFFmpeg("%s: no audio to convert: the audio of %s holds no samples", OutputFileName(f),
                source >= 0 && size_t(source) < FInputStreams.size()
                    ? InputFileName(FInputStreams[size_t(source)]->file_index)
                    : std::string("the source"));
  }
}

void TFFmpegJob::LogChunks(const TAVOutputStream* AOst) {
  std::vector<int64_t> seams = AOst->audio->ChunkSeams();
  if (FAudioChunkSeams.empty()) FAudioChunkSeams = seams;
  if (FOptions.Fverbose < 0) return;
  std::string at;
  const int rate = std::max(AOst->enc->sample_rate, 1);
  for (int64_t s : seams) at += fmt::sprintf("%s%.3f", at.empty() ? "" : " ", double(s) / rate);
  Logger().Log(this, llVerbose, "Output stream #%d.%d encoded in %d pieces by %d encoders%s%s",
               AOst->file_index, AOst->index, int(seams.size()) + 1, ChunkWorkers(),
               seams.empty() ? "" : "; seams at (s): ", at);
}

double TFFmpegJob::OutputTime(const TAVOutputStream* AOst) const {
  if (AOst->end_pts == AV_NOPTS_VALUE) return 0;
  return double(AOst->end_pts) * AOst->st->time_base.num / AOst->st->time_base.den;
}

void TFFmpegJob::PrintReport(bool AIsLast, int AFileIndex) {
  AVFormatContext* oc = nb_output_files() > 0 ? Foutput_files[0]->Ctx() : nullptr;
  int64_t total = 0;
  if (oc && oc->pb) {
    total = FF.avio_size(oc->pb);
    if (total < 0) total = FF.avio_seek(oc->pb, 0, SEEK_CUR);
    if (total < 0) total = 0;
  }
  double ti = 1e10;
  for (auto ost : FOutputStreams) {
    double t = OutputTime(ost);
    if (t > 0 && t < ti) ti = t;
  }
  if (ti == 1e10) ti = 0; // nothing written yet
  double bitrate = ti > 0.01 ? double(total) * 8 / ti / 1000 : 0;
  std::string text = VideoReportText(AIsLast);
  text += fmt::sprintf("size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s", double(total) / 1024, ti, bitrate);
  int64_t dup = 0, drop = 0;
  for (auto ost : FOutputStreams)
    if (ost->video) {
      dup += ost->video->FramesDuplicated();
      drop += ost->video->FramesDropped();
    }
  if (dup || drop) text += fmt::sprintf(" dup=%d drop=%d", dup, drop);
  if (OnProgress) {
    TJobProgress p;
    p.FileIndex = AIsLast ? -1 : AFileIndex;
    p.FrameNumber = -1;
    p.FPS = -1;
    p.Quality = -1.0f;
    // The first encoded video stream gives the picture counters.
    for (auto ost : FOutputStreams)
      if (ost->video) {
        p.FrameNumber = int(ost->video->FrameNumber());
        double elapsed = double(NowMicro() - Ftimer_start) / 1000000;
        p.FPS = elapsed > 0 ? int(std::lround(double(p.FrameNumber) / elapsed)) : 0;
        if (ost->video->LastQuality() >= 0) p.Quality = float(ost->video->LastQuality()) / FF_QP2LAMBDA;
        break;
      }
    p.BitRate = float(bitrate);
    p.CurrentSize = total;
    p.CurrentDuration = int64_t(ti * 1000000);
    p.TotalDuration = TotalOutputDuration();
    DoProgress(p);
  } else if (FOptions.Fverbose >= 0 && (FOptions.Fverbose > 0 || AIsLast)) {
    Logger().Log(this, llVerbose, text);
  }
  if (AIsLast && FOptions.Fverbose >= 0) {
    double sum = double(Fvideo_size + Faudio_size + Fextra_size);
    Logger().Log(this, llVerbose,
                 "video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead %f%%\r\n",
                 double(Fvideo_size) / 1024, double(Faudio_size) / 1024, double(Fextra_size) / 1024,
                 sum > 0 ? (double(total) - sum) * 100 / sum : 0.0);
  }
}

// The video and subtitle encoders of a job: their parameters from the
// options and the source stream, the video pipeline of each encoded video
// stream, two-pass log files, and the subtitle output.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "engine/job/FFmpegJob.h"
#include "log/FFLog.h"

namespace {

// "0,5,10.5" (times as durations) in microseconds.
std::vector<int64_t> ParseForcedKeyFrames(const std::string& AText) {
  std::vector<int64_t> r;
  std::stringstream in(AText);
  for (std::string t; std::getline(in, t, ',');) {
    int64_t us = 0;
    if (FF.av_parse_time(&us, t.c_str(), 1) < 0) RaiseFFmpeg("Invalid forced key frame time: %s", t);
    r.push_back(us);
  }
  return r;
}

bool HasPixFmt(const AVCodec* ACodec, AVPixelFormat AFormat) {
  if (!ACodec->pix_fmts) return true;
  for (auto p = ACodec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
    if (*p == AFormat) return true;
  return false;
}

const char* PixName(AVPixelFormat AFormat) {
  const char* n = FF.av_get_pix_fmt_name(AFormat);
  return n ? n : "none";
}

// Decibels of a mean squared error relative to the largest (1.0).
double Psnr(double AError) {
  return -10.0 * std::log10(AError);
}

} // namespace

// Size, pixel format, frame rate and aspect of a video encoder, before it
// is opened.
void TFFmpegJob::ChooseVideoParameters(TAVOutputStream* AOst, TAVInputStream* AIst) {
  auto& o = FOptions;
  AVCodecContext* enc = AOst->enc.get();
  const AVCodec* codec = AOst->codec;
  const AVCodecParameters* in = AIst->st->codecpar;
  std::string outName = Foutput_files[AOst->file_index]->FileName();

  AVPixelFormat want = AOst->pix_fmt != AV_PIX_FMT_NONE ? AOst->pix_fmt : AVPixelFormat(in->format);
  if (want == AV_PIX_FMT_NONE) want = AV_PIX_FMT_YUV420P;
  if (!HasPixFmt(codec, want)) {
    AVPixelFormat pick = FF.avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, want, 0, nullptr);
    if (AOst->pix_fmt != AV_PIX_FMT_NONE)
      Logger().Log(this, llWarning,
                   "Incompatible pixel format '%s' for codec '%s', auto-selecting format '%s'", PixName(want),
                   codec->name, PixName(pick));
    want = pick;
  }
  enc->pix_fmt = want;

  // The container's aspect, when it has one, holds over the codec's.
  const AVRational inAspect =
      AIst->st->sample_aspect_ratio.num > 0 ? AIst->st->sample_aspect_ratio : in->sample_aspect_ratio;
  int w = o.Fframe_width > 0 ? o.Fframe_width : in->width;
  int h = o.Fframe_height > 0 ? o.Fframe_height : in->height;
  const bool filtered = !o.Fvfilters.empty() || o.Fdo_deinterlace;
  AVRational filteredAspect{0, 1};
  if (filtered) {
    // The filters decide the size and the aspect the encoder gets; an asked
    // size scales their pictures.
    TVideoPipelineSettings s;
    s.Filters = o.Fvfilters;
    s.Deinterlace = o.Fdo_deinterlace;
    s.SwsFlags = o.Fsws_flags;
    s.OutputName = outName;
    const bool sized = o.Fframe_size_asked && w > 0 && h > 0;
    s.SizeAsked = sized;
    // Without an asked pixel format the filters choose among the encoder's.
    const AVPixelFormat asked[] = {want, AV_PIX_FMT_NONE};
    const AVPixelFormat* formats = o.Fframe_pix_fmt_asked ? asked : codec->pix_fmts;
    TVideoGraph g = BuildVideoGraph({in->width, in->height, AVPixelFormat(in->format), inAspect}, s,
                                    sized ? w : 0, sized ? h : 0, formats);
    w = g.Width;
    h = g.Height;
    enc->pix_fmt = g.Format;
    filteredAspect = g.SampleAspect;
  }
  if (w <= 0 || h <= 0) RaiseFFmpeg("%s: the video stream has no picture size", outName);
  enc->width = w;
  enc->height = h;

  AVRational rate = o.Fframe_rate.num > 0 && o.Fframe_rate.den > 0 ? o.Fframe_rate : AIst->st->avg_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = AIst->st->r_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = AVRational{25, 1};
  if (codec->supported_framerates)
    rate = codec->supported_framerates[FF.av_find_nearest_q_idx(rate, codec->supported_framerates)];
  // Encoders limit the time base's terms (MPEG-4: 16 bits).
  FF.av_reduce(&rate.num, &rate.den, rate.num, rate.den, 65535);
  enc->framerate = rate;
  enc->time_base = AVRational{rate.den, rate.num};
  AOst->st->avg_frame_rate = rate;

  // An asked aspect holds; else the filters' or, without filters, the
  // input's (an input's display aspect is kept through a scale).
  if (o.Fframe_aspect_ratio > 0 && (o.Fframe_aspect_asked || !filtered))
    enc->sample_aspect_ratio = FF.av_d2q(double(o.Fframe_aspect_ratio) * h / w, 255);
  else if (filtered)
    enc->sample_aspect_ratio = filteredAspect;
  else if (inAspect.num > 0 && in->width > 0 && in->height > 0)
    // The picture keeps its shape when its size changes.
    enc->sample_aspect_ratio = FF.av_mul_q(inAspect, AVRational{h * in->width, w * in->height});
  if (enc->sample_aspect_ratio.num > 0)
    FF.av_reduce(&enc->sample_aspect_ratio.num, &enc->sample_aspect_ratio.den, enc->sample_aspect_ratio.num,
                 enc->sample_aspect_ratio.den, 255);
  AOst->st->sample_aspect_ratio = enc->sample_aspect_ratio;
  // Pictures are encoded with the machine's cores unless a count was set.
  enc->thread_count = o.VideoThreadCount();
  if (o.Fdo_psnr) enc->flags |= AV_CODEC_FLAG_PSNR;
  if (o.Fdo_pass == 1) enc->flags |= AV_CODEC_FLAG_PASS1;
  if (o.Fdo_pass == 2) enc->flags |= AV_CODEC_FLAG_PASS2;
  if (enc->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)) OpenPassLog(AOst);
}

// Pass 1 writes the statistics to the log file, pass 2 reads them back.
void TFFmpegJob::OpenPassLog(TAVOutputStream* AOst) {
  auto& o = FOptions;
  int pos = int(std::find(FOutputStreams.begin(), FOutputStreams.end(), AOst) - FOutputStreams.begin());
  std::string name = fmt::sprintf(
      "%s-%d.log", o.Fpass_logfilename_prefix.empty() ? "ffmpeg2pass" : o.Fpass_logfilename_prefix, pos);
  if (name.size() > 1023) name.resize(1023);
  AOst->logfile_name = name;
  AVCodecContext* enc = AOst->enc.get();
  // Encoders with their own statistics file are told its name.
  if (enc->priv_data && FF.av_opt_find(enc->priv_data, "stats", nullptr, 0, 0))
    FF.av_opt_set(enc->priv_data, "stats", name.c_str(), 0);
  if (enc->flags & AV_CODEC_FLAG_PASS1) {
    AOst->logfile.reset(std::fopen(name.c_str(), "wb"));
    if (!AOst->logfile) RaiseFFmpeg("Cannot write log file %s for pass-1 encoding", name);
    return;
  }
  std::ifstream f(name, std::ios::binary);
  if (!f) RaiseFFmpeg("Cannot read file: Error reading log file \"%s\" for pass-2 encoding", name);
  std::stringstream buf;
  buf << f.rdbuf();
  AOst->stats_in = buf.str();
  enc->stats_in = AOst->stats_in.data(); // kept by the stream record, read by the encoder
}

void TFFmpegJob::StartVideoPipeline(TAVOutputStream* AOst, TAVInputStream* AIst) {
  auto& o = FOptions;
  AVFormatContext* oc = Foutput_files[AOst->file_index]->Ctx();
  TVideoPipelineSettings s;
  s.VideoSyncMethod = o.Fvideo_sync_method;
  s.VariableFrameRateAllowed = (oc->oformat->flags & AVFMT_VARIABLE_FPS) != 0;
  s.MaxFrames = o.Fmax_frames[AVMEDIA_TYPE_VIDEO];
  s.StartTime = o.Fstart_time;
  if (!AOst->forced_key_frames.empty()) s.ForcedKeyFrames = ParseForcedKeyFrames(AOst->forced_key_frames);
  s.SwsFlags = o.Fsws_flags;
  s.Filters = o.Fvfilters;
  s.Deinterlace = o.Fdo_deinterlace;
  s.SizeAsked = o.Fframe_size_asked;
  s.TopFieldFirst = o.Ftop_field_first;
  s.Verbose = o.Fverbose;
  s.InputFileIndex = AIst->file_index;
  s.InputStreamIndex = AIst->index;
  s.OutputName = Foutput_files[AOst->file_index]->FileName();
  if (AOst->logfile) {
    std::FILE* f = AOst->logfile.get();
    s.PassLog = [f](const char* AStats) { std::fputs(AStats, f); };
  }
  AOst->video = std::make_unique<TVideoPipeline>(
      AOst->enc.get(), AOst->st, s, [this, AOst](AVPacket* APacket) { WriteFrame(AOst, APacket); },
      [this](int ALevel, const std::string& AText) { Logger().Log(this, TLogLevel(ALevel), AText); });
  AOst->video->Broken = [this] { return StopRequested(); };
  if (!o.Fvstats_filename.empty())
    AOst->video->OnPacket = [this, AOst](const TVideoPacketInfo& AInfo) { DoVideoStats(AOst, AInfo); };
  // The post hooks may be switched on while the job runs.
  AOst->video->OutputHook = [this](AVFrame* AFrame, int AFrameNumber, int64_t ATime) {
    OutputPictureHooks(AFrame, AFrameNumber, ATime);
  };
}

// Text and bitmap subtitles keep the source's style header and picture size.
void TFFmpegJob::ChooseSubtitleParameters(TAVOutputStream* AOst, TAVInputStream* AIst) {
  AVCodecContext* enc = AOst->enc.get();
  enc->time_base = AV_TIME_BASE_Q;
  const AVCodecContext* dec = AIst->dec.get();
  const AVCodecParameters* in = AIst->st->codecpar;
  enc->width = in->width;
  enc->height = in->height;
  if (dec && dec->subtitle_header && dec->subtitle_header_size > 0) {
    enc->subtitle_header = static_cast<uint8_t*>(FF.av_mallocz(size_t(dec->subtitle_header_size) + 1));
    if (!enc->subtitle_header) RaiseFFmpeg("av_mallocz fail");
    memcpy(enc->subtitle_header, dec->subtitle_header, size_t(dec->subtitle_header_size));
    enc->subtitle_header_size = dec->subtitle_header_size;
  }
}

void TFFmpegJob::DoVideoOut(TAVOutputStream* AOst, TAVInputStream*, AVFrame* AFrame, int64_t ATime) {
  AOst->video->Process(AFrame, ATime);
}

void TFFmpegJob::DoSubtitleOut(TAVOutputStream* AOst, TAVInputStream*, AVSubtitle* ASub, int64_t APts) {
  auto& o = FOptions;
  if (APts == AV_NOPTS_VALUE) {
    std::string msg = "Subtitle packets must have a pts";
    if (o.Fexit_on_error) RaiseFFmpeg(msg);
    Logger().Log(this, llError, msg);
    return;
  }
  // Like the pictures and the sound, nothing from before the start position.
  if (o.Fstart_time != 0 && APts < o.Fstart_time) return;
  constexpr int KBufferSize = 1024 * 1024;
  if (!AOst->subtitle_buf) {
    AOst->subtitle_buf.reset(FF.av_malloc(KBufferSize));
    if (!AOst->subtitle_buf) RaiseFFmpeg("av_mallocz fail");
  }
  AVCodecContext* enc = AOst->enc.get();
  const bool dvb = enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE;
  const unsigned rects = ASub->num_rects;
  struct TRestore {
    AVSubtitle* S;
    unsigned N;
    ~TRestore() { S->num_rects = N; } // freed with all its pictures
  } restore{ASub, rects};
  TPacketPtr pkt = MakePacket();
  for (int i = 0; i < (dvb ? 2 : 1); ++i) {
    ASub->pts = APts - o.Fstart_time + FF.av_rescale(ASub->start_display_time, 1000, 1);
    ASub->end_display_time -= ASub->start_display_time;
    ASub->start_display_time = 0;
    if (i == 1) ASub->num_rects = 0; // the second packet clears the picture
    auto* buf = static_cast<uint8_t*>(AOst->subtitle_buf.get());
    int size = FF.avcodec_encode_subtitle(enc, buf, KBufferSize, ASub);
    if (size < 0) RaiseFFmpeg("%s: Subtitle encoding failed", Foutput_files[AOst->file_index]->FileName());
    if (FF.av_new_packet(pkt.get(), size) < 0) RaiseFFmpeg("av_mallocz fail");
    memcpy(pkt->data, buf, size_t(size));
    pkt->stream_index = AOst->index;
    AVRational tb = AOst->st->time_base;
    pkt->pts = FF.av_rescale_q(ASub->pts, AV_TIME_BASE_Q, tb);
    if (dvb)
      pkt->pts += FF.av_rescale_q(90 * int64_t(i == 0 ? ASub->start_display_time : ASub->end_display_time),
                                  AVRational{1, 90000}, tb);
    pkt->dts = pkt->pts;
    // The muxer needs the display time to end the subtitle.
    if (ASub->end_display_time != UINT32_MAX)
      pkt->duration = FF.av_rescale_q(ASub->end_display_time, AVRational{1, 1000}, tb);
    WriteFrame(AOst, pkt.get());
    FF.av_packet_unref(pkt.get());
  }
}

// One line of the video statistics file per packet of a video stream.
void TFFmpegJob::DoVideoStats(TAVOutputStream* AOst, const TVideoPacketInfo& AInfo) {
  const std::string& name = FOptions.Fvstats_filename;
  if (!Fvstats_file) {
    Fvstats_file.reset(std::fopen(name.c_str(), "w"));
    if (!Fvstats_file) RaiseFFmpeg("fopen fail: %s", name);
  }
  const AVCodecContext* enc = AOst->enc.get();
  const double quality = AInfo.Quality >= 0 ? double(AInfo.Quality) / FF_QP2LAMBDA : 0.0;
  std::string line = fmt::sprintf("frame= %5d q= %2.1f ", AInfo.FrameNumber, quality);
  if (enc->flags & AV_CODEC_FLAG_PSNR)
    line += fmt::sprintf("PSNR= %6.2f ",
                         Psnr(double(AInfo.Error[0]) / (double(enc->width) * enc->height * 255.0 * 255.0)));
  line += fmt::sprintf("f_size= %6d ", AInfo.Size);
  const double tb = av_q2d(enc->time_base);
  // The output's time at the end of this frame.
  double time = (AInfo.Pts != AV_NOPTS_VALUE ? double(AInfo.Pts + 1) : double(AInfo.FrameNumber)) * tb;
  time = std::max(time, 0.01);
  const double bytes = double(AOst->video->EncodedBytes());
  line += fmt::sprintf("s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ", bytes / 1024,
                       time, double(AInfo.Size) * 8 / tb / 1000, bytes * 8 / time / 1000);
  line += fmt::sprintf("type= %c\n", FF.av_get_picture_type_char(AVPictureType(AInfo.PictType)));
  if (std::fputs(line.c_str(), Fvstats_file.get()) < 0)
    RaiseFFmpeg("%s: cannot write the video statistics", name);
}

// The picture part of the progress report: frames, speed and quality of the
// first encoded video stream, with the quantiser histogram and the PSNR when
// asked; the quality of the other video streams.
std::string TFFmpegJob::VideoReportText(bool AIsLast) {
  std::string text;
  bool first = true;
  for (auto ost : FOutputStreams) {
    if (!ost->video) continue;
    const TVideoPacketInfo& last = ost->video->LastPacket();
    const double q = last.Quality >= 0 ? double(last.Quality) / FF_QP2LAMBDA : -1.0;
    if (!first) {
      text += fmt::sprintf("q=%2.1f ", q);
      continue;
    }
    first = false;
    const int64_t frames = ost->video->FrameNumber();
    const double t = double(FF.av_gettime_relative() - Ftimer_start) / 1000000;
    const int fps = t > 1 ? int(double(frames) / t + 0.5) : 0;
    text += fmt::sprintf("frame=%5d fps=%3d q=%3.1f ", frames, fps, q);
    if (AIsLast) text += "L";
    if (FOptions.Fqp_hist) {
      const long qp = std::lround(q);
      if (q >= 0 && qp >= 0 && qp < long(FQpHistogram.size())) ++FQpHistogram[size_t(qp)];
      for (size_t j = 0; j < 32; ++j)
        text += fmt::sprintf("%X", int(std::lround(std::log2(double(FQpHistogram[j]) + 1))));
    }
    const AVCodecContext* enc = ost->enc.get();
    if (enc->flags & AV_CODEC_FLAG_PSNR) {
      // The whole run at the end, the last frame before.
      double errorSum = 0, scaleSum = 0;
      text += "PSNR=";
      for (int j = 0; j < 3; ++j) {
        double error = AIsLast ? double(enc->error[j]) : double(last.Error[j]);
        double scale = double(enc->width) * enc->height * 255.0 * 255.0;
        if (AIsLast) scale *= double(std::max<int64_t>(frames, 1));
        if (j > 0) scale /= 4;
        errorSum += error;
        scaleSum += scale;
        text += fmt::sprintf("%c:%2.2f ", "YUV"[j], Psnr(error / scale));
      }
      text += fmt::sprintf("*:%2.2f ", Psnr(errorSum / scaleSum));
    }
  }
  return text;
}

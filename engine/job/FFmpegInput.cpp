// Input files: opening a file with the pending input options, program
// selection, the start position, and the stream parameters that later
// output streams inherit.
#include "engine/job/FFmpegJob.h"
#include "log/FFLog.h"
#include "medialib/UnicodeProtocol.h"

namespace {

// Keeps only the streams of program AProgramID; false when the file has no
// such program.
bool SelectProgram(AVFormatContext* AIc, int AProgramID) {
  bool found = false;
  for (unsigned i = 0; i < AIc->nb_streams; ++i) AIc->streams[i]->discard = AVDISCARD_ALL;
  for (unsigned p = 0; p < AIc->nb_programs; ++p) {
    AVProgram* prog = AIc->programs[p];
    if (prog->id != AProgramID) {
      prog->discard = AVDISCARD_ALL;
    } else {
      found = true;
      for (unsigned k = 0; k < prog->nb_stream_indexes; ++k)
        AIc->streams[prog->stream_index[k]]->discard = AVDISCARD_DEFAULT;
    }
  }
  return found;
}

// The option state that later output streams inherit from an opened input:
// picture size, aspect, pixel format and frame rate of its video, rate,
// layout and sample format of its audio; discards what is disabled.
void TakeStreamParameters(TFFmpegOptions& o, AVFormatContext* AIc) {
  for (unsigned i = 0; i < AIc->nb_streams; ++i) {
    AVStream* st = AIc->streams[i];
    AVCodecParameters* par = st->codecpar;
    switch (par->codec_type) {
    case AVMEDIA_TYPE_VIDEO: {
      o.Fframe_width = par->width;
      o.Fframe_height = par->height;
      o.Fframe_size_asked = o.Fframe_aspect_asked = o.Fframe_pix_fmt_asked = false;
      AVRational sar = st->sample_aspect_ratio.num ? st->sample_aspect_ratio : par->sample_aspect_ratio;
      double r = sar.num && sar.den ? double(sar.num) / sar.den : 0;
      if (par->width && par->height)
        o.Fframe_aspect_ratio = float((r ? r : 1.0) * par->width / par->height);
      else
        o.Fframe_aspect_ratio = r ? float(r) : 4.0f / 3.0f;
      o.Fframe_pix_fmt = par->format < 0 ? AVPixelFormat(0) : AVPixelFormat(par->format);
      if (st->r_frame_rate.num) o.Fframe_rate = st->r_frame_rate;
      if (o.Fvideo_disable)
        st->discard = AVDISCARD_ALL;
      else if (o.Fvideo_discard)
        st->discard = AVDiscard(o.Fvideo_discard);
      break;
    }
    case AVMEDIA_TYPE_AUDIO:
      o.Fchannel_layout =
          par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? int64_t(par->ch_layout.u.mask) : 0;
      o.Faudio_channels = par->ch_layout.nb_channels;
      o.Faudio_sample_rate = par->sample_rate;
      o.Faudio_sample_fmt = AVSampleFormat(par->format);
      if (o.Faudio_disable) st->discard = AVDISCARD_ALL;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      if (o.Fsubtitle_disable) st->discard = AVDISCARD_ALL;
      break;
    default:
      break;
    }
  }
}

} // namespace

bool TFFmpegJob::OpenInputFile(const std::string& AFileName) {
  if (nb_input_files() >= MaxFiles()) {
    SetLastErrMsgF("Too many input files (at most %d)", MaxFiles());
    return false;
  }
  auto& o = FOptions;
  // Whatever happens, the pending input options belong to this input.
  struct TConsume {
    TFFmpegOptions& O;
    ~TConsume() { O.ConsumeInputOptions(); }
  } consume{o};

  const AVInputFormat* format = nullptr;
  if (!o.Flast_asked_format.empty()) {
    format = FF.av_find_input_format(o.Flast_asked_format.c_str());
    if (!format) RaiseFFmpeg("Unknown input format: \"%s\"", o.Flast_asked_format);
  }
  const AVCodec *vcodec = nullptr, *acodec = nullptr, *scodec = nullptr;
  if (!LookupCodec(o.Fvideo_codec_name, AVMEDIA_TYPE_VIDEO, false, &vcodec) ||
      !LookupCodec(o.Faudio_codec_name, AVMEDIA_TYPE_AUDIO, false, &acodec) ||
      !LookupCodec(o.Fsubtitle_codec_name, AVMEDIA_TYPE_SUBTITLE, false, &scodec))
    return false;

  // Format parameters of raw inputs go to the demuxer as options.
  TDictPtr opts;
  if (format) {
    AVDictionary* d = nullptr;
    if (o.Faudio_sample_rate > 0) FF.av_dict_set_int(&d, "sample_rate", o.Faudio_sample_rate, 0);
    if (o.Faudio_channels > 0) FF.av_dict_set_int(&d, "channels", o.Faudio_channels, 0);
    if (o.Fframe_width > 0 && o.Fframe_height > 0)
      FF.av_dict_set(&d, "video_size", fmt::format("{}x{}", o.Fframe_width, o.Fframe_height).c_str(), 0);
    opts.reset(d);
  }
  TMediaInputPtr ic;
  {
    TReadTimeoutGuard guard(*this);
    AVFormatContext* raw = nullptr;
    AVDictionary* d = opts.release();
    int ret;
    if (o.Fprotocol_whitelist.empty()) {
      ret = FFOpenInputFile(&raw, AFileName, format, &d);
    } else {
      // A URL the caller asked for, with the protocols it named.
      FF.av_dict_set(&d, "protocol_whitelist", o.Fprotocol_whitelist.c_str(), 0);
      std::string libName = ToLibraryName(AFileName);
      ret = FFOpenInput(&raw, libName.empty() ? AFileName : libName, format, &d);
    }
    opts.reset(d);
    ic.reset(raw);
    if (ret < 0) {
      SetLastErrMsg(MediaErrorText(AFileName, ret));
      Logger().Log(this, llError, LastErrMsg());
      return false;
    }
    if (vcodec) ic->video_codec_id = vcodec->id;
    if (acodec) ic->audio_codec_id = acodec->id;
    if (scodec) ic->subtitle_codec_id = scodec->id;
    o.Store().ApplyFormat(ic.get(), AV_OPT_FLAG_DECODING_PARAM);

    if (o.Fopt_programid && !SelectProgram(ic.get(), o.Fopt_programid)) {
      SetLastErrMsg("Specified program id not found");
      return false;
    }

    if (OnBeforeFindStreamInfo) RunEvent([&] { OnBeforeFindStreamInfo(this, ic.get()); });
    guard.Restart();
    ret = FF.avformat_find_stream_info(ic.get(), nullptr);
    if (ret < 0 && o.Fverbose >= 0) {
      SetLastErrMsgF("%s: could not find codec parameters: %s", AFileName, MediaErrorDescription(ret));
      Logger().Log(this, llError, LastErrMsg());
      return false;
    }
  }

  int64_t target = o.Fstart_time;
  if (ic->start_time != AV_NOPTS_VALUE) target += ic->start_time;
  bool trimmed = o.Fstart_time != 0;
  if (trimmed) {
    TReadTimeoutGuard guard(*this);
    int ret = FF.av_seek_frame(ic.get(), -1, target, AVSEEK_FLAG_BACKWARD);
    if (ret < 0 && o.Fverbose > 0)
      Logger().Log(this, llVerbose, "%s: could not seek to position %0.3f", AFileName,
                   double(target) / 1000000.0);
  }

  TakeStreamParameters(o, ic.get());
  if (ic->duration != AV_NOPTS_VALUE && ic->duration > FTotalOutputDuration)
    FTotalOutputDuration = ic->duration;

  int n = nb_input_files();
  Finput_files_ts_offset[n] = o.Finput_ts_offset - (o.Fcopy_ts ? 0 : target);
  Finput_files_ts_scale[n] = o.Fnext_input_ts_scale;
  if (FInputNames.size() <= size_t(n)) FInputNames.resize(n + 1);
  FInputNames[n] = AFileName;
  if (FInputTrim.size() <= size_t(n)) FInputTrim.resize(n + 1);
  FInputTrim[n] = trimmed;
  if (o.Fverbose >= 0) FF.av_dump_format(ic.get(), n, ic->url ? ic->url : "", 0);
  Finput_files[n] = std::move(ic);
  Fnb_input_files = n + 1;
  o.Finput_ts_offset = 0;
  return true;
}

// Input files: opening a file with the pending input options, program
// selection, the start position, and the stream parameters that later
// output streams inherit.
#include <algorithm>
#include <cstring>

#include "engine/job/FFmpegJob.h"
#include "engine/job/TagWriter.h"
#include "log/FFLog.h"
#include "medialib/UnicodeProtocol.h"
#include "util/FileUtils.h"
#include "util/ScopeEnd.h"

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

// Format parameters of raw inputs, handed to the demuxer as options.
TDictPtr RawInputOptions(const TFFmpegOptions& o) {
  AVDictionary* d = nullptr;
  if (o.Faudio_sample_rate > 0) FF.av_dict_set_int(&d, "sample_rate", o.Faudio_sample_rate, 0);
  if (o.Faudio_channels > 0) FF.av_dict_set_int(&d, "channels", o.Faudio_channels, 0);
  if (o.Fframe_width > 0 && o.Fframe_height > 0)
    FF.av_dict_set(&d, "video_size", fmt::format("{}x{}", o.Fframe_width, o.Fframe_height).c_str(), 0);
  return TDictPtr(d);
}

} // namespace

// Opens the file (or the URL the options allow) and finds its streams, with
// the decoders asked for and the program chosen; null with LastErrMsg on
// failure.
TMediaInputPtr TFFmpegJob::OpenInputContext(const std::string& AFileName, const AVInputFormat* AFormat,
                                            const TInputDecoders& ADecoders) {
  auto& o = FOptions;
  TDictPtr opts;
  if (AFormat) opts = RawInputOptions(o);
  TReadTimeoutGuard guard(*this);
  AVFormatContext* raw = nullptr;
  AVDictionary* d = opts.release();
  int ret;
  if (o.Fprotocol_whitelist.empty()) {
    ret = FFOpenInputFile(&raw, AFileName, AFormat, &d);
  } else {
    // A URL the caller asked for, with the protocols it named.
    FF.av_dict_set(&d, "protocol_whitelist", o.Fprotocol_whitelist.c_str(), 0);
    std::string libName = ToLibraryName(AFileName);
    ret = FFOpenInput(&raw, libName.empty() ? AFileName : libName, AFormat, &d);
  }
  opts.reset(d);
  TMediaInputPtr ic(raw);
  if (ret < 0) {
    SetLastErrMsg(MediaErrorText(AFileName, ret));
    Logger().Log(this, llError, LastErrMsg());
    return nullptr;
  }
  if (ADecoders.Video) ic->video_codec_id = ADecoders.Video->id;
  if (ADecoders.Audio) ic->audio_codec_id = ADecoders.Audio->id;
  if (ADecoders.Subtitle) ic->subtitle_codec_id = ADecoders.Subtitle->id;
  o.Store().ApplyFormat(ic.get(), AV_OPT_FLAG_DECODING_PARAM);

  if (o.Fopt_programid && !SelectProgram(ic.get(), o.Fopt_programid)) {
    SetLastErrMsg("Specified program id not found");
    return nullptr;
  }

  if (OnBeforeFindStreamInfo) RunEvent([&] { OnBeforeFindStreamInfo(this, ic.get()); });
  guard.Restart();
  ret = FF.avformat_find_stream_info(ic.get(), nullptr);
  if (ret < 0 && o.Fverbose >= 0) {
    SetLastErrMsgF("%s: could not find codec parameters: %s", AFileName, MediaErrorDescription(ret));
    Logger().Log(this, llError, LastErrMsg());
    return nullptr;
  }
  if (o.Fprotocol_whitelist.empty() && std::strstr(ic->iformat->name, "mp4"))
    for (const auto& [key, value] : TagsTheDemuxerMisses(LocalFileName(AFileName)))
      FF.av_dict_set(&ic->metadata, key.c_str(), value.c_str(), AV_DICT_DONT_OVERWRITE);
  return ic;
}

// Seeks an input to the start asked for; the time it aimed at (in the
// file's own time), whether or not the seek succeeded.
int64_t TFFmpegJob::SeekInputStart(AVFormatContext* AIc, const std::string& AFileName) {
  auto& o = FOptions;
  int64_t target = o.Fstart_time;
  if (AIc->start_time != AV_NOPTS_VALUE) target += AIc->start_time;
  if (o.Fstart_time == 0) return target;
  TReadTimeoutGuard guard(*this);
  int ret = FF.av_seek_frame(AIc, -1, target, AVSEEK_FLAG_BACKWARD);
  if (ret < 0 && o.Fverbose > 0)
    Logger().Log(this, llVerbose, "%s: could not seek to position %0.3f", AFileName,
                 double(target) / 1000000.0);
  return target;
}

// An opened input joins the job's tables with its time offset and scales.
void TFFmpegJob::AddInput(TMediaInputPtr AIc, const std::string& AFileName, int64_t AStart) {
  auto& o = FOptions;
  TakeStreamParameters(o, AIc.get());
  if (AIc->duration != AV_NOPTS_VALUE && AIc->duration > FTotalOutputDuration)
    FTotalOutputDuration = AIc->duration;

  int n = nb_input_files();
  Finput_files_ts_offset[n] = o.Finput_ts_offset - (o.Fcopy_ts ? 0 : AStart);
  Finput_files_ts_scale[n] = o.Fnext_input_ts_scale;
  if (FInputNames.size() <= size_t(n)) FInputNames.resize(n + 1);
  FInputNames[n] = AFileName;
  if (FInputParts.size() <= size_t(n)) FInputParts.resize(n + 1);
  FInputParts[n] = {o.Fstart_time, o.Finput_length};
  if (o.Fverbose >= 0) FF.av_dump_format(AIc.get(), n, AIc->url ? AIc->url : "", 0);
  Finput_files[n] = std::move(AIc);
  Fnb_input_files = n + 1;
  o.Finput_ts_offset = 0;
}

bool TFFmpegJob::OpenInputFile(const std::string& AFileName) {
  if (nb_input_files() >= MaxFiles()) {
    SetLastErrMsgF("Too many input files (at most %d)", MaxFiles());
    return false;
  }
  auto& o = FOptions;
  // Whatever happens, the pending input options belong to this input.
  TAtScopeEnd consume([&] { o.ConsumeInputOptions(); });

  const AVInputFormat* format = nullptr;
  if (!o.Flast_asked_format.empty()) {
    format = FF.av_find_input_format(o.Flast_asked_format.c_str());
    if (!format) RaiseFFmpeg("Unknown input format: \"%s\"", o.Flast_asked_format);
  }
  TInputDecoders decoders;
  if (!LookupCodec(o.Fvideo_codec_name, AVMEDIA_TYPE_VIDEO, false, &decoders.Video) ||
      !LookupCodec(o.Faudio_codec_name, AVMEDIA_TYPE_AUDIO, false, &decoders.Audio) ||
      !LookupCodec(o.Fsubtitle_codec_name, AVMEDIA_TYPE_SUBTITLE, false, &decoders.Subtitle))
    return false;
  TMediaInputPtr ic = OpenInputContext(AFileName, format, decoders);
  if (!ic) return false;
  int64_t start = SeekInputStart(ic.get(), AFileName);
  AddInput(std::move(ic), AFileName, start);
  return true;
}

int64_t TFFmpegJob::InputPartLength(int AIndex) const {
  if (AIndex < 0 || AIndex >= nb_input_files()) return 0;
  const TInputPart part = size_t(AIndex) < FInputParts.size() ? FInputParts[size_t(AIndex)] : TInputPart();
  const int64_t d = Finput_files[AIndex]->duration;
  int64_t rest = d != AV_NOPTS_VALUE && d > 0 ? std::max<int64_t>(d - part.Start, 0) : -1;
  if (part.Length != INT64_MAX) rest = rest < 0 ? part.Length : std::min(rest, part.Length);
  return std::max<int64_t>(rest, 0);
}

int64_t TFFmpegJob::InputPartSamples(int AIndex, int ARate) const {
  if (AIndex < 0 || size_t(AIndex) >= FInputParts.size() || FInputParts[size_t(AIndex)].Length == INT64_MAX ||
      ARate <= 0)
    return -1;
  return FF.av_rescale(FInputParts[size_t(AIndex)].Length, ARate, 1000000);
}

bool TFFmpegJob::InputPartDone(int AIndex) const {
  if (AIndex < 0 || size_t(AIndex) >= FInputParts.size() || FInputParts[size_t(AIndex)].Length == INT64_MAX)
    return false;
  bool any = false;
  for (const auto& ist : FInputStreams) {
    if (ist->file_index != AIndex || !ist->decoding_needed || ist->routes.empty()) continue;
    if (ist->st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    if (!ist->is_past_recording_time) return false;
    any = true;
  }
  return any;
}

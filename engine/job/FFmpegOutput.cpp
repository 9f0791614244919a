// Output files and their streams: the container, the streams of each kind
// with their encoders and encoder settings (or stream copy), the metadata,
// and the joined output.
#include <algorithm>
#include <cmath>

#include "engine/job/FFmpegJob.h"
#include "engine/loudness/LoudnessTags.h"
#include "log/FFLog.h"
#include "medialib/UnicodeProtocol.h"
#include "util/ScopeEnd.h"
#include "util/FileUtils.h"

TAVOutputStream* TFFmpegJob::AddOutputStream(AVFormatContext* AOutput, int AFileIndex, AVMediaType AType) {
  auto& o = FOptions;
  AVStream* st = FF.avformat_new_stream(AOutput, nullptr);
  if (!st) RaiseFFmpeg("Could not alloc stream");
  int pos = int(AOutput->nb_streams) - 1;
  if (pos < o.Fnb_streamid_map() && o.Fstreamid_map[pos]) st->id = o.Fstreamid_map[pos];
  st->codecpar->codec_type = AType;
  auto ost = std::make_unique<TAVOutputStream>();
  ost->file_index = AFileIndex;
  ost->index = st->index;
  ost->st = st;
  FOutputStreamsOfFile[AFileIndex].push_back(std::move(ost));
  return FOutputStreamsOfFile[AFileIndex].back().get();
}

namespace {

// The encoder's layout equal to ALayout (AExact) or with its channel count.
const AVChannelLayout* SupportedLayout(const AVCodec* ACodec, const AVChannelLayout& ALayout, bool AExact) {
  for (auto l = ACodec->ch_layouts; l && l->nb_channels; ++l)
    if (AExact ? FF.av_channel_layout_compare(l, &ALayout) == 0 : l->nb_channels == ALayout.nb_channels)
      return l;
  return nullptr;
}

// "stereo (2 channels)"
std::string LayoutName(const AVChannelLayout& ALayout) {
  char name[128] = "";
  if (FF.av_channel_layout_describe(&ALayout, name, sizeof name) < 0) strcpy(name, "unknown");
  int n = ALayout.nb_channels;
  return fmt::format("{} ({} channel{})", name, n, n == 1 ? "" : "s");
}

} // namespace

// The first input's main audio stream, if any.
const AVStream* TFFmpegJob::FirstInputAudio() const {
  if (nb_input_files() == 0) return nullptr;
  AVFormatContext* ic = Finput_files[0].get();
  int i = FF.av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  return i >= 0 ? ic->streams[i] : nullptr;
}

// Channels, sample format and rate as asked, adjusted to what the encoder
// supports.
void TFFmpegJob::ChooseAudioParameters(AVCodecContext* AEnc, const AVCodec* ACodec,
                                       const std::string& AOutputName) {
  auto& o = FOptions;
  int channels = std::max(o.Faudio_channels, 1);
  if (o.Fchannel_layout &&
      FF.av_channel_layout_from_mask(&AEnc->ch_layout, uint64_t(o.Fchannel_layout)) == 0 &&
      AEnc->ch_layout.nb_channels == channels) {
  } else {
    FF.av_channel_layout_uninit(&AEnc->ch_layout);
    FF.av_channel_layout_default(&AEnc->ch_layout, channels);
  }
  if (ACodec->ch_layouts && !SupportedLayout(ACodec, AEnc->ch_layout, true)) {
    // Same channel count in another order; else the nearest the encoder
    // has (the input's, stereo, mono), said aloud: never a silent change.
    const AVChannelLayout* pick = SupportedLayout(ACodec, AEnc->ch_layout, false);
    if (!pick) {
      AVChannelLayout input{}, stereo{}, mono{};
      if (const AVStream* st = FirstInputAudio()) UsableLayout(st->codecpar->ch_layout, &input);
      FF.av_channel_layout_default(&stereo, 2);
      FF.av_channel_layout_default(&mono, 1);
      for (const AVChannelLayout* l : {&input, &stereo, &mono})
        if (!pick && l->nb_channels > 0) pick = SupportedLayout(ACodec, *l, false);
      FF.av_channel_layout_uninit(&input);
      if (!pick) pick = ACodec->ch_layouts;
      Logger().Log(this, llWarning, "%s: the encoder %s cannot take %s; using %s", AOutputName, ACodec->name,
                   LayoutName(AEnc->ch_layout), LayoutName(*pick));
    }
    FF.av_channel_layout_uninit(&AEnc->ch_layout);
    FF.av_channel_layout_copy(&AEnc->ch_layout, pick);
  }
  AEnc->sample_fmt = o.Faudio_sample_fmt != AV_SAMPLE_FMT_NONE ? o.Faudio_sample_fmt : AV_SAMPLE_FMT_S16;
  if (ACodec->sample_fmts) {
    bool supported = false;
    for (auto f = ACodec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
      if (*f == AEnc->sample_fmt) supported = true;
    if (!supported) {
      // Prefer the same format in the other layout (planar/packed), else the first.
      AVSampleFormat alt = FF.av_sample_fmt_is_planar(AEnc->sample_fmt)
                               ? FF.av_get_packed_sample_fmt(AEnc->sample_fmt)
                               : FF.av_get_planar_sample_fmt(AEnc->sample_fmt);
      AVSampleFormat pick = ACodec->sample_fmts[0];
      for (auto f = ACodec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == alt) pick = alt;
      AEnc->sample_fmt = pick;
    }
  }
  AEnc->sample_rate = o.Faudio_sample_rate > 0 ? o.Faudio_sample_rate : 44100;
  if (ACodec->supported_samplerates) {
    int best = ACodec->supported_samplerates[0];
    for (auto r = ACodec->supported_samplerates; *r; ++r)
      if (std::abs(*r - AEnc->sample_rate) < std::abs(best - AEnc->sample_rate)) best = *r;
    if (best != AEnc->sample_rate) {
      Logger().Log(this, llWarning, "Requested sampling rate unsupported using closest supported (%d)", best);
      AEnc->sample_rate = best;
    }
  }
  AEnc->time_base = AVRational{1, AEnc->sample_rate};
}

void TFFmpegJob::NewAudioStream(AVFormatContext* AOutput, int AFileIndex) {
  auto& o = FOptions;
  TAtScopeEnd consume([&] { o.ConsumeStreamOptions(AVMEDIA_TYPE_AUDIO); });
  TAVOutputStream* ost = AddOutputStream(AOutput, AFileIndex, AVMEDIA_TYPE_AUDIO);
  AVStream* st = ost->st;
  ost->bitstream_filters = o.Faudio_bitstream_filters;
  if (o.Faudio_stream_copy) {
    ost->stream_copy = true;
  } else {
    const AVCodec* codec = FindEncoder(AOutput, AFileIndex, ost, o.Faudio_codec_name, AVMEDIA_TYPE_AUDIO);
    AVCodecContext* enc = CreateEncoder(AOutput, ost, codec, o.Faudio_codec_tag);
    enc->thread_count = std::max(o.Fthread_count, 1);
    if (o.Faudio_qscale > -99999.0f) {
      enc->flags |= AV_CODEC_FLAG_QSCALE;
      ost->quality = FF_QP2LAMBDA * o.Faudio_qscale;
      enc->global_quality = int(ost->quality);
    }
    ChooseAudioParameters(enc, codec, AOutput->url ? AOutput->url : "");
  }
  if (!o.Faudio_language.empty()) FF.av_dict_set(&st->metadata, "language", o.Faudio_language.c_str(), 0);
}

// The encoder named for the stream, else the container's default for its
// kind.
const AVCodec* TFFmpegJob::FindEncoder(AVFormatContext* AOutput, int AFileIndex, const TAVOutputStream* AOst,
                                       const std::optional<std::string>& AName, AVMediaType AType) {
  const AVCodec* codec = nullptr;
  if (!LookupCodec(AName, AType, true, &codec)) RaiseFFmpeg(LastErrMsg());
  if (codec) return codec;
  AVCodecID id = FF.av_guess_codec(AOutput->oformat, nullptr, AOutput->url, nullptr, AType);
  codec = FF.avcodec_find_encoder(id);
  if (!codec)
    RaiseFFmpeg("Encoder (codec id %d) not found for output stream #%d.%d (%s)", int(id), AFileIndex,
                AOst->st->index, MediaTypeName(AType));
  return codec;
}

// The encoder context of a new output stream: the container's header flag,
// the codec tag asked for (0: the codec's) and the generic options of its
// kind.
AVCodecContext* TFFmpegJob::CreateEncoder(AVFormatContext* AOutput, TAVOutputStream* AOst,
                                          const AVCodec* ACodec, uint32_t ATag) {
  static constexpr int KindFlags[AVMEDIA_TYPE_NB] = {AV_OPT_FLAG_VIDEO_PARAM, AV_OPT_FLAG_AUDIO_PARAM, 0,
                                                     AV_OPT_FLAG_SUBTITLE_PARAM, 0};
  AVMediaType type = AOst->st->codecpar->codec_type;
  AOst->codec = ACodec;
  AOst->enc.reset(FF.avcodec_alloc_context3(ACodec));
  AVCodecContext* enc = AOst->enc.get();
  if (!enc) RaiseFFmpeg("Could not alloc stream");
  if (AOutput->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (ATag) enc->codec_tag = ATag;
  FOptions.Store().ApplyCodec(enc, type, AV_OPT_FLAG_ENCODING_PARAM | KindFlags[type]);
  return enc;
}

void TFFmpegJob::NewVideoStream(AVFormatContext* AOutput, int AFileIndex) {
  auto& o = FOptions;
  TAtScopeEnd consume([&] { o.ConsumeStreamOptions(AVMEDIA_TYPE_VIDEO); });
  TAVOutputStream* ost = AddOutputStream(AOutput, AFileIndex, AVMEDIA_TYPE_VIDEO);
  ost->bitstream_filters = o.Fvideo_bitstream_filters;
  if (o.Fvideo_stream_copy) {
    ost->stream_copy = true;
  } else {
    const AVCodec* codec = FindEncoder(AOutput, AFileIndex, ost, o.Fvideo_codec_name, AVMEDIA_TYPE_VIDEO);
    AVCodecContext* enc = CreateEncoder(AOutput, ost, codec, o.Fvideo_codec_tag);
    if (o.Fvideo_qscale > 0) {
      enc->flags |= AV_CODEC_FLAG_QSCALE;
      ost->quality = FF_QP2LAMBDA * o.Fvideo_qscale;
      enc->global_quality = int(ost->quality);
    }
    if (o.Fintra_only) enc->gop_size = 0;
    ost->pix_fmt = o.Fframe_pix_fmt;
    ost->forced_key_frames = o.Fforced_key_frames;
  }
  if (!o.Fvideo_language.empty())
    FF.av_dict_set(&ost->st->metadata, "language", o.Fvideo_language.c_str(), 0);
}

void TFFmpegJob::NewSubtitleStream(AVFormatContext* AOutput, int AFileIndex) {
  auto& o = FOptions;
  TAtScopeEnd consume([&] { o.ConsumeStreamOptions(AVMEDIA_TYPE_SUBTITLE); });
  TAVOutputStream* ost = AddOutputStream(AOutput, AFileIndex, AVMEDIA_TYPE_SUBTITLE);
  ost->bitstream_filters = o.Fsubtitle_bitstream_filters;
  if (o.Fsubtitle_stream_copy) {
    ost->stream_copy = true;
  } else {
    const AVCodec* codec =
        FindEncoder(AOutput, AFileIndex, ost, o.Fsubtitle_codec_name, AVMEDIA_TYPE_SUBTITLE);
    CreateEncoder(AOutput, ost, codec, o.Fsubtitle_codec_tag);
  }
  if (!o.Fsubtitle_language.empty())
    FF.av_dict_set(&ost->st->metadata, "language", o.Fsubtitle_language.c_str(), 0);
}

void TFFmpegJob::NewOutputStream(AVMediaType AType) {
  int n = nb_output_files();
  if (n <= 0) RaiseFFmpeg("At least one output file must be specified");
  AVFormatContext* oc = Foutput_files[n - 1]->Ctx();
  switch (AType) {
  case AVMEDIA_TYPE_AUDIO:
    NewAudioStream(oc, n - 1);
    break;
  case AVMEDIA_TYPE_VIDEO:
    NewVideoStream(oc, n - 1);
    break;
  case AVMEDIA_TYPE_SUBTITLE:
    NewSubtitleStream(oc, n - 1);
    break;
  default:
    RaiseFFmpeg("invalid codec_type");
  }
}

// The container of an output: the one asked for, else the one its name
// suggests; null with LastErrMsg when there is none.
const AVOutputFormat* TFFmpegJob::GuessOutputFormat(const std::string& AFileName,
                                                    const std::string& ALibName) {
  const std::string& asked = FOptions.Flast_asked_format;
  if (!asked.empty()) {
    const AVOutputFormat* format = FF.av_guess_format(asked.c_str(), nullptr, nullptr);
    if (!format) SetLastErrMsgF("Requested output format '%s' is not a suitable output format", asked);
    return format;
  }
  const AVOutputFormat* format = FF.av_guess_format(nullptr, FromLibraryName(ALibName).c_str(), nullptr);
  if (!format) SetLastErrMsgF("Unable to find a suitable output format for '%s'", AFileName);
  return format;
}

// Which kinds of streams an output gets: those its container or options
// ask for that the inputs (the first one of a joined output) have. False
// for an input stream of no known kind.
bool TFFmpegJob::ChooseStreamKinds(const AVOutputFormat* AFormat, bool AJoin, TStreamKinds& AKinds) const {
  auto& o = FOptions;
  AKinds.Video = o.Fvideo_stream_copy || AFormat->video_codec != AV_CODEC_ID_NONE || o.Fvideo_codec_name;
  AKinds.Audio = o.Faudio_stream_copy || AFormat->audio_codec != AV_CODEC_ID_NONE || o.Faudio_codec_name;
  AKinds.Subtitle =
      o.Fsubtitle_stream_copy || AFormat->subtitle_codec != AV_CODEC_ID_NONE || o.Fsubtitle_codec_name;
  if (nb_input_files() > 0) {
    TStreamKinds has;
    int last = AJoin ? 1 : nb_input_files();
    for (int i = 0; i < last; ++i)
      for (unsigned s = 0; s < Finput_files[i]->nb_streams; ++s) {
        const AVStream* st = Finput_files[i]->streams[s];
        switch (st->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
          // A still picture is cover art, not video.
          if (!(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) has.Video = true;
          break;
        case AVMEDIA_TYPE_AUDIO:
          has.Audio = true;
          break;
        case AVMEDIA_TYPE_SUBTITLE:
          has.Subtitle = true;
          break;
        case AVMEDIA_TYPE_DATA:
        case AVMEDIA_TYPE_ATTACHMENT:
        case AVMEDIA_TYPE_UNKNOWN:
          break;
        default:
          return false;
        }
      }
    AKinds.Video = AKinds.Video && has.Video;
    AKinds.Audio = AKinds.Audio && has.Audio;
    AKinds.Subtitle = AKinds.Subtitle && has.Subtitle;
  }
  if (o.Fvideo_disable) AKinds.Video = false;
  if (o.Faudio_disable) AKinds.Audio = false;
  if (o.Fsubtitle_disable) AKinds.Subtitle = false;
  // A container whose pictures are cover art (its default picture codec is
  // PNG: MP3, FLAC) gets no converted video unless an encoder is named.
  if (AKinds.Video && !o.Fvideo_stream_copy && !o.Fvideo_codec_name &&
      AFormat->video_codec == AV_CODEC_ID_PNG)
    AKinds.Video = false;
  return true;
}

// The streams of an output and its cover art; the kinds not created still
// consume their pending per-stream options. The text of a failure, else "".
std::string TFFmpegJob::CreateOutputStreams(AVFormatContext* AOutput, int AFileIndex,
                                            const TStreamKinds& AKinds) {
  const struct {
    bool Use;
    AVMediaType Type;
    void (TFFmpegJob::*Create)(AVFormatContext*, int);
    const char* Step;
  } kinds[] = {
      {AKinds.Video, AVMEDIA_TYPE_VIDEO, &TFFmpegJob::NewVideoStream, "new_video_stream"},
      {AKinds.Audio, AVMEDIA_TYPE_AUDIO, &TFFmpegJob::NewAudioStream, "new_audio_stream"},
      {AKinds.Subtitle, AVMEDIA_TYPE_SUBTITLE, &TFFmpegJob::NewSubtitleStream, "new_subtitle_stream"}};
  for (auto& k : kinds) {
    try {
      if (k.Use) (this->*k.Create)(AOutput, AFileIndex);
    } catch (const FFmpegException& e) {
      return fmt::sprintf("%s fail: %s", k.Step, e.what());
    }
  }
  try {
    AddCoverArt(AOutput, AFileIndex);
  } catch (const FFmpegException& e) {
    return e.what();
  }
  for (auto& k : kinds)
    if (!k.Use) FOptions.ConsumeStreamOptions(k.Type);
  return "";
}

// The pending global tags go to the output.
void TFFmpegJob::SetOutputTags(AVFormatContext* AOutput, int AFileIndex) {
  auto& o = FOptions;
  FOutputGainTags[AFileIndex] = false;
  FOutputTags[AFileIndex].clear();
  for (auto& kv : o.Fmetadata) {
    if (IsGainTagKey(kv.first)) {
      FOutputGainTags[AFileIndex] = true;
    } else {
      // Given tags win over the input's once those are copied; an empty one is removed then.
      FOutputTags[AFileIndex].push_back(kv);
      if (kv.second.empty()) continue;
    }
    FF.av_dict_set(&AOutput->metadata, kv.first.c_str(), kv.second.c_str(), 0);
  }
  FOutputTimestamps[AFileIndex] = o.Frecording_timestamp; // written with the tags at the start
}

int TFFmpegJob::OpenOutputFile(const std::string& AFileName, bool AJoin) {
  auto& o = FOptions;
  if (FJoinMode) {
    SetLastErrMsg("Cannot join more than one output file.");
    return -1;
  }
  if (nb_output_files() >= MaxFiles()) {
    SetLastErrMsgF("Too many output files (at most %d)", MaxFiles());
    return -1;
  }
  TAtScopeEnd consume([&] { o.ConsumeOutputOptions(); });
  // An output must never be one of the inputs: writing it would destroy it.
  for (int i = 0; i < nb_input_files(); ++i)
    if (SameFile(AFileName, FInputNames[i])) {
      SetLastErrMsgF("Output file '%s' is the same as input file '%s'", AFileName, FInputNames[i]);
      return -1;
    }
  std::string libName = ToLibraryName(AFileName);
  if (libName.empty()) libName = AFileName;
  const AVOutputFormat* format = GuessOutputFormat(AFileName, libName);
  if (!format) return -1;
  AVFormatContext* raw = nullptr;
  if (FF.avformat_alloc_output_context2(&raw, format, nullptr, libName.c_str()) < 0 || !raw)
    RaiseFFmpeg("avformat_alloc_context failed");
  TMediaOutputPtr oc(raw);
  int fileIndex = nb_output_files();
  auto& streams = FOutputStreamsOfFile[fileIndex];
  streams.clear();
  auto fail = [&](const std::string& AMsg) {
    SetLastErrMsg(AMsg);
    streams.clear();
    return -1;
  };

  TStreamKinds kinds;
  if (!ChooseStreamKinds(format, AJoin, kinds))
    return fail("check_audio_video_sub_inputs fail: invalid codec_type of input file");
  if (std::string error = CreateOutputStreams(oc.get(), fileIndex, kinds); !error.empty()) return fail(error);
  SetOutputTags(oc.get(), fileIndex);

  if ((format->flags & AVFMT_NEEDNUMBER) && !FF.av_filename_number_test(oc->url))
    return fail(MediaErrorText(AFileName, AVERROR(EINVAL)).substr(0, AFileName.size() + 2) +
                "Number syntax expected in filename");

  oc->max_delay = int(o.Fmux_max_delay * 1000000);
  // The same conversion gives the same bytes: no muxer stamps the file with
  // its version or random numbers.
  oc->flags |= AVFMT_FLAG_NONBLOCK | AVFMT_FLAG_BITEXACT;
  // Nothing is created yet: the file comes into being when the job runs.
  // A folder it cannot be written to is said now, as opening it would have.
  auto out = std::make_unique<TOutputFile>(std::move(oc), AFileName, o.Fprotocol_whitelist);
  if (int err = out->CheckFolder(); err < 0) return fail(MediaErrorText(AFileName, err));
  o.Store().ApplyFormat(out->Ctx(), AV_OPT_FLAG_ENCODING_PARAM);

  Foutput_files[fileIndex] = std::move(out);
  Fnb_output_files = fileIndex + 1;
  if (AJoin && nb_input_files() > 1) FJoinMode = true;
  return nb_output_files();
}

// The joined output: its expected duration is the sum of the inputs' (of
// their parts, where only a part of one is joined). The
// streams get one source per input file in the set-up.
void TFFmpegJob::JoinSetup() {
  if (!FJoinMode) return;
  int64_t sum = 0;
  for (int i = 0; i < nb_input_files(); ++i) sum += InputPartLength(i);
  FTotalOutputDuration = sum ? sum : -1;
}

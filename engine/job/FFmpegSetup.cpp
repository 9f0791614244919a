// The transcode set-up: the tables of the packet loop, the source of every
// output stream, stream copy parameters, encoders and decoders, the routes
// from input to output streams, metadata, chapters and the file headers.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/job/FFmpegJob.h"
#include "engine/job/Mp4Writer.h"
#include "log/FFLog.h"

void TFFmpegJob::TranscodeSetup() {
  FFrame = MakeFrame();
  FCopyPacket = MakePacket();
  Faudio_size = Fvideo_size = Fextra_size = 0;
  FQpHistogram.fill(0);
  FAudioChunkSeams.clear();
  FDecodeErrors.assign(size_t(std::max(nb_input_files(), 0)), 0);
  CreateOutputFiles();
  BuildInputTables();
  BuildOutputTable();
  ChooseSources();
  NoteLeftOutStreams();
  SetupStreams();
  OpenEncoders();
  OpenDecoders();
  OpenSubtitleEncoders();
  BuildRoutes();
  InitInputTimes();
  CopyChapters();
  CopyMetadata();
  WriteHeaders();
  WriteCoverArt();
  OpenBitstreamFilters();
  LogStreamMapping();
}

// One TAVInputFile per input and one TAVInputStream per stream, file by file.
void TFFmpegJob::BuildInputTables() {
  FInputFileTable.assign(nb_input_files(), {});
  FInputStreams.clear();
  for (int i = 0; i < nb_input_files(); ++i) {
    AVFormatContext* ic = Finput_files[i].get();
    FInputFileTable[i].ist_index = int(FInputStreams.size());
    FInputFileTable[i].nb_streams = int(ic->nb_streams);
    for (unsigned s = 0; s < ic->nb_streams; ++s) {
      auto ist = std::make_unique<TAVInputStream>();
      ist->file_index = i;
      ist->index = int(s);
      ist->st = ic->streams[s];
      ResetPtsCorrection(ist->pts_ctx);
      if (FInputParts.size() > size_t(i) && FInputParts[size_t(i)].Start != 0) ist->trim_start = 0;
      FInputStreams.push_back(std::move(ist));
    }
  }
}

// Every output stream, file by file; a joined output has one segment per
// input file. The stream maps must cover every stream of every segment.
void TFFmpegJob::BuildOutputTable() {
  auto& o = FOptions;
  FOutputStreams.clear();
  for (int f = 0; f < nb_output_files(); ++f) {
    AVFormatContext* oc = Foutput_files[f]->Ctx();
    if (FOutputStreamsOfFile[f].empty() && !(oc->oformat->flags & AVFMT_NOSTREAMS)) {
      FF.av_dump_format(oc, f, oc->url, 1);
      RaiseFFmpeg("%s: Output file #%d does not contain any stream", Foutput_files[f]->FileName(), f);
    }
    for (auto& ost : FOutputStreamsOfFile[f])
      if (!ost->attached_pic) FOutputStreams.push_back(ost.get()); // a cover is no stream of the loop
  }
  FSegmentCount = FJoinMode ? nb_input_files() : 1;
  if (o.Fnb_stream_maps() > 0 && o.Fnb_stream_maps() != int(FOutputStreams.size()) * FSegmentCount)
    RaiseFFmpeg("Number of stream maps must match number of output streams");
  for (auto& m : o.Fstream_maps) {
    if (m.file_index < 0 || m.file_index >= nb_input_files() || m.stream_index < 0 ||
        m.stream_index >= int(Finput_files[m.file_index]->nb_streams))
      RaiseFFmpeg("Could not find input stream #%d.%d", m.file_index, m.stream_index);
    if (m.sync_file_index < 0 || m.sync_file_index >= nb_input_files() || m.sync_stream_index < 0 ||
        m.sync_stream_index >= int(Finput_files[m.sync_file_index]->nb_streams))
      RaiseFFmpeg("Could not find sync stream #%d.%d", m.sync_file_index, m.sync_stream_index);
  }
}

// Without maps: among the unused streams of the output stream's kind (of
// the segment's own input file for a joined output), the one the library
// itself would pick, else the first; when none is left (and not joining),
// the last stream of that kind even if it is already used. -1 when none.
int TFFmpegJob::ChooseSource(const TAVOutputStream* AOst, int ASegment) const {
  AVMediaType type = AOst->st->codecpar->codec_type;
  int best = -1;
  int bestRank = -1;
  for (size_t j = 0; j < FInputStreams.size(); ++j) {
    TAVInputStream* ist = FInputStreams[j].get();
    if (!ist->discard || ist->st->discard == AVDISCARD_ALL || ist->st->codecpar->codec_type != type ||
        (ist->st->disposition & AV_DISPOSITION_ATTACHED_PIC))
      continue;
    if (FJoinMode && ist->file_index != ASegment) continue;
    AVFormatContext* ic = Finput_files[ist->file_index].get();
    int rank = FF.av_find_best_stream(ic, type, -1, -1, nullptr, 0) == ist->index ? 1 : 0;
    if (rank > bestRank) {
      bestRank = rank;
      best = int(j);
    }
  }
  if (best < 0 && !FJoinMode)
    for (size_t j = 0; j < FInputStreams.size(); ++j) {
      TAVInputStream* ist = FInputStreams[j].get();
      if (ist->st->discard != AVDISCARD_ALL && ist->st->codecpar->codec_type == type &&
          !(ist->st->disposition & AV_DISPOSITION_ATTACHED_PIC))
        best = int(j);
    }
  return best;
}

void TFFmpegJob::ChooseSources() {
  auto& o = FOptions;
  for (auto ost : FOutputStreams) ost->segments.assign(FSegmentCount, {});
  int n = int(FOutputStreams.size());
  for (int s = 0; s < FSegmentCount; ++s)
    for (int i = 0; i < n; ++i) {
      TAVOutputStream* ost = FOutputStreams[i];
      AVMediaType type = ost->st->codecpar->codec_type;
      TAVSegmentSource& src = ost->segments[s];
      if (o.Fnb_stream_maps() > 0) {
        auto& m = o.Fstream_maps[s * n + i];
        int idx = FInputFileTable[m.file_index].ist_index + m.stream_index;
        TAVInputStream* ist = FInputStreams[idx].get();
        if (ist->st->codecpar->codec_type != type) {
          AVFormatContext* oc = Foutput_files[ost->file_index]->Ctx();
          FF.av_dump_format(oc, ost->file_index, oc->url, 1);
          RaiseFFmpeg("Codec type mismatch for mapping #%d.%d (%s) -> #%d.%d (%s)", m.file_index,
                      m.stream_index, MediaTypeName(ist->st->codecpar->codec_type), ost->file_index,
                      ost->index, MediaTypeName(type));
        }
        src.source_index = idx;
        src.sync_ist =
            FInputStreams[FInputFileTable[m.sync_file_index].ist_index + m.sync_stream_index].get();
      } else {
        int best = ChooseSource(ost, s);
        if (best < 0) {
          AVFormatContext* oc = Foutput_files[ost->file_index]->Ctx();
          FF.av_dump_format(oc, ost->file_index, oc->url, 1);
          RaiseFFmpeg("%s: Could not find input stream matching output stream #%d.%d (%s)",
                      FJoinMode ? InputFileName(s) : Foutput_files[ost->file_index]->FileName(),
                      FJoinMode ? s : ost->file_index, ost->index, MediaTypeName(type));
        }
        src.source_index = best;
        src.sync_ist = FInputStreams[best].get();
      }
      FInputStreams[src.source_index]->discard = false;
    }
  for (auto ost : FOutputStreams) {
    ost->source_index = ost->segments[0].source_index;
    ost->sync_ist = ost->segments[0].sync_ist;
    ost->show_fps = true;
  }
}

// What of each input no output takes: its sound and subtitles beyond the
// streams chosen (pictures and data are not counted).
void TFFmpegJob::NoteLeftOutStreams() {
  FLeftOutStreams.assign(size_t(std::max(nb_input_files(), 0)), std::string());
  for (const auto& ist : FInputStreams) {
    const AVMediaType type = ist->st->codecpar->codec_type;
    if (!ist->discard || (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE) ||
        size_t(ist->file_index) >= FLeftOutStreams.size())
      continue;
    std::string& text = FLeftOutStreams[size_t(ist->file_index)];
    text += fmt::format("{}{} stream #{}", text.empty() ? "" : ", ", type == AVMEDIA_TYPE_AUDIO ? "audio" : "subtitle",
                        ist->index);
  }
}

// Per output stream: metadata and disposition of its (first) source, then
// the copy parameters or the encoding needs.
void TFFmpegJob::SetupStreams() {
  for (auto ost : FOutputStreams) {
    TAVInputStream* ist = FInputStreams[ost->source_index].get();
    CopyStreamTags(ost, ist);
    ost->st->disposition = ist->st->disposition;
    if (ost->stream_copy) {
      SetupCopy(ost, ist);
      for (size_t s = 1; s < ost->segments.size(); ++s)
        CheckJoinedCopy(ost, FInputStreams[ost->segments[s].source_index].get());
      continue;
    }
    AVMediaType type = ost->st->codecpar->codec_type;
    if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_SUBTITLE)
      RaiseFFmpeg("invalid codec_type of output stream");
    ost->encoding_needed = true;
    for (auto& seg : ost->segments) FInputStreams[seg.source_index]->decoding_needed = true;
  }
}

void TFFmpegJob::SetupCopy(TAVOutputStream* AOst, TAVInputStream* AIst) {
  AVCodecParameters* in = AIst->st->codecpar;
  AVStream* st = AOst->st;
  if (in->codec_type == AVMEDIA_TYPE_AUDIO && FOptions.Faudio_volume != 256)
    RaiseFFmpeg("-acodec copy and -vol are incompatible (frames are not decoded)");
  if (in->codec_type == AVMEDIA_TYPE_VIDEO &&
      (OnInputVideoHook || OnOutputVideoHook || FOptions.Fusing_vhook || (PostHooks() & phPreview) ||
       ((PostHooks() & phBitmap) && OnPreviewBitmap)))
    RaiseFFmpeg("-vcodec copy and video hooks are incompatible (pictures are not decoded)");
  if (in->codec_type == AVMEDIA_TYPE_AUDIO && OnAudioHook)
    RaiseFFmpeg("-acodec copy and the audio hook are incompatible (frames are not decoded)");
  if (in->codec_type == AVMEDIA_TYPE_AUDIO && FOptions.Faudio_gain != 0)
    RaiseFFmpeg("-acodec copy and -again are incompatible (frames are not decoded)");
  if (FF.avcodec_parameters_copy(st->codecpar, in) < 0) RaiseFFmpeg("av_mallocz fail");
  // Keep the codec tag only when the container agrees with it.
  const AVOutputFormat* of = Foutput_files[AOst->file_index]->Ctx()->oformat;
  unsigned tag = in->codec_tag;
  if (tag) {
    if (!of->codec_tag || FF.av_codec_get_id(of->codec_tag, tag) == in->codec_id ||
        !FF.av_codec_get_tag(of->codec_tag, in->codec_id))
      st->codecpar->codec_tag = tag;
    else
      st->codecpar->codec_tag = 0;
  }
  if (in->codec_type == AVMEDIA_TYPE_AUDIO &&
      ((in->codec_id == AV_CODEC_ID_MP3 && in->block_align == 1) || in->codec_id == AV_CODEC_ID_AC3))
    st->codecpar->block_align = 0;
  st->time_base = AIst->st->time_base;
  st->avg_frame_rate = AIst->st->avg_frame_rate;
  st->r_frame_rate = AIst->st->r_frame_rate;
  st->sample_aspect_ratio = AIst->st->sample_aspect_ratio;
}

namespace {

// "mp3, 44100 Hz, 2 channels": what must match for packets to be joined
// without converting them.
std::string CopyDescription(const AVCodecParameters* APar) {
  std::string d = FF.avcodec_get_name(APar->codec_id);
  if (APar->codec_type == AVMEDIA_TYPE_AUDIO)
    d += fmt::format(", {} Hz, {} channels", APar->sample_rate, APar->ch_layout.nb_channels);
  else if (APar->codec_type == AVMEDIA_TYPE_VIDEO)
    d += fmt::format(", {}x{}", APar->width, APar->height);
  if (APar->extradata_size > 0) d += fmt::format(", {} bytes of codec set-up", APar->extradata_size);
  return d;
}

bool SameCopyParameters(const AVCodecParameters* A, const AVCodecParameters* B) {
  if (CopyDescription(A) != CopyDescription(B)) return false;
  return A->extradata_size == B->extradata_size &&
         (A->extradata_size == 0 || memcmp(A->extradata, B->extradata, size_t(A->extradata_size)) == 0);
}

} // namespace

// Packets of a later input can join a copied stream only when they are of
// the same kind as the first input's: otherwise the output would be corrupt.
void TFFmpegJob::CheckJoinedCopy(const TAVOutputStream* AOst, const TAVInputStream* AIst) {
  const AVCodecParameters* first = FInputStreams[AOst->segments[0].source_index]->st->codecpar;
  const AVCodecParameters* later = AIst->st->codecpar;
  if (SameCopyParameters(first, later)) return;
  std::string msg = fmt::sprintf("%s: Cannot join stream #%d.%d by stream copy: it is %s, the joined "
                                 "output's stream #0.%d is %s; convert "
                                 "it instead of copying",
                                 InputFileName(AIst->file_index), AIst->file_index, AIst->index,
                                 CopyDescription(later), AOst->index, CopyDescription(first));
  Logger().Log(this, llError, msg);
  RaiseFFmpeg(msg);
}

// One encoder per output stream (a joined output keeps it for all its
// segments). Subtitle encoders take their decoder's style header, so they
// open after the decoders.
void TFFmpegJob::OpenEncoders() {
  for (auto ost : FOutputStreams)
    if (ost->encoding_needed && ost->st->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) OpenEncoder(ost);
}

void TFFmpegJob::OpenSubtitleEncoders() {
  for (auto ost : FOutputStreams)
    if (ost->encoding_needed && ost->st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) OpenEncoder(ost);
}

void TFFmpegJob::OpenEncoder(TAVOutputStream* AOst) {
  AVCodecContext* enc = AOst->enc.get();
  TAVInputStream* ist = FInputStreams[AOst->source_index].get();
  if (enc->codec_type == AVMEDIA_TYPE_VIDEO) ChooseVideoParameters(AOst, ist);
  if (enc->codec_type == AVMEDIA_TYPE_SUBTITLE) ChooseSubtitleParameters(AOst, ist);
  // No encoder names its version in what it makes (the AAC encoder would in
  // its first frame): the same input gives the same bytes.
  enc->flags |= AV_CODEC_FLAG_BITEXACT;
  int ret = FF.avcodec_open2(enc, AOst->codec, nullptr);
  if (ret < 0) {
    DumpAll();
    FailWith(
        Foutput_files[AOst->file_index]->FileName(),
        fmt::sprintf("Error while opening encoder for output stream #%d.%d (%s) - maybe incorrect parameters "
                     "such as bit_rate, rate, width or height. Please check error log message to find out "
                     "more detail information.",
                     AOst->file_index, AOst->index, MediaTypeName(enc->codec_type)),
        ret);
  }
  AddEncoder(AOst, enc);
  Logger().Log(this, llDebug, "Output stream #%d.%d: encoder %s, %d threads", AOst->file_index, AOst->index,
               AOst->codec->name, enc->thread_count);
  Fextra_size += enc->extradata_size;
  FF.avcodec_parameters_from_context(AOst->st->codecpar, enc);
  AOst->st->time_base = enc->time_base;
  if (enc->codec_type == AVMEDIA_TYPE_VIDEO) StartVideoPipeline(AOst, ist);
  if (enc->codec_type != AVMEDIA_TYPE_AUDIO) return;
  TAudioPipelineSettings s;
  s.AudioSyncMethod = FOptions.Faudio_sync_method;
  s.AudioDriftThreshold = FOptions.Faudio_drift_threshold;
  s.Verbose = FOptions.Fverbose;
  s.StartTime = FOptions.Fstart_time; // input times are measured from the output's start
  s.ExitOnError = FOptions.Fexit_on_error;
  s.InputFileIndex = ist->file_index;
  s.InputStreamIndex = ist->index;
  s.OutputName = Foutput_files[AOst->file_index]->FileName();
  s.Gain = std::pow(10.0, FOptions.Faudio_gain / 20.0);
  s.ChunkWorkers = ChunkWorkersLimit();
  if (s.ChunkWorkers > ChunkWorkers()) s.ChunkWorkersNow = [this] { return ChunkWorkers(); };
  s.ExpectedDuration = TotalOutputDuration();
  // The chunk encoders pause with the job, and a stop ends their waits.
  s.KeepGoing = [this] { return CheckPauseAndStop(); };
  s.WorkerGate = [this] { (void)CheckPauseAndStop(); };
  s.ResamplerOptions = [this](SwrContext* ASwr) { FOptions.Store().ApplyResampler(ASwr); };
  // A checked output compares its first audio stream with what was encoded.
  TOutputFile& out = *Foutput_files[AOst->file_index];
  TOutputCheck* check = out.Check();
  if (check && !check->Audio) {
    check->Describe(enc, out.Ctx()->oformat->name);
    s.Digest = &check->Digest;
  } else {
    check = nullptr;
  }
  AOst->audio = std::make_unique<TAudioPipeline>(
      enc, AOst->st, s,
      [this, AOst, check](AVPacket* APacket) {
        if (check) check->EncoderPacket(APacket);
        WriteFrame(AOst, APacket);
      },
      [this](int ALevel, const std::string& AText) { Logger().Log(this, TLogLevel(ALevel), AText); });
}

void TFFmpegJob::OpenDecoders() {
  for (auto& ist : FInputStreams) {
    if (!ist->decoding_needed) continue;
    const AVCodec* codec = FF.avcodec_find_decoder(ist->st->codecpar->codec_id);
    if (!codec) {
      DumpAll();
      std::string msg = fmt::sprintf("Decoder (codec id %d) not found for input stream #%d.%d (%s)",
                                     int(ist->st->codecpar->codec_id), ist->file_index, ist->index,
                                     MediaTypeName(ist->st->codecpar->codec_type));
      Logger().Log(this, llError, msg);
      RaiseFFmpeg(msg);
    }
    ist->dec.reset(FF.avcodec_alloc_context3(codec));
    AVCodecContext* dec = ist->dec.get();
    if (!dec || FF.avcodec_parameters_to_context(dec, ist->st->codecpar) < 0) RaiseFFmpeg("av_mallocz fail");
    dec->pkt_timebase = ist->st->time_base;
    AVMediaType type = ist->st->codecpar->codec_type;
    FOptions.Store().ApplyCodec(dec, type,
                                AV_OPT_FLAG_DECODING_PARAM |
                                    (type == AVMEDIA_TYPE_VIDEO      ? AV_OPT_FLAG_VIDEO_PARAM
                                     : type == AVMEDIA_TYPE_SUBTITLE ? AV_OPT_FLAG_SUBTITLE_PARAM
                                                                     : AV_OPT_FLAG_AUDIO_PARAM));
    if (type == AVMEDIA_TYPE_VIDEO) dec->thread_count = FOptions.VideoThreadCount();
    if (int ret = FF.avcodec_open2(dec, codec, nullptr); ret < 0) {
      DumpAll();
      FailWith(InputFileName(ist->file_index),
               fmt::sprintf("Error while opening decoder for input stream #%d.%d (%s)", ist->file_index,
                            ist->index, MediaTypeName(ist->st->codecpar->codec_type)),
               ret);
    }
    AddDecoder(ist.get(), dec);
    Logger().Log(this, llDebug, "Input stream #%d.%d: decoder %s, %d threads", ist->file_index, ist->index,
                 codec->name, dec->thread_count);
    // A stream that claims audio without a rate or channels has nothing a
    // conversion could produce; converting it would report a hollow success.
    if (dec->codec_type == AVMEDIA_TYPE_AUDIO && (dec->sample_rate <= 0 || dec->ch_layout.nb_channels <= 0)) {
      std::string msg = fmt::sprintf("Error while opening decoder for input stream #%d.%d (%s)",
                                     ist->file_index, ist->index, MediaTypeName(AVMEDIA_TYPE_AUDIO));
      Logger().Log(this, llError, "%s: invalid sample rate %d or channel count %d",
                   InputFileName(ist->file_index), dec->sample_rate, dec->ch_layout.nb_channels);
      RaiseFFmpeg(msg);
    }
  }
  // Streams nobody reads are skipped by the demuxers.
  for (auto& ist : FInputStreams)
    if (ist->discard) ist->st->discard = AVDISCARD_ALL;
}

// Each input stream learns the output streams it feeds, once.
void TFFmpegJob::BuildRoutes() {
  for (auto& ist : FInputStreams) ist->routes.clear();
  for (auto ost : FOutputStreams)
    for (auto& seg : ost->segments) FInputStreams[seg.source_index]->routes.push_back({ost, seg.sync_ist});
}

void TFFmpegJob::InitInputTimes() {
  for (auto& ist : FInputStreams) {
    ist->pts = 0;
    ist->next_pts = AV_NOPTS_VALUE;
    ResetPtsCorrection(ist->pts_ctx);
  }
}

// The files of the outputs come into being now, under temporary names
// (see engine/job/OutputFile.h).
void TFFmpegJob::CreateOutputFiles() {
  for (int f = 0; f < nb_output_files(); ++f) {
    TReadTimeoutGuard guard(*this);
    int ret = Foutput_files[f]->Open();
    if (ret < 0) RaiseFFmpeg(MediaErrorText(Foutput_files[f]->FileName(), ret));
  }
}

namespace {

// An MPEG-4 muxer counts the movie in milliseconds: the edit list that says
// where an AAC track's sound ends is then a fraction of a millisecond off,
// and for a sound shorter than its priming's rounding it says nothing is to
// be played at all. An output of one AAC track (and covers) counts its
// movie in samples instead, as the streaming writer does. (With chapters
// the muxer would count its chapter track in samples too: chaptered outputs
// keep their chapters in milliseconds, as the streaming writer writes them.)
void CountMovieInSamples(AVFormatContext* AOutput) {
  // Only a muxer with options of its own has an option table at the head of
  // its private data.
  if (!AOutput->priv_data || !AOutput->oformat->priv_class ||
      !FF.av_opt_find(AOutput->priv_data, "movie_timescale", nullptr, 0, 0))
    return;
  int64_t scale = 0;
  if (FF.av_opt_get_int(AOutput->priv_data, "movie_timescale", 0, &scale) < 0 || scale != 1000) return;
  const AVStream* audio = nullptr;
  for (unsigned i = 0; i < AOutput->nb_streams; ++i) {
    const AVStream* st = AOutput->streams[i];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      if (audio) return;
      audio = st;
    } else if (!(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      return;
    }
  }
  if (audio && audio->codecpar->codec_id == AV_CODEC_ID_AAC && audio->codecpar->sample_rate > 0)
    FF.av_opt_set_int(AOutput->priv_data, "movie_timescale", audio->codecpar->sample_rate, 0);
}

} // namespace

void TFFmpegJob::WriteHeaders() {
  for (int f = 0; f < nb_output_files(); ++f) {
    TReadTimeoutGuard guard(*this);
    HoldChapters(Foutput_files[f]->Ctx());
    TakeOutputTags(f);
    ChooseWriter(f);
    TMp4Writer* writer = Foutput_files[f]->Writer();
    if (!writer && Foutput_files[f]->Ctx()->nb_chapters == 0 && FHeldChapterCount == 0)
      CountMovieInSamples(Foutput_files[f]->Ctx());
    int ret = writer ? writer->WriteHeader() : FF.avformat_write_header(Foutput_files[f]->Ctx(), nullptr);
    ReleaseChapters(Foutput_files[f]->Ctx());
    if (ret < 0) {
      DumpAll();
      FailWith(Foutput_files[f]->FileName(),
               fmt::sprintf("Could not write header for output file #%d (incorrect codec parameters ?)", f),
               ret);
    }
  }
}

// A long audiobook or album (by its planned length) is written by the
// streaming writer when it can take the output.
void TFFmpegJob::ChooseWriter(int AFileIndex) {
  TOutputFile& out = *Foutput_files[AFileIndex];
  const int64_t planned = FTotalOutputDuration.load();
  if (planned <= 0 || double(planned) / AV_TIME_BASE < FLongMp4Seconds.load()) return;
  std::string whyNot;
  if (!TMp4Writer::Suits(out.Ctx(), &whyNot)) {
    if (std::strcmp(out.Ctx()->oformat->name, "ipod") == 0)
      Logger().Log(this, llVerbose, "%s: written by the muxer: %s", out.FileName(), whyNot);
    return;
  }
  out.SetWriter(std::make_unique<TMp4Writer>(out.Ctx()));
  Logger().Log(this, llVerbose, "%s: written by the streaming MPEG-4 writer", out.FileName());
}

// Bitstream filters (after the header: the stream parameters are final).
void TFFmpegJob::OpenBitstreamFilters() {
  for (auto ost : FOutputStreams) {
    if (ost->bitstream_filters.empty()) continue;
    std::string chain;
    for (auto& b : ost->bitstream_filters) chain += (chain.empty() ? "" : ",") + b;
    AVBSFContext* raw = nullptr;
    int ret = FF.av_bsf_list_parse_str(chain.c_str(), &raw);
    ost->bsf.reset(raw);
    if (ret >= 0) ret = FF.avcodec_parameters_copy(raw->par_in, ost->st->codecpar);
    if (ret >= 0) {
      raw->time_base_in = ost->st->time_base;
      ret = FF.av_bsf_init(raw);
    }
    if (ret < 0)
      FailWith(Foutput_files[ost->file_index]->FileName(),
               fmt::sprintf("%s failed for stream %d, codec %s", chain, ost->index,
                            ost->enc ? ost->enc->codec->name : "copy"),
               ret);
    ost->bsf_packet = MakePacket();
  }
}

void TFFmpegJob::LogStreamMapping() {
  for (int f = 0; f < nb_output_files(); ++f) {
    AVFormatContext* oc = Foutput_files[f]->Ctx();
    FF.av_dump_format(oc, f, oc->url, 1);
  }
  if (FOptions.Fverbose < 0) return;
  Logger().Log(this, llVerbose, "Stream mapping:");
  for (int s = 0; s < FSegmentCount; ++s)
    for (auto ost : FOutputStreams) {
      const TAVSegmentSource& src = ost->segments[s];
      TAVInputStream* ist = FInputStreams[src.source_index].get();
      std::string line = fmt::sprintf("  Stream #%d.%d -> #%d.%d (%s)", ist->file_index, ist->index,
                                      FJoinMode ? 0 : ost->file_index, ost->index,
                                      MediaTypeName(ost->st->codecpar->codec_type));
      if (src.sync_ist != ist)
        line += fmt::sprintf(" [sync #%d.%d (%s)]", src.sync_ist->file_index, src.sync_ist->index,
                             MediaTypeName(src.sync_ist->st->codecpar->codec_type));
      Logger().Log(this, llVerbose, line);
    }
}

void TFFmpegJob::DumpAll() {
  for (int i = 0; i < nb_input_files(); ++i)
    FF.av_dump_format(Finput_files[i].get(), i, Finput_files[i]->url, 0);
  for (int i = 0; i < nb_output_files(); ++i) {
    AVFormatContext* oc = Foutput_files[i]->Ctx();
    FF.av_dump_format(oc, i, oc->url, 1);
  }
}

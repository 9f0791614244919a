// What an output carries besides its streams: tags (from the maps, from the
// input at whatever level it keeps them, the creation time), chapters, and
// the input's cover art as a still picture.
#include <algorithm>
#include <ctime>

#include "decode/DictionaryTags.h"
#include "engine/job/FFmpegJob.h"
#include "engine/job/FlacSeekTable.h"
#include "engine/job/Mp4Writer.h"
#include "engine/job/OutputTags.h"
#include "engine/job/TagWriter.h"
#include "engine/loudness/LoudnessTags.h"
#include "log/FFLog.h"
#include "medialib/UnicodeProtocol.h"
#include "util/TextUtils.h"

namespace {

// Keys that belong to one track; a merged output does not take them from
// its first input.
bool IsTrackKey(const char* AKey) {
  for (const char* k : {"title", "track", "comment", "description", "lyrics"})
    if (SameText(AKey, k)) return true;
  return false;
}

// The tags of AFrom that *ATo does not have yet, without bookkeeping keys
// (and without the keys of one track when AAlbumOnly, without loudness
// tags when ADropGain).
void CopyTags(AVDictionary** ATo, const AVDictionary* AFrom, bool AAlbumOnly = false,
              bool ADropGain = false) {
  const AVDictionaryEntry* e = nullptr;
  while ((e = FF.av_dict_get(AFrom, "", e, AV_DICT_IGNORE_SUFFIX)))
    if (!IsBookkeepingKey(e->key) && !(AAlbumOnly && IsTrackKey(e->key)) &&
        !(ADropGain && IsGainTagKey(e->key)))
      FF.av_dict_set(ATo, e->key, e->value, AV_DICT_DONT_OVERWRITE);
}

bool MuxerIs(const AVOutputFormat* AFormat, std::initializer_list<const char*> ANames) {
  for (const char* n : ANames)
    if (std::string(AFormat->name) == n) return true;
  return false;
}

// Ogg keeps its tags (and its cover) in the comments of each stream.
bool KeepsStreamComments(const AVOutputFormat* AFormat) {
  return MuxerIs(AFormat, {"ogg", "oga", "opus", "spx"});
}

enum TCoverForm { cfNone, cfStream, cfComment, cfAttachment };

// How a container holds a still picture: as an attached picture stream, as
// a picture block in the stream comments, or as an attachment.
TCoverForm CoverFormOf(const AVOutputFormat* AFormat) {
  if (MuxerIs(AFormat, {"mp3", "flac", "mp4", "ipod", "mov"})) return cfStream;
  if (KeepsStreamComments(AFormat)) return cfComment;
  if (MuxerIs(AFormat, {"matroska"})) return cfAttachment;
  return cfNone;
}

const char* PictureMimeType(AVCodecID AId) {
  switch (AId) {
  case AV_CODEC_ID_MJPEG:
    return "image/jpeg";
  case AV_CODEC_ID_PNG:
    return "image/png";
  case AV_CODEC_ID_BMP:
    return "image/bmp";
  case AV_CODEC_ID_GIF:
    return "image/gif";
  case AV_CODEC_ID_WEBP:
    return "image/webp";
  default:
    return nullptr;
  }
}

void PutBE32(std::string& AOut, uint32_t AValue) {
  for (int shift = 24; shift >= 0; shift -= 8) AOut += char((AValue >> shift) & 0xFF);
}

// The picture as a METADATA_BLOCK_PICTURE comment: a FLAC picture block
// (front cover) in base64.
std::string PictureComment(const AVStream* APicture, const char* AMime) {
  const AVPacket& pic = APicture->attached_pic;
  const AVDictionaryEntry* title = FF.av_dict_get(APicture->metadata, "title", nullptr, 0);
  std::string description = title ? title->value : "";
  std::string block;
  PutBE32(block, 3);
  PutBE32(block, uint32_t(strlen(AMime)));
  block += AMime;
  PutBE32(block, uint32_t(description.size()));
  block += description;
  PutBE32(block, uint32_t(APicture->codecpar->width));
  PutBE32(block, uint32_t(APicture->codecpar->height));
  PutBE32(block, 24);
  PutBE32(block, 0);
  PutBE32(block, uint32_t(pic.size));
  block.append(reinterpret_cast<const char*>(pic.data), size_t(pic.size));
  std::string out(AV_BASE64_SIZE(block.size()), '\0');
  if (!FF.av_base64_encode(out.data(), int(out.size()), reinterpret_cast<const uint8_t*>(block.data()),
                           int(block.size())))
    return {};
  out.resize(strlen(out.c_str()));
  return out;
}

// "2026-12-12T12:00:00.000000Z": the creation time the muxers read.
std::string CreationTimeText(int64_t ASeconds) {
  time_t t = time_t(ASeconds);
  struct tm fields {};
  gmtime_r(&t, &fields);
  char text[64];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000000Z", &fields);
  return text;
}

bool IsValidCreationTime(const char* AText) {
  int64_t t = 0;
  return AText && FF.av_parse_time(&t, AText, 0) >= 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Cover art, set up with the output.

// A picture file given as the output's cover, opened as an input of its
// own whose first packet becomes the attached picture of its stream.
AVStream* TFFmpegJob::OpenCoverFile(const std::string& AFileName) {
  AVFormatContext* raw = nullptr;
  int ret = FFOpenInputFile(&raw, AFileName, nullptr, nullptr);
  TMediaInputPtr ic(raw);
  if (ret < 0) FailWith(AFileName, "Could not open the cover picture", ret);
  if ((ret = FF.avformat_find_stream_info(ic.get(), nullptr)) < 0)
    FailWith(AFileName, "Could not read the cover picture", ret);
  AVStream* st = ic->nb_streams == 1 ? ic->streams[0] : nullptr;
  if (!st || !PictureMimeType(st->codecpar->codec_id) || st->codecpar->width <= 0)
    RaiseFFmpeg(fmt::sprintf("%s: the cover is not a JPEG or PNG picture", AFileName));
  TPacketPtr pkt = MakePacket();
  if ((ret = FF.av_read_frame(ic.get(), pkt.get())) < 0) FailWith(AFileName, "Could not read the cover picture", ret);
  if (FF.av_packet_ref(&st->attached_pic, pkt.get()) < 0) RaiseFFmpeg("av_mallocz fail");
  st->disposition |= AV_DISPOSITION_ATTACHED_PIC;
  FF.av_dict_set(&st->metadata, "comment", "Cover (front)", 0); // the picture type muxers write
  FCoverInputs.push_back(std::move(ic));
  return st;
}

void TFFmpegJob::AddCoverArt(AVFormatContext* AOutput, int AFileIndex) {
  if (FOptions.Fno_cover) return;
  const bool given = !FOptions.Fcover_file.empty();
  if (!given && (nb_input_files() == 0 || FOptions.Fnb_stream_maps() > 0)) return;
  TCoverForm form = CoverFormOf(AOutput->oformat);
  if (form == cfNone) return;
  AVStream* pic = given ? OpenCoverFile(FOptions.Fcover_file) : nullptr;
  AVFormatContext* ic = given ? nullptr : Finput_files[0].get();
  for (unsigned i = 0; ic && i < ic->nb_streams && !pic; ++i) {
    AVStream* st = ic->streams[i];
    if ((st->disposition & AV_DISPOSITION_ATTACHED_PIC) && st->attached_pic.size > 0 &&
        st->discard != AVDISCARD_ALL && PictureMimeType(st->codecpar->codec_id))
      pic = st;
  }
  // The fallback (a folder's picture) is no reason to fail the output.
  if (!pic && !given && !FOptions.Fcover_fallback.empty()) try {
      pic = OpenCoverFile(FOptions.Fcover_fallback);
    } catch (const FFmpegException& e) {
      Logger().Log(this, llWarning, "%s", e.what());
    }
  if (!pic) return;
  const char* mime = PictureMimeType(pic->codecpar->codec_id);
  if (form == cfComment) {
    // On the audio streams of the output (its tags live there too).
    std::string comment = PictureComment(pic, mime);
    if (comment.empty()) return;
    for (auto& ost : FOutputStreamsOfFile[AFileIndex])
      if (ost->st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
        FF.av_dict_set(&ost->st->metadata, "METADATA_BLOCK_PICTURE", comment.c_str(), 0);
    return;
  }
  TAVOutputStream* ost = AddOutputStream(AOutput, AFileIndex,
                                         form == cfAttachment ? AVMEDIA_TYPE_ATTACHMENT : AVMEDIA_TYPE_VIDEO);
  ost->attached_pic = true;
  ost->stream_copy = true;
  ost->cover_source = pic;
  AVStream* st = ost->st;
  if (form == cfAttachment) {
    const AVPacket& data = pic->attached_pic;
    st->codecpar->extradata =
        static_cast<uint8_t*>(FF.av_mallocz(size_t(data.size) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!st->codecpar->extradata) RaiseFFmpeg("av_mallocz fail");
    memcpy(st->codecpar->extradata, data.data, size_t(data.size));
    st->codecpar->extradata_size = data.size;
    std::string ext = std::string(mime).substr(6);
    FF.av_dict_set(&st->metadata, "filename", ("cover." + (ext == "jpeg" ? "jpg" : ext)).c_str(), 0);
    FF.av_dict_set(&st->metadata, "mimetype", mime, 0);
    return;
  }
  if (FF.avcodec_parameters_copy(st->codecpar, pic->codecpar) < 0) RaiseFFmpeg("av_mallocz fail");
  st->codecpar->codec_tag = 0;
  st->disposition = AV_DISPOSITION_ATTACHED_PIC;
  st->time_base = pic->time_base;
  FF.av_dict_copy(&st->metadata, pic->metadata, 0);
}

// The pictures go first, right after the header (some muxers hold the
// audio back until they have them).
void TFFmpegJob::WriteCoverArt() {
  for (int f = 0; f < nb_output_files(); ++f)
    for (auto& ost : FOutputStreamsOfFile[f]) {
      if (!ost->attached_pic || ost->st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
      AVPacket* pkt = FCopyPacket.get();
      if (FF.av_packet_ref(pkt, &ost->cover_source->attached_pic) < 0) RaiseFFmpeg("av_mallocz fail");
      pkt->stream_index = ost->index;
      pkt->pts = pkt->dts = 0;
      pkt->flags |= AV_PKT_FLAG_KEY;
      TMp4Writer* writer = Foutput_files[f]->Writer();
      int ret = writer ? writer->WritePacket(pkt) : FF.av_write_frame(Foutput_files[f]->Ctx(), pkt);
      FF.av_packet_unref(pkt);
      if (ret < 0) FailWith(Foutput_files[f]->FileName(), "Could not write the cover picture", ret);
    }
}

// ---------------------------------------------------------------------------
// Tags.

// An input's loudness tags no longer describe an output whose level
// changed, one that joins several inputs, or one given loudness tags of its
// own.
bool TFFmpegJob::DropsGainTags(int AFileIndex) const {
  return FJoinMode || FOptions.Faudio_volume != 256 || FOptions.Faudio_gain != 0 ||
         (AFileIndex >= 0 && size_t(AFileIndex) < FOutputGainTags.size() &&
          FOutputGainTags[size_t(AFileIndex)]);
}

void TFFmpegJob::CopyStreamTags(TAVOutputStream* AOst, const TAVInputStream* AIst) {
  if (FOptions.Fmetadata_streams_autocopy)
    CopyTags(&AOst->st->metadata, AIst->st->metadata, false, DropsGainTags(AOst->file_index));
}

// The dictionary one side of a metadata map names; raises the map error
// for a number or index out of range.
AVDictionary** TFFmpegJob::MetadataOf(const TAVMetaDataMap& AMap, bool AOutput) {
  auto fail = [&](const char* AWhat, int AIndex) {
    DumpAll();
    std::string msg = fmt::sprintf("Invalid %s index %d while processing metadata maps", AWhat, AIndex);
    Logger().Log(this, llError, msg);
    RaiseFFmpeg(msg);
  };
  int files = AOutput ? nb_output_files() : nb_input_files();
  if (AMap.file_idx >= files) fail(AOutput ? "output file" : "input file", AMap.file_idx);
  AVFormatContext* ctx = AOutput ? Foutput_files[AMap.file_idx]->Ctx() : Finput_files[AMap.file_idx].get();
  switch (AMap.type_) {
  case 's':
    if (AMap.index < 0 || AMap.index >= int(ctx->nb_streams)) fail("stream", AMap.index);
    return &ctx->streams[AMap.index]->metadata;
  case 'c':
    if (AMap.index < 0 || AMap.index >= int(ctx->nb_chapters)) fail("chapter", AMap.index);
    return &ctx->chapters[AMap.index]->metadata;
  case 'p':
    if (AMap.index < 0 || AMap.index >= int(ctx->nb_programs)) fail("program", AMap.index);
    return &ctx->programs[AMap.index]->metadata;
  default:
    return &ctx->metadata;
  }
}

void TFFmpegJob::CopyMetadata() {
  auto& o = FOptions;
  for (auto& pair : o.Fmeta_data_maps) {
    if (pair[0].file_idx < 0 || pair[1].file_idx < 0) continue;
    AVDictionary** out = MetadataOf(pair[0], true);
    AVDictionary** in = MetadataOf(pair[1], false);
    CopyTags(out, *in);
  }
  for (int f = 0; f < nb_output_files(); ++f) {
    AVFormatContext* oc = Foutput_files[f]->Ctx();
    if (o.Fmetadata_global_autocopy && nb_input_files() > 0) {
      // The first input's tags, whether it keeps them for the file or for
      // its streams (Ogg); a merged output takes only those of the album.
      CopyTags(&oc->metadata, Finput_files[0]->metadata, FJoinMode, DropsGainTags(f));
      for (auto ost : FOutputStreams)
        if (ost->file_index == f)
          CopyTags(&oc->metadata, FInputStreams[ost->segments[0].source_index]->st->metadata, FJoinMode,
                   DropsGainTags(f));
    }
    // The job's time stamp, unless the input gave a valid one.
    const AVDictionaryEntry* created = FF.av_dict_get(oc->metadata, "creation_time", nullptr, 0);
    if (FOutputTimestamps[f] && !(created && IsValidCreationTime(created->value)))
      FF.av_dict_set(&oc->metadata, "creation_time", CreationTimeText(FOutputTimestamps[f]).c_str(), 0);
    if (KeepsStreamComments(oc->oformat))
      for (auto ost : FOutputStreams)
        if (ost->file_index == f) CopyTags(&ost->st->metadata, oc->metadata);
    ApplyGivenTags(f);
  }
}

namespace {

// Removes the entries of *ADict for which ATaken holds.
template <class TPred> void RemoveTags(AVDictionary** ADict, TPred ATaken) {
  AVDictionary* kept = nullptr;
  const AVDictionaryEntry* e = nullptr;
  while ((e = FF.av_dict_get(*ADict, "", e, AV_DICT_IGNORE_SUFFIX)))
    if (!ATaken(std::string(e->key))) FF.av_dict_set(&kept, e->key, e->value, 0);
  FF.av_dict_free(ADict);
  *ADict = kept;
}

} // namespace

// An output whose tags the tag writer writes (engine/job/TagWriter.h) has
// them taken off the dictionaries the muxer reads: the muxer writes none of
// them in its own form. An MP4 muxer keeps what the writer does not write
// (the creation time among them); an Ogg stream keeps its picture.
void TFFmpegJob::TakeOutputTags(int AFileIndex) {
  TOutputFile& out = *Foutput_files[AFileIndex];
  AVFormatContext* oc = out.Ctx();
  if (out.Path().empty()) return; // only a local file can be tagged afterwards
  std::vector<AVStream*> audio;
  for (auto& ost : FOutputStreamsOfFile[AFileIndex])
    if (ost->st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && !ost->attached_pic) audio.push_back(ost->st);
  const TTagFormat format =
      TagFormatOf(oc->oformat->name, audio.empty() ? AV_CODEC_ID_NONE : audio[0]->codecpar->codec_id);
  if (format == TTagFormat::None) return;
  const bool ogg = format == TTagFormat::OggVorbis || format == TTagFormat::OggOpus;
  TTagList pairs = DictionaryTags(oc->metadata);
  if (ogg)
    for (AVStream* st : audio) {
      const TTagList more = DictionaryTags(st->metadata);
      pairs.insert(pairs.end(), more.begin(), more.end());
    }
  if (format == TTagFormat::Mp4) {
    RemoveTags(&oc->metadata, [](const std::string& AKey) {
      TOutputField field;
      return OutputFieldOfKey(AKey, field) || IsGainTagKey(AKey);
    });
  } else {
    FF.av_dict_free(&oc->metadata);
  }
  if (ogg)
    for (AVStream* st : audio)
      RemoveTags(&st->metadata,
                 [](const std::string& AKey) { return !SameText(AKey, "METADATA_BLOCK_PICTURE"); });
  int64_t id3Version = 4;
  if (format == TTagFormat::Id3v2) FF.av_opt_get_int(oc->priv_data, "id3v2_version", 0, &id3Version);
  TOutputTags tags = OutputTagsOf(pairs);
  // Room for the frames in the padding of the muxer's tag: they are written
  // in place, no byte of the audio moves.
  if (format == TTagFormat::Id3v2 && oc->metadata_header_padding < 0 && !tags.Empty())
    oc->metadata_header_padding = int(std::min<int64_t>(Id3FramesBytes(tags, int(id3Version)) + 512, 1 << 20));
  // Room for the seek table in the padding the muxer leaves.
  const int64_t planned = FTotalOutputDuration.load();
  if (format == TTagFormat::Flac && oc->metadata_header_padding < 0 && planned > 0)
    oc->metadata_header_padding =
        int(std::min<int64_t>(8192 + FlacSeekTableBytes(double(planned) / AV_TIME_BASE), 1 << 20));
  out.SetTags(format, std::move(tags), id3Version == 3 ? 3 : 4);
}

// The tags the options gave an output win over those carried from its
// input at every level it holds them; one given empty is removed there
// (keys compared without case).
void TFFmpegJob::ApplyGivenTags(int AFileIndex) {
  AVFormatContext* oc = Foutput_files[AFileIndex]->Ctx();
  std::vector<AVDictionary**> levels{&oc->metadata};
  for (auto& ost : FOutputStreamsOfFile[AFileIndex])
    if (!ost->attached_pic) levels.push_back(&ost->st->metadata);
  for (auto& [key, value] : FOutputTags[AFileIndex])
    for (AVDictionary** d : levels) {
      if (value.empty()) {
        while (FF.av_dict_get(*d, key.c_str(), nullptr, 0)) FF.av_dict_set(d, key.c_str(), nullptr, 0);
      } else if (d == &oc->metadata || FF.av_dict_get(*d, key.c_str(), nullptr, 0)) {
        FF.av_dict_set(d, key.c_str(), value.c_str(), 0);
      }
    }
}

// ---------------------------------------------------------------------------
// Chapters.

// Appends the chapters of input AInput to AOutput, moved to the output's
// time line (the input's offset, the output's start, and AShift, the
// output time at which the input begins) and cut to the recording time.
void TFFmpegJob::AppendChapters(int AInput, AVFormatContext* AOutput, int64_t AShift, int ASegment) {
  auto& o = FOptions;
  AVFormatContext* ic = Finput_files[AInput].get();
  for (unsigned c = 0; c < ic->nb_chapters; ++c) {
    AVChapter* in = ic->chapters[c];
    int64_t offset = FF.av_rescale_q(o.Fstart_time - Finput_files_ts_offset[AInput] - AShift, AV_TIME_BASE_Q,
                                     in->time_base);
    // Cut to the recording time, or to the input's part of a join.
    int64_t length = o.Frecording_time;
    if (size_t(AInput) < FInputParts.size()) length = std::min(length, FInputParts[size_t(AInput)].Length);
    // The cut on the output's time line: the part begins at AShift.
    int64_t limit = length == INT64_MAX ? INT64_MAX
                                        : FF.av_rescale_q(AShift + length, AV_TIME_BASE_Q, in->time_base);
    const int64_t begin = FF.av_rescale_q(AShift, AV_TIME_BASE_Q, in->time_base);
    if (in->end - offset < begin) continue; // before the start
    if (limit != INT64_MAX && in->start - offset > limit) break;
    AVChapter* out = NewChapter(AOutput, ASegment);
    if (!(ASegment > 0 || FJoinMode)) out->id = in->id; // else unique in a merge
    out->time_base = in->time_base;
    out->start = std::max(begin, in->start - offset);
    out->end = std::min(limit, in->end - offset);
    if (o.Fmetadata_chapters_autocopy) FF.av_dict_copy(&out->metadata, in->metadata, 0);
  }
}

// A new empty chapter at the end of AOutput's list, from input ASegment.
AVChapter* TFFmpegJob::NewChapter(AVFormatContext* AOutput, int ASegment) {
  auto out = static_cast<AVChapter*>(FF.av_mallocz(sizeof(AVChapter)));
  if (!out) RaiseFFmpeg("av_mallocz fail");
  auto list =
      static_cast<AVChapter**>(FF.av_realloc(AOutput->chapters, sizeof(AVChapter*) * (AOutput->nb_chapters + 1)));
  if (!list) {
    FF.av_free(out);
    RaiseFFmpeg("av_realloc fail");
  }
  out->id = int64_t(AOutput->nb_chapters) + 1;
  AOutput->chapters = list;
  AOutput->chapters[AOutput->nb_chapters++] = out;
  FChapterSegments.push_back(ASegment);
  return out;
}

// With chapter maps, the chapters of each mapped input go to its output;
// a merged output takes the chapters of every input, each moved to where
// that input begins; otherwise the first input that has chapters gives them
// to every output.
void TFFmpegJob::CopyChapters() {
  auto& o = FOptions;
  FChapterSegments.clear();
  for (auto& m : o.Fchapter_maps) {
    if (m.in_file < 0 || m.out_file < 0) continue;
    std::string msg;
    if (m.in_file >= nb_input_files())
      msg = fmt::sprintf("Invalid input file index %d in chapter mapping.", m.in_file);
    else if (m.out_file >= nb_output_files())
      msg = fmt::sprintf("Invalid output file index %d in chapter mapping.", m.out_file);
    if (!msg.empty()) {
      DumpAll();
      Logger().Log(this, llError, msg);
      RaiseFFmpeg(msg);
    }
    AppendChapters(m.in_file, Foutput_files[m.out_file]->Ctx(), 0, 0);
  }
  if (!o.Fchapter_maps.empty()) return;
  if (FJoinMode) {
    // Where each input is expected to begin in the output; corrected at
    // each join by the output time really reached.
    FSegmentStarts.assign(nb_input_files(), 0);
    for (int i = 1; i < nb_input_files(); ++i) FSegmentStarts[i] = FSegmentStarts[i - 1] + InputPartLength(i - 1);
    AddJoinedChapters(Foutput_files[0]->Ctx());
    return;
  }
  for (int i = 0; i < nb_input_files(); ++i) {
    if (!Finput_files[i]->nb_chapters) continue;
    for (int f = 0; f < nb_output_files(); ++f) {
      AVFormatContext* oc = Foutput_files[f]->Ctx();
      if (!(oc->oformat->flags & AVFMT_NOFILE) && oc->nb_chapters == 0) AppendChapters(i, oc, 0, 0);
    }
    break;
  }
}

// At the join of segment ASegment - 1 and ASegment the output has reached
// AOutputTime (microseconds): the chapters of the later inputs move there
// (muxers that write their chapters at the end see the exact times).
void TFFmpegJob::MoveLaterChapters(int ASegment, int64_t AOutputTime) {
  if (ASegment <= 0 || ASegment >= int(FSegmentStarts.size())) return;
  int64_t delta = AOutputTime - FSegmentStarts[ASegment];
  if (delta == 0) return;
  for (size_t k = size_t(ASegment); k < FSegmentStarts.size(); ++k) FSegmentStarts[k] += delta;
  AVFormatContext* oc = Foutput_files[0]->Ctx();
  for (unsigned c = 0; c < oc->nb_chapters && c < FChapterSegments.size(); ++c) {
    if (FChapterSegments[c] < ASegment) continue;
    AVChapter* ch = oc->chapters[c];
    int64_t d = FF.av_rescale_q(delta, AV_TIME_BASE_Q, ch->time_base);
    ch->start = std::max<int64_t>(0, ch->start + d);
    ch->end = std::max(ch->start, ch->end + d);
  }
}

/*
 * Holds the job's construction and teardown, bounds-checked access to its files, codec lookup by
 * name and the transcode entry. The constructor sizes the per-output tables to the file limit.
 * Transcode runs the set-up and then the loop, and releases the transcode tables however the run
 * ends. ReleaseTables frees the per-run decoders, encoders and pipelines but keeps the output
 * stream records; FreeOutputStreams drops those records. The destructor stops the job before
 * releasing anything.
 */
#include "engine/job/FFmpegJob.h"

#include "log/FFLog.h"

namespace {

const char* KindName(bool AEncoder) {
  return AEncoder ? "encoder" : "decoder";
}

} // namespace

// The per-output vectors get one slot per possible output file, so an output index below AMaxFiles
// needs no growth.
TFFmpegJob::TFFmpegJob(int AMaxFiles)
    : TCustomFFmpeg(AMaxFiles), FOptions(this, this), FOutputStreamsOfFile(size_t(AMaxFiles)),
      FOutputTimestamps(size_t(AMaxFiles), 0), FOutputGainTags(size_t(AMaxFiles), false),
      FOutputTags(size_t(AMaxFiles)) {
  FOptions.HaltOnInvalidOption = HaltOnInvalidOption;
}

// Stop comes first so the job's thread no longer touches the tables. ReleaseTables walks
// FOutputStreamsOfFile, so it must run before FreeOutputStreams clears those lists.
TFFmpegJob::~TFFmpegJob() {
  Stop(true);
  ReleaseTables();
  FreeOutputStreams();
  ReleaseFrameHooks();
  FPreviewer.reset();
}

AVFormatContext* TFFmpegJob::InputFile(int AIndex) const {
  return AIndex >= 0 && AIndex < nb_input_files() ? Finput_files[AIndex].get() : nullptr;
}

// Null also when the slot at a valid index is still empty.
AVFormatContext* TFFmpegJob::OutputFile(int AIndex) const {
  return AIndex >= 0 && AIndex < nb_output_files() && Foutput_files[AIndex] ? Foutput_files[AIndex]->Ctx()
                                                                            : nullptr;
}

std::string TFFmpegJob::InputFileName(int AIndex) const {
  return AIndex >= 0 && AIndex < int(FInputNames.size()) ? FInputNames[AIndex] : std::string();
}

std::string TFFmpegJob::OutputFileName(int AIndex) const {
  return AIndex >= 0 && AIndex < nb_output_files() && Foutput_files[AIndex]
             ? Foutput_files[AIndex]->FileName()
             : std::string();
}

std::vector<AVRational> TFFmpegJob::InputVideoFrameRates() const {
  std::vector<AVRational> r;
  for (int i = 0; i < nb_input_files(); ++i)
    for (unsigned s = 0; s < Finput_files[i]->nb_streams; ++s)
      if (Finput_files[i]->streams[s]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
        r.push_back(Finput_files[i]->streams[s]->r_frame_rate);
  return r;
}

void TFFmpegJob::SetTotalOutputDuration(int64_t ADuration) {
  FTotalOutputDuration = ADuration;
}

// ---------------------------------------------------------------------------
// Codec lookup by name.
bool TFFmpegJob::LookupCodec(const std::optional<std::string>& AName, AVMediaType AType, bool AEncoder,
                             const AVCodec** ACodec) {
  *ACodec = nullptr;
  // No name, or an empty one, succeeds with a null codec, leaving the choice to later code.
  if (!AName || AName->empty()) return true;
  const AVCodec* codec = AEncoder ? FF.avcodec_find_encoder_by_name(AName->c_str())
                                  : FF.avcodec_find_decoder_by_name(AName->c_str());
  if (!codec) {
    SetLastErrMsgF("Unknown %s '%s'", KindName(AEncoder), *AName);
    return false;
  }
  if (codec->type != AType) {
    SetLastErrMsgF("Invalid %s type '%s'", KindName(AEncoder), *AName);
    return false;
  }
  AVCodecContext* store = FOptions.Store().avcodec_opts[AType].get();
  // Without a stored context for this media type the strictness is 0. That is above the
  // experimental level, so an experimental codec is refused.
  int strict = store ? store->strict_std_compliance : 0;
  if ((codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL) && strict > FF_COMPLIANCE_EXPERIMENTAL) {
    std::string msg = fmt::sprintf("%s '%s' is experimental and might produce bad results.\r\nAdd '-strict "
                                   "experimental' if you want to use it.",
                                   KindName(AEncoder), codec->name);
    // The default codec for the same id is looked up only to suggest a non-experimental
    // alternative in the message.
    const AVCodec* other = AEncoder ? FF.avcodec_find_encoder(codec->id) : FF.avcodec_find_decoder(codec->id);
    if (other && !(other->capabilities & AV_CODEC_CAP_EXPERIMENTAL))
      msg += "\r\n" + fmt::sprintf("Or use the non experimental %s '%s'.", KindName(AEncoder), other->name);
    SetLastErrMsg(msg);
    return false;
  }
  *ACodec = codec;
  return true;
}

// ---------------------------------------------------------------------------
// The transcode entry: set-up, loop, and the release of the tables however
// they end.
void TFFmpegJob::Transcode() {
  // The destructor of this local releases the tables even when the set-up or the loop throws, for
  // example through FailWith.
  struct TRelease {
    TFFmpegJob& Job;
    ~TRelease() { Job.ReleaseTables(); }
  } release{*this};
  TranscodeSetup();
  TranscodeLoop();
}

void TFFmpegJob::ReleaseTables() {
  // When the library's functions are not loaded there is nothing to free.
  if (!FF.av_frame_free) return;
  FFrame.reset();
  FCopyPacket.reset();
  for (auto& ist : FInputStreams)
    if (ist->dec) {
      RemoveDecoder(ist.get());
      ist->dec.reset();
    }
  FInputStreams.clear();
  FInputFileTable.clear();
  // FOutputStreams holds raw pointers into these lists, so it is only cleared here. The records
  // themselves stay until FreeOutputStreams.
  for (auto& list : FOutputStreamsOfFile)
    for (auto& ost : list) {
      ost->audio.reset();
      ost->video.reset();
      ost->logfile.reset();
      ost->bsf.reset();
      ost->bsf_packet.reset();
      if (ost->enc) RemoveEncoder(ost.get());
    }
  FOutputStreams.clear();
}

void TFFmpegJob::FreeOutputStreams() {
  if (!FF.avcodec_free_context) return;
  for (auto& list : FOutputStreamsOfFile) list.clear();
}

void TFFmpegJob::FailWith(const std::string& AFile, const std::string& AText, int AError) {
  std::string msg = AText + ": " + MediaErrorDescription(AError);
  // For example, file "a.wav" and text "write failed" give "a.wav: write failed: <description>";
  // an empty file leaves out the prefix.
  if (!AFile.empty()) msg = AFile + ": " + msg;
  Logger().Log(this, llError, msg);
  RaiseFFmpeg(msg);
}

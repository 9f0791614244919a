// A conversion job with its media work: opening inputs and outputs from the
// option state, the transcode set-up, the packet loop with its decode,
// stream-copy and write paths, and the audio output pipeline.
//
// TFFmpegJob is the job the encoder component creates. Its lifecycle
// (threads, stop, pause, termination) is TCustomFFmpeg's; its option
// vocabulary is TFFmpegOptions (SetExtOption / the setters of Options()).
//
// The work is split by stage, one unit each: FFmpegInput.cpp (input files),
// FFmpegOutput.cpp (output files and their streams), FFmpegSetup.cpp (the
// transcode set-up), FFmpegLoop.cpp (the packet loop, decoding and the end
// of the transcode) and FFmpegWrite.cpp (the write path: stream copy,
// bitstream filters, the muxer).
//
// A joined output (merge) is one output file fed by several input files one
// after another: each of its streams has one source per input file (a
// segment), and one encoder and audio pipeline for the whole output.
#pragma once

#include <algorithm>

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/AudioPipeline.h"
#include "engine/job/FFmpeg.h"
#include "engine/options/Options.h"
#include "engine/video/Previewer.h"
#include "engine/video/VideoPipeline.h"
#include "util/FFPtr.h"
#include "util/FFUtils.h"
#include "util/FormatConverter.h"

struct TAVInputFile {
  bool eof_reached = false;
  int ist_index = 0;
  int nb_streams = 0;
};

struct TAVInputStream;
struct TAVOutputStream;

// One output stream fed by an input stream, and the input stream that
// times it (the source itself unless a stream map names another).
struct TAVRoute {
  TAVOutputStream* ost = nullptr;
  TAVInputStream* sync_ist = nullptr;
};

struct TAVInputStream {
  int file_index = 0;
  int index = 0;
  AVStream* st = nullptr;
  TCodecContextPtr dec; // opened when decoding is needed
  bool discard = true;
  bool decoding_needed = false;
  int64_t next_pts = AV_NOPTS_VALUE; // microseconds
  int64_t pts = 0;                   // microseconds
  TPtsCorrectionContext pts_ctx;
  bool is_past_recording_time = false;
  bool decoder_flushed = false;
  bool showed_multi_packet_warning = false;
  int decode_errors = 0;
  int last_decode_error = 0;           // the error of the last packet that could not be decoded
  int64_t frame_number = 0;            // decoded pictures
  int64_t audio_frames = 0;            // decoded audio frames
  int64_t trim_start = AV_NOPTS_VALUE; // drop decoded samples before this time (microseconds)
  int64_t samples_dispatched = 0;      // decoded samples handed to the outputs (at the decoder's rate)
  // The output streams this stream feeds; built by the set-up, so that a
  // packet finds its outputs without a search.
  std::vector<TAVRoute> routes;
};

// The source of an output stream in one segment of its output: one segment
// per input file for a joined output, else one.
struct TAVSegmentSource {
  int source_index = -1; // position in the input stream table
  TAVInputStream* sync_ist = nullptr;
};

struct TAVOutputStream {
  int file_index = 0;
  int index = 0;
  AVStream* st = nullptr;
  bool stream_copy = false;
  const AVCodec* codec = nullptr; // the encoder (found by name or guessed)
  TCodecContextPtr enc;
  std::unique_ptr<TAudioPipeline> audio;
  std::unique_ptr<TVideoPipeline> video;
  // Picture settings taken when the stream was added: the pixel format asked
  // (none: the encoder's choice) and the forced key frame times.
  AVPixelFormat pix_fmt = AV_PIX_FMT_NONE;
  std::string forced_key_frames;
  // Two-pass statistics (pass 1 writes them, pass 2 reads them).
  std::string logfile_name;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> logfile{nullptr, &std::fclose};
  std::string stats_in;      // pass 2: kept alive while the encoder reads it
  TAvBufferPtr subtitle_buf; // the subtitle encoding buffer, on first use
  std::vector<std::string> bitstream_filters;
  TBSFPtr bsf;
  TPacketPtr bsf_packet; // reused for every filtered packet
  float quality = 0;
  // Cover art: a still picture taken from the input and written once after
  // the header; the packet loop does not feed it.
  bool attached_pic = false;
  AVStream* cover_source = nullptr; // the input's picture stream

  std::vector<TAVSegmentSource> segments;
  // The source of the segment being converted.
  int source_index = -1;
  TAVInputStream* sync_ist = nullptr;
  bool encoding_needed = false;
  int64_t frame_number = 0;
  int64_t sync_opts = 0;
  bool show_fps = true;
  // End of the last packet written, in st's time base.
  int64_t end_pts = AV_NOPTS_VALUE;
};

// A frame hook plug-in: a shared library with the entry points "Configure"
// (optional), "Process" and "Release" (optional).
struct TFrameHookEntry {
  using TConfigure = int (*)(void** ACtx, int AArgc, char* AArgv[]);
  using TProcess = void (*)(void* ACtx, TPicture* APicture, int APixFmt, int AWidth, int AHeight,
                            int64_t APTS);
  using TRelease = void (*)(void* ACtx);
  TConfigure Configure = nullptr;
  TProcess Process = nullptr;
  TRelease Release = nullptr;
  void* ctx = nullptr;
};

// The events of a job's pictures and sound, all fired on the job's thread.
// A video hook gets the picture as a bitmap: with AUpdate left set the
// bitmap (changed or not) goes back into the picture; setting AStopHook
// ends the hook for the rest of the job.
using TJobAudioHookEvent = std::function<void(TCustomFFmpeg* ASender, int64_t APTS, uint8_t* ASample,
                                              int ASize, int ASampleRate, int AChannels, int ASampleFormat)>;
using TJobVideoHookEvent = std::function<void(TCustomFFmpeg* ASender, TBitmap& ABitmap, int AFrameNumber,
                                              int64_t APTS, bool& AUpdate, bool& AStopHook)>;
using TJobPreviewBitmapEvent =
    std::function<void(TCustomFFmpeg* ASender, const TBitmap& ABitmap, int AFrameNumber, int64_t APTS)>;
using TJobBeforeFindStreamInfoEvent = std::function<void(TCustomFFmpeg* ASender, AVFormatContext* AContext)>;

// What is done with a job's output pictures after its hooks (a set of these
// flags): the preview window and the preview bitmap event. phHBITMAP is
// kept for callers that set it; nothing acts on it.
enum TPostHook : unsigned { phPreview = 1, phBitmap = 2, phHBITMAP = 4 };

class TFFmpegJob : public TCustomFFmpeg, public IOptionHost {
public:
  explicit TFFmpegJob(int AMaxFiles = 32);
  ~TFFmpegJob() override;

  TFFmpegOptions& Options() { return FOptions; }
  void SetExtOption(const std::string& AName, const std::string& AValue) {
    FOptions.SetExtOption(AName, AValue);
  }
  void SetExtOptions(const std::string& AText) { FOptions.SetExtOptions(AText); }

  // Opens an input with the pending input options. False with LastErrMsg.
  bool OpenInputFile(const std::string& AFileName);
  // Sets up an output with the pending output options (its file is created
  // only when the job runs); AJoin makes it the joined output of every
  // input. The new number of outputs, or -1 with LastErrMsg.
  int OpenOutputFile(const std::string& AFileName, bool AJoin);
  // Sets up the joined output after OpenOutputFile(..., true).
  void JoinSetup();
  bool JoinMode() const { return FJoinMode; }
  // The chapters a joined output gets (a TJoinChapters) and the titles of
  // its per-input chapters (one per input; empty: the file name).
  void SetJoinChapters(int AMode, std::vector<std::string> ATitles);

  AVFormatContext* InputFile(int AIndex) const;
  AVFormatContext* OutputFile(int AIndex) const;
  std::string InputFileName(int AIndex) const;
  std::string OutputFileName(int AIndex) const;

  // Assign while the job is idle. The audio hook gets packed samples (a
  // planar decoder's are interleaved for it and back) and may change them.
  TJobAudioHookEvent OnAudioHook;
  TJobVideoHookEvent OnInputVideoHook;
  TJobVideoHookEvent OnOutputVideoHook;
  // Bits per pixel of the hooks' bitmaps (8, 15, 16, 24, 32).
  int VideoHookBitsPixel = 24;
  // A bitmap of the output picture at most every PreviewInterval.
  TJobPreviewBitmapEvent OnPreviewBitmap;
  TJobBeforeFindStreamInfoEvent OnBeforeFindStreamInfo;

  // The post hooks may be changed from any thread, also while the job
  // runs; the next output picture sees the change. Without phPreview the
  // preview window is closed at the next picture or at the end of the job.
  void SetPostHook(TPostHook AHook, bool AOn);
  unsigned PostHooks() const;

  // Encoders working on one long audio output at once when the options
  // leave it open ("chunks"); set before the job starts. With a limit above
  // it, the share may grow while the job runs (set again from any thread),
  // up to the limit.
  void SetDefaultChunkWorkers(int AWorkers) { FDefaultChunkWorkers = AWorkers; }
  void SetChunkWorkersLimit(int AWorkers) { FChunkWorkersLimit = AWorkers; }
  int ChunkWorkers() const { return FOptions.Fchunks > 0 ? FOptions.Fchunks : FDefaultChunkWorkers.load(); }
  int ChunkWorkersLimit() const {
    return FOptions.Fchunks > 0 ? FOptions.Fchunks : std::max(FDefaultChunkWorkers.load(), FChunkWorkersLimit.load());
  }
  // Outputs planned at least this many seconds long that the streaming
  // MPEG-4 writer can take (engine/job/Mp4Writer.h) are written by it, so
  // that memory stays flat; shorter ones by the library's muxer. Set before
  // the job starts.
  void SetLongMp4Seconds(double ASeconds) { FLongMp4Seconds = ASeconds; }

  // Totals of the last run.
  int64_t AudioSize() const { return Faudio_size; }
  // Where the first audio output encoded in chunks was cut (samples of the
  // output), empty when none was.
  const std::vector<int64_t>& AudioChunkSeams() const { return FAudioChunkSeams; }
  int64_t VideoSize() const { return Fvideo_size; }
  // Per input file: its packets that could not be decoded (their audio or
  // pictures are missing from the outputs).
  const std::vector<int>& DecodeErrors() const { return FDecodeErrors; }
  // Per input file: its audio and subtitle streams that no output takes
  // ("audio stream #1, subtitle stream #2"); empty when each is taken.
  const std::vector<std::string>& LeftOutStreams() const { return FLeftOutStreams; }
  // A joined output: where each input begins, in samples at ARate a second
  // (see TTerminateInfo::JoinStarts); empty when not joined.
  std::vector<int64_t> JoinStarts(int& ARate) const;

  // IOptionHost
  int OutputFileCount() const override { return nb_output_files(); }
  void NewOutputStream(AVMediaType AType) override;
  std::vector<AVRational> InputVideoFrameRates() const override;
  bool AddFrameHook(const std::vector<std::string>& AArgs) override;
  void SetTotalOutputDuration(int64_t ADuration) override;

protected:
  void Transcode() override;
  void FreeStreamRecords() override {
    ReleaseTables();
    FreeOutputStreams();
    ReleaseFrameHooks();
    FPreviewer.reset();
    Fvstats_file.reset();
  }

private:
  TFFmpegOptions FOptions;
  std::atomic<int> FDefaultChunkWorkers{1};
  std::atomic<int> FChunkWorkersLimit{0};
  std::atomic<double> FLongMp4Seconds{7200};
  std::vector<int64_t> FAudioChunkSeams;
  std::vector<int> FDecodeErrors;
  std::vector<std::string> FLeftOutStreams;
  bool FJoinMode = false;
  std::vector<std::string> FInputNames;
  // Per input: the start it was opened at (0: its beginning) and the length
  // of its part from there (INT64_MAX: to its end), microseconds.
  struct TInputPart {
    int64_t Start = 0;
    int64_t Length = INT64_MAX;
  };
  std::vector<TInputPart> FInputParts;
  // The media input AIndex gives (its part, else its duration), microseconds; 0 when unknown.
  int64_t InputPartLength(int AIndex) const;
  // Its part's length in samples at ARate; -1 when it goes to the end.
  int64_t InputPartSamples(int AIndex, int ARate) const;
  // Every decoded audio stream of input AIndex has its whole part.
  bool InputPartDone(int AIndex) const;
  // Per output file: its streams, and the recording time stamp (seconds
  // since 1970, 0 for none) written as its creation time.
  std::vector<std::vector<std::unique_ptr<TAVOutputStream>>> FOutputStreamsOfFile;
  std::vector<int64_t> FOutputTimestamps;
  // Per output: its options gave it loudness tags.
  std::vector<bool> FOutputGainTags;
  // Per output: the tags its options gave it (an empty value removes one).
  std::vector<std::vector<std::pair<std::string, std::string>>> FOutputTags;
  // Picture files opened as covers; their streams hold the pictures.
  std::vector<TMediaInputPtr> FCoverInputs;
  // A joined output: where each input begins in the output (microseconds),
  // and the input each of its chapters came from.
  std::vector<int64_t> FSegmentStarts;
  std::vector<int> FChapterSegments;
  // Per-input chapters of a joined output (FFmpegChapters.cpp): the mode,
  // the titles, each input's chapter index (-1: none), where each input
  // begins in samples of the output (-1: not yet known; one more entry for
  // the end) and the chapters held back from the header.
  int FJoinChapters = 0;
  std::vector<std::string> FJoinChapterTitles;
  std::vector<int> FFileChapters;
  std::vector<int64_t> FSegmentSamples;
  int FJoinRate = 0; // the rate of FSegmentSamples once they are final
  int64_t FCountedEnd = -1; // the output's counted length (microseconds), -1: not counted
  AVChapter** FHeldChapters = nullptr;
  unsigned FHeldChapterCount = 0;

  // Transcode tables.
  std::vector<TAVInputFile> FInputFileTable;
  std::vector<std::unique_ptr<TAVInputStream>> FInputStreams;
  std::vector<TAVOutputStream*> FOutputStreams; // every output stream, file by file
  int FSegmentCount = 1;                        // input files of a joined output, else 1
  int64_t Ftimer_start = 0;
  int64_t Faudio_size = 0, Fvideo_size = 0, Fextra_size = 0;
  TFramePtr FFrame;
  TPacketPtr FCopyPacket; // reused for every copied packet
  // Hooks (VideoHooks.cpp).
  std::vector<TFrameHookEntry> FFrameHooks;
  std::unique_ptr<TFormatConverter> FInputHookConverter, FOutputHookConverter;
  int64_t FPreviewLastTime = INT64_MIN;
  unsigned FPostHooks = 0;                // under the post-hook lock
  std::unique_ptr<TPreviewer> FPreviewer; // the job's thread only
  bool FPreviewWarned = false;
  std::vector<uint8_t> FHookSamples;
  // The video statistics file (opened with the first line) and the
  // quantiser histogram of the report.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> Fvstats_file{nullptr, &std::fclose};
  std::array<int64_t, 52> FQpHistogram{};

  // FFmpegJob.cpp
  bool LookupCodec(const std::optional<std::string>& AName, AVMediaType AType, bool AEncoder,
                   const AVCodec** ACodec);
  void ReleaseTables();
  void FreeOutputStreams();
  // Logs AText + ": " + the library's description of AError at error level
  // and raises "<file>: <text>: <description>".
  [[noreturn]] void FailWith(const std::string& AFile, const std::string& AText, int AError);

  // FFmpegInput.cpp: the steps of opening an input.
  struct TInputDecoders {
    const AVCodec *Video = nullptr, *Audio = nullptr, *Subtitle = nullptr;
  };
  TMediaInputPtr OpenInputContext(const std::string& AFileName, const AVInputFormat* AFormat,
                                  const TInputDecoders& ADecoders);
  int64_t SeekInputStart(AVFormatContext* AIc, const std::string& AFileName);
  void AddInput(TMediaInputPtr AIc, const std::string& AFileName, int64_t AStart);

  // FFmpegOutput.cpp: the steps of opening an output, then its streams.
  struct TStreamKinds {
    bool Video = false, Audio = false, Subtitle = false;
  };
  const AVOutputFormat* GuessOutputFormat(const std::string& AFileName, const std::string& ALibName);
  bool ChooseStreamKinds(const AVOutputFormat* AFormat, bool AJoin, TStreamKinds& AKinds) const;
  std::string CreateOutputStreams(AVFormatContext* AOutput, int AFileIndex, const TStreamKinds& AKinds);
  void SetOutputTags(AVFormatContext* AOutput, int AFileIndex);
  TAVOutputStream* AddOutputStream(AVFormatContext* AOutput, int AFileIndex, AVMediaType AType);
  AVCodecContext* CreateEncoder(AVFormatContext* AOutput, TAVOutputStream* AOst, const AVCodec* ACodec,
                                uint32_t ATag);
  void NewAudioStream(AVFormatContext* AOutput, int AFileIndex);
  void NewVideoStream(AVFormatContext* AOutput, int AFileIndex);
  void NewSubtitleStream(AVFormatContext* AOutput, int AFileIndex);
  void ChooseAudioParameters(AVCodecContext* AEnc, const AVCodec* ACodec, const std::string& AOutputName);
  const AVCodec* FindEncoder(AVFormatContext* AOutput, int AFileIndex, const TAVOutputStream* AOst,
                             const std::optional<std::string>& AName, AVMediaType AType);
  const AVStream* FirstInputAudio() const;

  // FFmpegSetup.cpp: the steps of the set-up, in order.
  void TranscodeSetup();
  void BuildInputTables();
  void BuildOutputTable();
  void ChooseSources();
  void NoteLeftOutStreams();
  int ChooseSource(const TAVOutputStream* AOst, int ASegment) const;
  void SetupStreams();
  void SetupCopy(TAVOutputStream* AOst, TAVInputStream* AIst);
  void CheckJoinedCopy(const TAVOutputStream* AOst, const TAVInputStream* AIst);
  void OpenEncoders();
  void OpenEncoder(TAVOutputStream* AOst);
  void OpenSubtitleEncoders();
  void OpenDecoders();
  void BuildRoutes();
  void InitInputTimes();
  void CreateOutputFiles();
  void WriteHeaders();
  void ChooseWriter(int AFileIndex);
  void TakeOutputTags(int AFileIndex);
  void OpenBitstreamFilters();
  void LogStreamMapping();
  void DumpAll();

  // FFmpegMetadata.cpp: tags, chapters, cover art.
  void AddCoverArt(AVFormatContext* AOutput, int AFileIndex);
  void CopyStreamTags(TAVOutputStream* AOst, const TAVInputStream* AIst);
  bool DropsGainTags(int AFileIndex) const;
  AVDictionary** MetadataOf(const TAVMetaDataMap& AMap, bool AOutput);
  void CopyMetadata();
  void CopyChapters();
  void AppendChapters(int AInput, AVFormatContext* AOutput, int64_t AShift, int ASegment);
  void MoveLaterChapters(int ASegment, int64_t AOutputTime);
  AVChapter* NewChapter(AVFormatContext* AOutput, int ASegment);
  // FFmpegChapters.cpp: a joined output's chapters.
  void AddJoinedChapters(AVFormatContext* AOutput);
  void CountSegmentStarts(AVFormatContext* AOutput);
  const TAVOutputStream* ChapterClockStream() const;
  void MarkSegmentStart(int ASegment);
  int StatedLength(const TAVInputStream* AIst, const AVFrame* AFrame) const;
  int64_t JoinedEnd(const TAVOutputStream* AOst, const TAVInputStream* AIst) const;
  void PlaceFileChapters();
  bool ChaptersInTrailer(const AVFormatContext* AOutput) const;
  void HoldChapters(AVFormatContext* AOutput);
  void ReleaseChapters(AVFormatContext* AOutput);
  void WriteCoverArt();
  AVStream* OpenCoverFile(const std::string& AFileName);
  void ApplyGivenTags(int AFileIndex);

  // FFmpegLoop.cpp
  void TranscodeLoop();
  bool OutputSizeReached() const;
  bool EndInput(int& AFileIndex, int AError);
  TAVInputStream* PacketStream(int AFileIndex, AVPacket* APacket);
  bool ConvertPacket(int AFileIndex, TAVInputStream* AIst, AVPacket* APacket);
  int ChooseInputFile(int AFileIndex, const std::vector<bool>& ANoPacket) const;
  void FixTimestamps(TAVInputStream* AIst, AVPacket* APacket);
  int OutputPacket(TAVInputStream* AIst, AVPacket* APacket);
  void DispatchAudio(TAVInputStream* AIst, AVFrame* AFrame);
  int DecodeVideo(TAVInputStream* AIst, AVPacket* APacket);
  int DecodeSubtitle(TAVInputStream* AIst, AVPacket* APacket);

  // VideoOut.cpp: the video and subtitle encoders.
  void ChooseVideoParameters(TAVOutputStream* AOst, TAVInputStream* AIst);
  void StartVideoPipeline(TAVOutputStream* AOst, TAVInputStream* AIst);
  void OpenPassLog(TAVOutputStream* AOst);
  void ChooseSubtitleParameters(TAVOutputStream* AOst, TAVInputStream* AIst);
  void PreProcessVideoFrame(TAVInputStream* AIst, AVFrame* AFrame);
  void DoVideoOut(TAVOutputStream* AOst, TAVInputStream* AIst, AVFrame* AFrame, int64_t ATime);
  void DoSubtitleOut(TAVOutputStream* AOst, TAVInputStream* AIst, AVSubtitle* ASub, int64_t APts);
  void DoVideoStats(TAVOutputStream* AOst, const TVideoPacketInfo& AInfo);
  std::string VideoReportText(bool AIsLast);

  // VideoHooks.cpp
  bool CallVideoHook(TJobVideoHookEvent& AEvent, TFormatConverter& AConverter, AVFrame* AFrame,
                     int AFrameNumber, int64_t APTS);
  void OutputPictureHooks(AVFrame* AFrame, int AFrameNumber, int64_t APTS);
  void RunPostHooks(AVFrame* AFrame, int AFrameNumber, int64_t APTS);
  void RemovePostHook(TPostHook AHook);
  void CallAudioHook(TAVInputStream* AIst, AVFrame* AFrame);
  void ReleaseFrameHooks();
  void EndSegment(int AFileIndex);
  void FinishOutputs();
  void RefuseEmptyAudioOutputs() const;
  void LogChunks(const TAVOutputStream* AOst);
  void PrintReport(bool AIsLast, int AFileIndex);
  double OutputTime(const TAVOutputStream* AOst) const;

  // FFmpegWrite.cpp
  void CopyPacket(TAVOutputStream* AOst, TAVInputStream* AIst, AVPacket* APacket, bool ALastUse);
  void WriteFrame(TAVOutputStream* AOst, AVPacket* APacket);
  void WritePacket(TAVOutputStream* AOst, AVPacket* APacket);
  static bool FirstPageAlone(const AVFormatContext* AOutput, const TAVOutputStream* AOst);
};

// The video path of one encoded output stream: every decoded picture becomes
// zero, one or several encoder frames (frame-rate synchronisation by
// dropping or duplicating), scaled and converted to the encoder's size and
// pixel format by swscale, or passed through a libavfilter graph when
// filters or deinterlacing are asked. Encoder frames are timed by a running
// frame counter in the encoder's time base (1/frame rate); packets come out
// rescaled to the stream's time base.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "util/FFApi.h"
#include "util/FFPtr.h"

struct TVideoPipelineSettings {
  // -1 automatic (variable frame rate when the container allows it), 0 pass
  // time stamps through, 1 constant frame rate, 2 variable frame rate.
  int VideoSyncMethod = -1;
  bool VariableFrameRateAllowed = false;
  int64_t MaxFrames = INT32_MAX;
  int64_t StartTime = 0; // microseconds, subtracted from input times
  // Times (microseconds, output time) from which the next frame is a key frame.
  std::vector<int64_t> ForcedKeyFrames;
  int SwsFlags = SWS_BICUBIC;
  // A filter description of the media libraries (empty: none); with
  // Deinterlace a deinterlacer comes first.
  std::string Filters;
  bool Deinterlace = false;
  // The output's size was asked for: the filters' pictures are scaled to it
  // (else only when their size is not the encoder's).
  bool SizeAsked = false;
  int TopFieldFirst = -1;
  int Verbose = 1;
  int InputFileIndex = 0;
  int InputStreamIndex = 0;
  std::string OutputName;
  // Two-pass encoding: the statistics of pass 1 are appended here.
  std::function<void(const char* AStats)> PassLog;
};

// The picture a filter graph is built for.
struct TVideoGraphInput {
  int Width = 0, Height = 0;
  AVPixelFormat Format = AV_PIX_FMT_NONE;
  AVRational SampleAspect{0, 1};
};

struct TVideoGraph {
  TFilterGraphPtr Graph;
  AVFilterContext* Src = nullptr;  // owned by Graph
  AVFilterContext* Sink = nullptr; // owned by Graph
  int Width = 0, Height = 0;       // of the pictures it gives
  AVPixelFormat Format = AV_PIX_FMT_NONE; // of the pictures it gives
  AVRational SampleAspect{0, 1};         // of the pictures it gives; 0/1 unknown
  AVRational TimeBase{1, 1000000};
};

// The graph "buffer" -> [deinterlacer] -> [the settings' filters] ->
// [scale to AWidth x AHeight, when both are above 0] -> "buffersink" giving
// one of AFormats (AV_PIX_FMT_NONE-terminated; null: any format): the
// filters work on the pictures as decoded and the scale to the output's size
// comes last. Input pictures are timed in microseconds. Raises
// FFmpegException.
TVideoGraph BuildVideoGraph(const TVideoGraphInput& AIn, const TVideoPipelineSettings& ASettings, int AWidth,
                            int AHeight, const AVPixelFormat* AFormats);

// What the encoder says of one packet it gave.
struct TVideoPacketInfo {
  int64_t FrameNumber = 0;      // packets of the stream so far, this one included
  int64_t Pts = AV_NOPTS_VALUE; // in the encoder's time base
  int Size = 0;
  int Quality = -1; // lambda; -1 when the encoder does not say
  int PictType = AV_PICTURE_TYPE_NONE;
  // Sums of squared differences between the encoder's input and output per
  // plane (with AV_CODEC_FLAG_PSNR).
  int ErrorCount = 0;
  uint64_t Error[4] = {0, 0, 0, 0};
};

class TVideoPipeline {
public:
  using TPacketSink = std::function<void(AVPacket* APacket)>;
  using TLogSink = std::function<void(int ALevel, const std::string& AText)>;
  // Called with each frame about to be encoded (in the encoder's size and
  // pixel format; a hook that draws on it makes it writable first), its
  // 1-based frame number and time in microseconds.
  using TFrameHook = std::function<void(AVFrame* AFrame, int AFrameNumber, int64_t ATime)>;

  // AEncoder must be opened (time base 1/frame rate, its width, height and
  // pixel format final).
  TVideoPipeline(AVCodecContext* AEncoder, AVStream* AStream, const TVideoPipelineSettings& ASettings,
                 TPacketSink ASink, TLogSink ALog = nullptr);
  ~TVideoPipeline();
  TVideoPipeline(const TVideoPipeline&) = delete;
  TVideoPipeline& operator=(const TVideoPipeline&) = delete;

  TFrameHook OutputHook;
  // Called with every packet before it is written.
  std::function<void(const TVideoPacketInfo& AInfo)> OnPacket;
  // Checked between duplicated frames: true stops the repetition.
  std::function<bool()> Broken;

  // One decoded picture; ATime is its time in microseconds.
  void Process(const AVFrame* AFrame, int64_t ATime);
  // The end of the output: the filter graph and the encoder are drained.
  void Finish();

  int64_t FrameNumber() const { return FFrameNumber; }
  int64_t FramesDuplicated() const { return FDup; }
  int64_t FramesDropped() const { return FDrop; }
  int64_t EncodedBytes() const { return FEncodedBytes; }
  // Quality of the last packet (lambda; -1 when the encoder does not say).
  int LastQuality() const { return FLast.Quality; }
  const TVideoPacketInfo& LastPacket() const { return FLast; }
  bool Finished() const { return FFinished; }

private:
  AVCodecContext* FEnc;
  AVStream* FStream;
  TVideoPipelineSettings FSet;
  TPacketSink FSink;
  TLogSink FLog;

  // The input picture the scaler or the graph was built for.
  bool FHaveInput = false;
  int FInWidth = 0, FInHeight = 0, FInFormat = -1;
  TSwsPtr FSws;
  TFramePtr FScaled;
  TFilterGraphPtr FGraph;
  AVFilterContext* FSrc = nullptr;   // owned by FGraph
  AVFilterContext* FSink_ = nullptr; // owned by FGraph
  AVRational FGraphTimeBase{1, 1000000};
  TFramePtr FFiltered;
  TFramePtr FEncFrame;
  TPacketPtr FPacket;
  int64_t FSyncOpts = 0;
  int64_t FFrameNumber = 0;
  int64_t FDup = 0, FDrop = 0;
  size_t FForcedIndex = 0;
  int64_t FEncodedBytes = 0;
  int64_t FPackets = 0;
  TVideoPacketInfo FLast;
  bool FFinished = false;

  void Log(int ALevel, const std::string& AText);
  [[noreturn]] void Fail(const char* AText, int AError);
  bool UsesGraph() const { return FSet.Deinterlace || !FSet.Filters.empty(); }
  void CheckInput(const AVFrame* AFrame);
  void PullFiltered();
  void DrainGraph();
  void Output(const AVFrame* AFrame, int64_t ATime);
  const AVFrame* Scaled(const AVFrame* AFrame);
  void EncodeOne(const AVFrame* APicture, const AVFrame* ASource);
  void SendFrame(AVFrame* AFrame);
  void ReceivePackets();
  void ReadPacketInfo(const AVPacket* APacket);
};

// The audio path of one encoded output stream: decoded frames are converted
// to the encoder's sample format, layout and rate (one SwrContext, built only
// when something differs), corrected for timestamp drift, collected in an
// AVAudioFifo and fed to the encoder in frames of exactly its frame size.
// Encoder input is timed by a running sample counter in 1/(encoder rate), so
// the output is contiguous; packets come out rescaled to the stream's time
// base.
//
// One TAudioPipeline lives for the whole output stream: when several inputs
// are joined into one output, every segment feeds the same pipeline and only
// the end of the output drains the encoder, which keeps the joins gapless.
//
// With several chunk workers, an output long enough to be cut and an encoder
// that can be cut, the converted samples go to a TChunkEncoder instead of the
// encoder itself: the encoder then only describes the output, and the chunk
// encoder's instances make its packets.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/ChunkEncoder.h"
#include "engine/audio/SampleDigest.h"

#include "util/AudioUtils.h"
#include "util/FFApi.h"

struct TAudioPipelineSettings {
  int AudioSyncMethod = 0;          // 0 none, 1 pad/trim, >1 also stretch by at most that many samples/s
  float AudioDriftThreshold = 0.1f; // seconds
  int Verbose = 1;
  int64_t StartTime = 0; // microseconds, subtracted from input times for drift handling
  bool ExitOnError = false;
  // Identifies the input in the "frame changed" line.
  int InputFileIndex = 0;
  int InputStreamIndex = 0;
  // The output file, named in failures.
  std::string OutputName;
  // A linear gain applied to the encoder's samples, after mixing and
  // resampling, in the encoder's sample format (1: none).
  double Gain = 1;
  // Encoders working on one output at once (1: the encoder alone), and the
  // output's expected length in microseconds (below 0: unknown); an output
  // shorter than two chunks is not cut.
  int ChunkWorkers = 1;
  // The encoders it may have now, when fewer than ChunkWorkers at first
  // (more come as other outputs end); null: ChunkWorkers from the start.
  std::function<int()> ChunkWorkersNow;
  double MinChunkSeconds = 30;
  int64_t ExpectedDuration = -1;
  // Given to the chunk encoder (see TChunkEncoderSettings).
  std::function<bool()> KeepGoing;
  std::function<void()> WorkerGate;
  // Takes every sample handed to the encoder (null: none).
  TSampleDigest* Digest = nullptr;
  // Sets the output's own resampler options (its dither, say) on the
  // resampler before it is initialised (null: none).
  std::function<void(SwrContext*)> ResamplerOptions;
};

class TAudioPipeline {
public:
  // Receives every encoded packet (stream index and time stamps set); the
  // packet is unreferenced after the call.
  using TPacketSink = std::function<void(AVPacket* APacket)>;
  // Receives log lines: (level as the log sink's TLogLevel ordinal, text).
  using TLogSink = std::function<void(int ALevel, const std::string& AText)>;

  // AEncoder must be opened; its time base is 1/sample rate. AStream is the
  // output stream whose time base packets are rescaled to (read per packet:
  // the muxer may change it when writing the header).
  TAudioPipeline(AVCodecContext* AEncoder, AVStream* AStream, const TAudioPipelineSettings& ASettings,
                 TPacketSink ASink, TLogSink ALog = nullptr);
  ~TAudioPipeline();
  TAudioPipeline(const TAudioPipeline&) = delete;
  TAudioPipeline& operator=(const TAudioPipeline&) = delete;

  // One decoded frame; AInputTime is the frame's time in microseconds (used
  // for drift handling only). AFirst/ACount select a part of the frame's
  // samples (ACount < 0: to the end).
  void Process(const AVFrame* AFrame, int64_t AInputTime, int AFirst = 0, int ACount = -1);
  // The end of one input: the resampler's delayed samples go into the FIFO.
  // The FIFO and the encoder stay (the next joined input continues them).
  // AEnd >= 0: the output's length after this input, in samples (a joined
  // input's exact end): the resampler's tail is cut there, or silence fills
  // up to it. Otherwise a resampled input ends at its own length converted
  // to the encoder's rate (rounded to the nearest sample, and never to none
  // for an input that had any).
  void EndOfInput(int64_t AEnd = -1);
  // The end of the output: the rest of the FIFO (a short last frame) and the
  // encoder's delayed packets.
  void Finish();
  // The end of an output that is given up (a stopped job): what the chunk
  // encoders still hold is dropped instead of encoded.
  void Abandon();

  int64_t SamplesSent() const { return FNextPts; } // samples handed to the encoder
  // Samples of the output so far: handed to the encoder or waiting for it
  // (after EndOfInput: exactly where the next input begins).
  int64_t SamplesQueued() const;
  int64_t EncodedBytes() const { return FEncodedBytes; }
  int64_t PacketCount() const { return FPackets; }
  bool ResamplerInUse() const { return FSwr != nullptr; }
  int ResamplerBuilds() const { return FSwrBuilds; }
  bool Finished() const { return FFinished; }
  // Whether the output is encoded in chunks, and where its seams lie (in
  // samples of the output; known after Finish()).
  bool Chunked() const { return FChunks != nullptr; }
  std::vector<int64_t> ChunkSeams() const { return FChunks ? FChunks->Seams() : std::vector<int64_t>(); }

private:
  AVCodecContext* FEnc;
  AVStream* FStream;
  TAudioPipelineSettings FSet;
  TPacketSink FSink;
  TLogSink FLog;

  TSwrPtr FSwr;
  int FSwrBuilds = 0;
  // What the resampler was given (samples at the input rate, silence put in
  // for drift included) and where its output began; while no drift
  // compensation stretches it, its output is exactly that length at the
  // encoder's rate.
  int64_t FSwrIn = 0;
  int64_t FSwrStart = 0;
  bool FSwrExact = true;
  bool FHaveInputFormat = false;
  int FInFormat = -1;
  int FInRate = 0;
  AVChannelLayout FInLayout{};
  bool FPassThrough = true;

  TAudioFifoPtr FFifo;
  TFramePtr FEncFrame; // reused for every encoder frame
  TPacketPtr FPacket;  // reused for every encoded packet
  // Converted samples (one plane per channel for planar formats), grows only.
  std::vector<uint8_t*> FConvPlanes;
  TAvBufferPtr FConvData;
  int FConvCapacity = 0;
  bool FIsStart = true;
  int64_t FNextPts = 0;
  int64_t FEncodedBytes = 0;
  int64_t FPackets = 0;
  bool FFinished = false;
  std::unique_ptr<TChunkEncoder> FChunks;

  void Log(int ALevel, const std::string& AText);
  // Raises "<output>: <text>: <the library's description of AError>".
  [[noreturn]] void Fail(const char* AText, int AError);
  void CheckInputFormat(const AVFrame* AFrame);
  void BuildResampler();
  uint8_t** ConvBuffer(int ASamples);
  void WriteToFifo(uint8_t* const* AData, int ASamples);
  void WriteSilence(int ASamples);
  void InsertSilence(int64_t AEncoderSamples);
  void ResampleToEnd(int64_t AEnd);
  void EncodeFromFifo(bool AFlushAll);
  void SendFrame(AVFrame* AFrame);
  void ReceivePackets();
  void Deliver(AVPacket* APacket);
  void ChunkStep(const std::function<void()>& AStep);
  int FrameSize() const;
};

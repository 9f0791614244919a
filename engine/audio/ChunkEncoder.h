// One audio output encoded on several cores.
//
// The output's samples (already in the encoder's sample format, layout and
// rate) are written in order; they are cut into chunks of at least the
// minimum length, and each chunk is encoded by its own encoder instance on a
// worker thread. An instance starts a little before its chunk (the pre-roll,
// so that the encoder has settled when the chunk begins) and runs a little
// past its end (the post-roll); only the packets that belong to the chunk are
// kept. Instances are fed on the serial encoder's frame grid, so every packet
// kept has the time stamp, duration and size of samples that a serial encode
// gives it, and the packets reach the sink in order with continuous time
// stamps. The first chunk keeps the encoder's priming and the skip-samples
// side data of its first packet, the last chunk the serial padding and the
// side data of its last packets: a muxer writes the gapless information of
// a serial encode.
//
// Where two instances meet, the seam is chosen per codec (see TChunkPlan):
// MP3 frames lean on the bit reservoir of the frames before them, so the
// seam frame is one whose reservoir bytes fit into the earlier instance's
// unused reservoir, and those bytes are copied over. Codecs without a known
// seam rule are encoded in one piece (one instance, still on a worker
// thread, behind the caller's front half).
//
// Memory stays bounded whatever the output's length: the caller is held in
// Write() while more than about (workers + 2) chunks of samples wait.
//
//   TChunkEncoder enc(serialEncoder, settings, [&](AVPacket* p) { Mux(p); });
//   while (...) enc.Write(planes, count); // the caller's thread
//   enc.Finish();                          // the rest of the packets
//
// Write() and Finish() are called from one thread, the sink is called on that
// thread from inside them; they throw FFmpegException when an encoder fails.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/FlacFrames.h"
#include "util/FFApi.h"
#include "util/FFPtr.h"

// How a codec is cut. All lengths are in samples.
struct TChunkPlan {
  enum TSeam {
    sOnePiece, // not cut
    sGrid,     // self-contained frames on a fixed grid: cut at the grid
    sMp3,      // MP3: a grid cut that also carries the bit reservoir across
    sFlac,     // FLAC: a grid cut, frames renumbered, the summary made anew
  };
  TSeam Seam = sOnePiece;
  std::string Reason; // why a codec is encoded in one piece
  int64_t PreRoll = 0;
  int64_t PostRoll = 0;
};

// The plan for an opened encoder (codec, rate and frame size).
TChunkPlan ChunkPlanFor(const AVCodecContext* AEncoder);

// A new encoder with the settings of AEncoder (an opened encoder: codec,
// rate, format, layout, bit rate or quality, flags, private options), opened.
// Null when the library refuses it.
TCodecContextPtr CloneEncoder(const AVCodecContext* AEncoder);

struct TChunkEncoderSettings {
  int Workers = 2; // at most; 1 or less: one piece
  // The workers the output may have now (1..Workers), asked as samples come
  // in: more are started while it grows (the cores that other outputs left).
  // Null: Workers from the start.
  std::function<int()> WorkersNow;
  double MinChunkSeconds = 30;
  // The output's expected length in samples (below 0: unknown). Known, the
  // chunks are longer while much is left, up to MaxChunkSeconds, and get
  // shorter toward the end; unknown, every chunk has the minimum length.
  // A wrong guess costs speed only: a chunk is still cut only where a whole
  // chunk of the minimum length follows it.
  int64_t ExpectedSamples = -1;
  double MaxChunkSeconds = 60;
  // Overrides of the codec's plan (tests and measurements); negative: the
  // plan's. A pre-roll of 0 starts every instance cold at its chunk.
  int64_t PreRoll = -1;
  int64_t PostRoll = -1;
  // Asked by the caller's thread while it waits for the workers (it may
  // block, as a paused job does); false gives the output up: the workers
  // stop, Write() and Finish() return at once and nothing more is handed
  // over.
  std::function<bool()> KeepGoing;
  // Called by a worker before each frame it encodes (it may block, as a
  // paused job does).
  std::function<void()> WorkerGate;
};

class TChunkEncoder {
public:
  // Receives every packet in order; time stamps are in the encoder's time
  // base (1/sample rate); the packet is unreferenced after the call.
  using TPacketSink = std::function<void(AVPacket* APacket)>;

  // AEncoder is the opened serial encoder: its settings are copied into every
  // instance, its parameters (extradata, initial padding) describe the
  // output. It is not used for encoding and must outlive this object.
  TChunkEncoder(const AVCodecContext* AEncoder, const TChunkEncoderSettings& ASettings, TPacketSink ASink);
  // Stops the workers (what is unfinished is dropped).
  ~TChunkEncoder();
  TChunkEncoder(const TChunkEncoder&) = delete;
  TChunkEncoder& operator=(const TChunkEncoder&) = delete;

  // ASamples samples in the encoder's format (one plane per channel when it
  // is planar).
  void Write(const uint8_t* const* AData, int ASamples);
  // The end of the output: encodes the rest and hands over every packet.
  void Finish();

  const TChunkPlan& Plan() const { return FPlan; }
  int64_t SamplesWritten() const { return FWritten; }
  // Sample positions where one instance's packets give way to the next
  // one's, known after Finish().
  const std::vector<int64_t>& Seams() const { return FSeams; }
  int64_t PacketCount() const { return FPacketCount; }
  // MP3 seams where no frame in reach could take the bit reservoir across
  // untouched (a few bytes of the earlier frame's own data were replaced).
  int RoughSeams() const { return FRoughSeams; }
  // Samples held for the encoders at most so far, and the bound they stay
  // within (the caller waits in Write() while more are held).
  int64_t PeakHeldSamples() const { return FPeakHeld; }
  // KeepGoing said no: the output is incomplete.
  bool GivenUp() const { return FGivenUp; }
  int64_t HeldLimit() const;
  // Worker threads started so far.
  int WorkerThreads() const { return int(FWorkers.size()); }
  // The length of a chunk that starts at AStart (a multiple of the grid).
  int64_t ChunkLengthFrom(int64_t AStart) const;

private:
  struct TBlock;
  struct TChunk;

  const AVCodecContext* FTemplate;
  TChunkEncoderSettings FSettings;
  TPacketSink FSink;
  TChunkPlan FPlan;
  int FFrameSize = 0;   // encoder frame size (0: any number of samples)
  int FGrid = 1;        // chunks and feeds start on multiples of this
  int64_t FChunkLength; // the shortest chunk, a multiple of FGrid
  int64_t FMaxChunkLength = 0;
  int FBytesPerSample = 0;
  int FPlanes = 0;
  int FPlaneStride = 0; // bytes of one sample in one plane

  // Buffers of blocks gone, for the next ones (fresh memory would cost the
  // kernel a page fault per page every time). A block gives its buffer back
  // when its last user lets it go, on whichever thread that is; declared
  // before every block holder, so that it outlives them.
  std::mutex FSpareMutex;
  std::vector<std::unique_ptr<uint8_t[]>> FSpare;
  std::unique_ptr<uint8_t[]> TakeSpare();
  void GiveBack(std::unique_ptr<uint8_t[]> AData);

  // Guarded by FMutex.
  std::mutex FMutex;
  std::condition_variable FWorkCv;                   // workers: new chunk, new samples, a decision, stop
  std::condition_variable FDoneCv;                   // caller: a chunk finished or samples were released
  std::deque<std::shared_ptr<const TBlock>> FBlocks; // published samples, in order
  int64_t FPublished = 0;                            // samples in FBlocks and before
  bool FEnded = false;                               // Finish() was called: FPublished is the total
  bool FStop = false;
  std::deque<std::shared_ptr<TChunk>> FChunks; // not yet handed to the sink
  int FWorkersWaiting = 0;                     // workers asleep on FWorkCv
  bool FCallerWaiting = false;                 // the caller asleep on FDoneCv
  int FNextChunkToTake = 0;                    // index into the chunks ever made
  int FChunksMade = 0;

  // The caller's thread only.
  std::shared_ptr<TBlock> FOpenBlock;
  int64_t FWritten = 0;
  std::vector<int64_t> FSeams;
  int64_t FPacketCount = 0;
  int FRoughSeams = 0;
  int64_t FPeakHeld = 0;
  int64_t FHeldLimit = 0;
  int64_t FEmittedEnd = AV_NOPTS_VALUE; // where the last packet handed over ended
  bool FFinished = false;
  bool FGivenUp = false; // KeepGoing said no
  std::unique_ptr<TFlacSummary> FFlac; // a FLAC stream's summary

  // Waits on FDoneCv; false when KeepGoing says no (the workers are then
  // told to stop).
  bool WaitForWorkers(std::unique_lock<std::mutex>& ALock);

  std::vector<std::thread> FWorkers;

  void Publish(std::shared_ptr<TBlock> ABlock);
  void DecideChunks(std::unique_lock<std::mutex>& ALock);
  int64_t RetainFrom() const;
  void ReleaseBlocks();
  void EmitReady(std::unique_lock<std::mutex>& ALock);
  void Emit(TChunk& AChunk, TChunk* ANext);
  void SendPacket(AVPacket* APacket);
  void RaiseIfFailed();

  // Starts workers up to what WorkersNow allows while chunks wait for one.
  void GrowWorkers();
  void WorkerLoop();
  void EncodeChunk(TChunk& AChunk);
  bool ReadSamples(TChunk& AChunk, int64_t APos, int ACount, AVFrame* AFrame);
};

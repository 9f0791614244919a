#include "engine/audio/ChunkEncoder.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

#include "engine/job/FFmpegJobError.h"
#include "engine/audio/Mp3Frames.h"

namespace {

constexpr int KBlockSamples = 8192;
constexpr int KWakeBlocks = 4;      // a waiting caller is woken once per this many blocks read
constexpr size_t KSpareBlocks = 64; // buffers kept for reuse
constexpr int64_t KNoEnd = std::numeric_limits<int64_t>::max();

int64_t RoundUp(int64_t AValue, int64_t AGrid) {
  return (AValue + AGrid - 1) / AGrid * AGrid;
}

std::string CodecName(const AVCodecContext* AEncoder) {
  return AEncoder->codec && AEncoder->codec->name ? AEncoder->codec->name : "";
}

} // namespace

TChunkPlan ChunkPlanFor(const AVCodecContext* AEncoder) {
  TChunkPlan plan;
  const std::string name = CodecName(AEncoder);
  const int fs = AEncoder->frame_size;
  const int rate = AEncoder->sample_rate;
  if (fs <= 1 || rate <= 0 ||
      (AEncoder->codec && (AEncoder->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))) {
    plan.Reason = "the encoder takes no fixed frames";
    return plan;
  }
  const int64_t delay = std::max(AEncoder->initial_padding, 0);
  if (name == "libmp3lame") {
    // The encoder's state (psychoacoustics, reservoir) settles within a few
    // dozen frames (from half a second on, the frames at a seam are those of
    // a serial encode); the post-roll leaves room to look for a seam frame.
    plan.Seam = TChunkPlan::sMp3;
    plan.PreRoll = RoundUp(rate / 2, fs);
    plan.PostRoll = RoundUp(delay + int64_t(Mp3SeamSearchFrames + 4) * fs, fs);
  } else if (name == "aac" || name == "libopus") {
    plan.Seam = TChunkPlan::sGrid;
    plan.PreRoll = RoundUp(rate, fs);
    plan.PostRoll = RoundUp(delay + 4 * int64_t(fs), fs);
  } else if (name == "flac" && FlacSummaryFits(AEncoder)) {
    // Every frame stands alone: no instance needs a run-in.
    plan.Seam = TChunkPlan::sFlac;
  } else if (name == "libvorbis") {
    // The headers of two instances are the same, but a stream's block
    // positions follow from every block size chosen since its start: a new
    // instance's blocks never line up with the earlier one's, so its packets
    // cannot follow the earlier one's in one stream.
    plan.Reason = "a new encoder's blocks do not line up with the earlier one's";
  } else {
    plan.Reason = "no seam rule is known for this encoder";
  }
  return plan;
}

TCodecContextPtr CloneEncoder(const AVCodecContext* AEncoder) {
  const AVCodec* codec = AEncoder->codec;
  if (!codec) return nullptr;
  TCodecContextPtr c(FF.avcodec_alloc_context3(codec));
  if (!c) return nullptr;
  c->sample_rate = AEncoder->sample_rate;
  c->sample_fmt = AEncoder->sample_fmt;
  if (FF.av_channel_layout_copy(&c->ch_layout, &AEncoder->ch_layout) < 0) return nullptr;
  c->time_base = AEncoder->time_base;
  c->bit_rate = AEncoder->bit_rate;
  c->global_quality = AEncoder->global_quality;
  c->flags = AEncoder->flags;
  c->flags2 = AEncoder->flags2;
  c->compression_level = AEncoder->compression_level;
  c->cutoff = AEncoder->cutoff;
  c->profile = AEncoder->profile;
  c->strict_std_compliance = AEncoder->strict_std_compliance;
  c->rc_max_rate = AEncoder->rc_max_rate;
  c->rc_min_rate = AEncoder->rc_min_rate;
  c->rc_buffer_size = AEncoder->rc_buffer_size;
  c->codec_tag = AEncoder->codec_tag;
  c->bits_per_raw_sample = AEncoder->bits_per_raw_sample;
  c->thread_count = 1;
  // FLAC takes its block size from the frame size it is given.
  if (codec->id == AV_CODEC_ID_FLAC) c->frame_size = AEncoder->frame_size;
  // The encoder's private options, as text.
  if (AEncoder->priv_data && c->priv_data) {
    for (const AVOption* o = nullptr; (o = FF.av_opt_next(AEncoder->priv_data, o));) {
      if (o->type == AV_OPT_TYPE_CONST || !(o->flags & AV_OPT_FLAG_ENCODING_PARAM)) continue;
      uint8_t* value = nullptr;
      if (FF.av_opt_get(AEncoder->priv_data, o->name, 0, &value) >= 0 && value)
        FF.av_opt_set(c->priv_data, o->name, reinterpret_cast<const char*>(value), 0);
      FF.av_free(value);
    }
  }
  if (FF.avcodec_open2(c.get(), codec, nullptr) < 0) return nullptr;
  return c;
}

// Samples of the output in the encoder's layout: planes one after another.
struct TChunkEncoder::TBlock {
  TBlock() = default;
  TBlock(const TBlock&) = delete;
  TBlock& operator=(const TBlock&) = delete;
  ~TBlock() {
    if (Owner) Owner->GiveBack(std::move(Data));
  }
  TChunkEncoder* Owner = nullptr;
  int64_t Start = 0;
  int Count = 0;
  // FPlanes planes of KBlockSamples samples each; not cleared, as every
  // sample read was written.
  std::unique_ptr<uint8_t[]> Data;
};

struct TChunkEncoder::TChunk {
  int Index = 0;
  int64_t Start = 0;     // the first sample whose packets it keeps
  int64_t FeedStart = 0; // the first sample its encoder is given
  int64_t End = -1;      // where the next chunk starts; -1 while not known
  int64_t Length = 0;    // the length it is cut at, unless it is the last
  bool Last = false;
  bool Taken = false;
  bool Done = false;
  int64_t Cursor = 0; // the next sample its encoder reads
  std::string Error;
  std::vector<TPacketPtr> Packets; // time stamps in samples of the output
};

TChunkEncoder::TChunkEncoder(const AVCodecContext* AEncoder, const TChunkEncoderSettings& ASettings,
                             TPacketSink ASink)
    : FTemplate(AEncoder), FSettings(ASettings), FSink(std::move(ASink)), FPlan(ChunkPlanFor(AEncoder)) {
  if (FSettings.Workers <= 1 && FPlan.Seam != TChunkPlan::sOnePiece) {
    FPlan.Seam = TChunkPlan::sOnePiece;
    FPlan.Reason = "one worker";
  }
  const bool cut = FPlan.Seam != TChunkPlan::sOnePiece;
  FFrameSize =
      FTemplate->frame_size > 1 &&
              !(FTemplate->codec && (FTemplate->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
          ? FTemplate->frame_size
          : 0;
  FGrid = std::max(FFrameSize, 1);
  if (FSettings.PreRoll >= 0) FPlan.PreRoll = RoundUp(FSettings.PreRoll, FGrid);
  if (FSettings.PostRoll >= 0) FPlan.PostRoll = RoundUp(FSettings.PostRoll, FGrid);
  const int rate = std::max(FTemplate->sample_rate, 1);
  FChunkLength = RoundUp(std::max<int64_t>(int64_t(FSettings.MinChunkSeconds * rate), 1), FGrid);
  // A chunk must outlast the post-roll that runs into the next one.
  FChunkLength = std::max(FChunkLength, RoundUp(FPlan.PostRoll + FGrid, FGrid));
  FMaxChunkLength =
      std::max(FChunkLength, RoundUp(int64_t(std::max(FSettings.MaxChunkSeconds, 0.0) * rate), FGrid));

  // Enough for every worker's chunk, the one being gathered and the next.
  FHeldLimit = int64_t(std::max(FSettings.Workers, 1) + 2) *
               (ChunkLengthFrom(0) + FPlan.PreRoll + FPlan.PostRoll + KBlockSamples);

  const auto fmt = FTemplate->sample_fmt;
  const int channels = FTemplate->ch_layout.nb_channels;
  FBytesPerSample = FF.av_get_bytes_per_sample(fmt);
  const bool planar = FF.av_sample_fmt_is_planar(fmt);
  FPlanes = planar ? channels : 1;
  FPlaneStride = FBytesPerSample * (planar ? 1 : channels);
  if (FBytesPerSample <= 0 || channels <= 0) RaiseFFmpeg("Audio encoding failed");

  if (FPlan.Seam == TChunkPlan::sFlac) {
    FFlac = std::make_unique<TFlacSummary>();
    FFlac->Reset(fmt, FTemplate->bits_per_raw_sample, channels);
  }

  auto first = std::make_shared<TChunk>();
  first->Length = ChunkLengthFrom(0);
  FChunks.push_back(first);
  FChunksMade = 1;
  int workers = cut ? std::max(FSettings.Workers, 1) : 1;
  if (cut && FSettings.WorkersNow) workers = std::clamp(FSettings.WorkersNow(), 1, workers);
  for (int i = 0; i < workers; ++i) FWorkers.emplace_back([this] { WorkerLoop(); });
}

void TChunkEncoder::GrowWorkers() {
  if (!FSettings.WorkersNow || FPlan.Seam == TChunkPlan::sOnePiece) return;
  const size_t most = size_t(std::max(FSettings.Workers, 1));
  if (FWorkers.size() >= most) return;
  const size_t now = size_t(std::clamp(FSettings.WorkersNow(), 1, int(most)));
  // A new worker takes a chunk that none has taken.
  for (int waiting = FChunksMade - FNextChunkToTake; FWorkers.size() < now && waiting > 0; --waiting)
    FWorkers.emplace_back([this] { WorkerLoop(); });
}

TChunkEncoder::~TChunkEncoder() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FStop = true;
  }
  FWorkCv.notify_all();
  for (auto& t : FWorkers) t.join();
}

int64_t TChunkEncoder::ChunkLengthFrom(int64_t AStart) const {
  if (FSettings.ExpectedSamples < 0) return FChunkLength;
  // A share of what is left that leaves every worker a few chunks more:
  // long chunks while much is left (fewer seams, so less encoded twice),
  // short ones at the end (the workers finish close together).
  const int64_t left = std::max<int64_t>(FSettings.ExpectedSamples - AStart, 0);
  const int64_t share = RoundUp(left / (2 * int64_t(std::max(FSettings.Workers, 1))), FGrid);
  return std::clamp(share, FChunkLength, FMaxChunkLength);
}

// The block just published may come on top of the limit.
int64_t TChunkEncoder::HeldLimit() const {
  return FHeldLimit + KBlockSamples;
}

void TChunkEncoder::Write(const uint8_t* const* AData, int ASamples) {
  if (FGivenUp) return;
  if (FFinished) RaiseFFmpeg("Audio encoding failed");
  int done = 0;
  while (done < ASamples) {
    if (!FOpenBlock) {
      FOpenBlock = std::make_shared<TBlock>();
      FOpenBlock->Start = FWritten;
      FOpenBlock->Owner = this;
      FOpenBlock->Data = TakeSpare();
      if (!FOpenBlock->Data)
        FOpenBlock->Data =
            std::make_unique_for_overwrite<uint8_t[]>(size_t(FPlanes) * KBlockSamples * FPlaneStride);
    }
    TBlock& b = *FOpenBlock;
    const int n = std::min(ASamples - done, KBlockSamples - b.Count);
    if (FFlac) FFlac->AddSamples(AData[0] + size_t(done) * FPlaneStride, n);
    for (int p = 0; p < FPlanes; ++p)
      std::memcpy(b.Data.get() + (size_t(p) * KBlockSamples + b.Count) * FPlaneStride,
                  AData[p] + size_t(done) * FPlaneStride, size_t(n) * FPlaneStride);
    b.Count += n;
    done += n;
    FWritten += n;
    if (b.Count == KBlockSamples) Publish(std::move(FOpenBlock));
    if (FGivenUp) return;
  }
}

bool TChunkEncoder::WaitForWorkers(std::unique_lock<std::mutex>& ALock) {
  FCallerWaiting = true;
  if (!FSettings.KeepGoing) {
    FDoneCv.wait(ALock);
    FCallerWaiting = false;
    return true;
  }
  FDoneCv.wait_for(ALock, std::chrono::milliseconds(100));
  FCallerWaiting = false;
  ALock.unlock();
  const bool go = FSettings.KeepGoing();
  ALock.lock();
  if (go) return true;
  FGivenUp = true;
  FStop = true;
  FWorkCv.notify_all();
  return false;
}

void TChunkEncoder::Publish(std::shared_ptr<TBlock> ABlock) {
  std::unique_lock<std::mutex> lock(FMutex);
  FPublished = ABlock->Start + ABlock->Count;
  FBlocks.push_back(std::move(ABlock));
  DecideChunks(lock);
  GrowWorkers();
  // Waking a worker costs both threads a trip through the kernel: only one
  // that waits for samples or for a chunk is woken.
  if (FWorkersWaiting > 0) FWorkCv.notify_all();
  // Held back while too much waits, handing over what is ready meanwhile.
  for (;;) {
    EmitReady(lock);
    RaiseIfFailed();
    ReleaseBlocks();
    const int64_t held = FPublished - (FBlocks.empty() ? FPublished : FBlocks.front()->Start);
    FPeakHeld = std::max(FPeakHeld, held);
    if (held <= FHeldLimit) break;
    if (!WaitForWorkers(lock)) return;
  }
}

void TChunkEncoder::DecideChunks(std::unique_lock<std::mutex>&) {
  for (;;) {
    TChunk& c = *FChunks.back();
    if (c.Last || c.End >= 0) return;
    // A chunk is cut only when what follows it is a whole chunk too.
    if (FPlan.Seam != TChunkPlan::sOnePiece && FPublished >= c.Start + c.Length + FChunkLength) {
      c.End = c.Start + c.Length;
      auto next = std::make_shared<TChunk>();
      next->Index = c.Index + 1;
      next->Start = c.End;
      next->FeedStart = std::max<int64_t>(0, next->Start - FPlan.PreRoll);
      next->Cursor = next->FeedStart;
      next->Length = ChunkLengthFrom(next->Start);
      FChunks.push_back(std::move(next));
      ++FChunksMade;
      continue;
    }
    if (FEnded) c.Last = true;
    return;
  }
}

int64_t TChunkEncoder::RetainFrom() const {
  int64_t from = FPublished;
  for (const auto& c : FChunks) {
    if (!c->Done) from = std::min(from, c->Cursor);
  }
  const TChunk& newest = *FChunks.back();
  if (!newest.Last && newest.End < 0 && FPlan.Seam != TChunkPlan::sOnePiece)
    from = std::min(from, newest.Start + newest.Length - FPlan.PreRoll);
  return from;
}

void TChunkEncoder::ReleaseBlocks() {
  const int64_t from = RetainFrom();
  while (!FBlocks.empty() && FBlocks.front()->Start + FBlocks.front()->Count <= from) FBlocks.pop_front();
}

std::unique_ptr<uint8_t[]> TChunkEncoder::TakeSpare() {
  std::lock_guard<std::mutex> lock(FSpareMutex);
  if (FSpare.empty()) return nullptr;
  auto data = std::move(FSpare.back());
  FSpare.pop_back();
  return data;
}

void TChunkEncoder::GiveBack(std::unique_ptr<uint8_t[]> AData) {
  std::lock_guard<std::mutex> lock(FSpareMutex);
  if (AData && FSpare.size() < KSpareBlocks) FSpare.push_back(std::move(AData));
}

void TChunkEncoder::Finish() {
  if (FFinished || FGivenUp) return;
  FFinished = true;
  std::unique_lock<std::mutex> lock(FMutex);
  if (FOpenBlock && FOpenBlock->Count > 0) {
    FPublished = FOpenBlock->Start + FOpenBlock->Count;
    FBlocks.push_back(std::move(FOpenBlock));
  }
  FOpenBlock.reset();
  FEnded = true;
  DecideChunks(lock);
  FWorkCv.notify_all();
  while (!FChunks.empty()) {
    EmitReady(lock);
    RaiseIfFailed();
    if (FChunks.empty()) break;
    if (!WaitForWorkers(lock)) return;
  }
}

void TChunkEncoder::RaiseIfFailed() {
  for (const auto& c : FChunks)
    if (c->Done && !c->Error.empty()) RaiseFFmpeg("Audio encoding failed (%s)", c->Error);
}

// Hands over the oldest chunk while it and the one after it are finished
// (the seam between them needs both).
void TChunkEncoder::EmitReady(std::unique_lock<std::mutex>& ALock) {
  while (!FChunks.empty()) {
    auto head = FChunks.front();
    if (!head->Done || !head->Error.empty()) return;
    std::shared_ptr<TChunk> next;
    if (!head->Last) {
      if (FChunks.size() < 2 || !FChunks[1]->Done || !FChunks[1]->Error.empty()) return;
      next = FChunks[1];
    }
    FChunks.pop_front();
    ALock.unlock();
    try {
      Emit(*head, next.get());
    } catch (...) {
      ALock.lock();
      throw;
    }
    ALock.lock();
  }
}

void TChunkEncoder::Emit(TChunk& AChunk, TChunk* ANext) {
  int64_t to = KNoEnd;
  if (ANext) {
    to = AChunk.End - FTemplate->initial_padding;
    if (FPlan.Seam == TChunkPlan::sMp3) {
      TMp3Seam seam = Mp3Seam(AChunk.Packets, ANext->Packets, to, Mp3SeamSearchFrames);
      to = seam.Pts;
      if (!seam.Clean) ++FRoughSeams;
    }
    FSeams.push_back(to + FTemplate->initial_padding);
  }
  bool first = true;
  for (auto& p : AChunk.Packets) {
    if (FEmittedEnd != AV_NOPTS_VALUE && p->pts < FEmittedEnd) continue; // the pre-roll's
    if (p->pts >= to) break;                                             // the post-roll's
    if (first && AChunk.Index > 0 && p->pts != FEmittedEnd)
      RaiseFFmpeg("Audio encoding failed (a gap at a seam)");
    first = false;
    SendPacket(p.get());
  }
  if (ANext && FEmittedEnd != to) RaiseFFmpeg("Audio encoding failed (a gap at a seam)");
  AChunk.Packets.clear();
}

void TChunkEncoder::SendPacket(AVPacket* APacket) {
  if (FFlac) {
    // The last instance's summary is its own: the whole stream's replaces it.
    if (APacket->size > 0) FFlac->AddFrame(APacket->size);
    size_t size = 0;
    uint8_t* info = FF.av_packet_get_side_data(APacket, AV_PKT_DATA_NEW_EXTRADATA, &size);
    if (info && size == 34) FFlac->Fill(info);
  }
  APacket->dts = APacket->pts;
  FEmittedEnd = APacket->pts + APacket->duration;
  ++FPacketCount;
  if (FFinished) StateMp3Padding(APacket, FTemplate, FPacketCount, FWritten);
  FSink(APacket);
  FF.av_packet_unref(APacket);
}

void TChunkEncoder::WorkerLoop() {
  for (;;) {
    std::shared_ptr<TChunk> chunk;
    {
      std::unique_lock<std::mutex> lock(FMutex);
      while (!FStop && FNextChunkToTake >= FChunksMade) {
        ++FWorkersWaiting;
        FWorkCv.wait(lock);
        --FWorkersWaiting;
      }
      if (FStop) return;
      chunk = FChunks[size_t(FNextChunkToTake - FChunks.front()->Index)];
      chunk->Taken = true;
      ++FNextChunkToTake;
    }
    std::string error;
    try {
      EncodeChunk(*chunk);
    } catch (const std::exception& e) {
      error = e.what();
    }
    {
      std::lock_guard<std::mutex> lock(FMutex);
      if (!error.empty()) chunk->Error = error;
      chunk->Done = true;
    }
    FDoneCv.notify_all();
  }
}

void TChunkEncoder::EncodeChunk(TChunk& AChunk) {
  TCodecContextPtr enc = CloneEncoder(FTemplate);
  if (!enc) throw std::runtime_error("the encoder cannot be opened again");
  if (enc->initial_padding != FTemplate->initial_padding || enc->frame_size != FTemplate->frame_size ||
      enc->extradata_size != FTemplate->extradata_size ||
      (enc->extradata_size > 0 &&
       std::memcmp(enc->extradata, FTemplate->extradata, size_t(enc->extradata_size)) != 0))
    throw std::runtime_error("a new encoder differs from the output's");
  TFramePtr frame = MakeFrame();
  TPacketPtr packet = MakePacket();
  std::vector<TPacketPtr> packets;
  auto receive = [&] {
    for (;;) {
      int ret = FF.avcodec_receive_packet(enc.get(), packet.get());
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
      if (ret < 0) throw std::runtime_error("the encoder failed");
      TPacketPtr kept = MakePacket();
      FF.av_packet_move_ref(kept.get(), packet.get());
      kept->flags |= AV_PKT_FLAG_KEY;
      packets.push_back(std::move(kept));
    }
  };
  const int want = FFrameSize > 0 ? FFrameSize : 4096;
  int64_t pos = AChunk.FeedStart;
  for (;;) {
    int n = 0;
    {
      std::unique_lock<std::mutex> lock(FMutex);
      for (;;) {
        if (FStop) return;
        const bool decided = AChunk.Last || AChunk.End >= 0;
        const int64_t limit = AChunk.Last       ? FPublished
                              : AChunk.End >= 0 ? AChunk.End + FPlan.PostRoll
                                                : AChunk.Start + AChunk.Length + FPlan.PostRoll;
        const int64_t avail = std::min(FPublished, limit);
        if (pos + want <= avail) {
          n = want;
        } else if (decided && (AChunk.Last ? FEnded : FPublished >= limit)) {
          n = int(std::max<int64_t>(0, limit - pos)); // the short last frame, or none
        } else {
          ++FWorkersWaiting;
          FWorkCv.wait(lock);
          --FWorkersWaiting;
          continue;
        }
        break;
      }
    }
    if (n == 0) break;
    if (FSettings.WorkerGate) FSettings.WorkerGate();
    if (!ReadSamples(AChunk, pos, n, frame.get())) return;
    frame->pts = pos;
    pos += n;
    if (FF.avcodec_send_frame(enc.get(), frame.get()) < 0) throw std::runtime_error("the encoder failed");
    receive();
  }
  if (FF.avcodec_send_frame(enc.get(), nullptr) < 0) throw std::runtime_error("the encoder failed");
  receive();
  // A later instance numbered its frames from 0; each one's number follows
  // from where it starts.
  if (FPlan.Seam == TChunkPlan::sFlac && AChunk.Index > 0)
    for (auto& p : packets)
      if (p->size > 0 && !RenumberFlacFrame(p.get(), p->pts / FFrameSize))
        throw std::runtime_error("a FLAC frame could not be renumbered");
  std::lock_guard<std::mutex> lock(FMutex);
  AChunk.Packets = std::move(packets);
}

bool TChunkEncoder::ReadSamples(TChunk& AChunk, int64_t APos, int ACount, AVFrame* AFrame) {
  std::vector<std::shared_ptr<const TBlock>> blocks;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    if (FStop) return false;
    // Every block but the last one holds KBlockSamples samples.
    if (!FBlocks.empty() && APos >= FBlocks.front()->Start) {
      for (size_t i = size_t((APos - FBlocks.front()->Start) / KBlockSamples); i < FBlocks.size(); ++i) {
        if (FBlocks[i]->Start >= APos + ACount) break;
        blocks.push_back(FBlocks[i]);
      }
    }
    // The caller, held back while too many samples wait, is woken when
    // this cursor passed a few blocks: they may be released now.
    const int64_t step = int64_t(KBlockSamples) * KWakeBlocks;
    wake = FCallerWaiting && (APos + ACount) / step != AChunk.Cursor / step;
    AChunk.Cursor = APos + ACount;
  }
  if (wake) FDoneCv.notify_all();
  FF.av_frame_unref(AFrame);
  AFrame->nb_samples = ACount;
  AFrame->format = FTemplate->sample_fmt;
  AFrame->sample_rate = FTemplate->sample_rate;
  FF.av_channel_layout_copy(&AFrame->ch_layout, &FTemplate->ch_layout);
  if (FF.av_frame_get_buffer(AFrame, 0) < 0) throw std::bad_alloc();
  int64_t pos = APos;
  for (const auto& b : blocks) {
    const int from = int(pos - b->Start);
    const int n = int(std::min<int64_t>(b->Count - from, APos + ACount - pos));
    if (from < 0 || n <= 0) throw std::runtime_error("samples were released too early");
    for (int p = 0; p < FPlanes; ++p)
      std::memcpy(AFrame->extended_data[p] + size_t(pos - APos) * FPlaneStride,
                  b->Data.get() + (size_t(p) * KBlockSamples + from) * FPlaneStride,
                  size_t(n) * FPlaneStride);
    pos += n;
  }
  if (pos != APos + ACount) throw std::runtime_error("samples were released too early");
  return true;
}

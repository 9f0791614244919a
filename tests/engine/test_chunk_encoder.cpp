// The chunk encoder against the engine's serial audio pipeline: the same
// decoded samples are encoded both ways, then decoded with Debian's ffmpeg
// and compared. Fixtures are a few seconds long with 1.5-second chunks, so
// that every output has several seams.
#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bench/ChunkFile.h"
#include "log/FFLog.h"
#include "medialib/FFLoad.h"
#include "tests/engine/chunk_measure.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;
using namespace chunktest;

namespace {

class ChunkEncoder : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
    Logger().TriggerEventInMainThread = false;
    Logger().SetLogLevel(llQuiet);
  }
  TTempDir Dir;
};

// The signals of the seam checks, as lavfi sources of 6 seconds.
std::string Signal(const std::string& AName, int ARate) {
  const std::string r = std::to_string(ARate);
  if (AName == "tone") return "aevalsrc=0.4*sin(2*PI*440*t)+0.2*sin(2*PI*1234*t):s=" + r + ":d=6";
  if (AName == "noise") return "anoisesrc=d=6:a=0.3:c=white:seed=7:r=" + r;
  // Notes that change four times a second with a plucked envelope, a held
  // chord that changes twice a second, and noise bursts: transients for the
  // encoders' block switching.
  return "aevalsrc=0.25*sin(2*PI*(220+55*floor(mod(t*4\\,8)))*t)*exp(-mod(t\\,0.25)*6)"
         "+0.15*sin(2*PI*(330+33*floor(mod(t*2\\,5)))*t)"
         "+0.1*(random(0)-0.5)*exp(-mod(t\\,0.5)*30):s=" +
         r + ":d=6";
}

std::string MakeSource(const TTempDir& ADir, const std::string& ASignal, int ARate, int AChannels) {
  std::string file =
      ADir / (ASignal + "_" + std::to_string(ARate) + "_" + std::to_string(AChannels) + ".wav");
  EXPECT_TRUE(MakeMedia({"-f", "lavfi", "-i", Signal(ASignal, ARate), "-ac", std::to_string(AChannels),
                         "-c:a", "pcm_f32le", file}));
  return file;
}

struct TCodecCase {
  const char* Codec;
  const char* Ext;
  int Rate;
  int Channels;
  int64_t BitRate;
};

std::string Name(const TCodecCase& C) {
  return std::string(C.Codec) + "_" + std::to_string(C.Rate) + (C.Channels == 1 ? "_mono" : "_stereo");
}

TChunkFileOptions Options(const TCodecCase& C, bool ASerial, int64_t APreRoll = -1) {
  TChunkFileOptions o;
  o.Codec = C.Codec;
  o.BitRate = C.BitRate;
  o.Serial = ASerial;
  o.Chunks.Workers = 2;
  o.Chunks.MinChunkSeconds = 1.5;
  o.Chunks.PreRoll = APreRoll;
  return o;
}

struct TPair {
  TChunkFileResult Serial, Chunked;
  std::string SerialFile, ChunkedFile;
};

TPair EncodeBoth(const TTempDir& ADir, const std::string& ASource, const TCodecCase& C,
                 const std::string& ATag, int64_t APreRoll = -1) {
  TPair p;
  p.SerialFile = ADir / (Name(C) + "_" + ATag + "_serial." + C.Ext);
  p.ChunkedFile = ADir / (Name(C) + "_" + ATag + "_chunked." + C.Ext);
  std::string error;
  EXPECT_TRUE(EncodeFile(ASource, p.SerialFile, Options(C, true), &p.Serial, &error)) << error;
  EXPECT_TRUE(EncodeFile(ASource, p.ChunkedFile, Options(C, false, APreRoll), &p.Chunked, &error)) << error;
  return p;
}

// Opus has no 44.1 kHz (the engine resamples to 48 kHz for it).
const TCodecCase KCut[] = {
    {"libmp3lame", "mp3", 44100, 2, 192000}, {"libmp3lame", "mp3", 44100, 1, 128000},
    {"libmp3lame", "mp3", 48000, 2, 192000}, {"libmp3lame", "mp3", 48000, 1, 128000},
    {"aac", "m4a", 44100, 2, 192000},        {"aac", "m4a", 44100, 1, 128000},
    {"aac", "m4a", 48000, 2, 192000},        {"aac", "m4a", 48000, 1, 128000},
    {"libopus", "opus", 48000, 2, 128000},   {"libopus", "opus", 48000, 1, 96000},
};

// Exactness and seams over the whole table with the music-like signal.
TEST_F(ChunkEncoder, CutOutputsMatchTheSerialEncodeInLengthGaplessInformationAndAtTheSeams) {
  for (const TCodecCase& c : KCut) {
    SCOPED_TRACE(Name(c));
    const std::string src = MakeSource(Dir, "music", c.Rate, c.Channels);
    TPair p = EncodeBoth(Dir, src, c, "music");
    EXPECT_TRUE(p.Chunked.OnePieceReason.empty()) << p.Chunked.OnePieceReason;
    ASSERT_GE(p.Chunked.Seams.size(), 2u);
    EXPECT_EQ(p.Chunked.RoughSeams, 0);
    EXPECT_EQ(p.Chunked.Packets, p.Serial.Packets);
    const std::string gapless = Gapless(p.SerialFile);
    EXPECT_EQ(Gapless(p.ChunkedFile), gapless);
    const auto source = Decode(src, c.Channels);
    const auto serial = Decode(p.SerialFile, c.Channels);
    const auto chunked = Decode(p.ChunkedFile, c.Channels);
    EXPECT_EQ(chunked.size(), serial.size());
    EXPECT_GE(serial.size(), source.size());
    const double excess = SeamExcessDB(source, serial, chunked, c.Rate, c.Channels, p.Chunked.Seams);
    EXPECT_LE(excess, 6.0);
    std::string shown = gapless;
    std::replace(shown.begin(), shown.end(), '\n', ' ');
    std::cout << Name(c) << ": " << p.Chunked.Seams.size() << " seams, worst " << excess << " dB; " << shown
              << "\n";
  }
}

// Steady tones and white noise, which sit at the other ends of the encoders'
// choices, for each codec.
TEST_F(ChunkEncoder, TonesAndNoiseShowNoSeam) {
  for (const TCodecCase& c : {KCut[0], KCut[4], KCut[8]}) {
    for (const char* signal : {"tone", "noise"}) {
      SCOPED_TRACE(Name(c) + " " + signal);
      const std::string src = MakeSource(Dir, signal, c.Rate, c.Channels);
      TPair p = EncodeBoth(Dir, src, c, signal);
      ASSERT_GE(p.Chunked.Seams.size(), 2u);
      const auto serial = Decode(p.SerialFile, c.Channels);
      const auto chunked = Decode(p.ChunkedFile, c.Channels);
      EXPECT_EQ(chunked.size(), serial.size());
      const double excess =
          SeamExcessDB(Decode(src, c.Channels), serial, chunked, c.Rate, c.Channels, p.Chunked.Seams);
      EXPECT_LE(excess, 6.0);
      std::cout << Name(c) << " " << signal << ": worst " << excess << " dB\n";
    }
  }
}

// Instances started cold at their chunks (no pre-roll): the measure must see
// those seams.
TEST_F(ChunkEncoder, ASeamWithoutPreRollFailsTheMeasure) {
  for (const TCodecCase& c : {KCut[0], KCut[4], KCut[8]}) {
    for (const char* signal : {"tone", "music"}) {
      SCOPED_TRACE(Name(c) + " " + signal);
      const std::string src = MakeSource(Dir, signal, c.Rate, c.Channels);
      TPair p = EncodeBoth(Dir, src, c, std::string(signal) + "_cold", 0);
      ASSERT_GE(p.Chunked.Seams.size(), 2u);
      const double excess =
          SeamExcessDB(Decode(src, c.Channels), Decode(p.SerialFile, c.Channels),
                       Decode(p.ChunkedFile, c.Channels), c.Rate, c.Channels, p.Chunked.Seams);
      EXPECT_GT(excess, 6.0);
      std::cout << Name(c) << " " << signal << " without pre-roll: worst " << excess << " dB\n";
    }
  }
}

// Encoded in one piece: Vorbis (blocks of two instances never line up), an
// output shorter than two chunks, and one worker. Each gives the serial
// encode's samples exactly.
TEST_F(ChunkEncoder, OnePieceOutputsDecodeExactlyAsTheSerialEncode) {
  struct TOnePiece {
    TCodecCase Codec;
    int Workers;
    double Seconds; // of the 6-second source used
    const char* Reason;
  };
  const TOnePiece cases[] = {
      {{"libvorbis", "ogg", 44100, 2, 160000}, 2, 6, "blocks do not line up"},
      {{"libvorbis", "ogg", 48000, 1, 96000}, 2, 6, "blocks do not line up"},
      {KCut[0], 2, 2.9, nullptr},
      {KCut[4], 1, 6, "one worker"},
  };
  for (const TOnePiece& one : cases) {
    const TCodecCase& c = one.Codec;
    SCOPED_TRACE(Name(c));
    std::string src = MakeSource(Dir, "music", c.Rate, c.Channels);
    if (one.Seconds < 6) {
      std::string cut = Dir / "short.wav";
      ASSERT_TRUE(MakeMedia({"-i", src, "-t", std::to_string(one.Seconds), "-c:a", "pcm_f32le", cut}));
      src = cut;
    }
    TChunkFileOptions serialOptions = Options(c, true), chunkOptions = Options(c, false);
    chunkOptions.Chunks.Workers = one.Workers;
    const std::string serialFile = Dir / ("one_serial." + std::string(c.Ext));
    const std::string chunkFile = Dir / ("one_chunked." + std::string(c.Ext));
    TChunkFileResult s, k;
    std::string error;
    ASSERT_TRUE(EncodeFile(src, serialFile, serialOptions, &s, &error)) << error;
    ASSERT_TRUE(EncodeFile(src, chunkFile, chunkOptions, &k, &error)) << error;
    EXPECT_TRUE(k.Seams.empty());
    if (one.Reason) {
      EXPECT_NE(k.OnePieceReason.find(one.Reason), std::string::npos) << k.OnePieceReason;
    }
    EXPECT_EQ(Decode(chunkFile, c.Channels), Decode(serialFile, c.Channels));
    EXPECT_EQ(Gapless(chunkFile), Gapless(serialFile));
  }
}

std::string ReadAll(const std::string& AFile) {
  std::ifstream in(AFile, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// FLAC is cut without a run-in and its later instances' frames renumbered:
// the file is the serial encode's byte for byte (frames, their CRCs, and the
// summary with its MD5 and frame sizes). Small blocks give frame numbers of
// two and three bytes; 24-bit samples take the summary's other MD5 form.
TEST_F(ChunkEncoder, FlacInChunksIsTheSerialFileByteForByte) {
  struct TFlacCase {
    const char* What;
    int Rate, Channels;
    const char* Format;
    int Bits, FrameSize;
  };
  const TFlacCase cases[] = {
      {"44.1 kHz stereo", 44100, 2, "s16", 0, 0},
      {"48 kHz mono, 256-sample frames", 48000, 1, "s16", 0, 256},
      {"96 kHz stereo 24-bit, 256-sample frames", 96000, 2, "s32", 24, 256},
  };
  for (const TFlacCase& f : cases) {
    SCOPED_TRACE(f.What);
    const std::string src = MakeSource(Dir, "music", f.Rate, f.Channels);
    TChunkFileOptions o;
    o.Codec = "flac";
    o.SampleFormat = f.Format;
    o.Bits = f.Bits;
    o.FrameSize = f.FrameSize;
    o.Chunks.Workers = 3;
    o.Chunks.MinChunkSeconds = 1.5;
    TChunkFileOptions serialOptions = o;
    serialOptions.Serial = true;
    const std::string serialFile = Dir / "flac_serial.flac", chunkFile = Dir / "flac_chunked.flac";
    TChunkFileResult s, k;
    std::string error;
    ASSERT_TRUE(EncodeFile(src, serialFile, serialOptions, &s, &error)) << error;
    ASSERT_TRUE(EncodeFile(src, chunkFile, o, &k, &error)) << error;
    EXPECT_TRUE(k.OnePieceReason.empty()) << k.OnePieceReason;
    EXPECT_GE(k.Seams.size(), 2u);
    const std::string serial = ReadAll(serialFile), chunked = ReadAll(chunkFile);
    ASSERT_GT(serial.size(), 1000u);
    EXPECT_TRUE(serial == chunked) << "sizes " << serial.size() << " and " << chunked.size();
  }
}

// An encoder opened on mono 8 kHz AAC, cheap enough for long inputs.
TCodecContextPtr SmallAac() {
  const AVCodec* codec = FF.avcodec_find_encoder_by_name("aac");
  if (!codec) return nullptr;
  TCodecContextPtr enc(FF.avcodec_alloc_context3(codec));
  enc->sample_rate = 8000;
  enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
  FF.av_channel_layout_default(&enc->ch_layout, 1);
  enc->time_base = {1, 8000};
  if (FF.avcodec_open2(enc.get(), codec, nullptr) < 0) return nullptr;
  return enc;
}

// Writes ASeconds of a tone in one-second buffers.
void WriteTone(TChunkEncoder& AChunks, int ASeconds) {
  std::vector<float> samples(8000);
  const uint8_t* planes[1] = {reinterpret_cast<const uint8_t*>(samples.data())};
  for (int s = 0; s < ASeconds; ++s) {
    for (size_t i = 0; i < samples.size(); ++i)
      samples[i] = float(0.3 * std::sin(double(s * 8000 + int(i)) * 0.1));
    AChunks.Write(planes, int(samples.size()));
  }
}

// Follows the packets a chunk encoder hands over: whether each one starts
// where the one before ended (from the encoder's priming on), and with its
// decoding time equal to its presentation time.
struct TPacketTrail {
  explicit TPacketTrail(const AVCodecContext* AEncoder) : Next(-AEncoder->initial_padding) {}
  TChunkEncoder::TPacketSink Sink() {
    return [this](AVPacket* APacket) {
      Contiguous = Contiguous && APacket->pts == Next;
      SameDts = SameDts && APacket->dts == APacket->pts;
      Next = APacket->pts + APacket->duration;
      ++Packets;
    };
  }
  int64_t Next;
  bool Contiguous = true, SameDts = true;
  int64_t Packets = 0;
};

// However long the output, the samples held for the workers stay within
// the bound of a few chunks, and the packets come in order without a gap.
TEST_F(ChunkEncoder, MemoryStaysBoundedAndPacketsFollowOneAnother) {
  TCodecContextPtr enc = SmallAac();
  ASSERT_NE(enc, nullptr);
  TChunkEncoderSettings settings;
  settings.Workers = 2;
  settings.MinChunkSeconds = 2;
  settings.PreRoll = 4000;
  TPacketTrail trail(enc.get());
  TChunkEncoder chunks(enc.get(), settings, trail.Sink());
  WriteTone(chunks, 180);
  chunks.Finish();
  EXPECT_TRUE(trail.Contiguous && trail.SameDts);
  // Chunks of the minimum length on the frame grid; the last one takes the
  // rest, at least a chunk and less than two.
  const auto& seams = chunks.Seams();
  ASSERT_GT(seams.size(), 50u);
  const int64_t length = seams[0];
  EXPECT_GE(length, 2 * 8000);
  EXPECT_EQ(length % enc->frame_size, 0);
  for (size_t i = 1; i < seams.size(); ++i) EXPECT_EQ(seams[i] - seams[i - 1], length);
  EXPECT_GE(180 * 8000 - seams.back(), length);
  EXPECT_LT(180 * 8000 - seams.back(), 2 * length);
  EXPECT_EQ(trail.Next, 180 * 8000);
  EXPECT_EQ(trail.Packets, chunks.PacketCount());
  EXPECT_GT(chunks.PeakHeldSamples(), 0);
  EXPECT_LE(chunks.PeakHeldSamples(), chunks.HeldLimit());
  EXPECT_LT(chunks.HeldLimit(), 180 * 8000 / 4);
}

// With the output's length known the chunks start long and get shorter
// toward the end, never below the minimum nor above the maximum; a wrong
// guess of the length changes the chunks, not the output.
TEST_F(ChunkEncoder, AKnownLengthMakesLongChunksFirstAndShortOnesLast) {
  struct TCase {
    const char* What;
    int64_t Expected;
  };
  const int64_t real = 120 * 8000;
  for (TCase c : {TCase{"right", real}, TCase{"too short", real / 3}, TCase{"too long", 3 * real}}) {
    SCOPED_TRACE(c.What);
    TCodecContextPtr enc = SmallAac();
    ASSERT_NE(enc, nullptr);
    TChunkEncoderSettings settings;
    settings.Workers = 2;
    settings.MinChunkSeconds = 2;
    settings.MaxChunkSeconds = 9;
    settings.PreRoll = 4000;
    settings.ExpectedSamples = c.Expected;
    TPacketTrail trail(enc.get());
    TChunkEncoder chunks(enc.get(), settings, trail.Sink());
    WriteTone(chunks, 120);
    chunks.Finish();
    EXPECT_TRUE(trail.Contiguous);
    EXPECT_EQ(trail.Next, real);
    const auto& seams = chunks.Seams();
    ASSERT_GT(seams.size(), 5u);
    // The minimum and the maximum on the frame grid.
    const int64_t frame = enc->frame_size;
    const int64_t shortest = (2 * 8000 + frame - 1) / frame * frame, longest = chunks.ChunkLengthFrom(0);
    std::vector<int64_t> lengths{seams[0]};
    for (size_t i = 1; i < seams.size(); ++i) lengths.push_back(seams[i] - seams[i - 1]);
    for (size_t i = 0; i < lengths.size(); ++i) {
      EXPECT_GE(lengths[i], shortest);
      EXPECT_LE(lengths[i], longest);
      if (i > 0) {
        EXPECT_LE(lengths[i], lengths[i - 1]); // never longer than the one before
      }
    }
    EXPECT_GE(real - seams.back(), shortest);
    EXPECT_LE(longest, (9 * 8000 + frame - 1) / frame * frame);
    EXPECT_LE(chunks.PeakHeldSamples(), chunks.HeldLimit());
    if (c.Expected == real) {
      EXPECT_GE(longest, 9 * 8000);
      EXPECT_LT(longest, 9 * 8000 + frame);
      EXPECT_EQ(lengths.front(), longest);
      EXPECT_EQ(lengths.back(), shortest);
      // Fewer seams than chunks of the minimum length would have.
      EXPECT_LT(seams.size(), size_t(real / shortest) / 2);
    }
  }
}

// An output that may have more workers later starts with the ones it may
// have now; more join while it runs, taking the chunks not yet taken, and
// the packets still follow one another.
TEST_F(ChunkEncoder, WorkersJoinWhenTheOutputMayHaveMore) {
  TCodecContextPtr enc = SmallAac();
  ASSERT_NE(enc, nullptr);
  std::atomic<int> allowed{1};
  TChunkEncoderSettings settings;
  settings.Workers = 3;
  settings.MinChunkSeconds = 2;
  settings.PreRoll = 4000;
  settings.WorkersNow = [&] { return allowed.load(); };
  TPacketTrail trail(enc.get());
  TChunkEncoder chunks(enc.get(), settings, trail.Sink());
  WriteTone(chunks, 20);
  EXPECT_EQ(chunks.WorkerThreads(), 1);
  allowed = 5; // more than Workers: Workers at most
  WriteTone(chunks, 40);
  chunks.Finish();
  EXPECT_EQ(chunks.WorkerThreads(), 3);
  EXPECT_TRUE(trail.Contiguous && trail.SameDts);
  EXPECT_EQ(trail.Next, 60 * 8000);
  EXPECT_GE(chunks.Seams().size(), 10u);
}

// Dropping an encoder in the middle of its work stops its workers; what was
// handed over until then still follows on from the start.
TEST_F(ChunkEncoder, AnEncoderDroppedBeforeItsEndStopsItsWorkers) {
  TCodecContextPtr enc = SmallAac();
  ASSERT_NE(enc, nullptr);
  TChunkEncoderSettings settings;
  settings.Workers = 3;
  settings.MinChunkSeconds = 0.5;
  TPacketTrail trail(enc.get());
  {
    TChunkEncoder chunks(enc.get(), settings, trail.Sink());
    WriteTone(chunks, 8);
  }
  EXPECT_TRUE(trail.Contiguous);
  EXPECT_LE(trail.Next, 8 * 8000);
}

} // namespace

// Conversion jobs whose audio is encoded in chunks, against the same jobs
// encoded by one encoder: single conversions, trims and merged outputs of an
// 85-second file (two 30-second chunks and a longer last one), decoded with
// Debian's ffmpeg and compared in length, gapless information and at the
// seams; and how the encoder component shares its chunk workers.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/FFEncode.h"
#include "engine/FFEncodeTasks.h"
#include "log/FFLog.h"
#include "medialib/FFLoad.h"
#include "tests/engine/chunk_measure.h"
#include "tests/support/TestSupport.h"
#include "util/MainThread.h"

using namespace std::chrono_literals;
using namespace testsupport;
using namespace chunktest;

namespace {

// Notes with a plucked envelope over a held tone, and noise bursts.
std::string Music(int ARate, double ASeconds) {
  return "aevalsrc=0.25*sin(2*PI*(220+55*floor(mod(t*4\\,8)))*t)*exp(-mod(t\\,0.25)*6)"
         "+0.15*sin(2*PI*(330+33*floor(mod(t*2\\,5)))*t)"
         "+0.1*(random(0)-0.5)*exp(-mod(t\\,0.5)*30):s=" +
         std::to_string(ARate) + ":d=" + std::to_string(ASeconds);
}

class ChunkedJobs : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
    Logger().SetLogLevel(llQuiet);
    GDir = new TTempDir();
    ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", Music(44100, 85), "-ac", "2", "-c:a", "flac", In("a.flac")}));
    ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", Music(48000, 85), "-ac", "1", "-c:a", "flac", In("b.flac")}));
    // a.flac in two parts, to be merged again.
    ASSERT_TRUE(MakeMedia({"-i", In("a.flac"), "-t", "40", "-c:a", "flac", In("a1.flac")}));
    ASSERT_TRUE(MakeMedia({"-i", In("a.flac"), "-ss", "40", "-c:a", "flac", In("a2.flac")}));
    ASSERT_TRUE(
        MakeMedia({"-f", "lavfi", "-i", Music(44100, 3), "-ac", "2", "-c:a", "flac", In("short.flac")}));
  }
  static void TearDownTestSuite() {
    delete GDir;
    GDir = nullptr;
  }
  static TTempDir* GDir;
  static std::string In(const std::string& AName) { return (*GDir) / AName; }

  TTempDir Out;
  THeadlessDispatcher Dispatcher;

  struct TRun {
    std::vector<int64_t> Seams;
    int Workers = 0;
  };

  // One task converting AInputs (joined when there are several) to AOut.
  TRun Convert(const std::vector<std::string>& AInputs, const std::string& AOut, TOutputOptions AOptions,
               int AChunks) {
    TFFEncoder enc;
    std::atomic<bool> done{false};
    std::string error;
    enc.OnTerminate = [&](TCustomEncoder*, const TTerminateInfo& AInfo) {
      if (AInfo.TaskIndex >= 0 && !AInfo.Finished) error = AInfo.ExceptionMsg + " (not finished)";
      if (AInfo.TaskIndex < 0) done = true;
    };
    EXPECT_EQ(enc.AddTask(AInputs[0]), 0) << enc.LastErrMsg();
    for (size_t i = 1; i < AInputs.size(); ++i) EXPECT_TRUE(enc.AddInputFile(0, AInputs[i]));
    AOptions.Join = AInputs.size() > 1;
    AOptions.ExtOptions = "chunks=" + std::to_string(AChunks);
    EXPECT_TRUE(enc.SetOutputFile(0, AOut, &AOptions)) << enc.LastErrMsg();
    enc.Start(1);
    EXPECT_TRUE(Dispatcher.ProcessUntil([&] { return done.load(); }, 600s));
    EXPECT_EQ(error, "");
    return {enc.Task(0)->AudioChunkSeams(), enc.Task(0)->ChunkWorkers()};
  }
};
TTempDir* ChunkedJobs::GDir = nullptr;

TOutputOptions Audio(const char* ACodec, int ABitRate) {
  TOutputOptions o;
  o.AudioCodec = ACodec;
  o.AudioBitrate = ABitRate;
  return o;
}

struct TJobCase {
  const char* Name;
  std::vector<std::string> Inputs; // names in the fixture folder
  const char* Codec;
  const char* Ext;
  int BitRate;
  int64_t Start, Length; // microseconds, TimeNotSet: whole
  int Rate, Channels;    // of the output
  size_t Seams;
};

TEST_F(ChunkedJobs, ChunkedOutputsMatchTheSerialOnesInLengthGaplessInformationAndAtTheSeams) {
  const TJobCase cases[] = {
      {"mp3", {"a.flac"}, "libmp3lame", "mp3", 192000, TimeNotSet, TimeNotSet, 44100, 2, 1},
      {"aac", {"a.flac"}, "aac", "m4a", 192000, TimeNotSet, TimeNotSet, 44100, 2, 1},
      {"opus", {"b.flac"}, "libopus", "opus", 96000, TimeNotSet, TimeNotSet, 48000, 1, 1},
      // From 7.5 s for 70 s: two chunks.
      {"aac_trim", {"b.flac"}, "aac", "m4a", 128000, 7500000, 70000000, 48000, 1, 1},
      // 40 s and 45 s joined: the seam lies in the second input.
      {"mp3_merge", {"a1.flac", "a2.flac"}, "libmp3lame", "mp3", 128000, TimeNotSet, TimeNotSet, 44100, 2, 1},
  };
  for (const TJobCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> inputs;
    for (auto& i : c.Inputs) inputs.push_back(In(i));
    TOutputOptions o = Audio(c.Codec, c.BitRate);
    o.TimeStart = c.Start;
    o.TimeLength = c.Length;
    const std::string serialFile = Out / (std::string(c.Name) + "_serial." + c.Ext);
    const std::string chunkedFile = Out / (std::string(c.Name) + "_chunked." + c.Ext);
    TRun serial = Convert(inputs, serialFile, o, 1);
    TRun chunked = Convert(inputs, chunkedFile, o, 2);
    EXPECT_TRUE(serial.Seams.empty());
    ASSERT_EQ(chunked.Seams.size(), c.Seams);
    EXPECT_EQ(Gapless(chunkedFile), Gapless(serialFile));

    // The source as the encoders saw it: the whole file, or the trimmed part.
    std::vector<float> source = Decode(In(c.Inputs[0] == "b.flac" ? "b.flac" : "a.flac"), c.Channels);
    if (c.Start != TimeNotSet) {
      const size_t from = size_t(c.Start * c.Rate / 1000000) * c.Channels;
      const size_t n = size_t(c.Length * c.Rate / 1000000) * c.Channels;
      source = std::vector<float>(source.begin() + from, source.begin() + from + n);
    }
    const auto serialPcm = Decode(serialFile, c.Channels);
    const auto chunkedPcm = Decode(chunkedFile, c.Channels);
    EXPECT_EQ(chunkedPcm.size(), serialPcm.size());
    EXPECT_GE(serialPcm.size(), source.size());
    const double excess = SeamExcessDB(source, serialPcm, chunkedPcm, c.Rate, c.Channels, chunked.Seams);
    EXPECT_LE(excess, 6.0);
    std::cout << c.Name << ": seams at";
    for (int64_t s : chunked.Seams) std::cout << " " << double(s) / c.Rate << " s";
    std::cout << ", worst " << excess << " dB\n";
  }
}

// Outputs that are not cut: a codec without a seam rule, a file shorter
// than two chunks, one chunk worker.
TEST_F(ChunkedJobs, OutputsThatAreNotCutComeOutWhole) {
  struct TCase {
    const char* Name;
    const char* Input;
    const char* Codec;
    const char* Ext;
    int Chunks;
  } const cases[] = {
      {"vorbis", "a.flac", "libvorbis", "ogg", 2},
      {"short", "short.flac", "libmp3lame", "mp3", 2},
      {"one", "a.flac", "aac", "m4a", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string out = Out / (std::string(c.Name) + "." + c.Ext);
    TRun r = Convert({In(c.Input)}, out, Audio(c.Codec, 128000), c.Chunks);
    EXPECT_TRUE(r.Seams.empty());
    // Whole: at most the encoder's last frame of padding beyond the input.
    const size_t decoded = Decode(out, 2).size(), input = Decode(In(c.Input), 2).size();
    EXPECT_GE(decoded, input);
    EXPECT_LE(decoded, input + 2 * 2048);
  }
}

// A chunked conversion stopped under way ends as stopped and leaves nothing
// behind: neither the output nor its temporary file.
TEST_F(ChunkedJobs, AStoppedChunkedConversionLeavesNoFile) {
  TFFEncoder enc;
  std::atomic<bool> done{false}, stopped{false};
  TTerminateInfo notice;
  enc.OnTerminate = [&](TCustomEncoder*, const TTerminateInfo& AInfo) {
    if (AInfo.TaskIndex == 0) notice = AInfo;
    if (AInfo.TaskIndex < 0) done = true;
  };
  // Stopped at the first report that shows encoded output: the chunk
  // encoders are then at work on later chunks.
  enc.OnProgress = [&](TCustomEncoder* ASender, TProgressInfo* AInfo) {
    if (AInfo->CurrentDuration > 0 && !stopped.exchange(true)) ASender->Stop(false);
  };
  ASSERT_EQ(enc.AddTask(In("a.flac")), 0);
  TOutputOptions o = Audio("libmp3lame", 128000);
  o.ExtOptions = "chunks=2";
  ASSERT_TRUE(enc.SetOutputFile(0, Out / "stopped.mp3", &o));
  enc.SetProgressInterval(100);
  enc.Start(1);
  ASSERT_TRUE(Dispatcher.ProcessUntil([&] { return done.load(); }, 600s));
  EXPECT_TRUE(stopped.load());
  EXPECT_FALSE(notice.Finished);
  EXPECT_TRUE(std::filesystem::is_empty(Out.Path()));
}

// The component's chunk workers are shared by the tasks running at once;
// a task's own "chunks" option has the last word.
TEST_F(ChunkedJobs, TheComponentSharesItsChunkWorkersAmongTheRunningTasks) {
  struct TCase {
    int Tasks, Threads, ChunkWorkers;
    std::string Ext;
    std::vector<int> Expected;
  } const cases[] = {
      {1, 2, 4, "", {4}},
      {2, 2, 4, "", {2, 2}}, // (long enough that neither ends before the other starts)
      {3, 3, 2, "", {1, 1, 1}},
      {2, 0, 2, "", {2, 2}}, // one after another
      {1, 2, 4, "chunks=1", {1}},
      {2, 2, 1, "chunks=3", {3, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Tasks) + " tasks, " + std::to_string(c.Threads) + " threads, " + c.Ext);
    TFFEncoder enc;
    enc.ChunkWorkers = c.ChunkWorkers;
    std::atomic<bool> done{false};
    enc.OnTerminate = [&](TCustomEncoder*, const TTerminateInfo& AInfo) {
      if (AInfo.TaskIndex < 0) done = true;
    };
    for (int i = 0; i < c.Tasks; ++i) {
      ASSERT_EQ(enc.AddTask(In(c.Threads > 1 ? "a.flac" : "short.flac")), i);
      TOutputOptions o = Audio("pcm_s16le", -1);
      o.ExtOptions = c.Ext;
      ASSERT_TRUE(enc.SetOutputFile(i, Out / (std::to_string(i) + ".wav"), &o));
    }
    enc.Start(c.Threads);
    ASSERT_TRUE(Dispatcher.ProcessUntil([&] { return done.load(); }, 120s));
    std::vector<int> got;
    for (int i = 0; i < c.Tasks; ++i) got.push_back(enc.Task(i)->ChunkWorkers());
    EXPECT_EQ(got, c.Expected);
  }
}

} // namespace

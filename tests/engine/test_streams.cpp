// Tasks that read from and write to the caller's streams instead of files.
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "engine/FFEncode.h"
#include "log/FFLog.h"
#include "medialib/FFLoad.h"
#include "medialib/MediaStream.h"
#include "tests/engine/encoder_run.h"
#include "tests/engine/test_encoder_media.h"
#include "tests/support/TestSupport.h"
#include "util/MainThread.h"

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

std::vector<uint8_t> Bytes(const std::string& AFile) {
  std::ifstream f(AFile, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class Streams : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
    Logger().SetLogLevel(llQuiet);
  }
  TTempDir Dir;
  encodertest::TEncoderRun Runner;
  TFFEncoder Enc;

  void Run() { ASSERT_TRUE(Runner.Run(Enc)); }
};

} // namespace

TEST_F(Streams, MemoryToMemoryEqualsFileToFile) {
  std::string in = Dir / "in.mkv";
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i",
                         "sine=frequency=440:duration=1", "-c:v", "mpeg4", "-c:a", "flac", "-shortest", in}));
  // Exact settings, so that both runs give the same bytes.
  const std::string opts = "vcodec=mpeg4\nacodec=flac\nfflags=+bitexact\nflags=+bitexact";
  auto memIn = std::make_shared<TMemoryStream>(Bytes(in));
  auto memOut = std::make_shared<TMemoryStream>();
  // The record form carries the options; the format comes from the name.
  TOutputOptions rec;
  InitOutputOptions(rec);
  rec.ExtOptions = opts;
  int t0 = Enc.AddTask(in, "");
  ASSERT_GE(t0, 0) << Enc.LastErrMsg();
  ASSERT_TRUE(Enc.SetOutputFile(t0, Dir / "file.mkv", opts)) << Enc.LastErrMsg();
  int t1 = Enc.AddTask(memIn, "in.mkv");
  ASSERT_GE(t1, 0) << Enc.LastErrMsg();
  ASSERT_TRUE(Enc.SetOutputStream(t1, memOut, "out.mkv", &rec)) << Enc.LastErrMsg();
  memIn.reset(); // the task keeps the streams it was given
  Run();
  ASSERT_EQ(Runner.Notices.size(), 3u);
  for (auto& n : Runner.Notices) EXPECT_TRUE(n.TaskIndex < 0 || n.Finished) << n.ExceptionMsg;
  std::vector<uint8_t> file = Bytes(Dir / "file.mkv");
  ASSERT_GT(file.size(), 1000u);
  EXPECT_TRUE(memOut->Data() == file) << "file " << file.size() << " bytes, stream " << memOut->Data().size();
  EXPECT_EQ(encodertest::ProbeValue(Dir / "file.mkv", "stream=codec_name", "v:0"), "mpeg4");
}

TEST_F(Streams, NamesOfUnknownStreamsAreFiles) {
  // A name of the stream form whose number nobody registered opens no
  // stream: it is the name of a file (here: one that does not exist).
  EXPECT_LT(Enc.AddTask("stream:987654:x.mkv", ""), 0);
  auto gone = std::make_shared<TMemoryStream>();
  std::string name = MediaStreamName(RegisterMediaStream(gone), "x.mkv");
  EXPECT_TRUE(FindMediaStream(name) != nullptr);
  gone.reset();
  EXPECT_TRUE(FindMediaStream(name) == nullptr);
  EXPECT_FALSE(IsMediaStreamName("stream:abc:x"));
  EXPECT_FALSE(IsMediaStreamName("stream::x"));
}

// The stop of a running conversion, also run under ThreadSanitizer.
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "engine/job/FFmpegJob.h"
#include "log/FFLog.h"
#include "medialib/FFLoad.h"
#include "tests/support/TestSupport.h"
#include "util/MainThread.h"

using namespace testsupport;

// A stopped conversion reports progress while it runs and leaves nothing
// under the output's name.
TEST(TranscodeStop, StopInTheMiddleLeavesNothingBehind) {
  ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
  THeadlessDispatcher main;
  TTempDir Dir;
  std::string in = Dir / "long.wav", out = Dir / "long.mp3";
  ASSERT_TRUE(
      MakeMedia({"-f", "lavfi", "-i", "sine=frequency=300:duration=60:sample_rate=44100", "-ac", "2", in}));
  TFFmpegJob job;
  job.Options().Fverbose = -1;
  ASSERT_TRUE(job.OpenInputFile(in));
  job.SetExtOptions("acodec=libmp3lame");
  ASSERT_GT(job.OpenOutputFile(out, false), 0);
  // A short report interval, so that more than one progress report can arrive before the stop.
  job.ReportInterval = 20000;
  std::atomic<int> reports{0};
  std::atomic<int64_t> lastDuration{0};
  std::atomic<bool> badNumber{false};
  job.OnProgress = [&](TCustomFFmpeg*, const TJobProgress& p) {
    ++reports;
    lastDuration = p.CurrentDuration;
    if (p.CurrentDuration < 0 || !std::isfinite(p.BitRate)) badNumber = true;
  };
  std::atomic<int> terminated{0};
  job.OnTerminate = [&](TCustomFFmpeg*) { ++terminated; };
  // With true, StartConvert returns while the conversion keeps running, and main.ProcessUntil
  // dispatches its events.
  ASSERT_TRUE(job.StartConvert(true));
  // Waits, for at most 120 s, until the reported duration passes 2000000, so the stop comes in the
  // middle of the 60 s input.
  ASSERT_TRUE(main.ProcessUntil([&] { return lastDuration > 2000000; }, std::chrono::seconds(120)));
  // The checks that follow expect OnTerminate to have run exactly once by the time Stop(true)
  // returns.
  job.Stop(true);
  EXPECT_FALSE(job.Finished());
  EXPECT_FALSE(job.FatalException()) << job.FatalMessage();
  EXPECT_EQ(terminated, 1);
  EXPECT_FALSE(badNumber);
  EXPECT_GT(reports, 1);
  int files = 0;
  // Counts every directory entry except the input.
  for (auto& e : std::filesystem::directory_iterator(Dir.Path())) files += e.path() != in;
  EXPECT_EQ(files, 0) << "the stopped output (or its temporary file) was left";
}

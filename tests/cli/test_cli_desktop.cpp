// sondel-convert on a desktop: sleep held off while it converts, the summary
// as a notification with --notify; a desktop without the services (or
// without a bus) changes nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/platform/DesktopBusServer.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

// Builds the command line from SONDEL_TEST_BIN, or from the current folder when it is unset, and
// puts "-p FLAC -q" ahead of the caller's arguments.
TRunResult Convert(const std::vector<std::string>& AArgs) {
  const char* bin = std::getenv("SONDEL_TEST_BIN");
  std::vector<std::string> args{std::string(bin ? bin : ".") + "/sondel-convert", "-p", "FLAC", "-q"};
  args.insert(args.end(), AArgs.begin(), AArgs.end());
  return RunProgram(args, 120);
}

// Each test gets one input that converts (a half-second 440 Hz tone) and one named like a wave
// file that only fails once it is read, plus separate folders for inputs, outputs and the test
// bus.
class CliDesktop : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=frequency=440:duration=0.5", "-c:a", "pcm_s16le",
                           (In.Path() / "tone.wav").string()}));
    // Not media: it fails when it is read.
    std::ofstream(In.Path() / "notes.wav") << "not a wave file\n";
  }
  std::string Tone() const { return (In.Path() / "tone.wav").string(); }
  std::string Notes() const { return (In.Path() / "notes.wav").string(); }
  TTempDir In, Out, BusDir;
};

} // namespace

// One success and one failure make exit code 1; the bus must record the portal's inhibit, then its
// release, then a single notification whose summary counts both files and whose body names the
// output folder, in that order.
TEST_F(CliDesktop, NotifiesTheSummaryAndHoldsSleepOffWhileConverting) {
  TTestDesktopBus bus;
  ASSERT_TRUE(bus.Start(BusDir.Path().string(), "notify,portal")) << bus.Error;
  TRunResult r = Convert({"--notify", "-o", Out.Path().string(), Tone(), Notes()});
  EXPECT_EQ(r.ExitCode, 1) << r.Err;
  EXPECT_TRUE(fs::exists(Out.Path() / "tone.flac"));
  EXPECT_EQ(bus.WaitForCalls(3), (Lines{"INHIBIT|portal|12|Converting audio files", "RELEASE|portal",
                                        "NOTIFY|sondel-convert|1 converted, 1 failed|sondel-convert has "
                                        "finished: " +
                                            Out.Path().string() + "|"}));
}

// The notify service is offered here, but without --notify only the login1 inhibit and its release
// may arrive.
TEST_F(CliDesktop, WithoutNotifyOnlySleepIsHeldOff) {
  TTestDesktopBus bus;
  ASSERT_TRUE(bus.Start(BusDir.Path().string(), "notify,login1")) << bus.Error;
  TRunResult r = Convert({"-o", Out.Path().string(), Tone()});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(bus.WaitForCalls(2),
            (Lines{"INHIBIT|login1|sleep:idle|sondel-convert|Converting audio files|block", "RELEASE|login1"}));
}

TEST_F(CliDesktop, NoServicesAndNoBusChangeNothing) {
  {
    TTestDesktopBus bus;
    ASSERT_TRUE(bus.Start(BusDir.Path().string(), "")) << bus.Error;
    TRunResult r = Convert({"--notify", "-o", Out.Path().string(), Tone()});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    EXPECT_TRUE(bus.Calls().empty());
  }
  TTestDesktopBus::NoBus();
  // The first half already wrote tone.flac into Out, so this run passes --overwrite.
  TRunResult r = Convert({"--notify", "-o", Out.Path().string(), "--overwrite", Tone()});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  EXPECT_TRUE(fs::exists(Out.Path() / "tone.flac"));
  // Even with no bus, a value given to --notify is a usage error with exit code 2.
  r = Convert({"--notify=yes", Tone()});
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_NE(r.Err.find("--notify takes no value"), std::string::npos) << r.Err;
}

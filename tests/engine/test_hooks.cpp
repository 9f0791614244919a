// The picture and sound hooks of the encoder, frame hook plug-ins and the
// preview bitmap.
#include <atomic>
#include <array>
#include <chrono>
#include <cstring>

#include <gtest/gtest.h>

#include "engine/FFEncode.h"
#include "engine/video/Previewer.h"
#include "util/BitmapFile.h"
#include "engine/FFEncodeTasks.h"
#include "log/FFLog.h"
#include "medialib/FFLoad.h"
#include "tests/engine/encoder_run.h"
#include "tests/engine/test_encoder_media.h"
#include "tests/support/TestSupport.h"
#include "util/MainThread.h"

using namespace std::chrono_literals;
using namespace testsupport;
using encodertest::ProbeValue;

namespace {

// The test log text. It is cleared before a run and searched afterwards.
std::string GLog;

class Hooks : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
    // Log events go straight to OnLog, not through the main thread. The llError level lets only
    // errors through unless a test raises it.
    Logger().TriggerEventInMainThread = false;
    Logger().SetLogLevel(llError);
    Logger().OnLog = [](void*, uint32_t, TLogLevel, const std::string& AMsg) { GLog += AMsg + "\n"; };
    GDir = new TTempDir();
    // A 2-second clip at 25 frames per second gives 50 pictures, the count the tests expect.
    ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-f", "lavfi",
                           "-i", "sine=frequency=440:duration=2", "-c:v", "mpeg4", "-c:a", "aac", "-shortest",
                           (*GDir) / "in.mp4"}));
  }
  static void TearDownTestSuite() {
    Logger().OnLog = nullptr;
    delete GDir;
    GDir = nullptr;
  }
  static TTempDir* GDir;
  std::string In() { return (*GDir) / "in.mp4"; }
  TTempDir Out;
  encodertest::TEncoderRun Runner;
  TFFEncoder Enc;

  void Run() {
    ASSERT_TRUE(Runner.Run(Enc));
    // Every task notice must be Finished. The final notice, with an index below 0, is skipped.
    for (auto& n : Runner.Notices) EXPECT_TRUE(n.TaskIndex < 0 || n.Finished) << n.ExceptionMsg;
  }
  TOutputOptions Record(const std::string& AOptions) {
    TOutputOptions r;
    // Starts from InitOutputOptions and puts the option text into ExtOptions.
    InitOutputOptions(r);
    r.ExtOptions = AOptions;
    return r;
  }
};
TTempDir* Hooks::GDir = nullptr;

// The RGB of the pixel (AX, AY) of the first picture of a file.
std::array<int, 3> FirstPixel(const std::string& AFile, int AX, int AY, int AWidth) {
  // ffmpeg writes the first picture to stdout as rgb24. Pixel (8,8) at width 160 starts at byte
  // (8*160+8)*3 = 3864. Output that is too short gives -1 for all three values.
  auto r = RunProgram(
      {"ffmpeg", "-v", "error", "-i", AFile, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  size_t at = (size_t(AY) * AWidth + AX) * 3;
  if (r.Out.size() < at + 3) return {-1, -1, -1};
  return {uint8_t(r.Out[at]), uint8_t(r.Out[at + 1]), uint8_t(r.Out[at + 2])};
}

int VideoPackets(const std::string& AFile) {
  auto r = RunProgram({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
                       "stream=nb_read_packets", "-of", "csv=p=0", AFile});
  // atoi gives 0 when ffprobe prints nothing.
  return std::atoi(r.Out.c_str());
}

} // namespace

// The input hook paints a red block. The output hook must see red at (8,8) in every encoded
// picture, on a worker thread. The audio hook zeroes the sound, so the output's peak is below -80
// dB.
TEST_F(Hooks, InputHookDrawsOutputHookCountsAudioHookSilences) {
  std::atomic<int> inputCalls{0}, outputCalls{0}, redSeen{0}, audioCalls{0};
  Enc.OnVideoInputHook = [&](TCustomEncoder*, THookInfo* AInfo) {
    ++inputCalls;
    // A red block at the top left (the bitmap's rows are BGR).
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        uint8_t* p = AInfo->Bitmap->ScanLine(y) + x * 3;
        // The rows are BGR, so p[2] = 255 is red.
        p[0] = 0, p[1] = 0, p[2] = 255;
      }
  };
  Enc.OnVideoOutputHook = [&](TCustomEncoder*, THookInfo* AInfo) {
    ++outputCalls;
    const uint8_t* p = AInfo->Bitmap->ScanLine(8) + 8 * 3;
    if (p[2] > 200 && p[1] < 60 && p[0] < 60) ++redSeen;
    EXPECT_FALSE(IsMainThread());
  };
  Enc.OnAudioHook = [&](TCustomEncoder*, int ATaskIndex, int64_t, uint8_t* ASample, int ASize, int,
                        int AChannels, int ASampleFormat) {
    ++audioCalls;
    EXPECT_EQ(ATaskIndex, 0);
    EXPECT_EQ(AChannels, 1);
    EXPECT_FALSE(FF.av_sample_fmt_is_planar(AVSampleFormat(ASampleFormat)));
    // All-zero bytes are silence in both float and integer packed formats, so one memset serves
    // whatever format arrives.
    memset(ASample, 0, size_t(ASize)); // float and integer zero alike
  };
  ASSERT_EQ(Enc.AddTask(In(), ""), 0) << Enc.LastErrMsg();
  // ac=1 gives the single channel that the audio hook checks.
  TOutputOptions rec = Record("vcodec=mpeg4\nacodec=libmp3lame\nac=1\nqscale=2");
  rec.VideoInputHook = rec.VideoOutputHook = rec.AudioHook = true;
  std::string out = Out / "out.mkv";
  ASSERT_TRUE(Enc.SetOutputFile(0, out, &rec)) << Enc.LastErrMsg();
  Run();
  int frames = VideoPackets(out);
  // 50 pictures: 2 seconds at 25 per second.
  EXPECT_EQ(frames, 50);
  EXPECT_EQ(inputCalls.load(), 50);
  EXPECT_EQ(outputCalls.load(), frames);
  EXPECT_EQ(redSeen.load(), frames);
  auto px = FirstPixel(out, 8, 8, 160);
  EXPECT_GT(px[0], 180);
  EXPECT_LT(px[1], 80);
  EXPECT_LT(px[2], 80);
  EXPECT_GT(audioCalls.load(), 0);
  EXPECT_LT(encodertest::MaxVolume(out), -80);
}

TEST_F(Hooks, AStoppedOrFailingHookIsNotCalledAgain) {
  std::atomic<int> stopCalls{0}, throwCalls{0};
  Enc.OnVideoInputHook = [&](TCustomEncoder*, THookInfo* AInfo) {
    ++stopCalls;
    // Setting StopHook on the first call keeps this hook from being called again.
    AInfo->StopHook = true;
  };
  Enc.OnVideoOutputHook = [&](TCustomEncoder*, THookInfo*) {
    ++throwCalls;
    throw std::runtime_error("drawing failed");
  };
  GLog.clear();
  ASSERT_EQ(Enc.AddTask(In(), ""), 0) << Enc.LastErrMsg();
  TOutputOptions rec = Record("vcodec=mpeg4\nacodec=aac");
  rec.VideoInputHook = rec.VideoOutputHook = true;
  ASSERT_TRUE(Enc.SetOutputFile(0, Out / "out.mkv", &rec)) << Enc.LastErrMsg();
  Run();
  EXPECT_EQ(stopCalls.load(), 1);
  // An exception is logged and the picture encoded unchanged; the hook stays.
  EXPECT_EQ(throwCalls.load(), 50);
  EXPECT_NE(GLog.find("Error occurs VideoHook event: drawing failed"), std::string::npos) << GLog;
  EXPECT_EQ(VideoPackets(Out / "out.mkv"), 50);
}

TEST_F(Hooks, AHookWithoutHandlerIsRefused) {
  ASSERT_EQ(Enc.AddTask(In(), ""), 0) << Enc.LastErrMsg();
  // Each hook flag is set alone through a member pointer. A flag with no handler must fail
  // SetOutputFile with a message about the handler.
  for (auto field :
       {&TOutputOptions::AudioHook, &TOutputOptions::VideoInputHook, &TOutputOptions::VideoOutputHook}) {
    TOutputOptions rec = Record("");
    rec.*field = true;
    EXPECT_FALSE(Enc.SetOutputFile(0, Out / "out.mkv", &rec));
    EXPECT_NE(Enc.LastErrMsg().find("handler"), std::string::npos) << Enc.LastErrMsg();
  }
}

TEST_F(Hooks, BeforeFindStreamInfoComesFromTheTask) {
  TFFmpeg* sender = nullptr;
  AVFormatContext* ctx = nullptr;
  // The event fires inside AddTask, after the header is read, with the task as sender.
  Enc.OnBeforeFindStreamInfo = [&](TFFmpeg* ASender, AVFormatContext* AContext) {
    sender = ASender;
    ctx = AContext;
    EXPECT_EQ(AContext->nb_streams, 2u); // the container's header was read
  };
  ASSERT_EQ(Enc.AddTask(In(), ""), 0) << Enc.LastErrMsg();
  EXPECT_EQ(sender, Enc.Task(0));
  EXPECT_TRUE(ctx != nullptr);
}

TEST_F(Hooks, PreviewBitmapsAreSpacedOnTheMainThread) {
  std::atomic<int> previews{0}, offMain{0};
  int width = 0;
  Enc.SetPreviewBitmap(true);
  // Previews come at least 50000 µs apart. In a 400 ms run, for example, at most 400000/50000+1 =
  // 9 can arrive.
  Enc.PreviewInterval = 50000;
  Enc.OnPreviewBitmap = [&](TCustomEncoder*, const TPreviewInfo& AInfo) {
    ++previews;
    if (!IsMainThread()) ++offMain;
    width = AInfo.Bitmap->Width();
  };
  ASSERT_EQ(Enc.AddTask(In(), ""), 0) << Enc.LastErrMsg();
  ASSERT_TRUE(Enc.SetOutputFile(0, Out / "out.mkv", "vcodec=mpeg4\nacodec=aac")) << Enc.LastErrMsg();
  auto start = std::chrono::steady_clock::now();
  Run();
  auto us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(previews.load(), 1);
  EXPECT_LE(previews.load(), us / 50000 + 1);
  EXPECT_EQ(offMain.load(), 0);
  EXPECT_EQ(width, 160);
}

TEST_F(Hooks, ThePreviewSetCanChangeWhileTasksRun) {
  // Switched off from inside its own handler on the main thread: no later
  // bitmap arrives, and the task is not held up by the change.
  std::atomic<int> previews{0};
  Enc.SetPreviewBitmap(true);
  // An interval of 0 sends a bitmap each time. Switching previews off on the third call must stop
  // any further ones, while all 50 pictures are still encoded.
  Enc.PreviewInterval = 0;
  Enc.OnPreviewBitmap = [&](TCustomEncoder*, const TPreviewInfo&) {
    if (++previews == 3) Enc.SetPreviewBitmap(false);
  };
  ASSERT_EQ(Enc.AddTask(In(), ""), 0) << Enc.LastErrMsg();
  ASSERT_TRUE(Enc.SetOutputFile(0, Out / "out.mkv", "vcodec=mpeg4\nacodec=aac")) << Enc.LastErrMsg();
  Run();
  EXPECT_EQ(previews.load(), 3);
  EXPECT_EQ(VideoPackets(Out / "out.mkv"), 50);
}

TEST_F(Hooks, APreviewWithoutWindowsIsWarnedOfOnce) {
  // This program registers no preview window: the task says so and converts.
  ASSERT_FALSE(PreviewWindowAvailable());
  Logger().SetLogLevel(llWarning);
  GLog.clear();
  Enc.SetPreview(true);
  ASSERT_EQ(Enc.AddTask(In(), ""), 0) << Enc.LastErrMsg();
  ASSERT_TRUE(Enc.SetOutputFile(0, Out / "out.mkv", "vcodec=mpeg4\nacodec=aac")) << Enc.LastErrMsg();
  Run();
  Logger().SetLogLevel(llError);
  const std::string warning = "no preview window is available";
  size_t at = GLog.find(warning);
  EXPECT_NE(at, std::string::npos) << GLog;
  EXPECT_EQ(GLog.find(warning, at + 1), std::string::npos) << GLog;
  EXPECT_EQ(VideoPackets(Out / "out.mkv"), 50);
  // The phPreview bit is cleared from the task's post hooks.
  EXPECT_EQ(Enc.Task(0)->PostHooks() & phPreview, 0u);
}

TEST_F(Hooks, FrameHookPluginsLoadByAbsolutePath) {
  std::string src = Out / "hook.c", lib = Out / "libhook.so", bad = Out / "libbad.so";
  // Configure stores 235 when an extra argument is given and 16 otherwise. Process writes that
  // value into a 16x16 block of the first plane, so "|white" makes the pixel bright on all
  // channels.
  WriteFile(src,
            "#include <stdint.h>\n"
            "typedef struct { uint8_t* data[4]; int linesize[4]; } Pic;\n"
            "static int value;\n"
            "int Configure(void** ctx, int argc, char* argv[]) { *ctx = &value; value = argc > 1 ? 235 : 16;"
            " return 0; }\n"
            "void Process(void* ctx, Pic* p, int fmt, int w, int h, int64_t pts) {\n"
            "  (void)fmt; (void)w; (void)h; (void)pts;\n"
            "  for (int y = 0; y < 16; ++y) for (int x = 0; x < 16; ++x)"
            " p->data[0][y * p->linesize[0] + x] = (uint8_t)*(int*)ctx;\n"
            "}\n");
  ASSERT_EQ(RunProgram({"cc", "-shared", "-fPIC", "-o", lib, src}).ExitCode, 0);
  // This library has Configure but no Process.
  WriteFile(Out / "bad.c", "int Configure(void) { return 0; }\n");
  ASSERT_EQ(RunProgram({"cc", "-shared", "-fPIC", "-o", bad, Out / "bad.c"}).ExitCode, 0);

  GLog.clear();
  ASSERT_EQ(Enc.AddTask(In(), ""), 0) << Enc.LastErrMsg();
  // The vhook line takes the library path, then "|" and an argument for Configure.
  ASSERT_TRUE(
      Enc.SetOutputFile(0, Out / "out.mkv", "vhook=" + lib + "|white\nvcodec=mpeg4\nqscale=2\nacodec=aac"))
      << Enc.LastErrMsg() << GLog;
  Run();
  auto px = FirstPixel(Out / "out.mkv", 8, 8, 160);
  for (int c : px) EXPECT_GT(c, 200);

  // A plug-in without "Process", and a name that is not absolute.
  Enc.ClearTasks();
  // The ClearTasks call above lifts the guards that hold after the run, so task 0 can be added
  // again.
  ASSERT_EQ(Enc.AddTask(In(), ""), 0) << Enc.LastErrMsg();
  EXPECT_FALSE(Enc.SetOutputFile(0, Out / "bad.mkv", "vhook=" + bad));
  EXPECT_NE(GLog.find("Failed to find Process entrypoint in " + bad), std::string::npos) << GLog;
  // A plug-in name without a directory is refused, and the log asks for an absolute path.
  EXPECT_FALSE(Enc.SetOutputFile(0, Out / "rel.mkv", "vhook=libhook.so"));
  EXPECT_NE(GLog.find("absolute path"), std::string::npos) << GLog;
}

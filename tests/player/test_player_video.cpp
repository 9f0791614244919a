// The video path with SDL's dummy video driver: pictures reach the overlays
// (read back with CurrentFrame and seen by the hook), opening paused, stepping,
// seeking while paused, flipping, odd sizes and the end of a video file.
#include <algorithm>
#include <future>
#include <map>

#include <fmt/ranges.h>

#include "tests/player/PlayerTest.h"
#include "util/MainThread.h"

using namespace playertest;
using namespace testsupport;

namespace {

constexpr int Frames = 20;

// A raw 4:2:0 video at 25 frames per second whose frame k has the luma
// 16 + 10k, with a white band in its top 4 rows.
void WriteY4M(const std::string& AFile, int AWidth, int AHeight) {
  std::ofstream f(AFile, std::ios::binary);
  f << "YUV4MPEG2 W" << AWidth << " H" << AHeight << " F25:1 Ip A1:1 C420jpeg\n";
  const int cw = (AWidth + 1) / 2, ch = (AHeight + 1) / 2;
  for (int k = 0; k < Frames; ++k) {
    f << "FRAME\n";
    for (int y = 0; y < AHeight; ++y)
      for (int x = 0; x < AWidth; ++x) f.put(static_cast<char>(y < 4 ? 235 : 16 + 10 * k));
    for (int i = 0; i < 2 * cw * ch; ++i) f.put(static_cast<char>(128));
  }
}

// The frame number a picture shows, from the grey below the white band.
int FrameOf(const TBitmap& ABitmap, int AY) {
  if (ABitmap.Empty()) return -1;
  const uint8_t* p = ABitmap.ScanLine(AY) + 3 * (ABitmap.Width() / 2);
  return static_cast<int>(std::lround(p[1] * 219.0 / 255.0 / 10.0));
}

bool IsWhite(const TBitmap& ABitmap, int AY) {
  const uint8_t* p = ABitmap.ScanLine(AY) + 3 * (ABitmap.Width() / 2);
  return p[0] > 240 && p[1] > 240 && p[2] > 240;
}

} // namespace

// Opened paused, the player shows the first pictures and says psPause; each
// step shows the next picture; a seek while paused shows the picture at the
// target (no picture of before the seek) and stays paused.
TEST(PlayerVideo, OpenPausedStepAndSeek) {
  TPlayEnv env;
  WriteY4M(env / "count.y4m", 64, 48);
  TDURivezu player;
  LoadPlayer(player);
  TRecorder rec;
  rec.Attach(player);
  player.SetTriggerEventInMainThread(false);
  ASSERT_TRUE(player.Open(env / "count.y4m", 0, true)) << player.LastErrMsg();
  EXPECT_EQ(rec.FrameWidth, 64);
  EXPECT_EQ(rec.FrameHeight, 48);
  ASSERT_TRUE(rec.WaitFor([&] { return rec.HasState(psPause); }));
  // Consecutive events of one kind share the queue's newest slot: when the
  // event thread has not taken psPlay yet as the pause comes (a slow or busy
  // machine), only the pause is delivered.
  const std::vector<TPlayState> states = rec.States();
  EXPECT_TRUE(states == (std::vector<TPlayState>{psPlay, psPause}) ||
              states == std::vector<TPlayState>{psPause})
      << ::testing::PrintToString(states);
  int64_t pts = -1;
  ASSERT_TRUE(Eventually([&] { return FrameOf(player.CurrentFrame(pts), 24) == 1; }));
  EXPECT_EQ(pts, 40000);
  EXPECT_TRUE(player.Paused());

  for (int step = 2; step <= 4; ++step) {
    player.StepToNextFrame();
    ASSERT_TRUE(Eventually([&] { return FrameOf(player.CurrentFrame(pts), 24) == step; })) << step;
    EXPECT_EQ(pts, step * 40000);
    ASSERT_TRUE(Eventually([&] { return player.Paused(); }));
  }
  EXPECT_EQ(rec.Count('s', psStep), 1);

  player.Pause();
  std::map<int, int> seen;
  player.Seek(int64_t(12 * 40000), TSeekFlags{}, true);
  // The raw video demuxer lands on the frame at or just before the target.
  int landed = -1;
  ASSERT_TRUE(Eventually([&] {
    landed = FrameOf(player.CurrentFrame(pts), 24);
    ++seen[landed];
    return landed == 11 || landed == 12;
  }));
  EXPECT_EQ(pts, landed * 40000);
  for (auto& [frame, count] : seen) EXPECT_TRUE(frame == 4 || frame == landed) << frame;
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(FrameOf(player.CurrentFrame(), 24), landed); // still paused
  EXPECT_TRUE(player.Paused());
  player.Stop(true);
  EXPECT_TRUE(player.CurrentFrame(pts).Empty());
  EXPECT_EQ(pts, -1);
}

// VerticalFlip shows the picture upside down, and the hook sees it so; every
// picture reaches the hook, and is shown in turn; the last picture is on
// display when the end is announced, once. (The events come on this thread,
// the only one that reads CurrentFrame's bitmap, which belongs to the
// player.)
TEST(PlayerVideo, FlipHookAndEnd) {
  TPlayEnv env;
  WriteY4M(env / "count.y4m", 64, 48);
  THeadlessDispatcher dispatcher;
  TDURivezu player;
  LoadPlayer(player);
  TRecorder rec;
  rec.Attach(player);
  player.SetVerticalFlip(true);
  player.SetVideoHook(true);
  std::mutex lock;
  std::vector<int64_t> stamps;
  bool flipped = true;
  player.OnVideoHook = [&](TCustomPlayer*, TBitmap& ABitmap, int64_t APTS, bool& AUpdate) {
    std::lock_guard guard(lock);
    stamps.push_back(APTS);
    flipped = flipped && IsWhite(ABitmap, ABitmap.Height() - 1) && !IsWhite(ABitmap, 0);
    AUpdate = false;
  };
  int atEnd = -1;
  rec.OnStateExtra = [&](TCustomPlayer* ASender, TPlayState AState) {
    int64_t pts;
    if (AState == psEnd) atEnd = FrameOf(ASender->CurrentFrame(pts), 24);
  };
  ASSERT_TRUE(player.Open(env / "count.y4m")) << player.LastErrMsg();
  // The picture on display only ever moves on (never to a picture that is
  // still waiting for its time).
  std::vector<int> frames;
  ASSERT_TRUE(dispatcher.ProcessUntil(
      [&] {
        int64_t pts;
        const TBitmap& bitmap = player.CurrentFrame(pts);
        const int frame = pts < 0 ? -1 : FrameOf(bitmap, 24);
        if (frame >= 0 && (frames.empty() || frame != frames.back())) frames.push_back(frame);
        return rec.HasState(psEnd);
      },
      20s));
  EXPECT_TRUE(std::is_sorted(frames.begin(), frames.end())) << fmt::format("{}", fmt::join(frames, " "));
  EXPECT_EQ(atEnd, Frames - 1);
  dispatcher.ProcessFor(300ms);
  const TBitmap& shown = player.CurrentFrame();
  EXPECT_TRUE(IsWhite(shown, shown.Height() - 1));
  EXPECT_FALSE(IsWhite(shown, 0));
  player.Stop(true);
  EXPECT_EQ(rec.Count('s', psEnd), 1);
  std::lock_guard guard(lock);
  ASSERT_EQ(stamps.size(), static_cast<size_t>(Frames));
  for (int k = 0; k < Frames; ++k) EXPECT_EQ(stamps[k], k * 40000);
  EXPECT_TRUE(flipped);
}

// A filter that holds pictures back (the deinterlacer) gives its last one
// at the end: it is on display when the end is announced.
TEST(PlayerVideo, DeinterlacedEndShowsTheLastPicture) {
  TPlayEnv env;
  WriteY4M(env / "count.y4m", 64, 48);
  THeadlessDispatcher dispatcher;
  TDURivezu player;
  LoadPlayer(player);
  TRecorder rec;
  rec.Attach(player);
  player.SetDeinterlace(true);
  int atEnd = -1;
  rec.OnStateExtra = [&](TCustomPlayer* ASender, TPlayState AState) {
    if (AState == psEnd) atEnd = FrameOf(ASender->CurrentFrame(), 24);
  };
  ASSERT_TRUE(player.Open(env / "count.y4m")) << player.LastErrMsg();
  ASSERT_TRUE(dispatcher.ProcessUntil([&] { return rec.HasState(psEnd); }, 20s));
  EXPECT_EQ(atEnd, Frames - 1);
  player.Stop(true);
}

// A picture of odd size is announced at its size and shown through an
// overlay of even size: CurrentFrame gives the picture's size with the last
// column and row black.
TEST(PlayerVideo, OddSizePicture) {
  TPlayEnv env;
  WriteY4M(env / "odd.y4m", 33, 25);
  TDURivezu player;
  LoadPlayer(player);
  TRecorder rec;
  rec.Attach(player);
  player.SetTriggerEventInMainThread(false);
  ASSERT_TRUE(player.Open(env / "odd.y4m", 0, true)) << player.LastErrMsg();
  EXPECT_EQ(rec.FrameWidth, 33);
  EXPECT_EQ(rec.FrameHeight, 25);
  ASSERT_TRUE(rec.WaitFor([&] { return rec.HasState(psPause); }));
  ASSERT_TRUE(Eventually([&] { return FrameOf(player.CurrentFrame(), 12) == 1; }));
  const TBitmap& bitmap = player.CurrentFrame();
  ASSERT_EQ(bitmap.Width(), 33);
  ASSERT_EQ(bitmap.Height(), 25);
  auto pixel = [&](int x, int y) {
    const uint8_t* p = bitmap.ScanLine(y) + 3 * x;
    return p[0] + p[1] + p[2];
  };
  EXPECT_GT(pixel(31, 12), 0);
  EXPECT_EQ(pixel(32, 12), 0);
  EXPECT_GT(pixel(16, 23), 0);
  EXPECT_EQ(pixel(16, 24), 0);
  player.Stop(true);
}

// The user's filters run between the decoder and the display.
TEST(PlayerVideo, FiltersApply) {
  TPlayEnv env;
  WriteY4M(env / "count.y4m", 64, 48);
  TDURivezu player;
  LoadPlayer(player);
  TRecorder rec;
  rec.Attach(player);
  player.SetTriggerEventInMainThread(false);
  player.SetVideoFilters("vflip");
  ASSERT_TRUE(player.Open(env / "count.y4m", 0, true)) << player.LastErrMsg();
  ASSERT_TRUE(rec.WaitFor([&] { return rec.HasState(psPause); }));
  ASSERT_TRUE(Eventually([&] { return FrameOf(player.CurrentFrame(), 24) == 1; }));
  const TBitmap& shown = player.CurrentFrame();
  EXPECT_TRUE(IsWhite(shown, shown.Height() - 1));
  EXPECT_FALSE(IsWhite(shown, 0));
  player.Stop(true);
}

// A picture attached to an audio file (cover art) is not played as video:
// the position follows the audio and the end comes with the audio's.
TEST(PlayerVideo, CoverArtIsNoVideo) {
  TPlayEnv env(8);
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "color=c=red:s=64x64", "-frames:v", "1", env / "cover.png"}));
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-i", env / "cover.png",
                         "-map", "0", "-map", "1", "-c:a", "libmp3lame", "-c:v", "mjpeg", "-disposition:v",
                         "attached_pic", env / "song.mp3"}));
  TDURivezu player;
  LoadPlayer(player);
  TRecorder rec;
  rec.Attach(player);
  player.SetTriggerEventInMainThread(false);
  ASSERT_TRUE(player.Open(env / "song.mp3")) << player.LastErrMsg();
  EXPECT_EQ(player.VideoStreamIndex(), -1);
  EXPECT_EQ(player.AudioStreamIndex(), 0);
  EXPECT_EQ(rec.FrameWidth, -1);
  ASSERT_TRUE(rec.WaitFor([&] { return rec.HasState(psEnd); }));
  player.Stop(true);
  int64_t last = -1;
  for (auto& r : rec.Records())
    if (r.Kind == 'p') last = r.Value;
  EXPECT_GT(last, 900000);
}

// A filter string that cannot be built ends the video thread at the first
// picture. The error is told (LastErrMsg and the log) and the video counts as
// ended: the end is announced (with the sound's end when there is sound), a
// waiting seek returns and the end comes again after it, and Stop leaves no
// thread.
TEST(PlayerVideo, FilterThatCannotBeBuiltEndsTheVideo) {
  TPlayEnv env(8);
  WriteY4M(env / "count.y4m", 64, 48);
  ASSERT_TRUE(
      MakeMedia({"-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=1", "-f", "lavfi", "-i",
                 "sine=frequency=440:duration=1", "-c:v", "mpeg4", "-c:a", "pcm_s16le", env / "movie.mkv"}));
  for (const std::string& file : {env / "count.y4m", env / "movie.mkv"}) {
    SCOPED_TRACE(file);
    TLogLines log;
    TDURivezu player;
    LoadPlayer(player);
    TRecorder rec;
    rec.Attach(player);
    player.SetTriggerEventInMainThread(false);
    player.SetVideoFilters("nosuchfilter");
    ASSERT_TRUE(player.Open(file)) << player.LastErrMsg();
    ASSERT_TRUE(rec.WaitFor([&] { return rec.HasState(psEnd); }))
        << "the end was not announced: " << player.LastErrMsg() << "\n"
        << log.All();
    EXPECT_EQ(player.LastErrMsg(), "Could not build the video filters: nosuchfilter");
    EXPECT_TRUE(log.Has("Could not build the video filters: nosuchfilter")) << log.All();
    auto seek = std::async(std::launch::async, [&] { player.SeekExact(400000, true); });
    ASSERT_EQ(seek.wait_for(20s), std::future_status::ready) << "the waiting seek did not return";
    EXPECT_TRUE(rec.WaitFor([&] { return rec.Count('s', psEnd) == 2; }));
    player.Stop(true);
    EXPECT_EQ(PlayerThreadCount(), 0);
    if (file == env / "movie.mkv") {
      // The sound played to its end after the video gave up.
      int64_t last = -1;
      for (auto& r : rec.Records())
        if (r.Kind == 'p') last = std::max(last, r.Value);
      EXPECT_GT(last, 900000);
    }
  }
}

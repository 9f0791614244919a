// Seeking: the exact seek (picture and samples of the asked time, from a key
// frame far before it), seeks to and past the end, a seek to 0, waiting seeks
// on a file read to its end, and seeks, pauses and stops from several threads.
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <random>

#include "tests/player/PlayerTest.h"

using namespace playertest;
using namespace testsupport;

namespace {

constexpr int Rate = 8000;
constexpr int Fps = 25;

// A video of ASeconds at 25 frames per second with a key frame every AGop s,
// whose frame k shows k % 25 in its left half and k / 25 in its right half
// (as grey levels 16 + 8n), and a PCM watermark track at 8 kHz.
std::string WriteCountingMovie(TPlayEnv& AEnv, int ASeconds, int AGop = 10) {
  const int w = 64, h = 48;
  {
    std::ofstream f(AEnv / "count.yuv", std::ios::binary);
    for (int k = 0; k < ASeconds * Fps; ++k) {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) f.put(static_cast<char>(16 + 8 * (x < w / 2 ? k % Fps : k / Fps)));
      for (int i = 0; i < w * h / 2; ++i) f.put(static_cast<char>(128));
    }
  }
  WriteWav(AEnv / "mark.wav", Rate, 2, Watermark(Rate * ASeconds));
  const std::string movie = AEnv / "count.mkv";
  EXPECT_TRUE(MakeMedia({"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "64x48", "-r", "25", "-i",
                         AEnv / "count.yuv", "-i", AEnv / "mark.wav", "-c:v", "mpeg4", "-q:v", "2", "-g", std::to_string(AGop * Fps),
                         "-sc_threshold", "1000000000", "-bf", "0", "-c:a", "pcm_s16le", movie}));
  return movie;
}

int Level(const TBitmap& ABitmap, int AX) {
  const uint8_t* p = ABitmap.ScanLine(ABitmap.Height() / 2) + 3 * AX;
  return static_cast<int>(std::lround(p[1] * 219.0 / 255.0 / 8.0));
}

// The frame number a picture of WriteCountingMovie shows; -1 for none.
int FrameOf(const TBitmap& ABitmap) {
  if (ABitmap.Empty()) return -1;
  return Level(ABitmap, ABitmap.Width() * 3 / 4) * Fps + Level(ABitmap, ABitmap.Width() / 4);
}

// The watermark indices of the sounding frames played so far.
std::vector<int> Played(const TPlayEnv& AEnv) {
  return WatermarkIndices(WithoutSilence(ReadSamples(AEnv.Capture), 2));
}

} // namespace

// An exact seek to 3 s in a file whose key frames are 10 s apart shows the
// picture of 3.00 s and plays from the sample of 3.000 s; the key-frame seek
// lands on the key frame at 0.
TEST(PlayerSeek, ExactSeekFromAFarKeyFrame) {
  TPlayEnv env(16);
  const std::string movie = WriteCountingMovie(env, 12);
  TDURivezu player;
  LoadPlayer(player);
  player.SetTriggerEventInMainThread(false);
  ASSERT_TRUE(player.Open(movie, 0, true)) << player.LastErrMsg();
  ASSERT_TRUE(Eventually([&] { return FrameOf(player.CurrentFrame()) == 1; }));

  player.SeekExact(3000000, true);
  int64_t pts = -1;
  ASSERT_TRUE(Eventually([&] { return FrameOf(player.CurrentFrame(pts)) == 3 * Fps; }));
  EXPECT_EQ(pts, 3000000);
  // The clock follows the picture shown (a moment later on a slow machine).
  EXPECT_TRUE(Eventually([&] { return player.CurrentPTS() == 3000000; })) << player.CurrentPTS();
  player.Resume();
  ASSERT_TRUE(Eventually([&] { return Played(env).size() > Rate / 2; }));
  player.Pause();
  const auto played = Played(env);
  EXPECT_EQ(played.front(), 3 * Rate); // nothing of before the target
  for (size_t i = 1; i < played.size(); ++i) ASSERT_EQ(played[i], played[i - 1] + 1) << i;

  // The key-frame seek lands on the key frame before the target.
  player.Seek(int64_t(3000000), TSeekFlags{}, true);
  EXPECT_TRUE(Eventually([&] { return FrameOf(player.CurrentFrame()) == 0; }));
  player.Stop(true);
}

// A seek to or past the end, relative or absolute, goes to the end: the
// position is the duration and the end is announced; a relative seek back
// from there counts from the end.
TEST(PlayerSeek, ToAndPastTheEnd) {
  TPlayEnv env(16);
  const std::string movie = WriteCountingMovie(env, 4, 1);
  WriteWav(env / "short.wav", Rate, 2, Watermark(Rate * 4));
  for (const std::string& file : {movie, env / "short.wav"}) {
    SCOPED_TRACE(file);
    TDURivezu player;
    LoadPlayer(player);
    TRecorder rec;
    rec.Attach(player);
    player.SetTriggerEventInMainThread(false);
    ASSERT_TRUE(player.Open(file)) << player.LastErrMsg();
    ASSERT_TRUE(Eventually([&] { return player.CurrentPTS() > 300000; }));
    struct TCase {
      const char* Name;
      std::function<void()> Seek;
    };
    const TCase cases[] = {
        {"relative", [&] { player.Seek(30.0, TSeekFlags{}, true); }},
        {"absolute", [&] { player.Seek(int64_t(999000000), TSeekFlags{}, true); }},
    };
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Name);
      const int ends = rec.Count('s', psEnd);
      c.Seek();
      ASSERT_TRUE(rec.WaitFor([&] { return rec.Count('s', psEnd) > ends; }));
      EXPECT_EQ(player.CurrentPTS(), 4000000);
      const auto records = rec.Records();
      auto last = std::find_if(records.rbegin(), records.rend(), [](const TRecord& r) { return r.Kind == 'p'; });
      ASSERT_NE(last, records.rend());
      EXPECT_EQ(last->Value, 4000000);
      player.Pause();
      player.Seek(-2.0, TSeekFlags{}, true);
      EXPECT_TRUE(Eventually([&] { return player.CurrentPTS() == 2000000; }, 5s)) << player.CurrentPTS();
      player.Resume();
    }
    player.Stop(true);
  }
}

// A seek back to the picture at 0 reports 0 for it.
TEST(PlayerSeek, ToZero) {
  TPlayEnv env(16);
  const std::string movie = WriteCountingMovie(env, 4);
  TDURivezu player;
  LoadPlayer(player);
  player.SetTriggerEventInMainThread(false);
  ASSERT_TRUE(player.Open(movie)) << player.LastErrMsg();
  ASSERT_TRUE(Eventually([&] { return player.CurrentPTS() > 1000000; }));
  player.Pause();
  player.Seek(int64_t(0), TSeekFlags{}, true);
  int64_t pts = -1;
  ASSERT_TRUE(Eventually([&] { return FrameOf(player.CurrentFrame(pts)) == 0; }));
  EXPECT_EQ(pts, 0);
  EXPECT_TRUE(Eventually([&] { return player.CurrentPTS() == 0; })) << player.CurrentPTS();
  player.Stop(true);
}

// On a file read to its end, a waiting seek returns once the picture of the
// new place has been made (the video hook has seen it).
TEST(PlayerSeek, WaitingSeekReturnsWithThePicture) {
  TPlayEnv env(16);
  const std::string movie = WriteCountingMovie(env, 12);
  TDURivezu player;
  LoadPlayer(player);
  std::mutex lock;
  std::vector<int64_t> hooked;
  player.SetVideoHook(true);
  player.OnVideoHook = [&](TCustomPlayer*, TBitmap&, int64_t APTS, bool& AUpdate) {
    AUpdate = false;
    std::lock_guard l(lock);
    hooked.push_back(APTS);
  };
  // Whether the hook saw the picture of APTS before ASeek returned (playing
  // on, it may have seen later ones too).
  auto seenBy = [&](const std::function<void()>& ASeek, int64_t APTS) {
    {
      std::lock_guard l(lock);
      hooked.clear();
    }
    ASeek();
    std::lock_guard l(lock);
    return std::find(hooked.begin(), hooked.end(), APTS) != hooked.end();
  };
  player.SetTriggerEventInMainThread(false);
  ASSERT_TRUE(player.Open(movie)) << player.LastErrMsg();
  // The audio queue takes 10 s: the whole file is read at once.
  ASSERT_TRUE(Eventually([&] { return player.CurrentPTS() > 200000; }));
  std::this_thread::sleep_for(300ms);
  const int64_t frame = 1000000 / Fps;
  for (int64_t target : {6000000, 9500000, 2000000, 9000000}) {
    SCOPED_TRACE(target);
    // The picture on screen at the target (9.48 s for 9.5 s).
    EXPECT_TRUE(seenBy([&] { player.SeekExact(target, true); }, target / frame * frame));
    // The key frame at 0.
    EXPECT_TRUE(seenBy([&] { player.Seek(int64_t(target), TSeekFlags{}, true); }, 0));
  }
  player.Stop(true);
}

// A pause that comes after the seek was done but before the picture of its
// place was made: the paused playback still makes that picture, and the
// waiting seek returns with it.
TEST(PlayerSeek, PauseBetweenTheSeekAndItsPicture) {
  TPlayEnv env(16);
  const std::string movie = WriteCountingMovie(env, 12, 1);
  TDURivezu player;
  LoadPlayer(player);
  // The video thread can be held inside the hook of a picture of before the
  // seek, so that the pause surely comes first.
  std::mutex lock;
  std::condition_variable cond;
  bool hold = false, held = false;
  std::atomic<int64_t> hooked{-1};
  player.SetVideoHook(true);
  player.OnVideoHook = [&](TCustomPlayer*, TBitmap&, int64_t APTS, bool& AUpdate) {
    AUpdate = false;
    hooked = APTS;
    std::unique_lock l(lock);
    held = hold;
    cond.notify_all();
    cond.wait(l, [&] { return !hold; });
  };
  struct TRelease {
    std::function<void()> Run;
    ~TRelease() { Run(); }
  } release{[&] {
    {
      std::lock_guard l(lock);
      hold = false;
    }
    cond.notify_all();
  }};
  player.SetTriggerEventInMainThread(false);
  ASSERT_TRUE(player.Open(movie)) << player.LastErrMsg();
  ASSERT_TRUE(Eventually([&] { return hooked > 200000; }));
  {
    std::unique_lock l(lock);
    hold = true;
    ASSERT_TRUE(cond.wait_for(l, 20s, [&] { return held; }));
  }

  auto seek = std::async(std::launch::async, [&] { player.SeekExact(7000000, true); });
  // The read thread has done the seek once the position is its target.
  EXPECT_TRUE(Eventually([&] { return player.CurrentPTS() == 7000000; })) << player.CurrentPTS();
  player.Pause();
  release.Run();
  EXPECT_EQ(seek.wait_for(20s), std::future_status::ready) << "the waiting seek did not return";
  EXPECT_EQ(hooked, 7000000);
  EXPECT_TRUE(player.Paused());
  player.Stop(true); // also ends a seek that is still waiting
}

// Seeks, pauses and position reads from several threads at once, then two
// waiting stops at once: every call returns, no thread is left.
TEST(PlayerThreads, SeeksPausesAndStopsFromSeveralThreads) {
  TPlayEnv env(16);
  const std::string movie = WriteCountingMovie(env, 12);
  const int before = PlayerThreadCount();
  TDURivezu player;
  LoadPlayer(player);
  TRecorder rec;
  rec.Attach(player);
  player.SetTriggerEventInMainThread(false);
  ASSERT_TRUE(player.Open(movie)) << player.LastErrMsg();
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      std::mt19937 random(t);
      while (!done) {
        const int64_t target = std::uniform_int_distribution<int64_t>(0, 13000000)(random);
        if (random() % 2)
          player.SeekExact(target, random() % 2);
        else
          player.Seek(double(target) / 1e6 - 6, TSeekFlags{}, random() % 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 30));
      }
    });
  threads.emplace_back([&] {
    while (!done) {
      player.TogglePause();
      std::this_thread::sleep_for(25ms);
    }
  });
  threads.emplace_back([&] {
    int64_t sum = 0;
    while (!done) {
      sum += player.CurrentPTS() + player.Paused() + player.Seeking() + player.AudioStreamIndex();
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_NE(sum, 0);
  });
  std::this_thread::sleep_for(1500ms);
  done = true;
  for (auto& t : threads) t.join();
  std::thread other([&] { player.Stop(true); });
  player.Stop(true);
  other.join();
  EXPECT_EQ(rec.States().back(), psStop);
  EXPECT_EQ(PlayerThreadCount(), before);
}

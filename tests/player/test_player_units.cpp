// The player's arithmetic and queues on their own: the event queue's
// folding, the audio length correction, the picture delay against the master
// clock, seek bounds, the picture layout, subtitle colours and blending, and
// the packet queue between threads.
#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

#include "medialib/FFLoad.h"
#include "player/Clocks.h"
#include "player/Display.h"
#include "player/PacketQueue.h"
#include "player/PlayEvents.h"
#include "player/VideoState.h"

namespace {

std::vector<TPlayEventItem> Drain(TPlayEventQueue& AQueue) {
  std::vector<TPlayEventItem> items;
  TPlayEventItem item;
  while (AQueue.Pop(item)) items.push_back(item);
  return items;
}

} // namespace

// Consecutive items of one kind fold into the newest; a full ring drops its
// oldest item; the order is kept.
TEST(PlayEventQueue, FoldsAndDropsTheOldest) {
  TPlayEventQueue q;
  TPlayEventItem item;
  EXPECT_FALSE(q.Pop(item));
  q.Push(pekPosition, 100);
  q.Push(pekPosition, 200);
  q.Push(pekState, psPause);
  q.Push(pekPosition, 300);
  auto items = Drain(q);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].Kind, pekPosition);
  EXPECT_EQ(items[0].Value, 200);
  EXPECT_EQ(items[1].Value, psPause);
  EXPECT_EQ(items[2].Value, 300);
  EXPECT_FALSE(q.WaitFor(std::chrono::milliseconds(1)));

  for (int i = 0; i < 12; ++i) q.Push(i % 2 ? pekState : pekPosition, i);
  EXPECT_EQ(q.Count(), TPlayEventQueue::Slots - 1);
  items = Drain(q);
  ASSERT_EQ(items.size(), 9u);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(items[i].Value, i + 3);
}

// The audio length correction: nothing for the first 20 differences or a
// small average, at most 10 % shorter or longer, and nothing at all when the
// clocks are 10 s or more apart.
TEST(PlayerClocks, AudioLengthCorrection) {
  TAudioSync sync;
  sync.diff_avg_coef = std::exp(std::log10(0.01) / 20);
  sync.diff_threshold = 2048.0 / 44100;
  const int size = 4096, frameBytes = 4; // 1024 stereo frames
  for (int i = 0; i < 20; ++i) EXPECT_EQ(AudioLengthCorrection(sync, 0.5, size, frameBytes, 44100), size);
  EXPECT_EQ(AudioLengthCorrection(sync, 0.5, size, frameBytes, 44100), 1126 * 4); // +10 %
  EXPECT_EQ(AudioLengthCorrection(sync, 0.002, size, frameBytes, 44100), size + 88 * 4);
  EXPECT_EQ(AudioLengthCorrection(sync, 12.0, size, frameBytes, 44100), size); // too far: reset
  EXPECT_EQ(sync.diff_avg_count, 0);
  for (int i = 0; i < 21; ++i) AudioLengthCorrection(sync, -0.5, size, frameBytes, 44100);
  EXPECT_EQ(AudioLengthCorrection(sync, -0.5, size, frameBytes, 44100), 921 * 4); // -10 %
  TAudioSync quiet = sync;
  quiet.diff_cum = 0;
  quiet.diff_avg_count = 20;
  EXPECT_EQ(AudioLengthCorrection(quiet, 0.0001, size, frameBytes, 44100), size); // below the threshold

  // Lengthening repeats the last sample frame.
  std::vector<uint8_t> buffer{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0};
  ResizeAudioBuffer(buffer.data(), 8, 16, 4);
  EXPECT_EQ(buffer, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 5, 6, 7, 8, 5, 6, 7, 8}));
}

TEST(PlayerClocks, FrameDelayFollowsTheMaster) {
  struct TCase {
    double Delay, Diff;
    bool Follow;
    double Expected;
  };
  const TCase cases[] = {
      {0.04, -0.05, true, 0},     // late: at once
      {0.04, 0.05, true, 0.08},   // early: twice as long
      {0.04, 0.02, true, 0.04},   // within the threshold
      {0.04, 20, true, 0.04},     // too far apart to follow
      {0.04, -0.05, false, 0.04}, // the video is the master
      {0.005, 0.008, true, 0.005} // the threshold is at least 10 ms
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(SyncedFrameDelay(c.Delay, c.Diff, c.Follow), c.Expected) << c.Diff;
}

TEST(PlayerClocks, SeekBounds) {
  int64_t lo, hi;
  SeekBounds(1000, 0, lo, hi);
  EXPECT_EQ(lo, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(hi, std::numeric_limits<int64_t>::max());
  SeekBounds(1000, 300, lo, hi);
  EXPECT_EQ(lo, 702);
  EXPECT_EQ(hi, std::numeric_limits<int64_t>::max());
  SeekBounds(1000, -300, lo, hi);
  EXPECT_EQ(lo, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(hi, 1298);
}

// The picture keeps its aspect ratio inside the area (even sizes, centred);
// a negative forced ratio fills the area.
TEST(PlayerDisplay, Layout) {
  EXPECT_DOUBLE_EQ(DisplayAspect(0, 400, 300, 64, 48, AVRational{0, 1}), 4.0 / 3);
  EXPECT_DOUBLE_EQ(DisplayAspect(0, 400, 300, 64, 48, AVRational{2, 1}), 8.0 / 3);
  EXPECT_DOUBLE_EQ(DisplayAspect(1.5f, 400, 300, 64, 48, AVRational{2, 1}), 1.5);
  EXPECT_DOUBLE_EQ(DisplayAspect(-1, 461, 271, 64, 48, AVRational{1, 1}), 461.0 / 271);
  struct TCase {
    int W, H;
    double Aspect;
    TDisplayRect Expected;
  };
  const TCase cases[] = {
      {400, 300, 4.0 / 3, {0, 0, 400, 300}}, {400, 300, 16.0 / 9, {0, 38, 400, 224}},
      {461, 271, 1.5, {27, 0, 406, 271}},    {461, 271, 461.0 / 271, {0, 0, 460, 271}},
      {461, 271, 0.5, {162, 0, 136, 271}}, // 135.5 rounds to even
  };
  for (const auto& c : cases) {
    const TDisplayRect r = CalculateDisplayRect(0, 0, c.W, c.H, c.Aspect);
    EXPECT_EQ(r.x, c.Expected.x) << c.Aspect;
    EXPECT_EQ(r.y, c.Expected.y) << c.Aspect;
    EXPECT_EQ(r.w, c.Expected.w) << c.Aspect;
    EXPECT_EQ(r.h, c.Expected.h) << c.Aspect;
  }
  const TDisplayRect shifted = CalculateDisplayRect(10, 20, 400, 300, 16.0 / 9);
  EXPECT_EQ(shifted.x, 10);
  EXPECT_EQ(shifted.y, 58);
}

// ARGB to AYUV with the shifts rounding towards minus infinity.
TEST(PlayerSubtitles, PaletteToAYUV) {
  uint32_t palette[] = {0xFFFFFFFF, 0x80000000, 0x40FF0000};
  PaletteToAYUV(palette, 3);
  EXPECT_EQ(palette[0], 0xFFEB8080u); // white: Y 235
  EXPECT_EQ(palette[1], 0x80108080u); // black: Y 16
  EXPECT_EQ(palette[2], 0x40515AF0u); // red: Y 81, U 90, V 240
}

// A subtitle rectangle blends into the picture by its alpha, clipped to the
// picture; each chroma sample takes the rectangle's share of its four pixels.
TEST(PlayerSubtitles, BlendClipsAndMixes) {
  const int w = 4, h = 4;
  std::vector<uint8_t> Y(w * h, 100), U(4, 128), V(4, 128);
  uint8_t* const planes[3] = {Y.data(), U.data(), V.data()};
  const int pitches[3] = {w, 2, 2};
  uint32_t palette[2] = {0xFFC8323C, 0x80C8323C}; // opaque and half: Y 200, U 50, V 60
  uint8_t indices[9] = {1, 1, 1, 1, 0, 0, 1, 0, 0};
  AVSubtitleRect rect{};
  rect.x = -1;
  rect.y = -1;
  rect.w = 3;
  rect.h = 3;
  rect.data[0] = indices;
  rect.linesize[0] = 3;
  rect.data[1] = reinterpret_cast<uint8_t*>(palette);
  BlendSubtitleRect(planes, pitches, w, h, rect);
  // Clipped to (0,0)-(1,1), which shows indices 0 0 / 0 0 of row 1 and 2.
  EXPECT_EQ(Y[0 * w + 0], 200);
  EXPECT_EQ(Y[1 * w + 1], 200);
  EXPECT_EQ(Y[0 * w + 2], 100);
  EXPECT_EQ(Y[2 * w + 0], 100);
  // The first chroma sample's four pixels are all covered: A = 4*255 >> 2.
  EXPECT_EQ(U[0], (128 * 4 * (255 - 255) + 4 * 50 * 255) / (255 * 4));
  EXPECT_EQ(U[1], 128);

  std::vector<uint8_t> Y2(w * h, 100), U2(4, 128), V2(4, 128);
  uint8_t* const planes2[3] = {Y2.data(), U2.data(), V2.data()};
  uint8_t half[1] = {1};
  AVSubtitleRect one{};
  one.x = 1;
  one.y = 1;
  one.w = 1;
  one.h = 1;
  one.data[0] = half;
  one.linesize[0] = 1;
  one.data[1] = reinterpret_cast<uint8_t*>(palette);
  BlendSubtitleRect(planes2, pitches, w, h, one);
  EXPECT_EQ(Y2[1 * w + 1], (100 * 127 + 200 * 128) / 255);
  // One pixel of four covered: A = 128 >> 2, n = 1.
  EXPECT_EQ(U2[0], (128 * (255 - 32) + 50 * 32) / 255);
  EXPECT_EQ(V2[0], (128 * (255 - 32) + 60 * 32) / 255);
}

// Packets cross from one thread to another in order; sizes count the node
// overhead; Abort wakes a blocked reader and refuses later items; Flush
// empties the queue.
TEST(PlayerPacketQueue, BetweenThreads) {
  ASSERT_TRUE(FFLoader().Load(TLibraries{avCodec})) << FFLoader().LastErrMsg();
  TPacketQueue q;
  q.Start(7);
  TQueueItem item;
  ASSERT_EQ(q.Get(item, false), 1);
  EXPECT_EQ(item.Kind, qiFlush);
  EXPECT_EQ(item.Serial, 7);
  EXPECT_EQ(q.Get(item, false), 0);

  constexpr int count = 500;
  std::thread producer([&] {
    for (int i = 1; i <= count; ++i) {
      TPacketPtr p = MakePacket();
      ASSERT_EQ(FF.av_new_packet(p.get(), i % 50 + 1), 0);
      p->pts = i;
      ASSERT_EQ(q.Put(std::move(p)), 0);
    }
    q.PutDrain();
  });
  int64_t expected = 1;
  for (;;) {
    ASSERT_EQ(q.Get(item, true), 1);
    if (item.Kind == qiDrain) break;
    EXPECT_EQ(item.Packet->pts, expected++);
  }
  producer.join();
  EXPECT_EQ(expected, count + 1);
  EXPECT_EQ(q.Size(), 0);

  TPacketPtr p = MakePacket();
  ASSERT_EQ(FF.av_new_packet(p.get(), 100), 0);
  q.Put(std::move(p));
  EXPECT_EQ(q.Size(), 100 + 72);
  EXPECT_EQ(q.Count(), 1);
  q.Flush();
  EXPECT_EQ(q.Size(), 0);
  EXPECT_EQ(q.Count(), 0);

  std::thread reader([&] {
    TQueueItem got;
    EXPECT_EQ(q.Get(got, true), -1);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  q.Abort();
  reader.join();
  EXPECT_TRUE(q.Aborted());
  // Nobody takes from an aborted queue: it keeps nothing until it starts
  // again.
  TPacketPtr late = MakePacket();
  ASSERT_EQ(FF.av_new_packet(late.get(), 10), 0);
  EXPECT_EQ(q.Put(std::move(late)), -1);
  q.PutDrain();
  EXPECT_EQ(q.Count(), 0);
  EXPECT_EQ(q.Size(), 0);
  q.Start(8);
  EXPECT_EQ(q.Count(), 1);
  q.End();
  FFLoader().Unload(TLibraries{avCodec});
}

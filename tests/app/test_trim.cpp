// The trim window's arithmetic (handle places, typed times) and the waveform
// it draws for files without pictures, computed from generated files on the
// waveform's own worker thread.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/TrimTimes.h"
#include "app/Waveform.h"
#include "log/FFLog.h"
#include "medialib/FFLoad.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

class TLibraryEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    ASSERT_TRUE(FFLoader().Load(ProbeLibraries)) << FFLoader().LastErrMsg();
    Logger().SetLogLevel(llQuiet);
  }
};
const auto* const gLibraries = ::testing::AddGlobalTestEnvironment(new TLibraryEnvironment);

TEST(TrimTimes, HandlePlacesFollowTheSlider) {
  const int64_t hour = 3600'000'000;
  const struct {
    int64_t Time, Duration;
    int Left;
  } cases[] = {
      {0, 60'000'000, 10},
      {60'000'000, 60'000'000, 466},
      {30'000'000, 60'000'000, 238},
      // Whole thousandths of the duration: 10.039 s of 60 s is still 167/1000.
      {10'039'000, 60'000'000, 10 + 167 * 456 / 1000},
      // Ten hours of microseconds times 1000 needs 64 bits.
      {9 * hour, 10 * hour, 10 + 900 * 456 / 1000},
      // No duration: the start.
      {5'000'000, 0, 10},
      {5'000'000, -1, 10},
  };
  for (auto& c : cases)
    EXPECT_EQ(TrimHandleLeft(c.Time, c.Duration), c.Left) << c.Time << " of " << c.Duration;
  // Back from a place: D x round((x - 10) x 1000 / 456) div 1000, halves to even.
  EXPECT_EQ(TrimHandleTime(10, 60'000'000), 0);
  EXPECT_EQ(TrimHandleTime(466, 60'000'000), 60'000'000);
  EXPECT_EQ(TrimHandleTime(238, 60'000'000), 30'000'000);
  // (67 - 10) x 1000 / 456 = 125 exactly; (124 - 10) x 1000 / 456 = 250.
  EXPECT_EQ(TrimHandleTime(67, 1000), 125);
  // 57 px of 912: 62.5 rounds to the even 62.
  EXPECT_EQ(TrimHandleTime(67, 1000, 912), 62);
  // 171 px of 912: 187.5 rounds to 188.
  EXPECT_EQ(TrimHandleTime(181, 1000, 912), 188);
  EXPECT_EQ(TrimHandleTime(200, 0), 0);
}

TEST(TrimTimes, TypedTimes) {
  EXPECT_EQ(TimeToMicroseconds(1, 30, 0, 0), 5'400'000'000);
  const struct {
    const char* Text;
    int64_t Value; // -1: refused
  } cases[] = {
      {"01:30:00", 5'400'000'000},
      {"00:00:10", 10'000'000},
      {"00:00:10.5", 10'500'000},
      {"00:00:10.050", 10'050'000},
      {" 00:01:02.003 ", 62'003'000},
      {"100:00:00", 360'000'000'000},
      {"0:00:01", 1'000'000},
      {"", -1},
      {"  :  :  ", -1},
      {"00:60:00", -1},
      {"00:00:61", -1},
      {"00:00:10.1234", -1},
      {"00:00:10.", -1},
      {"10", -1},
      {"00:0:10", -1},
      {"ab:cd:ef", -1},
      {"00:00:10x", -1},
      {"-0:00:10", -1},
  };
  for (auto& c : cases) {
    int64_t v = -7;
    std::string why;
    const bool ok = ParseTrimTime(c.Text, v, why);
    EXPECT_EQ(ok, c.Value >= 0) << c.Text;
    if (ok) {
      EXPECT_EQ(v, c.Value) << c.Text;
    } else {
      EXPECT_EQ(v, -7) << c.Text;
      EXPECT_FALSE(why.empty()) << c.Text;
    }
  }
  std::string why;
  int64_t v = 0;
  ParseTrimTime("12:34", v, why);
  EXPECT_EQ(why, "\"12:34\" is not a time: type hours, minutes and seconds as hh:mm:ss, or hh:mm:ss.mmm with "
                 "milliseconds.");
  EXPECT_EQ(TrimTimeText(10'000'000), "00:00:10");
  EXPECT_EQ(TrimTimeText(10'050'999), "00:00:10.050");
  EXPECT_EQ(TrimTimeText(5'400'000'000), "01:30:00");
}

// The columns a buffer's frames fall into, whatever the buffers' sizes.
TEST(Waveform, ColumnsOfBuffers) {
  // 4 columns over 1 s at 8 Hz: frames 0-1, 2-3, 4-5, 6-7.
  TPeakColumns columns(4, 1'000'000, 8);
  EXPECT_EQ(columns.ColumnStart(1), 2);
  EXPECT_EQ(columns.ColumnStart(4), 8);
  std::vector<std::pair<float, float>> got(4, {9, 9});
  auto publish = [&](int c, float mn, float mx) { got[static_cast<size_t>(c)] = {mn, mx}; };
  // Mono: 0.5 at frame 0, -0.25 at frame 3, silence from frame 4 on, and a
  // sample beyond the duration in the last column.
  const float a[] = {0.5f, 0.1f, 0.0f};
  const float b[] = {-0.25f, 0.0f, 0.0f, 0.0f, 0.0f};
  const float c[] = {0.75f};
  columns.Add(a, 3, 1, 0, publish);
  EXPECT_EQ(got[0], std::make_pair(0.1f, 0.5f));
  EXPECT_EQ(got[1].first, 9) << "column 1 is not complete yet";
  columns.Add(b, 5, 1, 3, publish);
  columns.Add(c, 1, 1, 8, publish);
  columns.Finish(publish);
  EXPECT_EQ(got[1], std::make_pair(-0.25f, 0.0f));
  EXPECT_EQ(got[2], std::make_pair(0.0f, 0.0f));
  EXPECT_EQ(got[3], std::make_pair(0.0f, 0.75f));

  // Stereo, with a gap in the time stamps: the skipped column stays silent,
  // and audio before the start is left out.
  TPeakColumns stereo(4, 1'000'000, 8);
  std::vector<std::pair<float, float>> s(4, {9, 9});
  auto publish2 = [&](int c, float mn, float mx) { s[static_cast<size_t>(c)] = {mn, mx}; };
  const float early[] = {1.0f, 1.0f, 0.25f, -0.5f};
  const float late[] = {0.125f, -0.125f, 0.0f, 0.0f};
  stereo.Add(early, 2, 2, -1, publish2);
  stereo.Add(late, 2, 2, 4, publish2);
  stereo.Finish(publish2);
  EXPECT_EQ(s[0], std::make_pair(-0.5f, 0.25f));
  EXPECT_EQ(s[1], std::make_pair(0.0f, 0.0f));
  EXPECT_EQ(s[2], std::make_pair(-0.125f, 0.125f));
  EXPECT_EQ(s[3], std::make_pair(0.0f, 0.0f));
}

// Two tones with two seconds of digital silence between them: the envelope
// is zero over the silent columns and reaches the tones' level elsewhere.
TEST(Waveform, SilenceBetweenTwoTones) {
  TTempDir dir;
  for (const char* ext : {".wav", ".mp3"}) {
    const std::string file = dir / (std::string("gap") + ext);
    const std::string tone = "if(between(t,2,4),0,0.5*sin(2*PI*440*t))";
    ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "aevalsrc='" + tone + "|" + tone + "':d=6:s=44100", file}));
    TWaveform w;
    std::vector<int> order;
    w.OnColumn = [&](int c) { order.push_back(c); };
    ASSERT_TRUE(w.Start(file, 60, 6'000'000));
    w.Cancel(); // waits: nothing may be left running at the end of the test
    w.OnColumn = [&](int c) { order.push_back(c); };
    order.clear();
    ASSERT_TRUE(w.Start(file, 60, 6'000'000));
    while (w.Running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(w.Finished()) << w.ErrorText();
    std::vector<float> mn, mx;
    int done = 0;
    w.Peaks(mn, mx, done);
    EXPECT_EQ(done, 60);
    ASSERT_EQ(order.size(), 60u);
    for (int c = 0; c < 60; ++c) EXPECT_EQ(order[static_cast<size_t>(c)], c);
    // The encoder's delay moves an MP3's sound a little: the columns next to
    // the edges are left out.
    for (int c = 21; c <= 38; ++c) {
      EXPECT_EQ(mn[static_cast<size_t>(c)], 0.0f) << ext << " column " << c;
      EXPECT_EQ(mx[static_cast<size_t>(c)], 0.0f) << ext << " column " << c;
    }
    for (int c : {1, 5, 10, 18, 41, 50, 58}) {
      EXPECT_NEAR(mx[static_cast<size_t>(c)], 0.5, 0.05) << ext << " column " << c;
      EXPECT_NEAR(mn[static_cast<size_t>(c)], -0.5, 0.05) << ext << " column " << c;
    }
  }
}

// Cancel stops the worker before it reads on, and waits for it.
TEST(Waveform, CancelEndsTheComputationAtOnce) {
  TTempDir dir;
  const std::string file = dir / "long.flac";
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=frequency=440:duration=120", "-ac", "2", file}));
  TWaveform w;
  std::mutex lock;
  std::condition_variable cond;
  bool first = false, cancelled = false;
  std::atomic<int> columns{0};
  // The worker holds at its first column until the test has asked it to stop.
  w.OnColumn = [&](int) {
    ++columns;
    std::unique_lock l(lock);
    first = true;
    cond.notify_all();
    cond.wait(l, [&] { return cancelled; });
  };
  ASSERT_TRUE(w.Start(file, 400, 120'000'000));
  {
    std::unique_lock l(lock);
    cond.wait(l, [&] { return first; });
  }
  std::thread release([&] {
    // Cancel sets its flag before it waits; the worker goes on once let go.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard l(lock);
    cancelled = true;
    cond.notify_all();
  });
  w.Cancel();
  release.join();
  EXPECT_FALSE(w.Running());
  EXPECT_FALSE(w.Finished());
  // Only what was already decoded before the stop was published.
  EXPECT_LT(columns.load(), 10);
  EXPECT_EQ(w.ErrorText(), "");
  std::vector<float> mn, mx;
  int done = 0;
  w.Peaks(mn, mx, done);
  EXPECT_LT(done, 10);
}

TEST(Waveform, FailuresAreTold) {
  TTempDir dir;
  TWaveform w;
  EXPECT_FALSE(w.Start(dir / "x.wav", 10, 0));
  EXPECT_FALSE(w.Start(dir / "x.wav", 0, 1'000'000));
  EXPECT_FALSE(w.Running());
  ASSERT_TRUE(w.Start(dir / "missing.wav", 10, 1'000'000));
  while (w.Running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(w.Finished());
  EXPECT_NE(w.ErrorText().find("No such file"), std::string::npos) << w.ErrorText();
}

} // namespace

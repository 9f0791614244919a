// Video into a native Qt widget on a real X server (Xvfb), through the
// player's SDL copy and SDL_WINDOWID: the picture appears in the widget,
// pictures are shown at the file's rate, the video clock follows the audio
// clock, and a file without video draws its wave there. The test runs itself
// again under xvfb-run with the xcb platform.
#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <filesystem>

#include "tests/player/PlayerTest.h"

namespace fs = std::filesystem;
using namespace playertest;
using namespace testsupport;

namespace {

// A panel that Qt never paints: SDL draws into its X window.
class TVideoPanel : public QWidget {
public:
  explicit TVideoPanel(QWidget* AParent) : QWidget(AParent) {
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    setAttribute(Qt::WA_PaintOnScreen);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  QPaintEngine* paintEngine() const override { return nullptr; }

protected:
  void paintEvent(QPaintEvent*) override {}
};

QApplication& App() {
  static int argc = 1;
  static char name[] = "qt_test_window";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

void Spin(int AMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMs);
  while (std::chrono::steady_clock::now() < end) {
    QApplication::processEvents();
    QThread::msleep(2);
  }
}

// The last frame the disk driver wrote: the audio played so far, in seconds
// (the audio is a watermark at 48 kHz).
double AudioPlayed(const std::string& ACapture) {
  std::ifstream f(ACapture, std::ios::binary | std::ios::ate);
  const std::streamoff size = f.tellg();
  if (size < 4) return -1;
  f.seekg((size / 4 - 1) * 4);
  int16_t frame[2];
  f.read(reinterpret_cast<char*>(frame), 4);
  const int index = WatermarkIndex(frame[0], frame[1]);
  return index < 0 ? -1 : (index + 1) / 48000.0;
}

struct TColour {
  int R, G, B;
};
TColour At(const QImage& AImage, int AX, int AY) {
  const QRgb p = AImage.pixel(AX, AY);
  return {qRed(p), qGreen(p), qBlue(p)};
}

} // namespace

// Runs inside Xvfb.
TEST(PlayerWindowInXvfb, VideoAndWave) {
  if (!std::getenv("SONDEL_PLAYER_XVFB")) GTEST_SKIP() << "runs under xvfb-run from PlayerWindow.UnderXvfb";
  ASSERT_EQ(App().platformName(), "xcb");
  TPlayEnv env(21); // 1024 frames at 48 kHz: real time
  unsetenv("SDL_VIDEODRIVER");
  WriteWav(env / "mark.wav", 48000, 2, Watermark(48000 * 4));
  // Red on the left, blue on the right, 25 pictures a second.
  ASSERT_TRUE(MakeMedia({"-i", env / "mark.wav", "-f", "lavfi", "-i",
                         "color=c=red:s=320x240:r=25:d=4,drawbox=x=160:y=0:w=160:h=240:color=blue:t=fill",
                         "-map", "1:v", "-map", "0:a", "-c:v", "mpeg4", "-q:v", "2", "-c:a", "pcm_s16le",
                         env / "movie.mkv"}));

  QWidget window;
  window.resize(400, 300);
  TVideoPanel panel(&window);
  panel.setGeometry(40, 30, 320, 240);
  window.show();
  Spin(300);
  const qreal ratio = panel.devicePixelRatioF();

  TDURivezu player;
  LoadPlayer(player);
  player.SetTriggerEventInMainThread(false);
  player.SetScreenWidth(static_cast<int>(panel.width() * ratio));
  player.SetScreenHeight(static_cast<int>(panel.height() * ratio));
  ASSERT_TRUE(player.Open(env / "movie.mkv", panel.winId())) << player.LastErrMsg();
  EXPECT_FALSE(player.AudioOnly());

  // Samples of (wall time, picture on display, audio played, video clock).
  struct TSample {
    double Wall;
    int64_t Picture;
    double Audio, Video;
  };
  std::vector<TSample> samples;
  const auto start = std::chrono::steady_clock::now();
  QImage shot;
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(3000)) {
    QApplication::processEvents();
    int64_t pts = -1;
    player.CurrentFrame(pts);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    samples.push_back({wall, pts, AudioPlayed(env.Capture), player.CurrentPTS() / 1e6});
    if (shot.isNull() && wall > 1.5) shot = panel.screen()->grabWindow(panel.winId()).toImage();
    QThread::msleep(4);
  }
  player.Stop(true);

  // The picture is in the widget.
  ASSERT_FALSE(shot.isNull());
  const TColour left = At(shot, shot.width() / 4, shot.height() / 2);
  const TColour right = At(shot, shot.width() * 3 / 4, shot.height() / 2);
  EXPECT_GT(left.R, 200);
  EXPECT_LT(left.G, 60);
  EXPECT_LT(left.B, 60);
  EXPECT_GT(right.B, 200);
  EXPECT_LT(right.R, 60);

  // Pictures are shown at the file's rate: the picture on display advances
  // by 25 pictures for each second of audio played (measured from 1 s to
  // 2.9 s, once the start is behind; on a busy machine the whole playback may
  // run a little slower than the wall clock). The rate is the slope of a
  // least-squares line through all picture changes, so one picture shown late
  // or a sample taken late (the audio clock moves in device-buffer steps)
  // does not decide it. The sampling loop may miss a picture when this
  // process is not scheduled for a while, so the count of the pictures seen
  // only has to come near the pictures passed.
  std::vector<const TSample*> changes;
  int64_t last = -1;
  for (const auto& s : samples) {
    if (s.Picture != last && s.Wall >= 1.0 && s.Wall <= 2.9 && s.Audio > 0) changes.push_back(&s);
    last = s.Picture;
  }
  ASSERT_GE(changes.size(), 3u);
  double meanAudio = 0, meanPicture = 0;
  for (const TSample* c : changes) {
    meanAudio += c->Audio;
    meanPicture += c->Picture / 40000.0;
  }
  meanAudio /= changes.size();
  meanPicture /= changes.size();
  double covariance = 0, variance = 0;
  for (const TSample* c : changes) {
    covariance += (c->Audio - meanAudio) * (c->Picture / 40000.0 - meanPicture);
    variance += (c->Audio - meanAudio) * (c->Audio - meanAudio);
  }
  ASSERT_GT(variance, 0.0);
  const double rate = covariance / variance;
  const double passed = (changes.back()->Picture - changes.front()->Picture) / 40000.0;
  EXPECT_NEAR(rate, 25.0, 1.5) << changes.size() << " pictures seen";
  EXPECT_GE(static_cast<double>(changes.size() - 1), 0.75 * passed)
      << "pictures seen " << changes.size() - 1 << " of " << passed;

  // After the first second the video clock follows the audio clock: the
  // difference is below one picture's duration. (The audio clock moves in
  // steps of one device buffer, 21 ms here, and the player corrects the
  // picture timing only beyond one picture's duration.)
  std::vector<double> diffs;
  for (const auto& s : samples)
    if (s.Wall > 1.0 && s.Audio > 0) diffs.push_back(std::fabs(s.Audio - s.Video));
  ASSERT_GT(diffs.size(), 50u);
  std::sort(diffs.begin(), diffs.end());
  const double median = diffs[diffs.size() / 2], p90 = diffs[diffs.size() * 9 / 10];
  std::printf("A/V difference after 1 s: median %.1f ms, 90%% %.1f ms, max %.1f ms; %.2f pictures/s, %zu of "
              "%.0f pictures seen\n",
              median * 1000, p90 * 1000, diffs.back() * 1000, rate, changes.size() - 1, passed);
  EXPECT_LT(median, 0.040);
  // Single samples lag when the sampling loop itself is delayed.
  EXPECT_LT(p90, 0.120);

  // A file without video draws its wave (white on black) in the widget.
  WriteWav(env / "tone.wav", 48000, 2, [] {
    std::vector<int16_t> s;
    for (int i = 0; i < 48000 * 3; ++i) {
      const auto v = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 440 * i / 48000.0));
      s.push_back(v);
      s.push_back(v);
    }
    return s;
  }());
  SetAudioCapture(env / "tone.raw", 21);
  player.SetScreenWidth(static_cast<int>(panel.width() * ratio));
  player.SetScreenHeight(static_cast<int>(panel.height() * ratio));
  ASSERT_TRUE(player.Open(env / "tone.wav", panel.winId())) << player.LastErrMsg();
  Spin(1000);
  const QImage wave = panel.screen()->grabWindow(panel.winId()).toImage();
  player.Stop(true);
  int white = 0, black = 0;
  for (int y = 0; y < wave.height(); y += 2)
    for (int x = 0; x < wave.width(); x += 2) {
      const TColour c = At(wave, x, y);
      white += c.R > 240 && c.G > 240 && c.B > 240;
      black += c.R < 16 && c.G < 16 && c.B < 16;
    }
  EXPECT_GT(white, 100);
  EXPECT_GT(black, 1000);
}

TEST(PlayerWindow, UnderXvfb) {
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  setenv("SONDEL_PLAYER_XVFB", "1", 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  auto r = RunProgram(
      {"xvfb-run", "-a", "-s", "-screen 0 800x600x24", self, "--gtest_filter=PlayerWindowInXvfb.*"}, 120);
  unsetenv("SONDEL_PLAYER_XVFB");
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  ASSERT_NE(r.Out.find("[  PASSED  ] 1 test"), std::string::npos) << r.Out;
  const auto line = r.Out.find("A/V difference");
  if (line != std::string::npos)
    std::printf("%s", r.Out.substr(line, r.Out.find('\n', line) - line + 1).c_str());
}

// The preview window of a conversion task: a real window (offscreen) fed by a
// real conversion of a generated video.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QPointer>
#include <QTimer>
#include <QtTest/QTest>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/qt/PreviewWindow.h"
#include "app/qt/QtDispatcher.h"
#include "engine/FFEncode.h"
#include "engine/video/Previewer.h"
#include "log/FFLog.h"
#include "medialib/FFLoad.h"
#include "tests/support/TestSupport.h"
#include "util/BitmapFile.h"
#include "util/FormatConverter.h"

using namespace testsupport;

namespace {

// Creates the QApplication on the first call and returns the same one on every later call. argc
// and argv are static because QApplication needs them for its whole lifetime. The offscreen
// platform is set only when QT_QPA_PLATFORM is unset, so a value given from outside wins.
QApplication& App() {
  static int argc = 1;
  static char name[] = "qt_test_preview_window";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return new QApplication(argc, argv);
  }();
  return *app;
}

// "HH:MM:SS.mmm" back to milliseconds.
int64_t CaptionMillis(const QString& ACaption) {
  // Splits the caption at colons; anything but three parts gives -1. Seconds are rounded to the
  // nearest millisecond, so "00:01:02.040" gives 0 + 60000 + 2040 = 62040.
  auto parts = ACaption.split(':');
  if (parts.size() != 3) return -1;
  return int64_t(parts[0].toInt()) * 3600000 + int64_t(parts[1].toInt()) * 60000 +
         int64_t(parts[2].toDouble() * 1000 + 0.5);
}

// Frame AIndex (from 0) of a video file as RGB bytes.
std::string DecodedFrame(const std::string& AFile, int AIndex) {
  // The select filter keeps only the picture with n equal to AIndex, and one frame is written as
  // packed rgb24. The comma inside eq is escaped because a bare comma would separate filters. A
  // 160x120 picture gives 57600 bytes, which the caller checks.
  auto r = RunProgram({"ffmpeg", "-v", "error", "-i", AFile, "-vf",
                       "select=eq(n\\," + std::to_string(AIndex) + ")", "-frames:v", "1", "-f", "rawvideo",
                       "-pix_fmt", "rgb24", "-"});
  return r.Out;
}

// Counts the packets ffprobe reads from the first video stream. csv=p=0 prints the bare number;
// atoi gives 0 when the output is not a number.
int VideoPackets(const std::string& AFile) {
  auto r = RunProgram({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
                       "stream=nb_read_packets", "-of", "csv=p=0", AFile});
  return std::atoi(r.Out.c_str());
}

// One recorded title change: the caption and a deep copy of the window's picture at that moment.
struct TPaint {
  QString Caption;
  QImage Picture;
};

} // namespace

TEST(PreviewWindow, ShowsTheOutputPicturesUntilTheUserClosesIt) {
  App();
  TQtDispatcher dispatcher;
  ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
  TTempDir dir;
  std::string in = dir / "in.mp4", out = dir / "out.mkv";
  ASSERT_TRUE(MakeMedia(
      {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=3", "-c:v", "mpeg4", "-q:v", "2", in}));

  // The application's window, watched from its creation on.
  QPointer<TPreviewWindow> window;
  int windows = 0;
  std::vector<TPaint> paints;
  QImage lastGrab;
  QSize firstSize;
  bool onTop = false, tool = false;
  size_t paintsAtClose = 0;
  bool closeAsked = false;
  // The preview creates its window through this factory, so the test builds the real window itself
  // and hooks it before the first picture. The lambda captures locals by reference, so the factory
  // is reset after the loop, before they go out of scope.
  SetPreviewWindowFactory([&](int AWidth, int AHeight, std::function<void()> AOnClosed) {
    ++windows;
    auto* w = new TPreviewWindow(AWidth, AHeight, std::move(AOnClosed));
    window = w;
    // Each title change marks one painted picture. The picture is copied at once because later
    // pictures replace the window's image.
    QObject::connect(w, &QWidget::windowTitleChanged, [&](const QString& ACaption) {
      paints.push_back({ACaption, window->Picture().copy()});
      // The flags are read at the first picture, once the window exists and shows something.
      if (paints.size() == 1) {
        onTop = window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        tool = (window->windowFlags() & Qt::WindowType_Mask) == Qt::Tool;
      }
      // The user closes it a little later, while the conversion goes on.
      if (paints.size() == 5 && !closeAsked) {
        closeAsked = true;
        // The close is deferred until the signal handler has returned. Size and grab are taken
        // just before closing, because the QPointer goes null once the preview frees the window.
        // paintsAtClose holds the count at the close, so a later picture would make paints larger
        // than it.
        QTimer::singleShot(0, [&] {
          if (window) {
            firstSize = window->size();
            lastGrab = window->grab().toImage();
            window->close();
          }
          paintsAtClose = paints.size();
        });
      }
    });
    // Ownership passes to the preview. The QPointer only watches the window and is nulled when it
    // is deleted.
    return std::unique_ptr<IPreviewWindow>(w);
  });

  TFFEncoder enc;
  enc.PreviewInterval = 0; // every picture
  enc.SetPreview(true);
  std::atomic<bool> final{false};
  std::vector<TTerminateInfo> notices;
  // Only the notice with a negative TaskIndex ends the run; it sets the flag the wait loop polls.
  enc.OnTerminate = [&](TCustomEncoder*, const TTerminateInfo& AInfo) {
    notices.push_back(AInfo);
    if (AInfo.TaskIndex < 0) final = true;
  };
  ASSERT_EQ(enc.AddTask(in, ""), 0) << enc.LastErrMsg();
  ASSERT_TRUE(enc.SetOutputFile(0, out, "vcodec=mpeg4\nqscale=2")) << enc.LastErrMsg();
  enc.Start(1);
  auto start = std::chrono::steady_clock::now();
  // Pumps Qt events in slices of up to 5 ms so queued paints and the close run on this thread. It
  // stops at the final notice or after 60 s.
  while (!final && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
    App().processEvents(QEventLoop::AllEvents, 5);
  }
  SetPreviewWindowFactory(nullptr);
  ASSERT_TRUE(final.load());
  for (auto& n : notices) EXPECT_TRUE(n.TaskIndex < 0 || n.Finished) << n.ExceptionMsg;

  EXPECT_EQ(windows, 1);
  // A null pointer shows that the preview deleted the window it got from the factory.
  EXPECT_TRUE(window.isNull()); // freed with the preview
  EXPECT_EQ(firstSize, QSize(160, 120));
  EXPECT_TRUE(onTop);
  EXPECT_TRUE(tool);
  // Closing stopped the painting, not the conversion.
  ASSERT_TRUE(closeAsked);
  EXPECT_GE(paintsAtClose, 5u);
  EXPECT_EQ(paints.size(), paintsAtClose);
  // 3 s at 25 pictures per second is 75 pictures. Fewer than 75 paints shows that painting stopped
  // after the close, and 75 output packets show that the conversion still ran to the end.
  EXPECT_LT(paints.size(), 75u);
  EXPECT_EQ(VideoPackets(out), 75);

  // Captions follow the pictures' times (25 per second, from 0), and each
  // picture is the output's picture of that time.
  ASSERT_FALSE(paints.empty());
  EXPECT_EQ(paints[0].Caption, "00:00:00.000");
  int64_t last = -1;
  for (auto& p : paints) {
    int64_t ms = CaptionMillis(p.Caption);
    EXPECT_GT(ms, last) << p.Caption.toStdString();
    // At 25 pictures per second each picture lasts 40 ms, so every caption is a multiple of 40 and
    // ms / 40 is the frame index: "00:00:00.120" is frame 3.
    EXPECT_EQ(ms % 40, 0) << p.Caption.toStdString();
    last = ms;
    ASSERT_EQ(p.Picture.size(), QSize(160, 120));
    std::string frame = DecodedFrame(out, int(ms / 40));
    ASSERT_EQ(frame.size(), size_t(160 * 120 * 3));
    QImage rgb = p.Picture.convertToFormat(QImage::Format_RGB888);
    double diff = 0;
    for (int y = 0; y < 120; ++y) {
      const uchar* row = rgb.constScanLine(y);
      for (int x = 0; x < 160 * 3; ++x)
        diff += std::abs(int(row[x]) - int(uint8_t(frame[size_t(y) * 480 + x])));
    }
    // The mean absolute difference per byte must stay under 4 of 255. This leaves room for
    // rounding in the conversion but rejects a picture from another time.
    EXPECT_LT(diff / (160 * 120 * 3), 4.0) << p.Caption.toStdString();
  }
  // What the window shows on screen is the last picture it was given.
  ASSERT_FALSE(lastGrab.isNull());
  // The grab taken just before closing must match the last picture recorded before the close, at
  // index paintsAtClose - 1.
  EXPECT_EQ(lastGrab.convertToFormat(QImage::Format_RGB888),
            paints[paintsAtClose - 1].Picture.convertToFormat(QImage::Format_RGB888));
}

TEST(PreviewWindow, BitmapsOfEveryDepthBecomeTheSamePicture) {
  App();
  ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
  // Red, green and white blocks on black, in every bitmap format.
  const int w = 16, h = 2;
  // The 16x2 RGB24 buffer starts all black. Only row 0's first 12 pixels are set: x 0-3 red, 4-7
  // green, 8-11 white. x 12-15 and all of row 1 stay black.
  std::vector<uint8_t> rgb(size_t(w) * h * 3, 0);
  for (int x = 0; x < 12; ++x) {
    uint8_t* p = &rgb[size_t(x) * 3];
    p[0] = x < 4 || x >= 8 ? 255 : 0;
    p[1] = x >= 4 ? 255 : 0;
    p[2] = x >= 8 ? 255 : 0;
  }
  const std::pair<int, TBMPPixelFormat> depths[] = {
      {8, pf8bit}, {15, pf15bit}, {16, pf16bit}, {24, pf24bit}, {32, pf32bit}};
  // For each depth the converter must produce a bitmap of the matching pixel format, and
  // BitmapImage must give back the same colours.
  for (auto [bits, f] : depths) {
    TFormatConverter c;
    c.SetBitsPixel(bits);
    TPicture pic;
    pic.data[0] = rgb.data();
    pic.linesize[0] = w * 3;
    // The stride is w * 3 = 48 bytes, a tightly packed RGB24 row.
    ASSERT_TRUE(c.PictureToRGB(pic, AV_PIX_FMT_RGB24, w, h)) << c.LastErrMsg();
    ASSERT_EQ(c.Bitmap().PixelFormat(), f);
    QImage img = BitmapImage(c.Bitmap());
    ASSERT_EQ(img.size(), QSize(w, h)) << int(f);
    // The 40-per-channel tolerance absorbs the lost precision of the lower depths.
    auto near = [](QRgb A, int R, int G, int B) {
      return std::abs(qRed(A) - R) < 40 && std::abs(qGreen(A) - G) < 40 && std::abs(qBlue(A) - B) < 40;
    };
    // Samples one pixel inside each block: x 1 red, x 5 green, x 9 white, and (14,1) black.
    EXPECT_TRUE(near(img.pixel(1, 0), 255, 0, 0)) << int(f) << std::hex << " " << img.pixel(1, 0);
    EXPECT_TRUE(near(img.pixel(5, 0), 0, 255, 0)) << int(f) << std::hex << " " << img.pixel(5, 0);
    EXPECT_TRUE(near(img.pixel(9, 0), 255, 255, 255)) << int(f) << std::hex << " " << img.pixel(9, 0);
    EXPECT_TRUE(near(img.pixel(14, 1), 0, 0, 0)) << int(f) << std::hex << " " << img.pixel(14, 1);
  }
}

TEST(PreviewWindow, IsCentredAndMovesWithADragOnThePicture) {
  App();
  bool closed = false;
  // The callback records the close, so the test can show that it runs only on close().
  TPreviewWindow w(100, 60, [&] { closed = true; });
  TBitmap b(100, 60, pf24bit);
  // The first Paint shows the window and sets the caption as its title.
  w.Paint(b, "00:00:01.000");
  ASSERT_TRUE(w.isVisible());
  EXPECT_EQ(w.windowTitle(), "00:00:01.000");
  QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // The window is centred on the primary screen's available area, within 2 pixels of slack for
  // rounding.
  EXPECT_LE((w.geometry().center() - screen.center()).manhattanLength(), 2);
  QPoint before = w.pos();
  // A left-button drag from (10,10) to (40,30) must move the window by the same (30,20).
  QTest::mousePress(&w, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  QTest::mouseMove(&w, QPoint(40, 30));
  QTest::mouseRelease(&w, Qt::LeftButton, Qt::NoModifier, QPoint(40, 30));
  EXPECT_EQ(w.pos() - before, QPoint(30, 20));
  // Another button does not drag.
  before = w.pos();
  QTest::mousePress(&w, Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
  QTest::mouseMove(&w, QPoint(50, 50));
  QTest::mouseRelease(&w, Qt::RightButton, Qt::NoModifier, QPoint(50, 50));
  EXPECT_EQ(w.pos(), before);
  EXPECT_FALSE(closed);
  // Closing runs the callback exactly here; nothing earlier did.
  w.close();
  EXPECT_TRUE(closed);
}

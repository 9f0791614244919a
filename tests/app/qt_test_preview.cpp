// The preview in the main window over the real player: what is played lands
// in a file through SDL's "disk" audio driver, and the played samples carry
// their own index (a watermark), so a resume, a restart and a seek show in
// the capture.
#include "tests/app/qt_workflow.h"

#include <QSlider>
#include <QToolButton>

#include "app/qt/ClipForm.h"
#include "app/qt/FileInfoForm.h"
#include "app/qt/Preview.h"
#include "tests/player/PlayerTest.h"

namespace {

using playertest::ReadSamples;
using playertest::WatermarkIndices;
using playertest::WithoutSilence;

class PreviewTest : public WorkflowTest {
protected:
  void SetUp() override {
    WorkflowTest::SetUp();
    // 1024 frames at 22050 Hz take 46 ms: the disk driver plays in real time.
    Capture(Dir / "capture.raw");
    Preview()->PrimaryButtonDown = [this] { return ButtonDown; };
  }
  void TearDown() override {
    Flow->DURivezu.Stop(true);
    WorkflowTest::TearDown();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  }
  static void Capture(const std::string& AFile) { playertest::SetAudioCapture(AFile, 46); }
  TPreview* Preview() { return Flow->Preview; }
  // A watermarked stereo WAV of ASeconds at 22050 Hz.
  std::string MarkedWav(const std::string& AName, int ASeconds) {
    std::string f = Dir / AName;
    playertest::WriteWav(f, 22050, 2, playertest::Watermark(22050 * ASeconds));
    return f;
  }
  // The indices played so far (silence left out).
  std::vector<int> Played(const std::string& AFile) {
    return WatermarkIndices(WithoutSilence(ReadSamples(AFile), 2));
  }
  int LastPlayed(const std::string& AFile) {
    auto idx = Played(AFile);
    return idx.empty() ? -1 : idx.back();
  }
  static bool WaitFor(const std::function<bool()>& APred, int AMs = 20000) {
    return QTest::qWaitFor(APred, AMs);
  }
  // Positions where the indices do not follow one another.
  static std::vector<size_t> Jumps(const std::vector<int>& AIdx) {
    std::vector<size_t> j;
    for (size_t i = 1; i < AIdx.size(); ++i)
      if (AIdx[i] != AIdx[i - 1] + 1) j.push_back(i);
    return j;
  }
  void Play() { Ui(*Form).PlayButton->click(); }

  TTempDir Dir;
  bool ButtonDown = false;
};

TEST_F(PreviewTest, ControlsAreAvailable) {
  for (QWidget* w :
       std::initializer_list<QWidget*>{Ui(*Form).PlayButton, Ui(*Form).PauseButton, Ui(*Form).StopButton,
                                       Ui(*Form).VideoTrackBar, Ui(*Form).VolumeTrackBar})
    EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
  EXPECT_TRUE(Ui(*Form).PlayButton->toolTip().startsWith("Plays the selected file"));
  // Under the offscreen platform there is no X11 window to draw pictures into.
  EXPECT_TRUE(Ui(*Form).PlayButton->toolTip().contains("X11"))
      << Ui(*Form).PlayButton->toolTip().toStdString();
}

// Play without rows, and with a selected file deleted from the disk, does nothing.
TEST_F(PreviewTest, PlayWithoutAFileDoesNothing) {
  Play();
  QTest::qWait(200);
  EXPECT_FALSE(Ui(*Form).PlayButton->isChecked());
  EXPECT_FALSE(Preview()->Active());
  std::string gone = MarkedWav("gone.wav", 2);
  AddFiles({gone});
  SelectRow(0);
  fs::remove(gone);
  Play();
  QTest::qWait(300);
  EXPECT_FALSE(Preview()->Active());
  EXPECT_FALSE(Ui(*Form).PlayButton->isChecked());
  EXPECT_TRUE(Watcher->Marks.isEmpty());
  EXPECT_FALSE(fs::exists(Dir / "capture.raw"));
}

// Play, Pause, Play: the sound stops while paused and continues where it
// stopped; Stop leaves the slider at the end and the duration twice.
TEST_F(PreviewTest, PauseThenPlayResumes) {
  AddFiles({MarkedWav("mark.wav", 8)});
  SelectRow(0);
  Play();
  EXPECT_TRUE(Ui(*Form).PlayButton->isChecked());
  ASSERT_TRUE(WaitFor([&] { return LastPlayed(Dir / "capture.raw") > 22050; }));
  Ui(*Form).PauseButton->click();
  ASSERT_TRUE(WaitFor([&] { return Preview()->PlayerState == psPause; }));
  EXPECT_TRUE(Ui(*Form).PauseButton->isChecked());
  EXPECT_FALSE(Ui(*Form).PlayButton->isChecked());
  QTest::qWait(300);
  const size_t held = Played(Dir / "capture.raw").size();
  QTest::qWait(400);
  EXPECT_EQ(Played(Dir / "capture.raw").size(), held);
  Play();
  ASSERT_TRUE(WaitFor([&] { return Played(Dir / "capture.raw").size() > held + 22050; }));
  EXPECT_TRUE(Ui(*Form).PlayButton->isChecked());
  EXPECT_FALSE(Ui(*Form).PauseButton->isChecked());
  Ui(*Form).StopButton->click();

  const auto idx = Played(Dir / "capture.raw");
  ASSERT_FALSE(idx.empty());
  EXPECT_EQ(idx.front(), 0);
  EXPECT_TRUE(Jumps(idx).empty()) << "the playback restarted or skipped";
  EXPECT_EQ(Ui(*Form).VideoTrackBar->value(), 1000);
  EXPECT_EQ(Ui(*Form).lblPlayTime->text(), "00:00:08 / 00:00:08");
  EXPECT_FALSE(Ui(*Form).PlayButton->isChecked());
  EXPECT_FALSE(Ui(*Form).PauseButton->isChecked());
}

// Play during playback opens the file again from its start.
TEST_F(PreviewTest, PlayWhilePlayingRestarts) {
  AddFiles({MarkedWav("mark.wav", 8)});
  SelectRow(0);
  Play();
  ASSERT_TRUE(WaitFor([&] { return LastPlayed(Dir / "capture.raw") > 22050; }));
  Capture(Dir / "again.raw");
  Play();
  ASSERT_TRUE(WaitFor([&] { return LastPlayed(Dir / "again.raw") > 11025; }));
  const int first = LastPlayed(Dir / "capture.raw");
  QTest::qWait(200);
  EXPECT_EQ(LastPlayed(Dir / "capture.raw"), first) << "the first playback goes on";
  const auto idx = Played(Dir / "again.raw");
  EXPECT_EQ(idx.front(), 0);
  EXPECT_TRUE(Jumps(idx).empty());
  EXPECT_TRUE(Preview()->Active());
}

// A double-click on a row plays that file from its start; removing the
// previewed file stops it and puts the slider and the time back to zero.
TEST_F(PreviewTest, DoubleClickPlaysAndRemovingTheFileResetsThePreview) {
  AddFiles({MarkedWav("first.wav", 8), MarkedWav("second.wav", 8)});
  SelectRow(0);
  QTableView* list = Ui(*Form).sgList;
  const QRect cell = list->visualRect(Model()->index(1, 0));
  // A user's double-click: a click, then the second press.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell.center());
  ASSERT_TRUE(WaitFor([&] { return Ui(*Form).lblPlayTime->text().startsWith("00:00:01"); }));
  EXPECT_TRUE(Preview()->Active());
  EXPECT_TRUE(Ui(*Form).PlayButton->isChecked());
  EXPECT_EQ(Flow->List->SelectedFile(), 1);

  Ui(*Form).Remove1->trigger(); // the second file, being played
  EXPECT_FALSE(Preview()->Active());
  EXPECT_FALSE(Ui(*Form).PlayButton->isChecked());
  EXPECT_EQ(Ui(*Form).VideoTrackBar->value(), 0);
  EXPECT_EQ(Ui(*Form).lblPlayTime->text(), "00:00:00 / 00:00:00");
  QTest::qWait(200);
  EXPECT_EQ(Ui(*Form).VideoTrackBar->value(), 0);
}

// A drag of the position slider seeks once, when it is let go; meanwhile the
// slider stays where the user holds it and the label keeps counting.
TEST_F(PreviewTest, DraggingTheSliderSeeksOnceOnRelease) {
  AddFiles({MarkedWav("mark.wav", 10)});
  SelectRow(0);
  Play();
  ASSERT_TRUE(WaitFor([&] { return Ui(*Form).lblPlayTime->text().startsWith("00:00:01"); }));
  EXPECT_EQ(Ui(*Form).lblPlayTime->text(), "00:00:01 / 00:00:10");
  EXPECT_GE(Ui(*Form).VideoTrackBar->value(), 100);

  ButtonDown = true;
  Ui(*Form).VideoTrackBar->setSliderDown(true);
  EXPECT_TRUE(Preview()->PositionDragging);
  Ui(*Form).VideoTrackBar->setValue(700);
  ASSERT_TRUE(WaitFor([&] { return Ui(*Form).lblPlayTime->text().startsWith("00:00:02"); }));
  EXPECT_EQ(Ui(*Form).VideoTrackBar->value(), 700);
  const int before = LastPlayed(Dir / "capture.raw");
  EXPECT_LT(before, 22050 * 4) << "no seek while the button is held";
  ButtonDown = false;
  Ui(*Form).VideoTrackBar->setSliderDown(false);
  EXPECT_FALSE(Preview()->PositionDragging);
  ASSERT_TRUE(WaitFor([&] { return LastPlayed(Dir / "capture.raw") > 22050 * 7 + 11025; }));
  // The slider follows the playback again.
  ASSERT_TRUE(WaitFor([&] { return Ui(*Form).VideoTrackBar->value() > 700; }));
  Ui(*Form).StopButton->click();

  const auto idx = Played(Dir / "capture.raw");
  const auto jumps = Jumps(idx);
  ASSERT_EQ(jumps.size(), 1u);
  EXPECT_NEAR(idx[jumps[0]], 22050 * 7, 4096);
}

// The end of the file runs Stop: the slider rests at the end, the label
// shows the duration twice and the buttons are released.
TEST_F(PreviewTest, TheEndOfTheFileStops) {
  AddFiles({MarkedWav("short.wav", 2)});
  SelectRow(0);
  Play();
  EXPECT_TRUE(Preview()->Active());
  ASSERT_TRUE(WaitFor([&] { return !Preview()->Active(); }));
  EXPECT_EQ(Ui(*Form).VideoTrackBar->value(), 1000);
  EXPECT_EQ(Ui(*Form).lblPlayTime->text(), "00:00:02 / 00:00:02");
  EXPECT_FALSE(Ui(*Form).PlayButton->isChecked());
  EXPECT_FALSE(Ui(*Form).PauseButton->isChecked());
  const auto idx = Played(Dir / "capture.raw");
  ASSERT_EQ(idx.size(), 22050u * 2);
  EXPECT_EQ(idx.back(), 22050 * 2 - 1);
}

// A track row of an album image plays its track alone: from the track's
// first sample to its last, the slider and the time counting in the track,
// and its end stops the playback as a file's end does.
TEST_F(PreviewTest, ATrackRowPlaysItsTrackAlone) {
  const std::string image = MarkedWav("album.wav", 6);
  WriteFile(Dir / "album.cue", "FILE \"album.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                               "  TRACK 02 AUDIO\n    INDEX 01 00:02:00\n  TRACK 03 AUDIO\n    INDEX 01 00:04:00\n");
  AddFiles({image});
  ASSERT_EQ(Model()->rowCount(), 3);
  SelectRow(1);
  Play();
  ASSERT_TRUE(WaitFor([&] { return Ui(*Form).lblPlayTime->text().startsWith("00:00:01"); }));
  EXPECT_EQ(Ui(*Form).lblPlayTime->text(), "00:00:01 / 00:00:02");
  ASSERT_TRUE(WaitFor([&] { return !Preview()->Active(); }));
  EXPECT_EQ(Ui(*Form).VideoTrackBar->value(), 1000);
  EXPECT_EQ(Ui(*Form).lblPlayTime->text(), "00:00:02 / 00:00:02");
  EXPECT_FALSE(Ui(*Form).PlayButton->isChecked());
  const auto idx = Played(Dir / "capture.raw");
  ASSERT_FALSE(idx.empty());
  EXPECT_EQ(idx.front(), 22050 * 2);
  EXPECT_EQ(idx.back(), 22050 * 4 - 1);
  EXPECT_TRUE(Jumps(idx).empty());
}

// The volume slider at 64 halves the level of what is played.
TEST_F(PreviewTest, VolumeSliderSetsTheLevel) {
  std::string tone = Dir / "tone.wav";
  std::vector<int16_t> s;
  for (int i = 0; i < 22050 * 2; ++i) {
    auto v = static_cast<int16_t>(16000 * std::sin(2 * M_PI * 441 * i / 22050.0));
    s.push_back(v);
    s.push_back(v);
  }
  playertest::WriteWav(tone, 22050, 2, s);
  AddFiles({tone});
  SelectRow(0);
  std::map<int, double> level;
  for (int volume : {128, 64}) {
    Ui(*Form).VolumeTrackBar->setValue(volume);
    Capture(Dir / ("tone" + std::to_string(volume) + ".raw"));
    Play();
    ASSERT_TRUE(WaitFor([&] { return Ui(*Form).VideoTrackBar->value() == 1000 && !Preview()->Active(); }));
    EXPECT_EQ(Flow->DURivezu.AudioVolume(), volume);
    level[volume] =
        playertest::Rms(WithoutSilence(ReadSamples(Dir / ("tone" + std::to_string(volume) + ".raw")), 2));
  }
  // (Leaving out the frames that are zero takes two of each period's 50.)
  EXPECT_NEAR(level[128], 16000 / std::sqrt(2.0) * std::sqrt(50.0 / 48), 50);
  EXPECT_NEAR(level[64] / level[128], 0.5, 0.01);
}

// A file that the player cannot open: the event line, then the report.
TEST_F(PreviewTest, AFileThatCannotBeOpenedIsReported) {
  std::string f = MarkedWav("broken.wav", 2);
  AddFiles({f});
  SelectRow(0);
  WriteFile(f, std::string(4096, 'x'));
  QStringList eventsAtReport;
  QObject::connect(Reporter.get(), &TErrorReporter::ErrorReportShown, [&] { eventsAtReport = Events(); });
  Play();
  ASSERT_TRUE(WaitFor([&] { return !Watcher->Marks.isEmpty(); }));
  ASSERT_EQ(Watcher->Marks.size(), 1);
  EXPECT_TRUE(Watcher->Marks[0].startsWith("CLM_DURivezuOpen: ")) << Watcher->Marks[0].toStdString();
  const QString msg = Watcher->Marks[0].mid(QString("CLM_DURivezuOpen: ").size());
  EXPECT_FALSE(msg.isEmpty());
  // The event line was written before the report opened.
  ASSERT_FALSE(eventsAtReport.isEmpty());
  EXPECT_EQ(eventsAtReport.last(), "-> " + msg);
  EXPECT_FALSE(Preview()->Active());
  EXPECT_FALSE(Ui(*Form).PlayButton->isChecked());
}

// Starting a conversion while previewing stops the preview first.
TEST_F(PreviewTest, StartingAConversionStopsThePreview) {
  AddFiles({MarkedWav("mark.wav", 8)});
  SelectRow(0);
  Play();
  ASSERT_TRUE(WaitFor([&] { return LastPlayed(Dir / "capture.raw") > 11025; }));
  bool stoppedFirst = false, seen = false;
  Watcher->OnModal = [&](QWidget* w) {
    if (seen || w != Flow->ConvForm) return;
    seen = true;
    stoppedFirst = !Preview()->Active() && Flow->DURivezu.Paused();
  };
  Start();
  EXPECT_TRUE(seen);
  EXPECT_TRUE(stoppedFirst);
  EXPECT_EQ(Ui(*Form).VideoTrackBar->value(), 1000);
  EXPECT_EQ(Events().last(), "-> Conversion successfully done.");
}

// The stream lists of the opened file: a list is offered only with a choice
// in it; the playback is not changed by them.
TEST_F(PreviewTest, StreamListsOfTheOpenedFile) {
  const std::string movie = Dir / "two-tracks.mkv";
  ASSERT_TRUE(MakeMedia({"-f",   "lavfi",     "-i",   "testsrc=s=64x48:r=10:d=4",
                         "-f",   "lavfi",     "-i",   "sine=frequency=440:sample_rate=22050:duration=4",
                         "-f",   "lavfi",     "-i",   "sine=frequency=660:sample_rate=22050:duration=4",
                         "-map", "0",         "-map", "1",
                         "-map", "2",         "-c:v", "mpeg4",
                         "-c:a", "pcm_s16le", movie}));
  AddFiles({movie});
  SelectRow(0);
  Play();
  ASSERT_TRUE(Preview()->Active());
  auto items = [](QComboBox* ABox) {
    QStringList l;
    for (int i = 0; i < ABox->count(); ++i) l << ABox->itemText(i);
    return l;
  };
  EXPECT_EQ(items(Ui(*Form).cboVideo), QStringList({"Video#0"}));
  EXPECT_EQ(items(Ui(*Form).cboAudio), QStringList({"Audio#1", "Audio#2"}));
  EXPECT_TRUE(items(Ui(*Form).cboSubtitle).isEmpty());
  EXPECT_FALSE(Ui(*Form).cboSubtitle->isEnabled());
  EXPECT_TRUE(Ui(*Form).cboAudio->isEnabled());
  EXPECT_EQ(Ui(*Form).cboAudio->currentData().toInt(), Flow->DURivezu.AudioStreamIndex());
  // The dummy video driver: the player shows pictures, so the video list
  // would be offered with a second video stream.
  EXPECT_FALSE(Ui(*Form).cboVideo->isEnabled());
  EXPECT_FALSE(Ui(*Form).cboVideo->isVisible());
}

// The trim window's button and closing the window stop the preview as Stop does.
TEST_F(PreviewTest, TrimAndClosingStopThePreview) {
  AddFiles({MarkedWav("mark.wav", 8)});
  SelectRow(0);
  Play();
  ASSERT_TRUE(WaitFor([&] { return LastPlayed(Dir / "capture.raw") > 11025; }));
  // The trim window opens once the preview has stopped.
  bool seen = false;
  Watcher->OnModal = [&](QWidget* w) {
    if (seen || w != Flow->ClipForm) return;
    seen = true;
    EXPECT_FALSE(Preview()->Active());
    EXPECT_TRUE(Flow->DURivezu.Paused());
    Flow->ClipForm->CancelButton->click();
  };
  emit Form->ClipButtonClick();
  Watcher->OnModal = nullptr;
  EXPECT_TRUE(seen);
  EXPECT_FALSE(Preview()->Active());
  EXPECT_EQ(Ui(*Form).lblPlayTime->text(), "00:00:08 / 00:00:08");
  EXPECT_TRUE(Flow->DURivezu.Paused());
  Capture(Dir / "again.raw");
  Play();
  ASSERT_TRUE(WaitFor([&] { return LastPlayed(Dir / "again.raw") > 11025; }));
  Form->close();
  EXPECT_FALSE(Preview()->Active());
  EXPECT_EQ(Ui(*Form).VideoTrackBar->value(), 1000);
  const int last = LastPlayed(Dir / "again.raw");
  QTest::qWait(200);
  EXPECT_EQ(LastPlayed(Dir / "again.raw"), last);
}

// Without a working audio device the player cannot open a file without
// pictures: the report says why.
TEST_F(PreviewTest, NoAudioDeviceIsReported) {
  AddFiles({MarkedWav("mark.wav", 2)});
  SelectRow(0);
  Reporter->AttachLogger();
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  Play();
  ASSERT_TRUE(WaitFor([&] { return !Watcher->Marks.isEmpty(); }));
  ASSERT_EQ(Watcher->Marks.size(), 1);
  EXPECT_TRUE(Watcher->Marks[0].startsWith("CLM_DURivezuOpen: ")) << Watcher->Marks[0].toStdString();
  // The device's own reason, not a codec failure.
  EXPECT_TRUE(Watcher->Marks[0].contains("no audio device: ")) << Watcher->Marks[0].toStdString();
  EXPECT_FALSE(Watcher->Marks[0].contains("no stream to play.")) << Watcher->Marks[0].toStdString();
  // The report carries the device's failure among its media log lines.
  EXPECT_TRUE(WaitFor([&] {
    for (const std::string& l : Reporter->ReportLines)
      if (l.find("SDL_OpenAudio() failed: ") != std::string::npos) return true;
    return false;
  }));
  EXPECT_FALSE(Preview()->Active());
  EXPECT_FALSE(Ui(*Form).PlayButton->isChecked());
}

} // namespace

namespace {

// A scripted session to look at, run under Xvfb by PreviewScreenshots: the
// main window while a file with pictures plays (its video goes to the hidden
// panel through the X11 driver), and the file information window of a file
// with a cover, saved into SONDEL_SCREENSHOT_DIR.
TEST_F(PreviewTest, Screenshots) {
  const char* dir = std::getenv("SONDEL_SCREENSHOT_DIR");
  if (!dir || !*dir) GTEST_SKIP() << "runs under xvfb-run from PreviewScreenshots.UnderXvfb";
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  unsetenv("SDL_VIDEODRIVER");
  const QString folder = QString::fromLocal8Bit(dir);
  const std::string movie = Dir / "movie.mkv", song = Dir / "song.mp3", cover = Dir / "cover.png";
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=6", "-f", "lavfi", "-i",
                         "sine=frequency=440:sample_rate=22050:duration=6", "-c:v", "mpeg4", "-c:a",
                         "pcm_s16le", "-ac", "2", movie}));
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "testsrc=s=200x200", "-frames:v", "1", cover}));
  ASSERT_TRUE(MakeMedia({"-f",
                         "lavfi",
                         "-i",
                         "sine=frequency=440:duration=3",
                         "-i",
                         cover,
                         "-map",
                         "0",
                         "-map",
                         "1",
                         "-c:a",
                         "libmp3lame",
                         "-b:a",
                         "192k",
                         "-ac",
                         "2",
                         "-c:v",
                         "mjpeg",
                         "-disposition:v",
                         "attached_pic",
                         "-id3v2_version",
                         "3",
                         song}));
  AddFiles({movie, song});
  SelectRow(0);
  EXPECT_FALSE(Ui(*Form).PlayButton->toolTip().contains("X11"));
  Play();
  ASSERT_TRUE(WaitFor([&] { return Ui(*Form).lblPlayTime->text().startsWith("00:00:02"); }));
  EXPECT_FALSE(Flow->DURivezu.AudioOnly());
  EXPECT_GT(Ui(*Form).VideoTrackBar->value(), 200);
  QPixmap main = Form->screen()->grabWindow(Form->winId());
  if (main.isNull() || main.width() < 100) main = Form->grab();
  EXPECT_TRUE(main.save(folder + "/preview-main.png"));
  Ui(*Form).StopButton->click();

  bool shot = false;
  Watcher->OnModal = [&](QWidget* w) {
    auto* f = qobject_cast<TFileInfoForm*>(w);
    if (!f) return;
    QTest::qWait(200);
    QPixmap p = f->screen()->grabWindow(f->winId());
    if (p.isNull() || p.width() < 100) p = f->grab();
    shot = p.save(folder + "/fileinfo-cover.png");
    EXPECT_EQ(f->CoverImage.size(), QSize(200, 200));
    EXPECT_TRUE(f->Cover->isVisible());
    f->OkButton->click();
  };
  SelectRow(1);
  Ui(*Form).FileInformation1->trigger();
  EXPECT_TRUE(shot);
}

// The session on a real X server; the pictures stay in
// <build>/screenshots/preview-main.png and fileinfo-cover.png.
TEST(PreviewScreenshots, UnderXvfb) {
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  const char* bin = std::getenv("SONDEL_TEST_BIN");
  std::string dir = (fs::path(bin ? bin : ".") / ".." / "screenshots").lexically_normal().string();
  fs::create_directories(dir);
  for (const char* name : {"preview-main", "fileinfo-cover"}) fs::remove(dir + "/" + name + ".png");
  std::string self = fs::read_symlink("/proc/self/exe").string();
  setenv("SONDEL_SCREENSHOT_DIR", dir.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  auto r = RunProgram(
      {"xvfb-run", "-a", "-s", "-screen 0 1024x768x24", self, "--gtest_filter=PreviewTest.Screenshots"}, 120);
  unsetenv("SONDEL_SCREENSHOT_DIR");
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  ASSERT_NE(r.Out.find("[  PASSED  ] 1 test"), std::string::npos) << r.Out;
  for (const char* name : {"preview-main", "fileinfo-cover"}) {
    QImage img(QString::fromStdString(dir + "/" + name + ".png"));
    EXPECT_FALSE(img.isNull()) << name;
  }
}

} // namespace

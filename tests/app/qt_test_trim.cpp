// The trim window over the real player: what is played lands in a file
// through SDL's "disk" audio driver, and the played samples carry their own
// index (a watermark), so the loop of the chosen part shows in the capture.
#include <QRegularExpression>

#include "tests/app/qt_workflow.h"

#include <QLineEdit>
#include <QMouseEvent>
#include <QSlider>
#include <QToolButton>

#include "app/TrimTimes.h"
#include "app/qt/ClipForm.h"
#include "app/qt/ClipWidgets.h"
#include "tests/player/PlayerTest.h"

namespace {

using playertest::ReadSamples;
using playertest::WatermarkIndices;
using playertest::WithoutSilence;

class TrimTest : public WorkflowTest {
protected:
  void SetUp() override {
    WorkflowTest::SetUp();
    // 1024 frames at 22050 Hz take 46 ms: the disk driver plays in real time.
    playertest::SetAudioCapture(Dir / "capture.raw", 46);
    Clip()->PrimaryButtonDown = [] { return false; };
  }
  void TearDown() override {
    Clip()->DURivezu2.Stop(true);
    WorkflowTest::TearDown();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  }
  TClipForm* Clip() { return Flow->ClipForm; }
  // A watermarked stereo WAV of ASeconds at 22050 Hz.
  std::string MarkedWav(const std::string& AName, int ASeconds) {
    std::string f = Dir / AName;
    playertest::WriteWav(f, 22050, 2, playertest::Watermark(22050 * ASeconds));
    return f;
  }
  std::vector<int> Played() { return WatermarkIndices(WithoutSilence(ReadSamples(Dir / "capture.raw"), 2)); }
  static bool WaitFor(const std::function<bool()>& APred, int AMs = 20000) {
    return QTest::qWaitFor(APred, AMs);
  }
  // Opens the window with "Trim" for the selected row and runs AActions in
  // it; they close it.
  void InTrimWindow(const std::function<void(TClipForm*)>& AActions) {
    bool shown = false;
    Watcher->OnModal = [&](QWidget* w) {
      auto* clip = qobject_cast<TClipForm*>(w);
      if (!clip || shown) return;
      shown = true;
      AActions(clip);
      if (clip->isVisible()) {
        ADD_FAILURE() << "the actions left the window open";
        clip->reject();
      }
    };
    Ui(*Form).ClipButton->click();
    Watcher->OnModal = nullptr;
    EXPECT_TRUE(shown);
    EXPECT_FALSE(Clip()->isVisible());
  }
  static void Type(QLineEdit* ABox, QPushButton* AOk, const QString& AText) {
    ABox->setText(AText);
    AOk->click();
  }
  // A press on a handle at x = 6, moves by ASteps of AStep pixels, release.
  static void Drag(TTrimHandle* AHandle, int AStep, int ASteps) {
    auto send = [&](QEvent::Type AType, int AX, Qt::MouseButton AButton, Qt::MouseButtons AButtons) {
      QPointF at(AX, 6);
      QMouseEvent e(AType, at, AHandle->mapToGlobal(at), AButton, AButtons, Qt::NoModifier);
      QCoreApplication::sendEvent(AHandle, &e);
    };
    send(QEvent::MouseButtonPress, 6, Qt::LeftButton, Qt::LeftButton);
    for (int i = 0; i < ASteps; ++i) {
      send(QEvent::MouseMove, 6 + AStep, Qt::NoButton, Qt::LeftButton);
      QTest::qWait(5);
    }
    send(QEvent::MouseButtonRelease, 6, Qt::LeftButton, Qt::NoButton);
  }
  const TAudioFile& Row(int AIndex) { return *Model()->File(AIndex); }

  TTempDir Dir;
};

// The window opens for the selected file and plays it; the handles show the
// row's times; typed times move them; a start typed after the end takes the
// end with it, the handles 11 pixels apart; a text that is not a time
// changes nothing and says why.
TEST_F(TrimTest, TypedTimes) {
  AddFiles({MarkedWav("mark.wav", 8)});
  SelectRow(0);
  Model()->SetTrim(0, 2'000'000, 6'000'000);
  InTrimWindow([&](TClipForm* c) {
    EXPECT_EQ(c->windowTitle(), "Trim");
    EXPECT_EQ(c->height(), 494);
    EXPECT_EQ(c->TrimDuration, 8'000'000);
    EXPECT_EQ(c->TrimStart, 2'000'000);
    EXPECT_EQ(c->TrimEnd, 6'000'000);
    EXPECT_EQ(c->TimeStart->text(), "00:00:02");
    EXPECT_EQ(c->TimeEnd->text(), "00:00:06");
    EXPECT_EQ(c->imgTrimLeft->x(), 10 + 250 * 456 / 1000);
    EXPECT_EQ(c->imgTrimRight->x(), 10 + 750 * 456 / 1000);
    // The line between them, below the slider.
    EXPECT_TRUE(c->TrimmedTimeLine->isVisible());
    EXPECT_EQ(c->TrimmedTimeLine->x(), c->imgTrimLeft->x() + 12);
    EXPECT_EQ(c->TrimmedTimeLine->width(), c->imgTrimRight->x() - c->imgTrimLeft->x() - 12);
    EXPECT_EQ(c->TrimmedTimeLine->y(), c->PositionSlider->y() + c->PositionSlider->height());
    EXPECT_EQ(c->TrimmedTimeLine->palette().color(QPalette::Window), QColor(60, 138, 191));
    // It plays the whole file.
    ASSERT_TRUE(WaitFor([&] { return c->lblPlayTime->text().startsWith("00:00:01"); }));
    // The clock shows milliseconds, as the time fields do.
    EXPECT_TRUE(QRegularExpression("^00:00:01\\.\\d{3} / 00:00:08\\.\\d{3}$")
                    .match(c->lblPlayTime->text())
                    .hasMatch())
        << c->lblPlayTime->text().toStdString();

    Type(c->TimeEnd, c->EndTimeOkButton, "00:00:05.250");
    EXPECT_EQ(c->TrimEnd, 5'250'000);
    EXPECT_EQ(c->imgTrimRight->x(), TrimHandleLeft(5'250'000, 8'000'000));
    Type(c->TimeStart, c->StartTimeOkButton, "00:00:07");
    EXPECT_EQ(c->TrimStart, 7'000'000);
    EXPECT_EQ(c->TrimEnd, 7'000'000);
    EXPECT_EQ(c->TimeEnd->text(), "00:00:07");
    EXPECT_EQ(c->imgTrimRight->x(), TrimHandleLeft(7'000'000, 8'000'000));
    EXPECT_EQ(c->imgTrimRight->x() - c->imgTrimLeft->x(), 11);
    EXPECT_FALSE(c->TrimmedTimeLine->isVisible());
    // An end before the start takes the start with it.
    Type(c->TimeEnd, c->EndTimeOkButton, "00:00:03");
    EXPECT_EQ(c->TrimStart, 3'000'000);
    EXPECT_EQ(c->imgTrimRight->x() - c->imgTrimLeft->x(), 11);
    EXPECT_EQ(c->imgTrimLeft->x(), TrimHandleLeft(3'000'000, 8'000'000));

    const int boxes = Watcher->Boxes.size();
    Type(c->TimeStart, c->StartTimeOkButton, "00:7x:00");
    ASSERT_TRUE(WaitFor([&] { return Watcher->Boxes.size() > boxes; }));
    EXPECT_EQ(Watcher->Boxes.last(),
              "\"00:7x:00\" is not a time: type hours, minutes and seconds as hh:mm:ss, or "
              "hh:mm:ss.mmm with milliseconds.");
    EXPECT_EQ(c->TrimStart, 3'000'000);
    // A time past the end of the file is its end.
    Type(c->TimeEnd, c->EndTimeOkButton, "00:09:00");
    EXPECT_EQ(c->TrimEnd, 8'000'000);
    EXPECT_EQ(c->imgTrimRight->x(), 466);
    // Return in a box applies it and leaves the window open.
    c->TimeStart->setText("00:00:01.5");
    QTest::keyClick(c->TimeStart, Qt::Key_Return);
    EXPECT_EQ(c->TrimStart, 1'500'000);
    EXPECT_TRUE(c->isVisible());
    c->OkButton->click();
  });
  EXPECT_EQ(Row(0).TimeStart, 1'500'000);
  EXPECT_EQ(Row(0).TimeEnd, 8'000'000);
  EXPECT_EQ(Row(0).TrimmedLength, 6'500'000);
  EXPECT_EQ(Model()->CellText(0, TFileListModel::colTrimmedLength), "00:00:06");
}

// "Set start" and "Set end" take the playing position; a start set at or
// after the end takes the end with it. The slider seeks when it is let go;
// "Stop" rests it at the end with the duration shown twice.
TEST_F(TrimTest, SetAtThePlayingPositionAndTheSlider) {
  AddFiles({MarkedWav("mark.wav", 8)});
  SelectRow(0);
  InTrimWindow([&](TClipForm* c) {
    ASSERT_TRUE(WaitFor([&] { return c->TrimPosition > 1'000'000; }));
    c->PauseButton->click();
    ASSERT_TRUE(WaitFor([&] { return c->TrimPlayerState == psPause; }));
    QTest::qWait(100);
    const int64_t at = c->TrimPosition;
    const int value = c->PositionSlider->value();
    c->SetEndButton->click();
    EXPECT_EQ(c->TrimEnd, at);
    EXPECT_EQ(c->imgTrimRight->x(), TClipForm::W * value / 1000 + 10);
    EXPECT_EQ(c->TimeEnd->text(), QString::fromStdString(TrimTimeText(at)));
    c->SetStartButton->click();
    EXPECT_EQ(c->TrimStart, at);
    EXPECT_EQ(c->TrimEnd, at);
    EXPECT_EQ(c->imgTrimRight->x(), TClipForm::W * value / 1000 + 10);
    EXPECT_EQ(c->imgTrimRight->x() - c->imgTrimLeft->x(), 11);
    EXPECT_FALSE(c->TrimmedTimeLine->isVisible());

    c->PlayButton->click();
    ASSERT_TRUE(WaitFor([&] { return c->TrimPlayerState == psResume; }));
    c->PositionSlider->setSliderDown(true);
    EXPECT_TRUE(c->SliderDragging);
    c->PositionSlider->setValue(750);
    c->PositionSlider->setSliderDown(false);
    EXPECT_FALSE(c->SliderDragging);
    ASSERT_TRUE(WaitFor([&] { return c->TrimPosition > 6'000'000; }));
    c->StopButton->click();
    EXPECT_EQ(c->PositionSlider->value(), 1000);
    EXPECT_TRUE(QRegularExpression("^(00:00:08\\.\\d{3}) / \\1$").match(c->lblPlayTime->text()).hasMatch())
        << c->lblPlayTime->text().toStdString();
    EXPECT_FALSE(c->PlayButton->isChecked());
    c->CancelButton->click();
  });
  const auto idx = Played();
  ASSERT_FALSE(idx.empty());
  EXPECT_GE(idx.back(), 6 * 22050);
}

// 01:30:00 typed into a long file is 5,400,000,000 µs.
TEST_F(TrimTest, AnHourAndAHalf) {
  const std::string f = Dir / "two-hours.flac";
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono:d=7200", "-c:a", "flac", f}));
  AddFiles({f});
  SelectRow(0);
  InTrimWindow([&](TClipForm* c) {
    EXPECT_EQ(c->TrimDuration, 7'200'000'000);
    Type(c->TimeStart, c->StartTimeOkButton, "01:30:00");
    EXPECT_EQ(c->TrimStart, 5'400'000'000);
    EXPECT_EQ(c->imgTrimLeft->x(), 10 + 750 * 456 / 1000);
    c->OkButton->click();
  });
  EXPECT_EQ(Row(0).TimeStart, 5'400'000'000);
  EXPECT_EQ(Row(0).TrimmedLength, 1'800'000'000);
}

// "Reset" then "OK": the whole file; "Cancel" (and Escape) leave the row as it was.
TEST_F(TrimTest, ResetOkAndCancel) {
  // Without a file the window does not open.
  bool opened = false;
  Watcher->OnModal = [&](QWidget* w) { opened = opened || w == Clip(); };
  Ui(*Form).ClipVideo2->trigger();
  QTest::qWait(100);
  EXPECT_FALSE(opened);
  EXPECT_FALSE(Clip()->isVisible());
  AddFiles({MarkedWav("mark.wav", 8)});
  // The button and both menu items open it.
  SelectRow(0);
  for (QAction* a : {Ui(*Form).ClipVideo1, Ui(*Form).ClipVideo2}) {
    EXPECT_TRUE(a->isEnabled());
    Watcher->OnModal = [&](QWidget* w) {
      if (w != Clip()) return;
      opened = true;
      Clip()->reject();
    };
    opened = false;
    a->trigger();
    EXPECT_TRUE(opened) << a->text().toStdString();
  }
  Watcher->OnModal = nullptr;
  SelectRow(0);
  Model()->SetTrim(0, 1'000'000, 3'000'000);
  const double size = Row(0).EstimatedSize;
  for (int how : {0, 1}) {
    InTrimWindow([&](TClipForm* c) {
      c->ResetButton->click();
      EXPECT_EQ(c->TrimStart, 0);
      EXPECT_EQ(c->TrimEnd, 8'000'000);
      EXPECT_EQ(c->imgTrimLeft->x(), 10);
      EXPECT_EQ(c->imgTrimRight->x(), 466);
      EXPECT_EQ(c->PositionSlider->value(), 0);
      if (how == 0)
        c->CancelButton->click();
      else
        QTest::keyClick(c, Qt::Key_Escape);
    });
    EXPECT_EQ(Row(0).TimeStart, 1'000'000);
    EXPECT_EQ(Row(0).TimeEnd, 3'000'000);
    EXPECT_EQ(Row(0).TrimmedLength, 2'000'000);
    EXPECT_EQ(Row(0).EstimatedSize, size);
    // Closing stopped the playback.
    EXPECT_TRUE(Clip()->DURivezu2.Paused());
  }
  InTrimWindow([&](TClipForm* c) {
    c->ResetButton->click();
    c->OkButton->click();
  });
  EXPECT_EQ(Row(0).TimeStart, 0);
  EXPECT_EQ(Row(0).TimeEnd, 8'000'000);
  EXPECT_EQ(Row(0).TrimmedLength, 8'000'000);
  EXPECT_GT(Row(0).EstimatedSize, size);
  EXPECT_EQ(Model()->CellText(0, TFileListModel::colTrimmedLength), "00:00:08");
}

// An empty part is refused: "OK" says why and the window stays open.
TEST_F(TrimTest, AnEmptyPartIsRefused) {
  AddFiles({MarkedWav("mark.wav", 4)});
  SelectRow(0);
  InTrimWindow([&](TClipForm* c) {
    Type(c->TimeStart, c->StartTimeOkButton, "00:00:03");
    Type(c->TimeEnd, c->EndTimeOkButton, "00:00:03");
    const int boxes = Watcher->Boxes.size();
    c->OkButton->click();
    ASSERT_TRUE(WaitFor([&] { return Watcher->Boxes.size() > boxes; }));
    EXPECT_EQ(Watcher->Boxes.last(), "The end time must be after the start time.");
    EXPECT_TRUE(c->isVisible());
    c->CancelButton->click();
  });
  EXPECT_EQ(Row(0).TimeStart, 0);
  EXPECT_EQ(Row(0).TimeEnd, 4'000'000);
}

// "Play trimmed audio" plays the chosen part again and again: the capture
// jumps back to the start each time the end is reached.
TEST_F(TrimTest, PlayTrimmedLoops) {
  AddFiles({MarkedWav("mark.wav", 8)});
  SelectRow(0);
  auto jumps = [](const std::vector<int>& AIdx) {
    std::vector<size_t> j;
    for (size_t i = 1; i < AIdx.size(); ++i)
      if (AIdx[i] != AIdx[i - 1] + 1) j.push_back(i);
    return j;
  };
  InTrimWindow([&](TClipForm* c) {
    Type(c->TimeStart, c->StartTimeOkButton, "00:00:02");
    Type(c->TimeEnd, c->EndTimeOkButton, "00:00:03");
    c->PlayPartButton->click();
    EXPECT_TRUE(c->PlayTrimmed);
    EXPECT_TRUE(c->PlayPartButton->isChecked());
    EXPECT_FALSE(c->PlayButton->isChecked());
    ASSERT_TRUE(WaitFor([&] { return jumps(Played()).size() >= 4; }, 30000));
    c->CancelButton->click();
  });
  const auto idx = Played();
  const auto j = jumps(idx);
  ASSERT_GE(j.size(), 4u);
  // The first jump goes from where the file played to the start; every
  // later one from about the end back to the start.
  for (size_t k = 0; k < j.size(); ++k) {
    EXPECT_NEAR(idx[j[k]], 2 * 22050, 4096) << "jump " << k;
    if (k > 0) {
      EXPECT_GE(idx[j[k] - 1], 3 * 22050 - 4096) << "jump " << k;
      EXPECT_LE(idx[j[k] - 1], 3 * 22050 + 22050 / 2) << "jump " << k;
    }
  }
}

// "Play trimmed audio" starts at exactly the typed start: what is played
// from the jump on is the file from that time, as ffmpeg decodes it.
TEST_F(TrimTest, PlayTrimmedStartsAtTheTypedTime) {
  const std::string file = MarkedWav("mark.wav", 8);
  ASSERT_TRUE(MakeMedia({"-ss", "2.345", "-i", file, "-t", "0.2", "-f", "s16le", Dir / "reference.raw"}));
  const auto reference = WatermarkIndices(ReadSamples(Dir / "reference.raw"));
  ASSERT_FALSE(reference.empty());
  AddFiles({file});
  SelectRow(0);
  auto firstJump = [](const std::vector<int>& AIdx) {
    for (size_t i = 1; i < AIdx.size(); ++i)
      if (AIdx[i] != AIdx[i - 1] + 1) return i;
    return AIdx.size();
  };
  InTrimWindow([&](TClipForm* c) {
    Type(c->TimeStart, c->StartTimeOkButton, "00:00:02.345");
    Type(c->TimeEnd, c->EndTimeOkButton, "00:00:04");
    c->PlayPartButton->click();
    ASSERT_TRUE(WaitFor(
        [&] {
          const auto idx = Played();
          return firstJump(idx) + reference.size() < idx.size();
        },
        30000));
    c->CancelButton->click();
  });
  const auto idx = Played();
  const size_t jump = firstJump(idx);
  ASSERT_LT(jump + reference.size(), idx.size());
  EXPECT_TRUE(std::equal(reference.begin(), reference.end(), idx.begin() + jump))
      << idx[jump] << " played, " << reference.front() << " decoded";
}

// A part that ends with the file loops too (the file's end comes before
// any position past the part's end).
TEST_F(TrimTest, PlayTrimmedLoopsAtTheEndOfTheFile) {
  AddFiles({MarkedWav("mark.wav", 4)});
  SelectRow(0);
  auto backs = [](const std::vector<int>& AIdx) {
    int n = 0;
    for (size_t i = 1; i < AIdx.size(); ++i)
      if (AIdx[i] < AIdx[i - 1]) ++n;
    return n;
  };
  InTrimWindow([&](TClipForm* c) {
    Type(c->TimeStart, c->StartTimeOkButton, "00:00:03");
    EXPECT_EQ(c->TrimEnd, 4'000'000);
    c->PlayPartButton->click();
    ASSERT_TRUE(WaitFor([&] { return backs(Played()) >= 3; }, 30000));
    EXPECT_TRUE(c->PlayTrimmed);
    c->CancelButton->click();
  });
  const auto idx = Played();
  for (size_t i = 1; i < idx.size(); ++i)
    if (idx[i] < idx[i - 1]) {
      EXPECT_NEAR(idx[i], 3 * 22050, 4096);
      EXPECT_GE(idx[i - 1], 4 * 22050 - 4096);
    }
}

// Dragging the start handle towards the end handle: the player pauses and
// seeks while it moves; the handle stops short of the end handle; on release
// the playback goes on and the start is the handle's time.
TEST_F(TrimTest, DraggingTheStartHandleStopsShortOfTheEnd) {
  AddFiles({MarkedWav("mark.wav", 8)});
  SelectRow(0);
  InTrimWindow([&](TClipForm* c) {
    Type(c->TimeStart, c->StartTimeOkButton, "00:00:02");
    Type(c->TimeEnd, c->EndTimeOkButton, "00:00:04");
    const int end = c->imgTrimRight->x();
    ASSERT_TRUE(WaitFor([&] { return c->TrimPlayerState == psPlay && c->TrimPosition > 0; }));
    Drag(c->imgTrimLeft, 10, 30);
    EXPECT_LT(c->imgTrimLeft->x(), end);
    EXPECT_GE(c->imgTrimLeft->x(), end - 10);
    EXPECT_EQ(c->imgTrimRight->x(), end);
    EXPECT_FALSE(c->LeftPressed);
    EXPECT_LT(c->TrimStart, c->TrimEnd);
    EXPECT_NEAR(c->TrimStart, TrimHandleTime(c->imgTrimLeft->x(), 8'000'000), 200'000);
    // The playback resumed after the drag.
    ASSERT_TRUE(WaitFor([&] { return c->TrimPlayerState == psResume; }));
    // Its next position refines the start to where it plays.
    ASSERT_TRUE(WaitFor([&] { return !c->LeftMoving && !c->LeftReleased; }));
    EXPECT_NEAR(c->TrimStart, TrimHandleTime(c->imgTrimLeft->x(), 8'000'000), 300'000);
    // The played audio jumped to about where the handle was let go.
    ASSERT_TRUE(WaitFor([&] { return !Played().empty() && Played().back() > 3 * 22050; }));
    // The end handle cannot pass the start handle either.
    const int start = c->imgTrimLeft->x();
    Drag(c->imgTrimRight, -10, 40);
    EXPECT_GT(c->imgTrimRight->x(), start);
    EXPECT_LE(c->imgTrimRight->x(), start + 10);

    // With nothing playing the handle's time stays when the file plays again.
    c->ResetButton->click();
    c->StopButton->click();
    Drag(c->imgTrimLeft, 10, 10);
    const int64_t chosen = TrimHandleTime(c->imgTrimLeft->x(), 8'000'000);
    EXPECT_EQ(c->TrimStart, chosen);
    c->PlayButton->click();
    // (The capture starts afresh with the new playback.)
    ASSERT_TRUE(WaitFor([&] { return Played().size() > 22050 / 2; }));
    EXPECT_GT(c->TrimPosition, 0);
    EXPECT_EQ(c->TrimStart, chosen);
    c->CancelButton->click();
  });
}

// A file the player cannot open: the report, then the event line; the
// handles stay at the ends and nothing can be chosen (no duration to place
// them by); "OK" changes nothing.
TEST_F(TrimTest, AFileThatCannotBeOpened) {
  std::string f = MarkedWav("broken.wav", 2);
  AddFiles({MarkedWav("good.wav", 8), f});
  SelectRow(0);
  InTrimWindow([&](TClipForm* c) {
    ASSERT_TRUE(WaitFor([&] { return c->TrimPosition > 500'000; }));
    c->CancelButton->click();
  });
  // Nothing of the file shown before is used.
  SelectRow(1);
  WriteFile(f, std::string(4096, 'x'));
  QStringList eventsAtReport;
  QObject::connect(Reporter.get(), &TErrorReporter::ErrorReportShown, [&] { eventsAtReport = Events(); });
  InTrimWindow([&](TClipForm* c) {
    EXPECT_EQ(c->TrimDuration, 0);
    EXPECT_EQ(c->TrimPosition, 0);
    EXPECT_EQ(c->imgTrimLeft->x(), 10);
    EXPECT_EQ(c->imgTrimRight->x(), 466);
    EXPECT_FALSE(c->SetStartButton->isEnabled());
    EXPECT_FALSE(c->StartTimeOkButton->isEnabled());
    c->spSkinButton1Click();
    c->ResetButton->click();
    EXPECT_EQ(c->imgTrimLeft->x(), 10);
    c->OkButton->click();
  });
  ASSERT_EQ(Watcher->Marks.size(), 1);
  EXPECT_TRUE(Watcher->Marks[0].startsWith("CLM_DURivezu2Open: Error open file: "))
      << Watcher->Marks[0].toStdString();
  const QString msg = Watcher->Marks[0].mid(QString("CLM_DURivezu2Open: Error open file: ").size());
  EXPECT_FALSE(eventsAtReport.contains("-> " + msg)) << "the report comes first";
  EXPECT_EQ(Events().last(), "-> " + msg);
  EXPECT_EQ(Row(1).TimeStart, 0);
  EXPECT_EQ(Row(1).TimeEnd, 2'000'000);
}

// Trimmed to 10.000-40.000 s in the window and converted to WAV: 30 s to
// the sample, starting with the input's sample at 10 s.
TEST_F(TrimTest, TrimmedThenConverted) {
  const std::string wav = MarkedWav("mark.wav", 60), flac = Dir / "mark.flac";
  ASSERT_TRUE(MakeMedia({"-i", wav, "-c:a", "flac", flac}));
  AddFiles({flac});
  int wavProfile = -1;
  for (size_t i = 0; i < Form->Profiles.size(); ++i)
    if (Form->Profiles[i].FormatExt == ".wav") wavProfile = static_cast<int>(i);
  ASSERT_GE(wavProfile, 0);
  SelectRow(0);
  Ui(*Form).cmbProfile->setCurrentIndex(wavProfile);
  emit Ui(*Form).cmbProfile->activated(wavProfile);
  InTrimWindow([&](TClipForm* c) {
    Type(c->TimeStart, c->StartTimeOkButton, "00:00:10.000");
    Type(c->TimeEnd, c->EndTimeOkButton, "00:00:40.000");
    c->OkButton->click();
  });
  EXPECT_EQ(Row(0).TimeStart, 10'000'000);
  EXPECT_EQ(Row(0).TimeEnd, 40'000'000);
  Start();
  EXPECT_EQ(Events().last(), "-> Conversion successfully done.");
  const std::string out = Out->Path() / "mark.wav", raw = Dir / "out.raw";
  ASSERT_TRUE(fs::exists(out));
  ASSERT_TRUE(MakeMedia({"-i", out, "-f", "s16le", "-c:a", "pcm_s16le", raw}));
  const auto idx = WatermarkIndices(ReadSamples(raw));
  ASSERT_EQ(idx.size(), 30u * 22050);
  for (size_t i = 0; i < idx.size(); ++i)
    if (idx[i] != 10 * 22050 + static_cast<int>(i)) {
      ADD_FAILURE() << "sample " << i << " is the input's " << idx[i];
      break;
    }
}

// The waveform of a file without pictures: flat over the two silent seconds
// between two tones; closing the window ends a long computation at once.
TEST_F(TrimTest, WaveformOfAFileWithoutPictures) {
  const std::string gap = Dir / "gap.wav", movie = Dir / "movie.mkv", longer = Dir / "long.flac";
  const std::string tone = "if(between(t,2,4),0,0.5*sin(2*PI*440*t))";
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "aevalsrc='" + tone + "|" + tone + "':d=6:s=22050", gap}));
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "testsrc=s=64x48:r=10:d=3", "-f", "lavfi", "-i",
                         "sine=frequency=440:sample_rate=22050:duration=3", "-c:v", "mpeg4", "-c:a",
                         "pcm_s16le", movie}));
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=frequency=440:duration=900", "-ac", "2", longer}));
  AddFiles({gap, movie, longer});
  SelectRow(0);
  InTrimWindow([&](TClipForm* c) {
    EXPECT_TRUE(c->Waveform->isVisible());
    EXPECT_FALSE(c->panPreview->isVisible());
    ASSERT_TRUE(WaitFor([&] { return c->Waveform->ColumnsDone() == TClipForm::W; }));
    EXPECT_TRUE(c->Waveform->Waveform().Finished());
    // 456 columns over 6 s: 76 a second.
    const auto& mx = c->Waveform->Max();
    const auto& mn = c->Waveform->Min();
    for (int col = 2 * 76 + 2; col < 4 * 76 - 2; ++col) {
      EXPECT_EQ(mx[static_cast<size_t>(col)], 0.0f) << col;
      EXPECT_EQ(mn[static_cast<size_t>(col)], 0.0f) << col;
    }
    for (int col : {2, 76, 2 * 76 - 3, 4 * 76 + 3, 5 * 76, 455}) {
      EXPECT_NEAR(mx[static_cast<size_t>(col)], 0.5, 0.02) << col;
      EXPECT_NEAR(mn[static_cast<size_t>(col)], -0.5, 0.02) << col;
    }
    c->CancelButton->click();
  });
  // A file with pictures shows them in the black panel.
  SelectRow(1);
  InTrimWindow([&](TClipForm* c) {
    EXPECT_TRUE(c->panPreview->isVisible());
    EXPECT_FALSE(c->Waveform->isVisible());
    EXPECT_FALSE(c->Waveform->Waveform().Running());
    c->CancelButton->click();
  });
  SelectRow(2);
  InTrimWindow([&](TClipForm* c) {
    EXPECT_TRUE(c->Waveform->Waveform().Running());
    c->CancelButton->click();
    EXPECT_FALSE(c->Waveform->Waveform().Running());
    EXPECT_FALSE(c->Waveform->Waveform().Finished());
    EXPECT_LT(c->Waveform->ColumnsDone(), TClipForm::W);
  });
}

} // namespace

namespace {

// A scripted session to look at, run under Xvfb by TrimScreenshots: the trim
// window on a file without pictures (its waveform, the handles and the
// chosen part, the playing position) and on a file with pictures (drawn by
// the player into the black panel), saved into SONDEL_SCREENSHOT_DIR.
TEST_F(TrimTest, Screenshots) {
  const char* dir = std::getenv("SONDEL_SCREENSHOT_DIR");
  if (!dir || !*dir) GTEST_SKIP() << "runs under xvfb-run from TrimScreenshots.UnderXvfb";
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  unsetenv("SDL_VIDEODRIVER");
  const QString folder = QString::fromLocal8Bit(dir);
  const std::string song = Dir / "song.flac", movie = Dir / "movie.mkv";
  // A phrase that swells and fades, two seconds of silence, a second phrase.
  const std::string wave =
      "if(between(t,5,7),0,(0.2+0.6*abs(sin(PI*t/5)))*sin(2*PI*220*t)*(0.6+0.4*sin(2*PI*3*t)))";
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "aevalsrc='" + wave + "|" + wave + "':d=12:s=22050", song}));
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "testsrc=s=320x240:r=25:d=6", "-f", "lavfi", "-i",
                         "sine=frequency=440:sample_rate=22050:duration=6", "-c:v", "mpeg4", "-c:a",
                         "pcm_s16le", "-ac", "2", movie}));
  AddFiles({song, movie});
  auto shoot = [&](QWidget* AWindow, const QString& AName) {
    QTest::qWait(300);
    QPixmap p = AWindow->screen()->grabWindow(AWindow->winId());
    if (p.isNull() || p.width() < 100) p = AWindow->grab();
    return p.save(folder + "/" + AName);
  };
  SelectRow(0);
  bool audioShot = false, videoShot = false;
  InTrimWindow([&](TClipForm* c) {
    Type(c->TimeStart, c->StartTimeOkButton, "00:00:03");
    Type(c->TimeEnd, c->EndTimeOkButton, "00:00:09.500");
    ASSERT_TRUE(WaitFor([&] { return c->Waveform->Waveform().Finished(); }));
    ASSERT_TRUE(WaitFor([&] { return c->TrimPosition > 4'000'000; }));
    c->PauseButton->click();
    audioShot = shoot(c, "trim-audio.png");
    c->CancelButton->click();
  });
  SelectRow(1);
  InTrimWindow([&](TClipForm* c) {
    EXPECT_FALSE(c->DURivezu2.AudioOnly());
    EXPECT_TRUE(c->panPreview->isVisible());
    Type(c->TimeStart, c->StartTimeOkButton, "00:00:01");
    Type(c->TimeEnd, c->EndTimeOkButton, "00:00:04");
    ASSERT_TRUE(WaitFor([&] { return c->TrimPosition > 2'000'000; }));
    videoShot = shoot(c, "trim-video.png");
    c->CancelButton->click();
  });
  EXPECT_TRUE(audioShot);
  EXPECT_TRUE(videoShot);
}

// The session on a real X server; the pictures stay in
// <build>/screenshots/trim-audio.png and trim-video.png.
TEST(TrimScreenshots, UnderXvfb) {
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  const char* bin = std::getenv("SONDEL_TEST_BIN");
  std::string dir = (fs::path(bin ? bin : ".") / ".." / "screenshots").lexically_normal().string();
  fs::create_directories(dir);
  for (const char* name : {"trim-audio", "trim-video"}) fs::remove(dir + "/" + name + ".png");
  std::string self = fs::read_symlink("/proc/self/exe").string();
  setenv("SONDEL_SCREENSHOT_DIR", dir.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  auto r = RunProgram(
      {"xvfb-run", "-a", "-s", "-screen 0 1024x768x24", self, "--gtest_filter=TrimTest.Screenshots"}, 180);
  unsetenv("SONDEL_SCREENSHOT_DIR");
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  ASSERT_NE(r.Out.find("[  PASSED  ] 1 test"), std::string::npos) << r.Out;
  for (const char* name : {"trim-audio", "trim-video"}) {
    QImage img(QString::fromStdString(dir + "/" + name + ".png"));
    EXPECT_FALSE(img.isNull()) << name;
    EXPECT_GE(img.width(), 490) << name;
  }
}

} // namespace

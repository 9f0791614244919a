// The output settings the user chooses are the ones converted with: a value
// picked with the popup, the mouse wheel or the keyboard is stored at once,
// the size column follows, the output carries it (read back with ffprobe)
// and the settings written at close hold it.
#include <QAbstractItemView>
#include <QWheelEvent>

#include "tests/app/qt_workflow.h"

namespace {

// The user opens the list and clicks item AIndex.
void ChooseInPopup(QComboBox* ABox, int AIndex) {
  ABox->showPopup();
  QAbstractItemView* view = ABox->view();
  ASSERT_TRUE(view->isVisible());
  // The list ignores a release that comes within a double click of opening.
  QTest::qWait(QApplication::doubleClickInterval() + 100);
  QRect r = view->visualRect(view->model()->index(AIndex, ABox->modelColumn()));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
  QTest::qWait(20);
  EXPECT_FALSE(view->isVisible());
}

// One notch of the mouse wheel over the box; ADown moves to the next item.
void Wheel(QComboBox* ABox, bool ADown) {
  QPointF at(ABox->width() / 2.0, ABox->height() / 2.0);
  QWheelEvent e(at, ABox->mapToGlobal(at), QPoint(), QPoint(0, ADown ? -120 : 120), Qt::NoButton,
                Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(ABox, &e);
  QApplication::processEvents();
}

} // namespace

TEST_F(WorkflowTest, ChosenSettingsAreTheConvertedOnes) {
  AddFiles({Media().StereoFlac()});
  ASSERT_TRUE(Ui(*Form).cmbProfile->isEnabled());
  ChooseInPopup(Ui(*Form).cmbProfile, 1);
  ASSERT_EQ(Column(4), QStringList({".mp3"}));
  ASSERT_EQ(Ui(*Form).cmbAudioBitRate->currentText(), "192 kbps");
  QString before = Column(2)[0];

  // 320 kbps with the popup: the size column follows at once.
  int rates = Ui(*Form).cmbAudioBitRate->count();
  ChooseInPopup(Ui(*Form).cmbAudioBitRate, rates - 1);
  EXPECT_EQ(Ui(*Form).cmbAudioBitRate->currentText(), "320 kbps");
  EXPECT_EQ(Form->Profiles[1].AudioBitRate, "320000");
  EXPECT_NE(Column(2)[0], before);
  EXPECT_EQ(Column(2)[0], QString::fromStdString(fmt::format("{:.2f} MB", 320000 / 1000.0 / 8 * 2 / 1024)));
  EXPECT_EQ(Form->LastEditedProfileInd, 1);

  // "Mono" with the keyboard.
  ASSERT_EQ(Ui(*Form).cmbChannel->currentText(), "Stereo");
  Ui(*Form).cmbChannel->setFocus();
  QTest::keyClick(Ui(*Form).cmbChannel, Qt::Key_Up);
  EXPECT_EQ(Ui(*Form).cmbChannel->currentText(), "Mono");
  EXPECT_EQ(Form->Profiles[1].Channel, "1");

  // 48 kHz with the wheel.
  int rateIndex = Ui(*Form).cmbSampleRate->findText("48000 Hz");
  if (rateIndex < 0) rateIndex = Ui(*Form).cmbSampleRate->findText("48 kHz");
  ASSERT_GT(rateIndex, 0);
  Ui(*Form).cmbSampleRate->setCurrentIndex(rateIndex - 1);
  Form->Profiles[1].SampleRate = "0"; // the wheel must store its own choice
  Wheel(Ui(*Form).cmbSampleRate, true);
  EXPECT_EQ(Ui(*Form).cmbSampleRate->currentIndex(), rateIndex);
  EXPECT_EQ(Form->Profiles[1].SampleRate, "48000");

  Start();
  EXPECT_TRUE(Watcher->Reports.isEmpty()) << Watcher->Reports.join("\n").toStdString();
  TProbe p = Probe(Out->Path() / "stereo.mp3");
  EXPECT_EQ(p.Codec, "mp3");
  EXPECT_EQ(p.BitRate, 320000);
  EXPECT_EQ(p.Channels, 1);
  EXPECT_EQ(p.SampleRate, 48000);

  // The settings written at close hold the same values.
  Form->close();
  TSettingsGroup g;
  ASSERT_TRUE(Settings->ReadGroup("Tavrik Sondel", g));
  EXPECT_EQ(g.Integer("lasteditedprofileind"), 1);
  EXPECT_EQ(g.String("audiobitrate"), "320000");
  EXPECT_EQ(g.String("channels"), "1");
  EXPECT_EQ(g.String("samplerate"), "48000");
}

// A close-up of the list that changes nothing still records the profile as
// edited, once, after the list has closed.
TEST_F(WorkflowTest, ACloseUpWithoutAChangeRecordsTheProfile) {
  AddFiles({Media().StereoFlac()});
  ChooseInPopup(Ui(*Form).cmbProfile, 1);
  Form->LastEditedProfileInd = -1;
  int current = Ui(*Form).cmbChannel->currentIndex();
  ChooseInPopup(Ui(*Form).cmbChannel, current);
  EXPECT_EQ(Form->LastEditedProfileInd, 1);
  EXPECT_EQ(Ui(*Form).cmbChannel->currentIndex(), current);
  EXPECT_TRUE(Watcher->Reports.isEmpty());
}

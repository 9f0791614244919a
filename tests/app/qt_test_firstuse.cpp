// What a new user meets in the main window: the profile lock and its
// padlock, the names the outputs will get (merged, renamed around existing
// files, clashing within the list), rows that wait again after a change,
// and the small notes and questions around a run.
#include <QAbstractItemView>
#include <QStatusBar>

#include "tests/app/qt_workflow.h"

namespace {

QStringList ProfileTitles(const std::vector<TProfile>& AProfiles, TFileListModel* AModel) {
  QStringList l;
  for (const TAudioFile& f : AModel->AudioFiles())
    l << QString::fromStdString(AProfiles[static_cast<size_t>(f.ProfileInd)].FormatExt);
  return l;
}

// The three WAV files a new user starts with.
std::vector<std::string> ThreeWavs() {
  std::string third = Media().Dir / "three.wav";
  if (!fs::exists(third)) fs::copy_file(Media().Wav1, third);
  return {Media().Wav1, Media().Wav2, third};
}

// Looks at the Stop question's buttons when it is shown.
class TQuestionSpy : public QObject {
public:
  QStringList Icons;
  bool eventFilter(QObject* AObject, QEvent* AEvent) override {
    auto* box = qobject_cast<QMessageBox*>(AObject);
    if (AEvent->type() != QEvent::Show || !box || box->objectName() != "CancelQuestion" || !Icons.isEmpty())
      return false;
    auto same = [](const QIcon& A, QStyle::StandardPixmap B) {
      return A.pixmap(16).toImage() == QApplication::style()->standardIcon(B).pixmap(16).toImage();
    };
    Icons << (same(box->button(QMessageBox::Yes)->icon(), QStyle::SP_MediaStop) ? "stop" : "?");
    Icons << (same(box->button(QMessageBox::No)->icon(), QStyle::SP_MediaPlay) ? "go on" : "?");
    return false;
  }
};

} // namespace

// "Make MP3s of these WAVs": locked, every WAV converts as FLAC and the log
// says why and how to unlock; the padlock unlocks (logged, saved), after
// which selecting rows changes no profile and the MP3s are written.
TEST_F(WorkflowTest, ThePadlockLetsWavFilesBecomeMp3) {
  std::vector<std::string> wavs = ThreeWavs();
  AddFiles({wavs[0], wavs[1], wavs[2]});
  ASSERT_TRUE(Form->ProfileLockOn());
  Ui(*Form).cmbProfile->setCurrentIndex(1);
  emit Ui(*Form).cmbProfile->activated(1);
  SelectRow(1);
  EXPECT_EQ(ProfileTitles(Form->Profiles, Model()), QStringList({".flac", ".flac", ".flac"}));
  EXPECT_FALSE(Ui(*Form).cmbProfile->isEnabled());
  // Once a session, the log names the files and the way out.
  SelectRow(2);
  QStringList notes = Events().filter("The profile lock gave");
  ASSERT_EQ(notes.size(), 1) << Events().join("\n").toStdString();
  EXPECT_TRUE(notes[0].contains("padlock")) << notes[0].toStdString();
  EXPECT_TRUE(notes[0].contains("Unlock: let every file take any profile")) << notes[0].toStdString();

  Ui(*Form).ProfileLockButton->click();
  EXPECT_FALSE(Form->ProfileLockOn());
  EXPECT_TRUE(Ui(*Form).cmbProfile->isEnabled());
  EXPECT_EQ(Events().last(), "-> Profile lock off: every file may take any profile");
  Ui(*Form).cmbProfile->setCurrentIndex(1);
  emit Ui(*Form).cmbProfile->activated(1); // with "Apply to all": every file
  for (int row : {0, 1, 2, 0}) SelectRow(row);
  EXPECT_EQ(ProfileTitles(Form->Profiles, Model()), QStringList({".mp3", ".mp3", ".mp3"}));
  Start();
  for (const char* name : {"one.mp3", "two.final.mp3", "three.mp3"})
    EXPECT_EQ(Probe((Out->Path() / name).string()).Codec, "mp3") << name;

  // The choice is kept with the settings; the padlock locks again.
  Form->SaveSettings();
  TStoredSettings stored;
  ASSERT_TRUE(ReadStoredSettings(*Settings, stored));
  EXPECT_EQ(stored.ProfileLock, std::optional<bool>(false));
  Ui(*Form).ProfileLockButton->click();
  EXPECT_TRUE(Form->ProfileLockOn());
  EXPECT_EQ(Events().last(), "-> Profile lock on: only FLAC files may be given another profile");
  EXPECT_FALSE(Ui(*Form).cmbProfile->isEnabled());
  EXPECT_EQ(Model()->File(0)->ProfileInd, 0);
}

// Unlocked, choosing a profile for a FLAC row is not undone by selecting
// another row, even with "Apply the settings to all items".
TEST_F(WorkflowTest, UnlockedSelectionKeepsEveryChoice) {
  Ui(*Form).ProfileLockButton->click();
  AddFiles({Media().Flac, Media().Wav1});
  Mp3ForOneFile(0);
  Ui(*Form).chApplyToAll->setChecked(true);
  SelectRow(1);
  SelectRow(0);
  SelectRow(1);
  EXPECT_EQ(ProfileTitles(Form->Profiles, Model()), QStringList({".mp3", ".flac"}));
  EXPECT_EQ(Ui(*Form).cmbProfile->currentIndex(), 0); // the selected row's profile, shown
  EXPECT_TRUE(Ui(*Form).cmbProfile->isEnabled());
}

// Merging: the name field appears, every row shows the merged name, and the
// summary says what was written.
TEST_F(WorkflowTest, AMergedFileCanBeNamed) {
  AddFiles({Media().Wav1, Media().Wav2, Media().Flac});
  EXPECT_FALSE(Ui(*Form).edMergedName->isVisible());
  Ui(*Form).chMerge->click();
  ASSERT_TRUE(Ui(*Form).edMergedName->isVisible());
  EXPECT_EQ(Ui(*Form).edMergedName->text(), "Joined");
  EXPECT_EQ(Column(3), QStringList({"Joined", "Joined", "Joined"}));
  Ui(*Form).edMergedName->setText("Side A");
  EXPECT_EQ(Column(3), QStringList({"Side A", "Side A", "Side A"}));
  Start();
  EXPECT_EQ(Watcher->Summaries, QStringList({"3 files merged into Side A.flac"}));
  EXPECT_NEAR(Probe((Out->Path() / "Side A.flac").string()).Duration, 4.5, 0.05);
  Ui(*Form).chMerge->click();
  EXPECT_FALSE(Ui(*Form).edMergedName->isVisible());
  EXPECT_EQ(Column(3), QStringList({"one", "two.final", "mono"}));
}

// Names: rows of the list that would write one name are marked with the
// name they will get; a row renamed around an existing file shows the name
// written after the run, with the reason on hover.
TEST_F(WorkflowTest, TheListShowsTheNamesWritten) {
  TTempDir other;
  std::string twin = (other.Path() / "one.wav").string();
  fs::copy_file(Media().Wav1, twin);
  AddFiles({Media().Wav1, twin, Media().Wav2});
  EXPECT_EQ(Column(3), QStringList({"one", "\u26A0 one (1)", "two.final"}));
  EXPECT_TRUE(Model()->data(Model()->index(1, 3), Qt::ToolTipRole).toString().contains("one (1).flac"));
  // Renamed by hand, the clash is gone.
  Model()->SetDestinationTitle(1, "other one");
  EXPECT_EQ(Column(3), QStringList({"one", "other one", "two.final"}));

  WriteFile((Out->Path() / "two.final.flac").string(), "not ours");
  Start();
  EXPECT_EQ(Column(3), QStringList({"one", "other one", "two.final (1)"}));
  QString tip = Model()->data(Model()->index(2, 3), Qt::ToolTipRole).toString();
  EXPECT_TRUE(tip.startsWith("Written as \"two.final (1)\": ")) << tip.toStdString();
  EXPECT_TRUE(tip.contains("already exists")) << tip.toStdString();
  EXPECT_EQ(Probe((Out->Path() / "two.final (1).flac").string()).Codec, "flac");
}

// After a run, a row whose output would change waits for the next run.
TEST_F(WorkflowTest, ARowChangedAfterARunWaitsAgain) {
  AddFiles({Media().Flac, Media().StereoFlac()});
  Start();
  ASSERT_EQ(Column(5), QStringList({"Done", "Done"}));
  Mp3ForOneFile(0); // its profile
  EXPECT_EQ(Column(5), QStringList({"Waiting", "Done"}));
  Model()->SetDestinationTitle(1, "renamed"); // its name
  EXPECT_EQ(Column(5), QStringList({"Waiting", "Waiting"}));
  Start();
  ASSERT_EQ(Column(5), QStringList({"Done", "Done"}));
  // The profile's settings: every row of that profile.
  SelectRow(0);
  QComboBox* rate = Ui(*Form).cmbAudioBitRate;
  rate->setCurrentIndex((rate->currentIndex() + 1) % rate->count());
  EXPECT_EQ(Column(5), QStringList({"Waiting", "Done"}));
}

TEST_F(WorkflowTest, StartOnAnEmptyListSaysWhatToDo) {
  Start();
  EXPECT_TRUE(Form->statusBar()->isVisible());
  EXPECT_EQ(Ui(*Form).lblAdding->text(), "Add files to convert first");
  EXPECT_TRUE(Watcher->Boxes.isEmpty());
  EXPECT_FALSE(Events().contains("-> Started conversion"));
}

// A typed folder that does not exist is created when the user says yes.
TEST_F(WorkflowTest, AMissingTypedFolderIsCreatedOnRequest) {
  AddFiles({Media().Wav1});
  fs::path typed = Out->Path() / "new" / "folder";
  Ui(*Form).edDestinationFolder->setText(QString::fromStdString(typed.string()));
  Start();
  EXPECT_EQ(Watcher->Questions, QStringList({"Create the folder \"" + QString::fromStdString(typed.string()) +
                                             "\"? The output folder does not exist."}));
  EXPECT_TRUE(Watcher->Boxes.isEmpty()) << Watcher->Boxes.join("\n").toStdString();
  EXPECT_EQ(Probe((typed / "one.flac").string()).Codec, "flac");
}

// The loudness target beside the loudness box, and what a run measured and
// applied in the row's tooltip.
TEST_F(WorkflowTest, LoudnessTargetAndResultsAreShown) {
  EXPECT_FALSE(Ui(*Form).edLoudnessTarget->isVisible()); // while the loudness is off
  Ui(*Form).edLoudnessTarget->setValue(-20);
  EXPECT_EQ(Form->LoudnessTarget, -20);
  EXPECT_TRUE(Ui(*Form).cmbLoudness->toolTip().contains("-20 LUFS"));
  Form->SetLoudness(TLoudnessMode::Normalize);
  EXPECT_TRUE(Ui(*Form).edLoudnessTarget->isVisible());
  AddFiles({Media().Wav1});
  Start();
  QString tip = Model()->data(Model()->index(0, 5), Qt::ToolTipRole).toString();
  EXPECT_TRUE(tip.contains("Loudness of \"one.wav\": ")) << tip.toStdString();
  EXPECT_TRUE(tip.contains("LUFS")) << tip.toStdString();
  EXPECT_TRUE(tip.contains("gain")) << tip.toStdString();
  Form->SaveSettings();
  TStoredSettings stored;
  ASSERT_TRUE(ReadStoredSettings(*Settings, stored));
  EXPECT_EQ(stored.LoudnessTarget, std::optional<int>(-20));
}

// The drop-down lists of the profile and "Existing:" boxes show their
// longest item whole at the window's design size.
TEST_F(WorkflowTest, DropDownListsFitTheirItems) {
  Form->resize(TMainForm::DesignSize());
  for (QComboBox* box : {Ui(*Form).cmbProfile, Ui(*Form).cmbExistingFiles}) {
    int widest = 0;
    for (int i = 0; i < box->count(); ++i)
      widest = std::max(widest, box->fontMetrics().horizontalAdvance(box->itemText(i)));
    box->showPopup();
    EXPECT_GE(box->view()->width(), widest + 16) << box->objectName().toStdString();
    box->hidePopup();
  }
}

// The position slider goes where it is clicked and the preview seeks there.
TEST(JumpSlider, AClickJumpsToThePoint) {
  TJumpSlider s(Qt::Horizontal);
  s.setRange(0, 1000);
  s.setPageStep(0);
  s.resize(400, 20);
  s.show();
  int released = 0;
  QObject::connect(&s, &QSlider::sliderReleased, [&] { ++released; });
  for (int x : {300, 40}) {
    QTest::mouseClick(&s, Qt::LeftButton, {}, QPoint(x, 10));
    EXPECT_NEAR(s.value(), x * 1000 / 400, 40) << x;
  }
  EXPECT_EQ(released, 2);
}

// The progress window names its bars, and the Stop question's pictures
// say what its buttons do.
TEST_F(WorkflowTest, TheProgressWindowSaysWhatItShows) {
  for (auto [name, caption] :
       {std::pair{"lblProgressCurrent", "This file"}, {"lblProgressTotal", "All files"}}) {
    auto* l = Flow->ConvForm->findChild<QLabel*>(name);
    ASSERT_TRUE(l) << name;
    EXPECT_EQ(l->text(), caption);
  }
  AddFiles({Media().Long(), Media().Wav1});
  // The question is answered by the watcher; its buttons are looked at as
  // it is shown.
  TQuestionSpy spy;
  qApp->installEventFilter(&spy);
  bool cancelled = false;
  Watcher->OnModal = [&](QWidget* w) {
    if (w != Flow->ConvForm || !Flow->ConvForm->RunActive() || cancelled) return;
    cancelled = true;
    Flow->ConvForm->CancelButton->click();
  };
  Start();
  qApp->removeEventFilter(&spy);
  EXPECT_EQ(spy.Icons, QStringList({"stop", "go on"}));
}

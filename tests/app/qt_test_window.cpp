// The main window as users expect it: the keys, the output folder typed by
// hand, Remove that leaves the selection and the profile box alone, and the
// note beside the locked profile box.
#include "tests/app/qt_workflow.h"

namespace {

void Activate(QWidget* AWindow) {
  AWindow->show();
  AWindow->activateWindow();
  AWindow->raise();
  ASSERT_TRUE(QTest::qWaitForWindowActive(AWindow));
}

} // namespace

// Removing a file does not run the row selection: the selected row number,
// the profile box and its lock stay as they were.
TEST_F(WorkflowTest, RemoveLeavesTheSelectionAndTheProfileBox) {
  AddFiles({Media().StereoFlac(), Media().Mp3, Media().Flac});
  SelectRow(1); // the MP3 file: locked to the FLAC profile
  ASSERT_TRUE(Form->ProfileLocked());
  ASSERT_FALSE(Ui(*Form).cmbProfile->isEnabled());
  // While locked, the padlock beside the box says why and offers to unlock.
  QToolButton* padlock = Ui(*Form).ProfileLockButton;
  EXPECT_TRUE(padlock->isVisible());
  EXPECT_TRUE(padlock->toolTip().startsWith(TMainForm::ProfileLockReason()));
  EXPECT_EQ(padlock->text(), "Unlock: let every file take any profile");
  EXPECT_EQ(Ui(*Form).cmbProfile->toolTip(), TMainForm::ProfileLockReason());

  Ui(*Form).Item11->trigger(); // Remove
  EXPECT_EQ(Column(0), QStringList({"stereo.flac", "mono.flac"}));
  // Row 2 now holds a FLAC file, yet nothing was re-selected.
  EXPECT_EQ(Flow->List->SelectedFile(), 1);
  EXPECT_FALSE(Ui(*Form).cmbProfile->isEnabled());
  EXPECT_TRUE(padlock->toolTip().startsWith(TMainForm::ProfileLockReason()));

  // Selecting it runs the row selection: the lock lets it choose, and the
  // padlock no longer gives the reason.
  SelectRow(0);
  SelectRow(1);
  EXPECT_TRUE(Ui(*Form).cmbProfile->isEnabled());
  EXPECT_FALSE(padlock->toolTip().startsWith(TMainForm::ProfileLockReason()));
  EXPECT_EQ(Ui(*Form).cmbProfile->toolTip(), Ui(*Form).cmbProfile->currentText());
}

TEST_F(WorkflowTest, TheKeysDoWhatTheMenusSay) {
  Activate(Form.get());
  // Ctrl+O: the open dialog.
  int asked = 0;
  Flow->Adder->ChooseFiles = [&] {
    ++asked;
    return QStringList{QString::fromStdString(Media().Wav1), QString::fromStdString(Media().Wav2),
                       QString::fromStdString(Media().Flac)};
  };
  QTest::keyClick(Form.get(), Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(asked, 1);
  WaitForAdding();
  ASSERT_EQ(Model()->rowCount(), 3);
  Ui(*Form).sgList->setFocus();

  // Delete removes the selected file.
  SelectRow(0);
  QTest::keyClick(Ui(*Form).sgList, Qt::Key_Delete);
  EXPECT_EQ(Column(3), QStringList({"two.final", "mono"}));

  // F2 renames; Return stores the title and starts nothing.
  QTest::keyClick(Ui(*Form).sgList, Qt::Key_F2);
  QLineEdit* ed = Flow->List->edDestinationTitle();
  ASSERT_TRUE(ed->isVisible());
  ASSERT_TRUE(ed->hasFocus());
  ed->setText("first");
  QTest::keyClick(ed, Qt::Key_Return);
  EXPECT_FALSE(ed->isVisible());
  EXPECT_EQ(Column(3), QStringList({"first", "mono"}));
  QTest::qWait(50);
  EXPECT_FALSE(Events().contains("-> Started conversion"));

  // Return in the list starts the conversion.
  Ui(*Form).sgList->setFocus();
  QTest::keyClick(Ui(*Form).sgList, Qt::Key_Return);
  EXPECT_TRUE(Events().contains("-> Started conversion"));
  EXPECT_EQ(Probe(Out->Path() / "first.flac").Codec, "flac");
  EXPECT_EQ(Watcher->Summaries, QStringList({"2 converted"}));

  // Ctrl+Q closes the window (and saves the settings).
  Activate(Form.get());
  QTest::keyClick(Form.get(), Qt::Key_Q, Qt::ControlModifier);
  EXPECT_FALSE(Form->isVisible());
  TSettingsGroup g;
  EXPECT_TRUE(Settings->ReadGroup("Tavrik Sondel", g));
}

// The output folder may be typed or pasted, "~" being the home folder.
TEST_F(WorkflowTest, ATypedOutputFolderIsUsed) {
  AddFiles({Media().Wav1});
  fs::path typed = GHome->Path() / "Typed Music";
  fs::create_directories(typed);
  Ui(*Form).edDestinationFolder->clear();
  QTest::keyClicks(Ui(*Form).edDestinationFolder, "  ~/Typed Music ");
  EXPECT_EQ(Ui(*Form).edDestinationFolder->toolTip(), "  ~/Typed Music ");
  Start();
  EXPECT_TRUE(Watcher->Boxes.isEmpty()) << Watcher->Boxes.join("\n").toStdString();
  EXPECT_EQ(Probe(typed / "one.flac").Codec, "flac");
  fs::remove_all(typed);
}

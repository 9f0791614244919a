// Verified conversion in the window: "Verify outputs", "After conversion:"
// with its one question, the rows and the summary, and the settings kept.
#include "tests/app/qt_workflow.h"

namespace {

QStringList States(TFileListModel* AModel) {
  QStringList l;
  for (int r = 0; r < AModel->rowCount(); ++r) l << AModel->CellText(r, TFileListModel::colStatus);
  return l;
}

} // namespace

TEST_F(WorkflowTest, VerifiedOutputsMoveTheirSourcesToTheTrash) {
  TTempDir sources;
  const std::string a = sources / "a.wav", b = sources / "b.wav";
  fs::copy_file(Media().Wav1, a);
  fs::copy_file(Media().Wav1, b);
  AddFiles({a, b});
  auto* verify = qttest::Control<QCheckBox>(*Form, "chkVerifyOutputs");
  auto* after = qttest::Control<QComboBox>(*Form, "cmbSourceAfter");
  EXPECT_EQ(after->currentText(), "Keep the source");
  after->setCurrentIndex(after->findText("Move the source to the trash"));
  // Moving needs verified outputs: the box is checked and held.
  EXPECT_TRUE(verify->isChecked());
  EXPECT_FALSE(verify->isEnabled());
  Start();
  EXPECT_EQ(States(Model()), QStringList({"Verified", "Verified"}));
  EXPECT_EQ(Watcher->Questions.filter("2 source files will be moved to the trash after their outputs are verified")
                .size(),
            1)
      << Watcher->Questions.join("\n").toStdString();
  const fs::path trash = fs::path(std::getenv("XDG_DATA_HOME")) / "Trash/files";
  EXPECT_FALSE(fs::exists(a));
  EXPECT_TRUE(fs::exists(trash / "a.wav"));
  EXPECT_TRUE(fs::exists(Out->Path() / "a.flac"));
  EXPECT_EQ(Events().filter("Moved the source \"" + QString::fromStdString(b) + "\" to the trash").size(), 1)
      << Events().join("\n").toStdString();
  EXPECT_EQ(Watcher->Summaries, QStringList({"2 converted, 2 verified, 2 sources moved"}));

  // The choices are kept with the settings.
  Form->close();
  TStoredSettings stored;
  ASSERT_TRUE(ReadStoredSettings(*Settings, stored));
  EXPECT_EQ(stored.VerifyOutputs, std::optional<bool>(true));
  EXPECT_EQ(stored.SourceAfter, std::optional<TSourceAfter>(TSourceAfter::Trash));
}

// "After conversion" goes through the run's rules: an album image goes to the
// trash once the last of its tracks is verified, and with a track left out of
// the list it stays, the events log saying why.
TEST_F(WorkflowTest, AnAlbumImageGoesToTheTrashOnlyWithAllItsTracks) {
  TTempDir sources;
  const fs::path folder = sources.Path() / "album";
  fs::create_directories(folder);
  const std::string image = (folder / "image.flac").string();
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=frequency=330:sample_rate=44100:duration=6", "-ac", "2", "-c:a",
                         "flac", image}));
  WriteFile((folder / "image.cue").string(),
            "FILE \"image.flac\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
            "    INDEX 01 00:02:00\n  TRACK 03 AUDIO\n    INDEX 01 00:04:00\n");
  auto* after = qttest::Control<QComboBox>(*Form, "cmbSourceAfter");
  after->setCurrentIndex(after->findText("Move the source to the trash"));
  const fs::path trash = fs::path(std::getenv("XDG_DATA_HOME")) / "Trash/files";
  const QString stays = "The source \"" + QString::fromStdString(image) + "\" stays (not moved to the trash;";
  const QString moved = "Moved the source \"" + QString::fromStdString(image) + "\" to the trash";

  // Track 3 left out of the list: nothing to ask, and the image stays.
  Flow->AddCommandLineFiles({QString::fromStdString(folder.string())});
  WaitForAdding();
  ASSERT_EQ(Model()->rowCount(), 3);
  SelectRow(2);
  Ui(*Form).Remove1->trigger();
  ASSERT_EQ(Model()->rowCount(), 2);
  Start();
  EXPECT_EQ(States(Model()), QStringList({"Verified", "Verified"}));
  EXPECT_TRUE(fs::exists(image));
  EXPECT_TRUE(Watcher->Questions.isEmpty()) << Watcher->Questions.join("\n").toStdString();
  EXPECT_EQ(Events().filter(stays).size(), 1) << Events().join("\n").toStdString();
  EXPECT_EQ(Events().filter("only part of it is converted: 00:00:04.000 to its end is in no output").size(), 1);
  EXPECT_TRUE(Events().filter(moved).isEmpty());

  // All three tracks (into an empty folder): the image goes, once.
  for (const auto& e : fs::directory_iterator(Out->Path())) fs::remove_all(e.path());
  Ui(*Form).ClearAll1->trigger();
  Flow->AddCommandLineFiles({QString::fromStdString(folder.string())});
  WaitForAdding();
  ASSERT_EQ(Model()->rowCount(), 3);
  Start();
  EXPECT_EQ(States(Model()), QStringList({"Verified", "Verified", "Verified"}));
  EXPECT_EQ(Watcher->Questions.filter("1 source file will be moved to the trash after its output is verified").size(),
            1)
      << Watcher->Questions.join("\n").toStdString();
  EXPECT_FALSE(fs::exists(image));
  EXPECT_TRUE(fs::exists(trash / "image.flac"));
  EXPECT_TRUE(fs::exists(folder / "image.cue"));
  EXPECT_EQ(Events().filter(moved).size(), 1) << Events().join("\n").toStdString();
  EXPECT_EQ(Events().filter(stays).size(), 1);
}

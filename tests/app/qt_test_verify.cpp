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

// Failures in a run never hold it up: refused files are told at once and the
// other files convert while the error window is open; failures that come
// meanwhile join that window ("Failure 1 of 2", Previous/Next); the Tools
// menu can hold every report until the run's summary. "Convert selected"
// converts only the selected rows.
#include <QMenu>

#include "tests/app/qt_workflow.h"

TEST_F(WorkflowTest, TheGoodFilesConvertWhileTheFirstReportIsOpen) {
  TTempDir src;
  const std::string gone = src / "gone.wav", garbage = src / "garbage.wav";
  fs::copy_file(Media().Wav1, gone);
  fs::copy_file(Media().Wav1, garbage);
  const std::string one = src / "a.wav", two = src / "b.wav", three = src / "c.wav";
  for (const std::string& f : {one, two, three}) fs::copy_file(Media().Wav2, f);
  AddFiles({one, gone, two, garbage, three});
  fs::remove(gone);                        // missing when the run starts
  WriteFile(garbage, "no media in here"); // opened as it comes: not media
  Ui(*Form).edFilesAtOnce->setValue(1);
  Watcher->CloseReports = false;

  bool outputsWhileOpen = false;
  QString page;
  QStringList messages;
  QElapsedTimer clock;
  clock.start();
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!ErrForm->isVisible()) return;
    const bool written = fs::exists(Out->Path() / "a.flac") && fs::exists(Out->Path() / "b.flac") &&
                         fs::exists(Out->Path() / "c.flac");
    if (!(written && Reporter->OpenFailures() == 2) && clock.elapsed() < 60000) return;
    outputsWhileOpen = written;
    page = ErrForm->lblFailureCount->text();
    messages << ErrForm->lblErrorText->text();
    EXPECT_FALSE(ErrForm->PreviousButton->isEnabled());
    ErrForm->NextButton->click();
    messages << ErrForm->lblErrorText->text() << ErrForm->lblFailureCount->text();
    ErrForm->PreviousButton->click();
    messages << ErrForm->lblErrorText->text();
    ErrForm->reject(); // the first failure dismissed: the second is shown
    messages << ErrForm->lblErrorText->text();
    EXPECT_TRUE(ErrForm->isVisible());
    EXPECT_FALSE(ErrForm->lblFailureCount->isVisible());
    ErrForm->reject();
    poll.stop();
  });
  poll.start(20);
  Start();
  EXPECT_TRUE(outputsWhileOpen);
  EXPECT_EQ(page, "Failure 1 of 2");
  ASSERT_EQ(messages.size(), 5);
  EXPECT_TRUE(messages[0].contains(QString::fromStdString(gone))) << messages[0].toStdString();
  EXPECT_TRUE(messages[1].contains(QString::fromStdString(garbage))) << messages[1].toStdString();
  EXPECT_EQ(messages[2], "Failure 2 of 2");
  EXPECT_EQ(messages[3], messages[0]);
  EXPECT_EQ(messages[4], messages[1]);
  EXPECT_FALSE(ErrForm->isVisible());
  EXPECT_EQ(Column(TFileListModel::colStatus), QStringList({"Done", "Failed", "Done", "Failed", "Done"}));
  EXPECT_EQ(Watcher->Summaries, QStringList({"3 converted, 2 failed"}));
  // Each failure has its line in the events log, the refused one at once.
  QStringList ev;
  for (const QString& l : Events())
    if (!l.startsWith("-> Added file ")) ev << l;
  int refused = -1;
  for (int i = 0; i < ev.size() && refused < 0; ++i)
    if (ev[i].contains(QString::fromStdString(gone))) refused = i;
  EXPECT_GE(refused, 0);
  EXPECT_LT(refused, ev.indexOf("-> Started conversion")) << ev.join("\n").toStdString();
  EXPECT_EQ(ev.filter(QString::fromStdString(garbage)).size(), 1) << ev.join("\n").toStdString();
}

// "Show error reports at the end of a run" (saved): the reports wait for the
// summary.
TEST_F(WorkflowTest, ReportsCanWaitForTheSummary) {
  TTempDir src;
  const std::string gone = src / "gone.wav";
  fs::copy_file(Media().Wav1, gone);
  AddFiles({Media().Wav2, gone});
  fs::remove(gone);
  Ui(*Form).ReportsAtEnd1->setChecked(true);
  bool summaryFirst = false;
  QObject::connect(Reporter.get(), &TErrorReporter::ErrorReportShown,
                   [&] { summaryFirst = !Flow->ConvForm->RunActive(); });
  Watcher->CloseSummary = false;
  Watcher->OnModal = [&](QWidget* w) {
    // The summary is up: close it once the held report was seen.
    if (w == Flow->ConvForm && !Flow->ConvForm->RunActive() && Watcher->Reports.size() == 1)
      Flow->ConvForm->CancelButton->click();
  };
  Start();
  QElapsedTimer t;
  t.start();
  while (Watcher->Reports.size() < 1 && t.elapsed() < 10000) QTest::qWait(10);
  ASSERT_EQ(Watcher->Reports.size(), 1);
  EXPECT_TRUE(summaryFirst);
  EXPECT_TRUE(Watcher->Reports[0].contains(QString::fromStdString(gone)));
  EXPECT_TRUE(fs::exists(Out->Path() / "two.final.flac"));
  // Saved: a reporter of the next session reads it back.
  TErrorReporter next(Log.get(), ErrForm.get(), Settings.get(), &Mailer, &Opener);
  EXPECT_TRUE(next.ReportsAtEnd());
  Ui(*Form).ReportsAtEnd1->setChecked(false);
  EXPECT_FALSE(next.ReportsAtEnd());
}

TEST_F(WorkflowTest, ConvertSelectedConvertsOnlyTheSelectedRow) {
  AddFiles({Media().Wav1, Media().Wav2, Media().Flac});
  Flow->List->SelectFile(1);
  // Shift+Return on the list, or the pop-up menu's item.
  EXPECT_EQ(Ui(*Form).ConvertSelected1->shortcut(), QKeySequence("Shift+Return"));
  EXPECT_TRUE(Ui(*Form).sgList->actions().contains(Ui(*Form).ConvertSelected1));
  Ui(*Form).ConvertSelected1->trigger();
  EXPECT_EQ(Column(TFileListModel::colStatus), QStringList({"", "Done", ""}));
  EXPECT_EQ(Watcher->Summaries, QStringList({"1 converted"}));
  EXPECT_TRUE(fs::exists(Out->Path() / "two.final.flac"));
  EXPECT_FALSE(fs::exists(Out->Path() / "one.flac"));
  EXPECT_FALSE(fs::exists(Out->Path() / "mono.flac"));
  EXPECT_TRUE(Ui(*Form).ListMenu->actions().contains(Ui(*Form).ConvertSelected1));
}

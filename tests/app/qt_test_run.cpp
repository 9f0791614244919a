// A conversion run as the user follows it: each row's state during and after
// the run, the progress window ("file n of N", times, "Paused", the summary
// it ends with), Cancel with its question, failures that name their file,
// the output folder opened only when something was written, and the
// shut-down countdown.
#include <set>

#include "engine/FFEncodeTasks.h"
#include "tests/app/qt_workflow.h"

namespace {

QStringList States(TFileListModel* AModel) {
  QStringList l;
  for (int r = 0; r < AModel->rowCount(); ++r) l << AModel->CellText(r, TFileListModel::colStatus);
  return l;
}

// A file that decodes to its full length: what ffprobe reads of it.
double DecodedSeconds(const std::string& AFile) {
  auto r =
      RunProgram({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", AFile});
  return r.ExitCode == 0 ? QString::fromStdString(r.Out).trimmed().toDouble() : -1;
}

} // namespace

TEST_F(WorkflowTest, RowsShowTheirStateAndTheWindowItsSummary) {
  AddFiles({Media().Flac, Media().StereoFlac(), Media().Wav1});
  EXPECT_EQ(States(Model()), QStringList({"", "", ""}));
  // The second file's task fails when it starts.
  Mp3ForOneFile(1);
  BreakProfile(1);
  Flow->Vornel.SetProgressInterval(50);
  QStringList counts, rowsSeen;
  QTimer spy;
  QObject::connect(&spy, &QTimer::timeout, [&] {
    QString c = Flow->ConvForm->lblFileCount->text();
    if (!c.isEmpty() && !counts.contains(c)) counts << c;
    QString st = States(Model()).join("|");
    if (!rowsSeen.contains(st)) rowsSeen << st;
  });
  spy.start(5);
  Start();
  spy.stop();
  EXPECT_EQ(States(Model()), QStringList({"Done", "Failed", "Done"}));
  EXPECT_EQ(Watcher->Summaries, QStringList({"2 converted, 1 failed"}));
  EXPECT_TRUE(fs::exists(Out->Path() / "one.flac"));
  EXPECT_FALSE(fs::exists(Out->Path() / "stereo.mp3"));
  EXPECT_TRUE(rowsSeen.contains("Waiting|Waiting|Waiting") || rowsSeen.first().startsWith("Converting"))
      << rowsSeen.join("\n").toStdString();
  for (const QString& c : counts)
    EXPECT_TRUE(c.startsWith("File ") && c.endsWith(" of 3")) << c.toStdString();
  EXPECT_TRUE(Flow->ConvForm->lblTime->text().startsWith("Finished in 00:00:"))
      << Flow->ConvForm->lblTime->text().toStdString();

  // The failure names its file and the library's reason: the row's tooltip,
  // the error box and the events log. The broken profile fails when the
  // output's header is written, so the file named is the output.
  QString tip = Model()->data(Model()->index(1, TFileListModel::colStatus), Qt::ToolTipRole).toString();
  QString failed = QString::fromStdString((Out->Path() / "stereo.mp3").string());
  EXPECT_TRUE(tip.contains("Could not write header")) << tip.toStdString();
  EXPECT_TRUE(tip.startsWith("Failed: ")) << tip.toStdString();
  EXPECT_TRUE(tip.contains(failed)) << tip.toStdString();
  ASSERT_EQ(Watcher->Marks.size(), 1);
  EXPECT_TRUE(Watcher->Marks[0].startsWith("CLM_Terminate: Conversion terminated with error: "))
      << Watcher->Marks[0].toStdString();
  EXPECT_TRUE(Watcher->Marks[0].contains(failed)) << Watcher->Marks[0].toStdString();
  EXPECT_EQ(Events().filter("-> Conversion terminated with error: ").filter(failed).size(), 1);
  QString done = Model()->data(Model()->index(0, TFileListModel::colStatus), Qt::ToolTipRole).toString();
  EXPECT_EQ(done, "Done: Written to " + QString::fromStdString((Out->Path() / "mono.flac").string()));
  // Something was written: the folder opens.
  EXPECT_EQ(WaitForFile(HomePath("open.log")), Out->Path().string() + "\n");
}

// A file that cannot even be queued is named too, and its row says why.
TEST_F(WorkflowTest, AFileRefusedAtTheStartIsNamed) {
  std::string gone = Out->Path() / "gone.wav";
  fs::copy_file(Media().Wav2, gone);
  AddFiles({Media().Wav1, gone});
  fs::remove(gone);
  Start();
  ASSERT_EQ(Watcher->Reports.size(), 1);
  EXPECT_TRUE(Watcher->Reports[0].contains(QString::fromStdString(gone)))
      << Watcher->Reports[0].toStdString();
  EXPECT_EQ(States(Model()), QStringList({"Done", "Failed"}));
  EXPECT_EQ(Watcher->Summaries, QStringList({"1 converted, 1 failed"}));
}

// After a run in which nothing could be written there is nothing to look at:
// the output folder is not opened.
TEST_F(WorkflowTest, ARunThatFailedEntirelyOpensNoFolder) {
  AddFiles({Media().Flac, Media().StereoFlac()});
  ChooseMp3ForAll(0);
  BreakProfile(1);
  ASSERT_TRUE(Flow->ConvForm->cbOpenOutput->isChecked());
  Start();
  EXPECT_EQ(States(Model()), QStringList({"Failed", "Failed"}));
  EXPECT_EQ(Watcher->Summaries, QStringList({"0 converted, 2 failed"}));
  EXPECT_EQ(Events().last(), "-> Conversion finished with errors.");
  QTest::qWait(300);
  EXPECT_FALSE(fs::exists(HomePath("open.log")));
}

// Cancel asks first; "Go on" goes on, "Stop" stops. While paused the window
// says so.
TEST_F(WorkflowTest, CancelAsksAndPausedShows) {
  AddFiles({Media().Long(), Media().Wav1});
  ChooseMp3ForAll(0);
  Ui(*Form).edFilesAtOnce->setValue(1); // one after another: the second file waits
  Flow->Vornel.SetProgressInterval(100);
  QString pausedTime;
  int step = 0;
  Watcher->OnModal = [&](QWidget* w) {
    TConvForm* f = Flow->ConvForm;
    if (w != f || f->ProgressCurrent->value() == 0 || !f->RunActive()) return;
    if (step == 0) {
      f->PauseButton->click();
      QTest::qWait(1100); // the clock's next tick
      pausedTime = f->lblTime->text();
      Watcher->Answer = QMessageBox::No;
      f->CancelButton->click(); // answered "Go on"
      step = 1;
    } else if (step == 1) {
      EXPECT_TRUE(f->RunActive());
      EXPECT_TRUE(f->CancelButton->isEnabled());
      Watcher->Answer = QMessageBox::Yes;
      f->CancelButton->click(); // answered "Stop"
      step = 2;
    }
  };
  Start();
  EXPECT_EQ(step, 2);
  EXPECT_TRUE(pausedTime.startsWith("Paused, elapsed 00:00:")) << pausedTime.toStdString();
  ASSERT_EQ(Watcher->Questions.size(), 2);
  EXPECT_EQ(Watcher->Questions[0],
            "Stop the conversion? 2 files are not converted yet. The file being converted is not kept; files "
            "already converted are.");
  EXPECT_EQ(States(Model()), QStringList({"Not converted", "Not converted"}));
  EXPECT_EQ(Watcher->Summaries, QStringList({"0 converted, 2 not converted"}));
  QStringList ev = Events();
  EXPECT_EQ(ev.mid(ev.size() - 2),
            QStringList({"-> Conversion cancelled by user", "-> Conversion cancelled."}));
  QTest::qWait(300);
  EXPECT_FALSE(fs::exists(HomePath("open.log")));
}

// Cancel in a run of ten files: what remains in the output folder is only
// complete files, each decoding to its full length, and no empty file.
TEST_F(WorkflowTest, CancelOfATenFileRunLeavesOnlyCompleteFiles) {
  std::string src = Out->Path() / "src.flac";
  MakeMedia({"-f", "lavfi", "-i", "sine=frequency=500:duration=8", "-ac", "2", "-ar", "44100", src});
  fs::path out = Out->Path() / "out";
  fs::create_directory(out);
  Ui(*Form).edDestinationFolder->setText(QString::fromStdString(out.string()));
  QStringList files;
  for (int i = 0; i < 10; ++i) {
    std::string f = Out->Path() / ("song" + std::to_string(i) + ".flac");
    fs::copy_file(src, f);
    files << QString::fromStdString(f);
  }
  AddByDialog(files);
  ChooseMp3ForAll(0);
  Ui(*Form).edFilesAtOnce->setValue(1); // one after another: the first three are done
  Flow->Vornel.SetProgressInterval(50);
  Watcher->OnModal = [&](QWidget* w) {
    TConvForm* f = Flow->ConvForm;
    // Cancel in the middle of the fourth file.
    if (w == f && f->RunActive() && f->CancelButton->isEnabled() &&
        f->lblFileCount->text() == "File 4 of 10" && f->ProgressCurrent->value() >= 30)
      f->CancelButton->click();
  };
  Start();
  ASSERT_EQ(Watcher->Questions.size(), 1);
  // Files converted at the same time as the fourth may have finished before
  // the answer came; every other file is left unconverted.
  QStringList st = States(Model());
  EXPECT_EQ(st.mid(0, 3), QStringList({"Done", "Done", "Done"}));
  EXPECT_GE(st.count("Not converted"), 5) << st.join(",").toStdString();
  EXPECT_EQ(st.count("Done") + st.count("Not converted"), 10) << st.join(",").toStdString();
  int complete = 0;
  for (const auto& e : fs::directory_iterator(out)) {
    SCOPED_TRACE(e.path().string());
    EXPECT_GT(fs::file_size(e.path()), 0u);
    EXPECT_EQ(e.path().extension(), ".mp3");
    EXPECT_NEAR(DecodedSeconds(e.path().string()), 8.0, 0.1);
    ++complete;
  }
  EXPECT_EQ(complete, st.count("Done"));
}

// "Shut down when completed": a countdown the user can cancel comes first;
// when it runs out, the settings are written and then the shut-down command
// runs; the folder is not opened.
TEST_F(WorkflowTest, ShutDownComesAfterACountdown) {
  AddFiles({Media().Wav1});
  Flow->ConvForm->cbShutdownPC->setChecked(true);
  Flow->ConvForm->ShutdownCountdown = 2;
  QString countdown;
  Watcher->OnModal = [&](QWidget* w) {
    if (w == Flow->ConvForm && Flow->ConvForm->ShutdownPending() && countdown.isEmpty())
      countdown = Flow->ConvForm->lblShutdown->text();
  };
  Start();
  EXPECT_TRUE(countdown.startsWith("The computer shuts down in ")) << countdown.toStdString();
  EXPECT_EQ(WaitForFile(HomePath("shutdown.log")), "saved\n");
  TSettingsGroup g;
  ASSERT_TRUE(Settings->ReadGroup("Tavrik Sondel", g));
  EXPECT_EQ(g.String("OutputPath").value_or(""), Out->Path().string());
  QTest::qWait(300);
  EXPECT_FALSE(fs::exists(HomePath("open.log")));
  EXPECT_TRUE(fs::exists(Out->Path() / "one.flac"));
  EXPECT_FALSE(Events().contains("-> Conversion successfully done."));
}

TEST_F(WorkflowTest, CancellingTheCountdownShutsNothingDown) {
  AddFiles({Media().Wav1});
  Flow->ConvForm->cbShutdownPC->setChecked(true);
  Flow->ConvForm->ShutdownCountdown = 30;
  bool cancelled = false;
  Watcher->OnModal = [&](QWidget* w) {
    TConvForm* f = Flow->ConvForm;
    if (w != f || !f->ShutdownPending() || cancelled) return;
    cancelled = true;
    f->CancelButton->click();
    EXPECT_EQ(f->lblShutdown->text(), "Shut-down cancelled.");
    EXPECT_EQ(f->CancelButton->text(), "Close");
  };
  Start();
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(Watcher->Summaries, QStringList({"1 converted"}));
  QTest::qWait(300);
  EXPECT_FALSE(fs::exists(HomePath("shutdown.log")));
}

// What the run did with an existing file of an output's name shows in the
// row: skipped, or done under another name.
TEST_F(WorkflowTest, RowsShowSkippedAndRenamedOutputs) {
  const std::string existing = Out->Path() / "one.flac";
  WriteFile(existing, "a different song of the same name");
  AddFiles({Media().Wav1, Media().Wav2});
  Form->SetExistingFiles(TExistingFiles::Skip);
  Start();
  EXPECT_EQ(States(Model()), QStringList({"Skipped", "Done"}));
  EXPECT_EQ(Watcher->Summaries, QStringList({"1 converted, 1 skipped"}));
  QString tip = Model()->data(Model()->index(0, TFileListModel::colStatus), Qt::ToolTipRole).toString();
  EXPECT_EQ(tip, "Skipped: \"" + QString::fromStdString(existing) +
                     "\" already exists and is kept; nothing is converted");

  Form->SetExistingFiles(TExistingFiles::KeepBoth);
  fs::remove(Out->Path() / "two.final.flac");
  Start();
  EXPECT_EQ(States(Model()), QStringList({"Done", "Done"}));
  tip = Model()->data(Model()->index(0, TFileListModel::colStatus), Qt::ToolTipRole).toString();
  QString renamed = QString::fromStdString((Out->Path() / "one (1).flac").string());
  EXPECT_EQ(tip, "Done: Written to " + renamed + " (\"" + QString::fromStdString(existing) +
                     "\" already exists; the new file is \"" + renamed + "\")");
  EXPECT_EQ(ReadFile(existing), "a different song of the same name");
}

// A name taken while the file converts (by another run, say) is not
// replaced: the row and the events log say where the file went instead, or
// that it was dropped.
TEST_F(WorkflowTest, ANameTakenWhileConvertingIsKept) {
  const std::string taken = Out->Path() / "long.mp3";
  const std::string other = "written by another run meanwhile";
  AddFiles({Media().Long()});
  ChooseMp3ForAll(0);
  Flow->Vornel.SetProgressInterval(100);
  struct TCase {
    TExistingFiles Policy;
    const char* State;
    QString Says;
  } cases[] = {
      {TExistingFiles::KeepBoth, "Done",
       "Done: Written to " + QString::fromStdString(Out->Path() / "long (1).mp3") + " (\"" +
           QString::fromStdString(taken) + "\" was taken while converting; the new file is \"" +
           QString::fromStdString(Out->Path() / "long (1).mp3") + "\")"},
      {TExistingFiles::Skip, "Skipped",
       "Skipped: \"" + QString::fromStdString(taken) +
           "\" was taken while converting and is kept; the new file is dropped"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.State);
    for (auto& e : fs::directory_iterator(Out->Path())) fs::remove_all(e.path());
    Form->SetExistingFiles(c.Policy);
    Watcher->OnModal = [&](QWidget* w) {
      TConvForm* f = Flow->ConvForm;
      if (w == f && f->ProgressCurrent->value() > 0 && !fs::exists(taken)) WriteFile(taken, other);
    };
    int before = int(Log->Lines().size());
    Start();
    Watcher->OnModal = nullptr;
    EXPECT_EQ(States(Model()), QStringList({c.State}));
    EXPECT_EQ(Model()->data(Model()->index(0, TFileListModel::colStatus), Qt::ToolTipRole).toString(), c.Says);
    EXPECT_EQ(ReadFile(taken), other);
    QString line = c.Says.mid(c.Says.indexOf('"'));
    if (c.Policy == TExistingFiles::KeepBoth) line.chop(1);
    EXPECT_TRUE(Events().mid(before).contains("-> " + line)) << Events().mid(before).join("\n").toStdString();
    std::set<std::string> names;
    for (auto& e : fs::directory_iterator(Out->Path())) names.insert(e.path().filename().string());
    const std::set<std::string> want = c.Policy == TExistingFiles::Skip
                                           ? std::set<std::string>{"long.mp3"}
                                           : std::set<std::string>{"long.mp3", "long (1).mp3"};
    EXPECT_EQ(names, want);
  }
}

// "Files at once" starts that many tasks together, each with its share of
// the cores for chunks; 1 is the single worker, one file after another.
TEST_F(WorkflowTest, FilesAtOnceRunsSeveralTasksTogether) {
  EXPECT_EQ(Ui(*Form).edFilesAtOnce->value(), DefaultFilesAtOnce());
  AddFiles({Media().Wav1, Media().Wav2, Media().Flac});
  const int cores = DefaultFilesAtOnce();
  for (int atOnce : {1, 3}) {
    SCOPED_TRACE(atOnce);
    Form->SetExistingFiles(TExistingFiles::Replace);
    Ui(*Form).edFilesAtOnce->setValue(atOnce);
    Start();
    EXPECT_EQ(States(Model()), QStringList({"Done", "Done", "Done"}));
    EXPECT_EQ(Watcher->Summaries.back(), "3 converted");
    // The first task started beside the others gets a third of the cores.
    EXPECT_EQ(Flow->Run->Session()->Encoder(0).Task(0)->ChunkWorkers(), std::max(1, atOnce == 1 ? cores : cores / 3));
  }
}

// A damaged source converts what can be decoded, and its row and the events
// log say what is missing; one of which nothing can be decoded fails.
TEST_F(WorkflowTest, ADamagedSourceIsToldAndAnUndecodableOneFails) {
  TTempDir src;
  const std::string partial = src / "partial.flac", lost = src / "lost.flac";
  // Cut off in the middle of a frame: of two seconds the rest decodes; of
  // 0.6 seconds the decoder gets all frames as one packet and refuses it.
  for (auto [name, seconds] : {std::pair{partial, "2"}, std::pair{lost, "0.6"}}) {
    const std::string whole = name + ".whole";
    ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", std::string("sine=frequency=440:duration=") + seconds, "-c:a",
                           "flac", "-f", "flac", whole}));
    const std::string bytes = ReadFile(whole);
    WriteFile(name, bytes.substr(0, bytes.size() * 6 / 10));
  }
  AddFiles({partial, lost, Media().Wav1});
  Start();
  EXPECT_EQ(States(Model()), QStringList({"Done", "Failed", "Done"}));
  const QString out = QString::fromStdString((Out->Path() / "partial.flac").string());
  QString tip = Model()->data(Model()->index(0, TFileListModel::colStatus), Qt::ToolTipRole).toString();
  EXPECT_EQ(tip, "Done: Written to " + out +
                     "; the source is damaged: 1 packet could not be decoded and is missing from \"" + out +
                     "\"");
  EXPECT_EQ(Events().filter("-> Damaged input \"partial.flac\": 1 packet could not be decoded").size(), 1);
  EXPECT_TRUE(Events().filter("Damaged input \"one.wav\"").isEmpty());
  tip = Model()->data(Model()->index(1, TFileListModel::colStatus), Qt::ToolTipRole).toString();
  EXPECT_TRUE(tip.startsWith("Failed: ")) << tip.toStdString();
  EXPECT_TRUE(tip.contains("nothing of it could be decoded")) << tip.toStdString();
  EXPECT_FALSE(fs::exists(Out->Path() / "lost.flac"));
  EXPECT_GT(DecodedSeconds(out.toStdString()), 0.5);
}

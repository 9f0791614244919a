// The main window's workflow over the real engine: adding files, the list's
// operations, conversion runs (read back with ffprobe), the progress window,
// cancel, opening the output folder and the shut-down command.
#include <algorithm>

#include "tests/app/qt_workflow.h"

TEST_F(WorkflowTest, AddingThreeFilesOfWhichTheSecondIsNotMedia) {
  std::string bad = Out->Path() / "notes.mp3";
  WriteFile(bad, "these are not sounds\n");
  Form->SetFeatureAvailable(TFeature::Trim, true);
  EXPECT_FALSE(Ui(*Form).EditButton->isEnabled());
  AddFiles({Media().Wav2, bad, Media().Flac});

  EXPECT_EQ(Column(0), QStringList({"two.final.wav", "mono.flac"}));
  EXPECT_EQ(Column(1), QStringList({"00:00:01", "00:00:02"}));
  EXPECT_EQ(Column(3), QStringList({"two.final", "mono"}));
  EXPECT_EQ(Column(4), QStringList({".flac", ".flac"}));
  // 900000 b/s at 44.1 kHz stereo, so a quarter for its 22.05 kHz mono, for 2 s.
  EXPECT_EQ(Column(2)[1], "0.05 MB");
  EXPECT_EQ(Watcher->Boxes,
            QStringList({"File notes.mp3 is not a valid media file or its format is not supported."}));
  EXPECT_TRUE(Watcher->Reports.isEmpty());
  QStringList ev = Events();
  ASSERT_EQ(ev.size(), 5) << ev.join("\n").toStdString();
  EXPECT_EQ(ev[0], "-> Added file " + QString::fromStdString(Media().Wav2));
  EXPECT_EQ(ev[1], "");
  EXPECT_TRUE(ev[2].startsWith("-> File load error: ")) << ev[2].toStdString();
  EXPECT_GT(ev[2].size(), 20);
  EXPECT_EQ(ev[3], "");
  EXPECT_EQ(ev[4], "-> Added file " + QString::fromStdString(Media().Flac));
  // The list is shown with its first row selected; the WAV row locks the profile box.
  EXPECT_EQ(Ui(*Form).ListPages->currentWidget(), Ui(*Form).sgList);
  EXPECT_EQ(Flow->List->SelectedFile(), 0);
  EXPECT_FALSE(Ui(*Form).cmbProfile->isEnabled());
  EXPECT_TRUE(Ui(*Form).EditButton->isEnabled());
  EXPECT_TRUE(Ui(*Form).ClipButton->isEnabled());
  // The dialog's folder is remembered for the settings.
  ASSERT_TRUE(Form->OpenDialogLastFolder.has_value());
  EXPECT_EQ(*Form->OpenDialogLastFolder, Media().Dir.Path().string());

  // Adding while row 2 is selected keeps that selection and re-applies it.
  SelectRow(1);
  AddFiles({Media().Wav1});
  EXPECT_EQ(Flow->List->SelectedFile(), 1);
  EXPECT_TRUE(Ui(*Form).cmbProfile->isEnabled());
}

// The model tester's complaints, counted.
int GModelTestFailures = 0;
void CountModelTestFailures(QtMsgType AType, const QMessageLogContext& AContext, const QString& AText) {
  if (AContext.category && std::string(AContext.category) == "qt.modeltest") {
    ++GModelTestFailures;
    ADD_FAILURE() << AText.toStdString();
  } else if (AType != QtDebugMsg) {
    std::fprintf(stderr, "%s\n", qPrintable(AText));
  }
}

TEST_F(WorkflowTest, ListOperations) {
  GModelTestFailures = 0;
  QtMessageHandler previous = qInstallMessageHandler(CountModelTestFailures);
  QAbstractItemModelTester tester(Model(), QAbstractItemModelTester::FailureReportingMode::Warning);
  Form->SetFeatureAvailable(TFeature::Trim, true);
  Form->SetFeatureAvailable(TFeature::FileInformation, true);
  enum TOp { opRemoveButton, opRemoveItem, opUp, opDown, opClearAll };
  const struct {
    int Files, Selected;
    TOp Op;
    QStringList Titles;
    int SelectedAfter;
    bool ControlsEnabled;
  } cases[] = {
      {3, 1, opRemoveButton, {"one", "mono"}, 1, true},
      {3, 0, opRemoveItem, {"two.final", "mono"}, 0, true},
      {3, 2, opRemoveItem, {"one", "two.final"}, 1, true},
      {2, 0, opRemoveButton, {"two.final"}, 0, true},
      {1, 0, opRemoveButton, {}, -1, false}, // the only file: Clear All
      {3, 0, opUp, {"one", "two.final", "mono"}, 0, true},
      {3, 2, opUp, {"one", "mono", "two.final"}, 1, true},
      {3, 0, opDown, {"two.final", "one", "mono"}, 1, true},
      {3, 2, opDown, {"one", "two.final", "mono"}, 2, true},
      {3, 1, opClearAll, {}, -1, false},
  };
  const std::string files[] = {Media().Wav1, Media().Wav2, Media().Flac};
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Files << " files, row " << c.Selected << ", op " << c.Op);
    Ui(*Form).ClearAll1->trigger();
    QStringList add;
    for (int i = 0; i < c.Files; ++i) add << QString::fromStdString(files[i]);
    AddByDialog(add);
    SelectRow(c.Selected);
    switch (c.Op) {
    case opRemoveButton:
      Ui(*Form).EditButton->click();
      break;
    case opRemoveItem:
      Ui(*Form).Remove1->trigger();
      break;
    case opUp:
      Ui(*Form).MoveUp1->trigger();
      break;
    case opDown:
      Ui(*Form).MoveDown1->trigger();
      break;
    case opClearAll:
      Ui(*Form).ClearAll1->trigger();
      break;
    }
    EXPECT_EQ(Column(3), c.Titles);
    EXPECT_EQ(Flow->List->SelectedFile(), c.SelectedAfter);
    EXPECT_EQ(Ui(*Form).EditButton->isEnabled(), c.ControlsEnabled);
    EXPECT_EQ(Ui(*Form).ClipButton->isEnabled(), c.ControlsEnabled);
    for (QAction* a : {Ui(*Form).Remove1, Ui(*Form).ClearAll1, Ui(*Form).Rename1, Ui(*Form).MoveUp1,
                       Ui(*Form).MoveDown1, Ui(*Form).ClipVideo1, Ui(*Form).FileInformation1})
      EXPECT_EQ(a->isEnabled(), c.ControlsEnabled) << a->text().toStdString();
  }
  EXPECT_TRUE(Watcher->Boxes.isEmpty());
  qInstallMessageHandler(previous);
  EXPECT_EQ(GModelTestFailures, 0);
}

// Rows appended in parts (as adding a folder does) are named after every
// row above them, also after the list was cleared.
TEST_F(WorkflowTest, RowsAppendedInPartsClashWithTheRowsAbove) {
  Ui(*Form).ClearAll1->trigger();
  Model()->AppendFiles({NewAudioFile("/m/one.wav", 1000000, 0)});
  Model()->AppendFiles({NewAudioFile("/n/one.wav", 1000000, 0), NewAudioFile("/m/two.wav", 1000000, 0)});
  EXPECT_EQ(Column(3), QStringList({"one", "\u26A0 one (1)", "two"}));
  Model()->ClearAll();
  Model()->AppendFiles({NewAudioFile("/n/one.wav", 1000000, 0)});
  EXPECT_EQ(Column(3), QStringList({"one"}));
}

// A profile chosen for every row changes the list at once: every row takes
// it, the clash names follow, a finished row waits again, and the view is
// told of it a few times rather than once per row.
TEST_F(WorkflowTest, AProfileForEveryRowChangesTheListAtOnce) {
  Ui(*Form).ClearAll1->trigger();
  std::vector<TAudioFile> rows;
  for (int i = 0; i < 300; ++i) rows.push_back(NewAudioFile("/m/" + std::to_string(i % 150) + ".wav", 1000000, 0));
  Model()->AppendFiles(rows);
  Model()->SetStatus(5, {TRowState::Done});
  int other = 1;
  while (other < int(Form->Profiles.size()) && Form->Profiles[size_t(other)].FormatExt == Form->Profiles[0].FormatExt)
    ++other;
  ASSERT_LT(other, int(Form->Profiles.size()));
  int told = 0;
  QObject::connect(Model(), &QAbstractItemModel::dataChanged, Model(), [&] { ++told; });
  Ui(*Form).chApplyToAll->setChecked(true);
  Form->SelectProfile(other);
  EXPECT_LE(told, 6);
  for (int r = 0; r < Model()->Count(); ++r) ASSERT_EQ(Model()->File(r)->ProfileInd, other) << r;
  EXPECT_EQ(Model()->Status(5).State, TRowState::Waiting);
  const QStringList names = Column(3);
  EXPECT_EQ(names[0], "0");
  EXPECT_EQ(names[150], "\u26A0 0 (1)");
  EXPECT_EQ(Column(4)[299], QString::fromStdString(Form->Profiles[size_t(other)].FormatExt));
}

TEST_F(WorkflowTest, TitleEditorStoresIntoItsOwnRow) {
  AddFiles({Media().Wav1, Media().Wav2, Media().Flac});
  SelectRow(1);
  Ui(*Form).Rename1->trigger();
  QLineEdit* ed = Flow->List->edDestinationTitle();
  ASSERT_TRUE(ed->isVisible());
  EXPECT_EQ(ed->text(), "two.final");
  EXPECT_EQ(ed->selectedText(), "two.final");
  QRect cell = Ui(*Form).sgList->visualRect(Model()->index(1, TFileListModel::colDestination));
  EXPECT_EQ(ed->geometry().topLeft(), QPoint(cell.left(), cell.top() - 1));
  EXPECT_EQ(ed->width(), Ui(*Form).sgList->columnWidth(3));
  ed->setText("renamed");
  // The selection moves on before the editor loses its focus.
  SelectRow(0);
  ed->clearFocus();
  emit ed->editingFinished();
  EXPECT_FALSE(ed->isVisible());
  EXPECT_EQ(Column(3), QStringList({"one", "renamed", "mono"}));

  // A press on column 3 opens it for that row; Enter stores an empty title.
  QPoint at = Ui(*Form).sgList->visualRect(Model()->index(2, 3)).center();
  QTest::mouseClick(Ui(*Form).sgList->viewport(), Qt::LeftButton, {}, at);
  QTest::qWait(20);
  ASSERT_TRUE(ed->isVisible());
  EXPECT_EQ(ed->text(), "mono");
  ed->clear();
  QTest::keyClick(ed, Qt::Key_Return);
  EXPECT_FALSE(ed->isVisible());
  EXPECT_EQ(Column(3), QStringList({"one", "renamed", ""}));
  // An empty title paints an empty cell: the list still paints.
  QImage shot = Ui(*Form).sgList->grab().toImage();
  EXPECT_FALSE(shot.isNull());
}

TEST_F(WorkflowTest, FlacLock) {
  std::string upper = Out->Path() / "LOUD.FLAC";
  fs::copy_file(Media().Flac, upper);
  AddFiles({Media().Flac, upper, Media().Mp3});
  ASSERT_EQ(Model()->rowCount(), 3);
  const struct {
    int Row;
    bool BoxEnabled;
  } cases[] = {{0, true}, {1, true}, {2, false}};
  for (auto& c : cases) {
    ChooseMp3ForAll(0);
    EXPECT_EQ(Column(4), QStringList({".mp3", ".mp3", ".mp3"})); // "Apply to all" is checked
    SelectRow(c.Row);
    EXPECT_EQ(Ui(*Form).cmbProfile->isEnabled(), c.BoxEnabled) << c.Row;
    // A FLAC input keeps its profile; any other converts with the first FLAC profile.
    QString want = c.BoxEnabled ? ".mp3" : ".flac";
    EXPECT_EQ(Column(4), QStringList({want, want, want})) << c.Row;
    EXPECT_EQ(Form->CurrentProfileInd, c.BoxEnabled ? 1 : 0);
  }
  // With "Apply to all" unchecked a profile choice changes only the selected file.
  Ui(*Form).chApplyToAll->setChecked(false);
  SelectRow(0);
  Ui(*Form).cmbProfile->setCurrentIndex(0);
  emit Ui(*Form).cmbProfile->activated(0);
  ChooseMp3ForAll(1);
  EXPECT_EQ(Column(4), QStringList({".flac", ".mp3", ".flac"}));
  EXPECT_EQ(Column(2)[1], "0.05 MB"); // 192000 b/s for 2 s
}

TEST_F(WorkflowTest, RunWithoutMergeConvertsEachFileIntoTheOutputFolder) {
  AddFiles({Media().Flac, Media().Wav2});
  ChooseMp3ForAll(0);
  // The second row converts only 0.5 s .. 1.0 s.
  Model()->SetTrim(1, 500'000, 1'000'000);
  EXPECT_EQ(Column(1), QStringList({"00:00:02", "00:00:00"}));
  Start();

  EXPECT_TRUE(Watcher->Reports.isEmpty()) << Watcher->Reports.join("\n").toStdString();
  EXPECT_TRUE(Watcher->Boxes.isEmpty()) << Watcher->Boxes.join("\n").toStdString();
  TProbe a = Probe(Out->Path() / "mono.mp3");
  EXPECT_EQ(a.Codec, "mp3");
  EXPECT_EQ(a.SampleRate, 44100);
  EXPECT_EQ(a.Channels, 2);
  EXPECT_NEAR(a.Duration, 2.0, 0.08);
  TProbe b = Probe(Out->Path() / "two.final.mp3");
  EXPECT_EQ(b.Codec, "mp3");
  EXPECT_EQ(b.SampleRate, 44100);
  EXPECT_NEAR(b.Duration, 0.5, 0.08);

  QStringList ev = Events();
  QStringList want = {"-> Added file " + QString::fromStdString(Media().Flac),
                      "-> Added file " + QString::fromStdString(Media().Wav2), "-> Started conversion",
                      "-> Conversion successfully done."};
  EXPECT_EQ(ev, want);
  // The progress window closed; the open command got the output folder.
  EXPECT_FALSE(Flow->ConvForm->isVisible());
  EXPECT_EQ(WaitForFile(HomePath("open.log")), Out->Path().string() + "\n");
  EXPECT_FALSE(fs::exists(HomePath("shutdown.log")));
}

TEST_F(WorkflowTest, MergedRunJoinsThreeFiles) {
  AddFiles({Media().Wav1, Media().Wav2, Media().Flac});
  Ui(*Form).chMerge->setChecked(true);
  Model()->SetTrim(0, 200'000, 400'000); // a merge joins whole files
  SelectRow(2);
  Start();
  EXPECT_TRUE(Watcher->Reports.isEmpty()) << Watcher->Reports.join("\n").toStdString();
  TProbe j = Probe(Out->Path() / "Joined.flac");
  EXPECT_EQ(j.Codec, "flac");
  // The highest rate and most channels of the inputs, though the selected
  // file is mono at 22.05 kHz.
  EXPECT_EQ(j.SampleRate, 48000);
  EXPECT_EQ(j.Channels, 2);
  EXPECT_NEAR(j.Duration, 1.0 + 1.5 + 2.0, 0.03);
  EXPECT_EQ(std::distance(fs::directory_iterator(Out->Path()), fs::directory_iterator()), 1);
  EXPECT_EQ(Events().last(), "-> Conversion successfully done.");
}

// The progress window shows a merge as one: its output and the file being
// read in the title, the current gauge over the merge's planned length (the
// trimmed part of the long file, not all of it, with "Join only the trimmed
// parts" checked).
TEST_F(WorkflowTest, AMergeShowsItselfInTheProgressWindow) {
  AddFiles({Media().Wav1, Media().Long(), Media().Wav2});
  ChooseMp3ForAll(1);
  Ui(*Form).chMerge->setChecked(true);
  qttest::Control<QCheckBox>(*Form, "chMergeTrims")->setChecked(true);
  Model()->SetTrim(1, 10'000'000, 40'000'000);
  Flow->ConvForm->cbOpenOutput->setChecked(false);
  Flow->Vornel.SetProgressInterval(100);
  std::vector<int> current;
  QStringList titles;
  QObject::connect(Flow->ConvForm->ProgressCurrent, &QProgressBar::valueChanged,
                   [&](int v) { current.push_back(v); });
  auto keepTitle = [&] {
    const QString t = Flow->ConvForm->lblConvertingTitle->text();
    if (titles.isEmpty() || titles.last() != t) titles << t;
  };
  QObject::connect(Flow->ConvForm->ProgressCurrent, &QProgressBar::valueChanged, keepTitle);
  QObject::connect(Flow->ConvForm->ProgressTotal, &QProgressBar::valueChanged, keepTitle);
  Start();
  EXPECT_TRUE(Watcher->Reports.isEmpty()) << Watcher->Reports.join("\n").toStdString();
  EXPECT_NEAR(Probe(Out->Path() / "Joined.mp3").Duration, 1.0 + 30.0 + 1.5, 0.1);
  EXPECT_TRUE(titles.contains("Joined.mp3 — file 2 of 3")) << titles.join("\n").toStdString();
  EXPECT_EQ(titles.last(), "Joined.mp3 — file 3 of 3") << titles.join("\n").toStdString();
  for (const QString& t : titles) EXPECT_FALSE(t.contains("one.wav")) << t.toStdString();
  // The gauge rises over the whole merge: several steps, in order, to 100.
  EXPECT_GE(current.size(), 3u);
  EXPECT_TRUE(std::is_sorted(current.begin(), current.end()));
  ASSERT_FALSE(current.empty());
  EXPECT_EQ(current.back(), 100);
}

// The merge settings' choices reach the run: the chapter title pattern and
// the cue sheet beside the merged file.
TEST_F(WorkflowTest, MergedRunTakesTheChapterChoices) {
  AddFiles({Media().Wav1, Media().Wav2, Media().Flac});
  auto* chapters = qttest::Control<QComboBox>(*Form, "cmbChapters");
  auto* title = qttest::Control<QLineEdit>(*Form, "edChapterTitle");
  auto* cue = qttest::Control<QCheckBox>(*Form, "chWriteCue");
  EXPECT_FALSE(chapters->isEnabled());
  Ui(*Form).chMerge->setChecked(true);
  EXPECT_TRUE(chapters->isEnabled());
  EXPECT_EQ(chapters->currentText(), "One per file");
  title->setText("Part {filename}");
  cue->setChecked(true);
  Start();
  EXPECT_TRUE(Watcher->Reports.isEmpty()) << Watcher->Reports.join("\n").toStdString();
  // FLAC keeps no chapters: the cue sheet beside it has the titles.
  const std::string sheet = ReadFile((Out->Path() / "Joined.cue").string());
  EXPECT_NE(sheet.find("FILE \"Joined.flac\" WAVE"), std::string::npos) << sheet;
  for (const std::string& f : {Media().Wav1, Media().Wav2, Media().Flac})
    EXPECT_NE(sheet.find("TITLE \"Part " + fs::path(f).stem().string() + "\""), std::string::npos) << sheet;
}

TEST_F(WorkflowTest, MergeTakesAtMostTwentyFiles) {
  std::string tiny = Out->Path() / "tiny.wav";
  MakeMedia({"-f", "lavfi", "-i", "sine=frequency=440:duration=0.25", "-ac", "1", "-ar", "8000", tiny});
  fs::path out = Out->Path() / "out";
  fs::create_directory(out);
  Ui(*Form).edDestinationFolder->setText(QString::fromStdString(out.string()));
  QStringList files;
  for (int i = 0; i < 21; ++i) files << QString::fromStdString(tiny);
  Flow->Adder->AddFiles(files);
  WaitForAdding();
  ASSERT_EQ(Model()->rowCount(), 21);
  Ui(*Form).chMerge->setChecked(true);
  Start();
  EXPECT_EQ(Watcher->Boxes, QStringList({"Cannot merge more than 20 files."}));
  EXPECT_FALSE(Events().contains("-> Started conversion"));
  EXPECT_FALSE(fs::exists(out / "Joined.flac"));

  SelectRow(20);
  Ui(*Form).Remove1->trigger();
  Start();
  EXPECT_EQ(Watcher->Boxes.size(), 1);
  EXPECT_NEAR(Probe((out / "Joined.flac").string()).Duration, 20 * 0.25, 0.03);
}

TEST_F(WorkflowTest, MissingOutputFolderFallsBack) {
  AddFiles({Media().Wav1});
  Ui(*Form).edDestinationFolder->setText("/nonexistent/sondel/out");
  // Asked whether to create it, the user says no.
  Watcher->Answer = QMessageBox::No;
  std::string fallback = HomePath("tavrik_temp");
  // The fallback cannot be made while a file holds its name.
  WriteFile(fallback, "x");
  Start();
  EXPECT_EQ(
      Watcher->Boxes,
      QStringList({"Output folder does not exit. Converting to \"" + QString::fromStdString(fallback) + "\".",
                   "Could not create temporary directory. Please choose another output folder."}));
  EXPECT_FALSE(Events().contains("-> Started conversion"));
  EXPECT_EQ(
      Watcher->Questions,
      QStringList({"Create the folder \"/nonexistent/sondel/out\"? The output folder does not exist."}));
  EXPECT_FALSE(fs::exists("/nonexistent/sondel"));
  fs::remove(fallback);

  Watcher->Boxes.clear();
  Start();
  EXPECT_EQ(Watcher->Boxes.size(), 1);
  EXPECT_EQ(Probe(fallback + "/one.flac").Codec, "flac");
  // The box keeps the user's text; the folder opened is the one written to.
  EXPECT_EQ(Ui(*Form).edDestinationFolder->text(), "/nonexistent/sondel/out");
  EXPECT_EQ(WaitForFile(HomePath("open.log")), fallback + "\n");
}

TEST_F(WorkflowTest, ConvertingIntoTheSourceFolderKeepsTheSource) {
  std::string source = Out->Path() / "keep.flac";
  fs::copy_file(Media().Flac, source);
  std::string before = ReadFile(source);
  AddFiles({source, source});
  Start();
  EXPECT_EQ(ReadFile(source), before);
  EXPECT_EQ(Probe(Out->Path() / "keep (1).flac").Codec, "flac");
  EXPECT_EQ(Probe(Out->Path() / "keep (2).flac").Channels, 1); // the source's
  EXPECT_EQ(Events().last(), "-> Conversion successfully done.");
}

TEST_F(WorkflowTest, AnExistingFileUnderEachPolicyOfTheDropDown) {
  const std::string existing = Out->Path() / "one.flac";
  const std::string earlier = "a different song of the same name";
  AddFiles({Media().Wav1});
  ASSERT_EQ(Ui(*Form).cmbExistingFiles->currentText(), "Keep both (rename new)");
  struct TCase {
    int Item;
    const char* Event; // the run's event line about the existing file
    bool Kept;
  };
  const QString q = "\"" + QString::fromStdString(existing) + "\"";
  const TCase cases[] = {
      {2, "already exists and is kept; nothing is converted", true},
      {0, "already exists; the new file is", true},
      {1, "already exists and is replaced", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Event);
    for (auto& e : fs::directory_iterator(Out->Path())) fs::remove(e.path());
    WriteFile(existing, earlier);
    // Chosen with the keyboard, as a user may.
    Ui(*Form).cmbExistingFiles->setFocus();
    Ui(*Form).cmbExistingFiles->setCurrentIndex(0);
    for (int i = 0; i < c.Item; ++i) QTest::keyClick(Ui(*Form).cmbExistingFiles, Qt::Key_Down);
    ASSERT_EQ(Ui(*Form).cmbExistingFiles->currentIndex(), c.Item);
    int before = int(Log->Lines().size());
    Watcher->Boxes.clear();
    Start();
    QStringList ev = Events().mid(before);
    ASSERT_FALSE(ev.isEmpty());
    // A replacement is told when it happened, after the conversion; the
    // other choices are told before it starts.
    const int told = int(std::find_if(ev.begin(), ev.end(),
                                      [&](const QString& e) { return e.startsWith("-> " + q + " " + c.Event); }) -
                         ev.begin());
    ASSERT_LT(told, ev.size()) << ev.join("\n").toStdString();
    EXPECT_EQ(told == 0, c.Item != 1) << ev.join("\n").toStdString();
    EXPECT_EQ(ReadFile(existing) == earlier, c.Kept);
    if (c.Kept && c.Item == 2) {
      EXPECT_EQ(Watcher->Boxes, QStringList({"Nothing was converted: every output file already exists."}));
      EXPECT_FALSE(ev.contains("-> Started conversion"));
    } else {
      std::string written = c.Kept ? (Out->Path() / "one (1).flac").string() : existing;
      EXPECT_NEAR(Probe(written).Duration, 1.0, 0.05);
      EXPECT_EQ(ev.last(), "-> Conversion successfully done.");
    }
  }
  // The choice is saved with the other settings and comes back.
  Form->SaveSettings();
  TSettingsGroup g;
  ASSERT_TRUE(Settings->ReadGroup("Tavrik Sondel", g));
  EXPECT_EQ(g.String("existingfiles"), "replace");
  Form->SetExistingFiles(TExistingFiles::KeepBoth);
  Form->FormCreate();
  EXPECT_EQ(Form->ExistingFiles(), TExistingFiles::Replace);
}

TEST_F(WorkflowTest, AMergeWithAnInputThatCannotBeJoinedWritesNothing) {
  std::string gone = Out->Path() / "gone.wav";
  fs::copy_file(Media().Wav2, gone);
  fs::path out = Out->Path() / "out";
  fs::create_directory(out);
  Ui(*Form).edDestinationFolder->setText(QString::fromStdString(out.string()));
  AddFiles({Media().Wav1, gone, Media().Flac});
  fs::remove(gone);
  Ui(*Form).chMerge->setChecked(true);
  // The report is saved as it stands when it shows: it names the input.
  std::string saved = Out->Path() / "report.txt";
  Reporter->ChooseSaveFile = [&] { return QString::fromStdString(saved); };
  QObject::connect(Reporter.get(), &TErrorReporter::ErrorReportShown, ErrForm.get(),
                   [&] { QTimer::singleShot(0, ErrForm.get(), [&] { ErrForm->SaveButton->click(); }); });
  Start();
  EXPECT_NE(ReadFile(saved).find("\nFILE: " + gone + "\n"), std::string::npos) << ReadFile(saved);
  ASSERT_EQ(Watcher->Marks.size(), 1) << Watcher->Marks.join("\n").toStdString();
  EXPECT_TRUE(Watcher->Marks[0].startsWith("CLM_FFAddInputFileToMerged: Cannot join input 2 of 3, \"" +
                                           QString::fromStdString(gone) + "\": "))
      << Watcher->Marks[0].toStdString();
  EXPECT_FALSE(Events().contains("-> Started conversion"));
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 0);
  EXPECT_FALSE(fs::exists(HomePath("open.log")));
}

TEST_F(WorkflowTest, NamesLongerThanTheFileSystemAllowsDoNotHangTheRun) {
  // Two 251-byte names without extension: each output name is one byte too long.
  std::string a = Out->Path() / std::string(251, 'a'), b = Out->Path() / std::string(251, 'b');
  fs::copy_file(Media().Wav1, a);
  fs::copy_file(Media().Wav1, b);
  fs::path out = Out->Path() / "out";
  fs::create_directory(out);
  Ui(*Form).edDestinationFolder->setText(QString::fromStdString(out.string()));
  AddFiles({a, b, Media().Wav2});
  ASSERT_EQ(Model()->rowCount(), 3);
  Start();
  ASSERT_EQ(Watcher->Marks.size(), 2) << Watcher->Marks.join("\n").toStdString();
  for (const QString& m : Watcher->Marks) {
    EXPECT_TRUE(m.startsWith("CLM_SetOutputFile: Cannot set output file: Cannot use the output file \""));
    EXPECT_TRUE(m.endsWith("\": File name too long")) << m.toStdString();
  }
  EXPECT_NEAR(Probe((out / "two.final.flac").string()).Duration, 1.5, 0.05);
  EXPECT_EQ(Events().last(), "-> Conversion finished with errors.");
}

TEST_F(WorkflowTest, AFailingFileIsReportedAndTheRunGoesOn) {
  std::string gone = Out->Path() / "gone.wav";
  fs::copy_file(Media().Wav2, gone);
  fs::path out = Out->Path() / "out";
  fs::create_directory(out);
  Ui(*Form).edDestinationFolder->setText(QString::fromStdString(out.string()));
  AddFiles({Media().Wav1, gone, Media().Flac});
  fs::remove(gone);
  Start();
  ASSERT_EQ(Watcher->Marks.size(), 1) << Watcher->Marks.join("\n").toStdString();
  EXPECT_TRUE(Watcher->Marks[0].startsWith("CLM_FFAddTaskToMerged: ")) << Watcher->Marks[0].toStdString();
  QString message = Watcher->Reports.value(0);
  EXPECT_FALSE(message.isEmpty());
  EXPECT_TRUE(fs::exists(out / "one.flac"));
  EXPECT_TRUE(fs::exists(out / "mono.flac"));
  EXPECT_FALSE(fs::exists(out / "gone.flac"));
  QStringList ev = Events();
  ASSERT_GE(ev.size(), 3);
  EXPECT_EQ(ev.mid(ev.size() - 3),
            QStringList({"-> " + message, "-> Started conversion", "-> Conversion finished with errors."}));
}

TEST_F(WorkflowTest, CancelStopsThePausedRunWithoutShuttingDown) {
  AddFiles({Media().Long()});
  ChooseMp3ForAll(0);
  Flow->ConvForm->cbShutdownPC->setChecked(true);
  Flow->Vornel.SetProgressInterval(100);
  QStringList captions;
  bool paused = false;
  Watcher->OnModal = [&](QWidget* w) {
    TConvForm* f = Flow->ConvForm;
    if (w != f || f->ProgressCurrent->value() == 0 || !f->CancelButton->isEnabled()) return;
    for (int i = 0; i < 3; ++i) {
      f->PauseButton->click();
      captions << f->PauseButton->text().remove('&');
    }
    paused = Flow->Run->Session()->Paused();
    f->CancelButton->click();
  };
  Start();
  EXPECT_EQ(captions, QStringList({"Resume", "Pause", "Resume"}));
  EXPECT_TRUE(paused);
  QStringList ev = Events();
  ASSERT_GE(ev.size(), 2);
  EXPECT_EQ(ev.mid(ev.size() - 2),
            QStringList({"-> Conversion cancelled by user", "-> Conversion cancelled."}));
  EXPECT_FALSE(Flow->ConvForm->isVisible());
  QTest::qWait(200);
  EXPECT_FALSE(fs::exists(HomePath("shutdown.log")));

  // The next run starts with "Pause" on the button.
  Flow->ConvForm->cbShutdownPC->setChecked(false);
  Ui(*Form).ClearAll1->trigger();
  AddFiles({Media().Wav1});
  Watcher->OnModal = nullptr;
  TShowSpy spy;
  QString caption;
  spy.OnShow = [&] { caption = Flow->ConvForm->PauseButton->text().remove('&'); };
  Flow->ConvForm->installEventFilter(&spy);
  Start();
  EXPECT_EQ(caption, "Pause") << Watcher->Boxes.join("\n").toStdString() << Events().join("\n").toStdString();
}

TEST_F(WorkflowTest, ProgressGaugesMoveUpToTheEnd) {
  AddFiles({Media().Long()});
  ChooseMp3ForAll(0);
  Flow->ConvForm->cbOpenOutput->setChecked(false);
  Flow->Vornel.SetProgressInterval(100);
  std::vector<int> current, total;
  std::vector<QString> titles;
  QObject::connect(Flow->ConvForm->ProgressCurrent, &QProgressBar::valueChanged,
                   [&](int v) { current.push_back(v); });
  QObject::connect(Flow->ConvForm->ProgressTotal, &QProgressBar::valueChanged,
                   [&](int v) { total.push_back(v); });
  QObject::connect(Flow->ConvForm->ProgressTotal, &QProgressBar::valueChanged,
                   [&](int) { titles.push_back(Flow->ConvForm->lblConvertingTitle->text()); });
  Start();
  EXPECT_GE(current.size(), 3u);
  ASSERT_FALSE(total.empty());
  EXPECT_TRUE(std::is_sorted(current.begin(), current.end()));
  EXPECT_TRUE(std::is_sorted(total.begin(), total.end()));
  EXPECT_EQ(current.back(), 100);
  EXPECT_EQ(total.back(), 100);
  EXPECT_EQ(titles.front(), "Converting \"long.flac\" to \"long.mp3\"");
  EXPECT_EQ(Probe(Out->Path() / "long.mp3").Codec, "mp3");
  QTest::qWait(200);
  EXPECT_FALSE(fs::exists(HomePath("open.log")));
}

TEST_F(WorkflowTest, DroppedFoldersAndCommandLineFiles) {
  fs::path folder = Out->Path() / "drop";
  fs::create_directories(folder / "sub");
  fs::copy_file(Media().Wav1, folder / "b.wav");
  fs::copy_file(Media().Mp3, folder / "sub" / "A.MP3");
  WriteFile((folder / "notes.txt").string(), "text");
  QWidget* target = Ui(*Form).ListPages->currentWidget() == Ui(*Form).sgList
                        ? Ui(*Form).sgList->viewport()
                        : Ui(*Form).ListPages->currentWidget();
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(folder.string()))});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  EXPECT_TRUE(drop.isAccepted());
  QTest::qWait(50);
  WaitForAdding();
  EXPECT_EQ(Column(0), QStringList({"b.wav", "A.MP3"}));

  Flow->AddCommandLineFiles({QString::fromStdString(Media().Flac), "/nonexistent/x.wav"});
  WaitForAdding();
  EXPECT_EQ(Column(0), QStringList({"b.wav", "A.MP3", "mono.flac"}));
  EXPECT_EQ(Watcher->Boxes,
            QStringList({"File x.wav is not a valid media file or its format is not supported."}));
}

// A scripted session to look at, run under Xvfb by WorkflowScreenshots: the
// main window with its list and the progress window during a run are saved
// into SONDEL_SCREENSHOT_DIR as PNG files.
TEST_F(WorkflowTest, Screenshots) {
  const char* dir = std::getenv("SONDEL_SCREENSHOT_DIR");
  if (!dir || !*dir) GTEST_SKIP() << "runs under xvfb-run from WorkflowScreenshots.UnderXvfb";
  fs::create_directories(dir);
  QString folder = QString::fromLocal8Bit(dir);
  AddFiles({Media().Long(), Media().Flac, Media().Wav1, Media().Wav2});
  ChooseMp3ForAll(0);
  Flow->ConvForm->cbOpenOutput->setChecked(false);
  Flow->Vornel.SetProgressInterval(100);
  QTest::qWait(300);
  QPixmap main = Form->screen()->grabWindow(Form->winId());
  if (main.isNull() || main.width() < 100) main = Form->grab();
  EXPECT_TRUE(main.save(folder + "/workflow-main.png"));
  QPixmap list = Ui(*Form).sgList->grab();
  EXPECT_TRUE(list.save(folder + "/workflow-list.png"));

  bool shot = false;
  Watcher->OnModal = [&](QWidget* w) {
    TConvForm* f = Flow->ConvForm;
    if (shot || w != f || f->ProgressCurrent->value() < 25) return;
    shot = true;
    QPixmap p = f->screen()->grabWindow(f->winId());
    if (p.isNull() || p.width() < 100) p = f->grab();
    EXPECT_EQ(f->size(), QSize(386, 205));
    EXPECT_TRUE(p.save(folder + "/workflow-progress.png"));
  };
  Start();
  EXPECT_TRUE(shot);
  EXPECT_TRUE(fs::exists(fs::path(dir) / "workflow-progress.png"));
  EXPECT_EQ(Events().last(), "-> Conversion successfully done.");
}

// Without the preview player's audio-output library no file is added, even
// though the probe would open it.
TEST_F(WorkflowTest, NoFileIsAddedWithoutTheAudioOutputLibrary) {
  fs::create_directories(Out->Path() / "app" / "LibAV");
  WriteFile(Out->Path() / "app/LibAV/libSDL-1.2.so.0", "not a library");
  Form->AppFolder = Out->Path().string() + "/app/";
  bool asked = false;
  Flow->Adder->ChooseFiles = [&] {
    asked = true;
    return QStringList{QString::fromStdString(Media().Wav1)};
  };
  Ui(*Form).AddButton->click();
  EXPECT_FALSE(asked);
  EXPECT_EQ(Model()->rowCount(), 0);
  EXPECT_EQ(Watcher->Marks, QStringList({"CLM_SDlLibLoad: Error loading SDL library"}));
  QStringList ev = Events();
  ASSERT_EQ(ev.size(), 1);
  EXPECT_FALSE(ev[0].isEmpty());
  EXPECT_FALSE(ev[0].startsWith("-> ")); // the player's message as it stands
}

// A task that fails while it runs is reported; the other tasks go on and the
// progress window stays until the run's end.
TEST_F(WorkflowTest, ATaskFailingWhileRunning) {
  AddFiles({Media().Wav1, Media().Wav2});
  // The first file's profile copies the stream, which cannot change its
  // volume: its task fails when its transcoding is set up.
  TProfile copy = Form->Profiles[0];
  copy.AudioCodecName = "copy";
  copy.FormatExt = ".wav";
  Form->Profiles.push_back(copy);
  Model()->SetFileProfile(0, int(Form->Profiles.size()) - 1);
  Ui(*Form).edVolume->setValue(150);
  Start();
  EXPECT_EQ(Watcher->Marks.size(), 1) << Watcher->Marks.join("\n").toStdString();
  for (const QString& m : Watcher->Marks)
    EXPECT_TRUE(m.startsWith("CLM_Terminate: Conversion terminated with error: ")) << m.toStdString();
  QStringList ev = Events();
  EXPECT_EQ(ev.last(), "-> Conversion finished with errors.") << ev.join("\n").toStdString();
  EXPECT_EQ(ev.filter("-> Conversion terminated with error: ").size(), 1);
  EXPECT_EQ(Probe(Out->Path() / "two.final.flac").Codec, "flac");
  EXPECT_FALSE(Flow->ConvForm->isVisible());
}

// The scripted session on a real X server; the pictures stay in
// <build>/screenshots/workflow-*.png.
TEST(WorkflowScreenshots, UnderXvfb) {
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  const char* bin = std::getenv("SONDEL_TEST_BIN");
  std::string dir = (fs::path(bin ? bin : ".") / ".." / "screenshots").lexically_normal().string();
  fs::create_directories(dir);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  setenv("SONDEL_SCREENSHOT_DIR", dir.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  auto r = RunProgram(
      {"xvfb-run", "-a", "-s", "-screen 0 1024x768x24", self, "--gtest_filter=WorkflowTest.Screenshots"},
      120);
  unsetenv("SONDEL_SCREENSHOT_DIR");
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  ASSERT_NE(r.Out.find("[  PASSED  ] 1 test"), std::string::npos) << r.Out;
  for (const char* name : {"workflow-main", "workflow-list", "workflow-progress"}) {
    QImage img(QString::fromStdString(dir + "/" + name + ".png"));
    EXPECT_FALSE(img.isNull()) << name;
  }
}

// The open dialog: its title, filter (capitals too), multiple existing files,
// the initial folder; the chosen file is added and its folder remembered.
TEST_F(WorkflowTest, OpenFileDialog) {
  fs::path music = Out->Path() / "Music";
  fs::create_directories(music);
  fs::copy_file(Media().Mp3, music / "LOUD.MP3");
  Form->OpenDialogInitialFolder = QString::fromStdString(music.string());
  Flow->Adder->ChooseFiles = [this] { return Flow->Adder->RunOpenDialog(); };
  QString title, filter;
  QStringList filters;
  int mode = -1;
  QString folder;
  Watcher->OnModal = [&](QWidget* w) {
    auto* d = qobject_cast<QFileDialog*>(w);
    if (!d) return;
    if (title.isEmpty()) {
      title = d->windowTitle();
      filter = d->selectedNameFilter();
      filters = d->nameFilters();
      mode = d->fileMode();
      folder = d->directory().absolutePath();
    }
    // The user types the name (the dialog may not have read its folder yet).
    auto* name = d->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText("LOUD.MP3");
    QMetaObject::invokeMethod(d, "accept");
  };
  Ui(*Form).AddButton->click();
  WaitForAdding();
  EXPECT_EQ(title, "Open file");
  EXPECT_EQ(mode, QFileDialog::ExistingFiles);
  // Every format the libraries read is the first choice; then the listed
  // formats and every file.
  EXPECT_EQ(filter, "All supported media"); // the list shows names, not patterns
  EXPECT_TRUE(filters.value(0).startsWith("All supported media (*.")) << filters.value(0).toStdString();
  for (const char* p : {" *.mp3 *.MP3 ", " *.opus *.OPUS ", " *.webm *.WEBM ", " *.aiff *.AIFF "})
    EXPECT_TRUE(filters.value(0).contains(p)) << p;
  EXPECT_TRUE(filters.value(1).startsWith("All Supported Formats (*.aac *.AAC "))
      << filters.value(1).toStdString();
  EXPECT_EQ(filters.last(), "All files (*)");
  EXPECT_EQ(folder, QString::fromStdString(music.string()));
  EXPECT_EQ(Column(0), QStringList({"LOUD.MP3"}));
  EXPECT_EQ(Form->OpenDialogLastFolder.value_or(""), music.string());

  // Opened again after files came from another folder: it starts there, and
  // the name typed last time is gone.
  fs::path other = Out->Path() / "Other";
  fs::create_directories(other);
  Form->OpenDialogLastFolder = other.string();
  QString again, typed = "?";
  Watcher->OnModal = [&](QWidget* w) {
    auto* d = qobject_cast<QFileDialog*>(w);
    if (!d) return;
    again = d->directory().absolutePath();
    typed = d->findChild<QLineEdit*>("fileNameEdit")->text();
    d->reject();
  };
  Ui(*Form).AddButton->click();
  EXPECT_EQ(again, QString::fromStdString(other.string()));
  EXPECT_EQ(typed, "");
  // A last folder that is gone: the start folder again.
  fs::remove_all(other);
  again.clear();
  Ui(*Form).AddButton->click();
  EXPECT_EQ(again, QString::fromStdString(music.string()));
}

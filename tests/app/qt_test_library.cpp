// Converting a music library from the window: output names from tags, the
// added folder's tree kept below the output folder (the same tree
// sondel-convert makes of the same files), and re-runs that convert only
// what changed.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "app/Settings.h"
#include "tests/app/qt_workflow.h"

namespace {

struct TTrack {
  std::string File; // below the library folder
  std::vector<std::string> Tags;
  std::string Name; // the output's name by LibraryPattern, without the tree
};

// A missing album artist, title, track and album; characters that file
// systems refuse.
const TTrack Tracks[] = {
    {"band-a/first/t1.flac",
     {"artist=Ayla", "album_artist=Ayla & Co", "album=First: Light", "track=1", "title=Dawn"},
     "Ayla & Co/First_ Light/01 - Dawn"},
    {"band-a/first/t2.flac",
     {"artist=Ayla", "album_artist=Ayla & Co", "album=First: Light", "track=2"},
     "Ayla & Co/First_ Light/02 - t2"},
    {"band-b/loose/t3.flac",
     {"artist=Bo/Dan", "album=Rivers", "track=3/9", "title=Rhine?"},
     "Bo_Dan/Rivers/03 - Rhine_"},
    {"band-b/t4.flac", {"title=Alone"}, "Unknown Artist/Unknown Album/Alone"},
};
const char* const LibraryPattern = "{albumartist}/{album}/{track} - {title}";

// Every file below AFolder, relative to it.
std::set<std::string> Tree(const fs::path& AFolder) {
  std::set<std::string> files;
  for (auto& e : fs::recursive_directory_iterator(AFolder))
    if (!e.is_directory()) files.insert(e.path().lexically_relative(AFolder).string());
  return files;
}

QStringList States(TFileListModel* AModel) {
  QStringList l;
  for (int r = 0; r < AModel->rowCount(); ++r) l << AModel->CellText(r, TFileListModel::colStatus);
  return l;
}

class LibraryTest : public WorkflowTest {
protected:
  void SetUp() override {
    WorkflowTest::SetUp();
    for (const TTrack& t : Tracks) {
      fs::create_directories((Lib.Path() / t.File).parent_path());
      std::vector<std::string> args{"-f", "lavfi", "-i", "sine=frequency=440:duration=0.2", "-c:a", "flac"};
      for (auto& tag : t.Tags) args.insert(args.end(), {"-metadata", tag});
      args.push_back(Lib / t.File);
      ASSERT_TRUE(MakeMedia(args));
    }
  }
  void AddLibraryFolder() {
    Flow->Adder->ChooseFolder = [this] { return QString::fromStdString(Lib.Path().string()); };
    emit Form->AddFolderClick();
    WaitForAdding();
  }
  void TypePattern(const QString& AText) {
    Ui(*Form).edNamePattern->selectAll();
    QTest::keyClick(Ui(*Form).edNamePattern, Qt::Key_Backspace);
    QTest::keyClicks(Ui(*Form).edNamePattern, AText);
  }
  TTempDir Lib;
};

} // namespace

TEST_F(LibraryTest, TheWindowMakesTheTreeTheCommandLineMakes) {
  AddLibraryFolder();
  ASSERT_EQ(Model()->rowCount(), 4);
  // Named after their sources until a pattern is typed.
  EXPECT_EQ(Column(TFileListModel::colDestination), QStringList({"t1", "t2", "t3", "t4"}));

  TypePattern(LibraryPattern);
  QStringList names, tree;
  std::set<std::string> want;
  for (const TTrack& t : Tracks) {
    names << QString::fromStdString(t.Name);
    std::string folder = fs::path(t.File).parent_path().string();
    tree << QString::fromStdString(folder + "/" + t.Name);
    want.insert(folder + "/" + t.Name + ".flac");
  }
  EXPECT_EQ(Column(TFileListModel::colDestination), names);
  QTest::mouseClick(Ui(*Form).chKeepTree, Qt::LeftButton);
  ASSERT_TRUE(Form->KeepTree());
  EXPECT_EQ(Column(TFileListModel::colDestination), tree);

  Start();
  EXPECT_EQ(Watcher->Summaries, QStringList({"4 converted"}));
  EXPECT_EQ(Tree(Out->Path()), want);

  // sondel-convert names the same files alike.
  TTempDir cli;
  std::string tool =
      std::string(std::getenv("SONDEL_TEST_BIN") ? std::getenv("SONDEL_TEST_BIN") : ".") + "/sondel-convert";
  auto r = RunProgram({tool, "-q", "-p", "0", "-o", cli.Path().string(), "-r", Lib.Path().string(),
                       "--keep-tree", "--name", LibraryPattern});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_EQ(Tree(cli.Path()), want);

  // A name typed for a row stays whatever the pattern, below its folders.
  ASSERT_TRUE(Model()->SetDestinationTitle(3, "Mine"));
  TypePattern("{artist} - {title}");
  EXPECT_EQ(Column(TFileListModel::colDestination),
            QStringList({"band-a/first/Ayla - Dawn", "band-a/first/Ayla - t2", "band-b/loose/Bo_Dan - Rhine_",
                         "band-b/Mine"}));
  // Without the tree, an empty field names outputs after their sources again.
  QTest::mouseClick(Ui(*Form).chKeepTree, Qt::LeftButton);
  TypePattern("");
  EXPECT_EQ(Column(TFileListModel::colDestination), QStringList({"t1", "t2", "t3", "Mine"}));
}

TEST_F(LibraryTest, ARunAgainConvertsOnlyWhatChanged) {
  Form->SetNaming(LibraryPattern, true);
  Form->SetExistingFiles(TExistingFiles::Update);
  AddLibraryFolder();
  ASSERT_EQ(Model()->rowCount(), 4);
  Start();
  EXPECT_EQ(Watcher->Summaries, QStringList({"4 converted"}));
  std::set<std::string> written = Tree(Out->Path());
  // A run that converts only what changed keeps a record of what it made
  // (and a lock for the runs that share it).
  EXPECT_EQ(written.erase(".sondel-mirror"), 1u);
  EXPECT_EQ(written.erase(".sondel-mirror.lock"), 1u);
  ASSERT_EQ(written.size(), 4u);
  std::map<std::string, fs::file_time_type> times;
  for (auto& f : written) times[f] = fs::last_write_time(Out->Path() / f);

  // Nothing changed: every row is skipped, and nothing is touched.
  Start();
  EXPECT_EQ(States(Model()), QStringList({"Skipped", "Skipped", "Skipped", "Skipped"}));
  EXPECT_EQ(Watcher->Boxes, QStringList({"Nothing was converted: every output file is up to date."}));
  for (auto& [f, t] : times) EXPECT_EQ(fs::last_write_time(Out->Path() / f), t) << f;

  // One source changes: only its output is written again, in its place.
  fs::last_write_time(Lib / Tracks[2].File, fs::file_time_type::clock::now() + std::chrono::hours(1));
  Watcher->Summaries.clear();
  Start();
  EXPECT_EQ(States(Model()), QStringList({"Skipped", "Skipped", "Done", "Skipped"}));
  EXPECT_EQ(Watcher->Summaries, QStringList({"1 converted, 3 skipped"}));
  std::set<std::string> now = Tree(Out->Path());
  now.erase(".sondel-mirror");
  now.erase(".sondel-mirror.lock");
  EXPECT_EQ(now, written);
  for (auto& [f, t] : times)
    if (f.find("Rhine") == std::string::npos) {
      EXPECT_EQ(fs::last_write_time(Out->Path() / f), t) << f;
    }
}

TEST_F(LibraryTest, APatternThatCannotNameFilesStopsTheRun) {
  AddLibraryFolder();
  TypePattern("{artist}/{band}");
  // The list keeps the names of the last text that could name files (typed
  // on the way: "{artist}"); the field says why. The second "Ayla" is
  // marked with the name it would be written as.
  EXPECT_EQ(Column(TFileListModel::colDestination),
            QStringList({"Ayla", "\u26A0 Ayla (1)", "Bo_Dan", "Unknown Artist"}));
  EXPECT_TRUE(Ui(*Form).edNamePattern->toolTip().startsWith("unknown field {band}"))
      << Ui(*Form).edNamePattern->toolTip().toStdString();
  Start();
  ASSERT_EQ(Watcher->Boxes.size(), 1);
  EXPECT_TRUE(Watcher->Boxes[0].startsWith("Output names: unknown field {band}"))
      << Watcher->Boxes[0].toStdString();
  EXPECT_TRUE(Tree(Out->Path()).empty());
}

TEST_F(LibraryTest, TheNamingIsSavedWithTheOtherSettings) {
  TypePattern("{album}/{title}");
  Ui(*Form).chKeepTree->setChecked(true);
  Form->SaveSettings();
  TSettingsGroup g;
  ASSERT_TRUE(Settings->ReadGroup("Tavrik Sondel", g));
  EXPECT_EQ(g.String("namepattern"), "{album}/{title}");
  EXPECT_EQ(g.Integer("keeptree"), 1);
  Form->SetNaming(DefaultNamePattern, false);
  Form->FormCreate();
  EXPECT_EQ(Ui(*Form).edNamePattern->text(), "{album}/{title}");
  EXPECT_EQ(Form->NamePattern(), "{album}/{title}");
  EXPECT_TRUE(Form->KeepTree());
}

TEST_F(LibraryTest, MirroringTheAddedFoldersFollowsThemAndIsSaved) {
  // A lossy source among them: its lossless output says what it holds.
  fs::create_directories(Lib.Path() / "band-c");
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=duration=0.2", "-c:a", "libmp3lame", Lib / "band-c/x.mp3"}));
  QComboBox* existing = Ui(*Form).cmbExistingFiles;
  const int mirror = existing->findText("Mirror the added folders");
  ASSERT_GE(mirror, 0);
  existing->setCurrentIndex(mirror);
  ASSERT_TRUE(Form->MirrorFolders());
  AddLibraryFolder();
  ASSERT_EQ(Model()->rowCount(), 5);
  Start();
  EXPECT_EQ(Watcher->Summaries, QStringList({"5 converted"}));
  // The tree of the added folder, whatever the list shows.
  const std::set<std::string> all{".sondel-mirror",       ".sondel-mirror.lock", "band-a/first/t1.flac",
                                  "band-a/first/t2.flac", "band-b/loose/t3.flac", "band-b/t4.flac",
                                  "band-c/x.flac"};
  EXPECT_EQ(Tree(Out->Path()), all);
  const std::string lossy = "the source is lossy: this output holds no more than it";
  for (int r = 0; r < Model()->rowCount(); ++r)
    EXPECT_EQ(Model()->Status(r).Detail.find(lossy) != std::string::npos,
              Model()->AudioFiles()[size_t(r)].SourceTitleExt == "x.mp3")
        << Model()->Status(r).Detail;

  // A source gone: its output goes to the trash, the others stay as they are.
  fs::remove(Lib / "band-b/t4.flac");
  const auto kept = fs::last_write_time(Out->Path() / "band-a/first/t1.flac");
  Form->ClearAll1Click();
  AddLibraryFolder();
  ASSERT_EQ(Model()->rowCount(), 4);
  Watcher->Summaries.clear();
  Start();
  std::set<std::string> left = all;
  left.erase("band-b/t4.flac");
  EXPECT_EQ(Tree(Out->Path()), left);
  EXPECT_TRUE(fs::exists(HomePath(".local/share/Trash/files/t4.flac")));
  EXPECT_EQ(fs::last_write_time(Out->Path() / "band-a/first/t1.flac"), kept);
  EXPECT_TRUE(Events().filter("removed: ").size() == 1) << Events().join("\n").toStdString();

  // The choice is saved with the other settings.
  Form->SaveSettings();
  TSettingsGroup g;
  ASSERT_TRUE(Settings->ReadGroup("Tavrik Sondel", g));
  EXPECT_EQ(g.Integer("mirrorfolders"), 1);
  Form->SetExistingFiles(TExistingFiles::KeepBoth);
  ASSERT_FALSE(Form->MirrorFolders());
  Form->FormCreate();
  EXPECT_TRUE(Form->MirrorFolders());
  EXPECT_EQ(Form->ExistingFiles(), TExistingFiles::Update);
}

TEST_F(LibraryTest, CopyingStreamsThatFitIsTheProfilesSetting) {
  const std::string mp3 = Lib / "fits.mp3";
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=duration=1", "-ac", "2", "-ar", "44100", "-c:a", "libmp3lame",
                         "-b:a", "128k", mp3}));
  AddFiles({Media().StereoFlac(), mp3});
  ChooseMp3ForAll(0);
  auto* copy = Form->findChild<QAction*>("CopyFitting1");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->text(), "C&opy streams that already fit");
  copy->trigger();
  EXPECT_EQ(Form->Profiles[1].CopyFitting, "1");
  Start();
  EXPECT_EQ(Watcher->Summaries, QStringList({"2 converted (1 copied)"}));
  EXPECT_TRUE(Model()->Status(0).Detail.starts_with("Written to ")) << Model()->Status(0).Detail;
  EXPECT_EQ(Model()->Status(1).Detail, "Copied to " + (Out->Path() / "fits.mp3").string());
  EXPECT_EQ(Events().filter("Copied: \"" + QString::fromStdString(mp3) + "\"").size(), 1)
      << Events().join("\n").toStdString();

  // Kept with the profile's other settings.
  Form->SaveSettings();
  TSettingsGroup g;
  ASSERT_TRUE(Settings->ReadGroup("Tavrik Sondel", g));
  EXPECT_EQ(g.Integer("lasteditedprofileind"), 1);
  EXPECT_EQ(g.Integer("copyfitting"), 1);
}

namespace {

// The samples of a file as 32-bit integers (a 16-bit file's in the upper
// half), decoded by ffmpeg.
std::vector<int32_t> Samples(const std::string& AFile) {
  TRunResult r = RunProgram({"ffmpeg", "-v", "error", "-i", AFile, "-f", "s32le", "-"});
  std::vector<int32_t> s(r.Out.size() / 4);
  std::memcpy(s.data(), r.Out.data(), s.size() * 4);
  return s;
}

// "Dither when reducing bit depth" is the current profile's setting, on by
// default and saved: unchecked, the samples cut to 16 bits are the source's
// with their lowest bits dropped; checked, noise hides the cut.
TEST_F(LibraryTest, DitherWhenReducingBitDepthIsTheProfilesSetting) {
  const std::string deep = Lib / "deep.flac";
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "aevalsrc=0.01*sin(2*PI*997*t):s=48000:d=0.5", "-c:a", "flac",
                         "-sample_fmt", "s32", deep}));
  const std::vector<int32_t> source = Samples(deep);
  ASSERT_GT(source.size(), 20000u);
  AddFiles({deep});
  SelectRow(0);
  const auto wav = std::find_if(Form->Profiles.begin(), Form->Profiles.end(),
                                [](const TProfile& p) { return p.FormatExt == ".wav"; });
  ASSERT_NE(wav, Form->Profiles.end());
  const int wavInd = int(wav - Form->Profiles.begin());
  Form->SelectProfile(wavInd);
  const int at16 = Ui(*Form).cmbAudioEncoder->findText("Original, at most 16-bit");
  ASSERT_GE(at16, 0);
  Ui(*Form).cmbAudioEncoder->setCurrentIndex(at16);
  ASSERT_EQ(wav->AudioCodecName, "original/16");

  auto* dither = Form->findChild<QAction*>("Dither1");
  ASSERT_NE(dither, nullptr);
  EXPECT_EQ(dither->text(), "Dit&her when reducing bit depth");
  auto* tools = qobject_cast<QMenu*>(dither->parent());
  ASSERT_NE(tools, nullptr);
  emit tools->aboutToShow();
  EXPECT_TRUE(dither->isEnabled());
  EXPECT_TRUE(dither->isChecked());
  dither->trigger();
  EXPECT_EQ(wav->NoDither, "1");
  // Cut to the upper 16 bits of each sample.
  auto truncatedCount = [&](const std::vector<int32_t>& AOut) {
    size_t same = 0;
    for (size_t i = 0; i < source.size() && i < AOut.size(); ++i)
      same += AOut[i] == int32_t(uint32_t(source[i]) & 0xFFFF0000u);
    return same;
  };
  Start();
  const std::vector<int32_t> plain = Samples(Out->Path() / "deep.wav");
  ASSERT_EQ(plain.size(), source.size());
  EXPECT_EQ(truncatedCount(plain), source.size());

  Form->SaveSettings();
  TSettingsGroup g;
  ASSERT_TRUE(Settings->ReadGroup("Tavrik Sondel", g));
  EXPECT_EQ(g.Integer("lasteditedprofileind"), wavInd);
  EXPECT_EQ(g.Integer("dither"), 0);
  Form->FormCreate(); // the profiles read again, the stored values applied
  EXPECT_EQ(Form->Profiles[size_t(wavInd)].NoDither, "1");
  Form->SelectProfile(wavInd);
  emit tools->aboutToShow();
  EXPECT_FALSE(dither->isChecked());

  dither->trigger();
  EXPECT_EQ(Form->Profiles[size_t(wavInd)].NoDither, "");
  Start();
  const std::vector<int32_t> dithered = Samples(Out->Path() / "deep (1).wav");
  ASSERT_EQ(dithered.size(), source.size());
  EXPECT_LT(truncatedCount(dithered), source.size() * 3 / 4);
}

} // namespace

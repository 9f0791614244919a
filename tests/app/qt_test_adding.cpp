// Adding files never blocks the window: files are probed on a worker, rows
// appear as they are probed while the window repaints, a FIFO is refused
// instead of freezing it, refused files are reported once, together, with
// each one's reason, adding can be cancelled, and a folder gives every file
// whose extension the libraries read.
#include <QStatusBar>
#include <sys/stat.h>

#include "tests/app/qt_workflow.h"

namespace {

// Counts the paints of a widget.
class TPaintCounter : public QObject {
public:
  int Paints = 0;
  bool eventFilter(QObject*, QEvent* AEvent) override {
    if (AEvent->type() == QEvent::Paint) ++Paints;
    return false;
  }
};

// A folder of ACount copies of a tenth of a second of sound.
fs::path ManyFiles(const TTempDir& ADir, int ACount) {
  fs::path folder = ADir.Path() / "many";
  fs::create_directories(folder);
  std::string one = (ADir.Path() / "one.wav").string();
  MakeMedia({"-f", "lavfi", "-i", "sine=duration=0.1", "-ac", "1", "-ar", "8000", one});
  for (int i = 0; i < ACount; ++i) fs::copy_file(one, folder / fmt::format("{:03d}.wav", i));
  return folder;
}

} // namespace

TEST_F(WorkflowTest, AFifoBesideFilesIsRefusedWithoutFreezing) {
  std::string fifo = Out->Path() / "pipe.wav";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Flow->Adder->ChooseFiles = [&] {
    return QStringList{QString::fromStdString(Media().Wav1), QString::fromStdString(fifo),
                       QString::fromStdString(Media().Flac)};
  };
  Ui(*Form).AddButton->click();
  // The click has returned before any file was probed.
  EXPECT_TRUE(Flow->Adder->Adding());
  EXPECT_EQ(Model()->rowCount(), 0);
  WaitForAdding();
  EXPECT_EQ(Column(0), QStringList({"one.wav", "mono.flac"}));
  EXPECT_EQ(Watcher->Boxes,
            QStringList({"File pipe.wav is not a valid media file or its format is not supported."}));
  QStringList ev = Events();
  EXPECT_TRUE(ev.contains("-> File load error: " + QString::fromStdString(fifo) +
                          ": It is a named pipe (FIFO), not a file: reading it could wait for ever"))
      << ev.join("\n").toStdString();
}

// Files that cannot be added are reported in one box, each with its reason.
TEST_F(WorkflowTest, RefusedFilesAreReportedOnceTogether) {
  std::string text = Out->Path() / "notes.mp3";
  WriteFile(text, "these are not sounds\n");
  AddFiles({Media().Wav1, text, "/nonexistent/gone.flac", "/dev/null"});
  EXPECT_EQ(Column(0), QStringList({"one.wav"}));
  EXPECT_EQ(Watcher->Boxes,
            QStringList({"3 files are not valid media files or their format is not supported."}));
  QStringList informative = Watcher->BoxDetails.value(0).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(informative.size(), 3) << informative.join("\n").toStdString();
  EXPECT_TRUE(informative[0].startsWith(QString::fromStdString(text) + ": ")) << informative[0].toStdString();
  EXPECT_EQ(informative[1], "/nonexistent/gone.flac: No such file or directory");
  EXPECT_EQ(informative[2], "/dev/null: It is a device, not a file");
  EXPECT_EQ(Events().filter("-> File load error: ").size(), 3);
}

// A folder of 500 files: rows appear while the window repaints and shows its
// progress; a conversion cannot start meanwhile.
TEST_F(WorkflowTest, AFiveHundredFileFolderIsAddedWhileTheWindowRepaints) {
  fs::path folder = ManyFiles(*Out, 500);
  TPaintCounter paints;
  Ui(*Form).sgList->viewport()->installEventFilter(&paints);
  Flow->AddCommandLineFiles({QString::fromStdString(folder.string())});
  EXPECT_TRUE(Flow->Adder->Adding());
  EXPECT_EQ(Model()->rowCount(), 0);
  std::set<int> seen;
  int paintsWhileAdding = 0, maxShown = 0;
  bool startRefused = false;
  QElapsedTimer t;
  t.start();
  while (Flow->Adder->Adding() && t.elapsed() < 120000) {
    int before = paints.Paints;
    QTest::qWait(5);
    if (!Flow->Adder->Adding()) break;
    paintsWhileAdding += paints.Paints - before;
    seen.insert(Model()->rowCount());
    if (Form->statusBar()->isVisible()) maxShown = std::max(maxShown, Ui(*Form).AddingProgress->maximum());
    if (!startRefused && Model()->rowCount() > 0) {
      Ui(*Form).StartButton->click();
      startRefused = true;
    }
  }
  EXPECT_EQ(Model()->rowCount(), 500);
  EXPECT_EQ(Column(0).first(), "000.wav");
  EXPECT_EQ(Column(0).last(), "499.wav");
  // The rows came in many steps, and the list was painted meanwhile.
  std::vector<int> between;
  for (int n : seen)
    if (n > 0 && n < 500) between.push_back(n);
  EXPECT_GE(between.size(), 2u);
  EXPECT_GE(paintsWhileAdding, 2);
  EXPECT_EQ(maxShown, 500);
  EXPECT_FALSE(Form->statusBar()->isVisible());
  EXPECT_TRUE(startRefused);
  EXPECT_EQ(
      Watcher->Boxes,
      QStringList({"Files are still being added. Start the conversion when they are all in the list."}));
  EXPECT_FALSE(Events().contains("-> Started conversion"));
}

TEST_F(WorkflowTest, AddingCanBeCancelled) {
  fs::path folder = ManyFiles(*Out, 300);
  Flow->AddCommandLineFiles({QString::fromStdString(folder.string())});
  QElapsedTimer t;
  t.start();
  while (Model()->rowCount() < 5 && t.elapsed() < 60000) QTest::qWait(2);
  ASSERT_TRUE(Ui(*Form).AddingCancelButton->isVisible());
  Ui(*Form).AddingCancelButton->click();
  WaitForAdding();
  int rows = Model()->rowCount();
  EXPECT_GE(rows, 5);
  EXPECT_LT(rows, 300);
  EXPECT_TRUE(Watcher->Boxes.isEmpty());
  QStringList ev = Events();
  EXPECT_TRUE(ev.last().startsWith("-> Adding files cancelled: ")) << ev.last().toStdString();
  // The rows added so far stay and the list takes new files.
  AddFiles({Media().Flac});
  EXPECT_EQ(Model()->rowCount(), rows + 1);
}

// "Add a folder...": every file whose extension the libraries read, those
// the dialog's list leaves out too; pictures and text are left alone.
TEST_F(WorkflowTest, AFolderGivesEveryReadableFile) {
  fs::path folder = Out->Path() / "album";
  fs::create_directories(folder / "disc 2");
  auto make = [&](const std::string& AName, std::vector<std::string> ACodec) {
    std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=duration=0.3", "-ac", "1", "-ar", "48000"};
    args.insert(args.end(), ACodec.begin(), ACodec.end());
    args.push_back((folder / AName).string());
    MakeMedia(args);
  };
  make("a.opus", {"-c:a", "libopus"});
  make("b.aiff", {});
  make("c.mka", {"-c:a", "flac"});
  make("disc 2/d.webm", {"-c:a", "libopus"});
  make("disc 2/e.caf", {});
  WriteFile((folder / "cover.jpg").string(), "not a picture either");
  WriteFile((folder / "notes.txt").string(), "text");
  Flow->Adder->ChooseFolder = [&] { return QString::fromStdString(folder.string()); };
  Ui(*Form).Openfolder1->trigger();
  WaitForAdding();
  EXPECT_EQ(Column(0), QStringList({"a.opus", "b.aiff", "c.mka", "d.webm", "e.caf"}));
  EXPECT_TRUE(Watcher->Boxes.isEmpty()) << Watcher->Boxes.join("\n").toStdString();
}

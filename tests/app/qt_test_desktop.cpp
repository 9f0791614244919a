// The window on a desktop: a run that ends while none of its windows is
// active is told by a notification whose action opens the output folder; a
// run holds sleep off from its start to its end, cancelled or not. The
// desktop's services are played on a private bus.
#include "tests/app/qt_workflow.h"
#include "tests/platform/DesktopBusServer.h"

namespace {

using Lines = std::vector<std::string>;

class DesktopTest : public WorkflowTest {
protected:
  void SetUp() override {
    WorkflowTest::SetUp();
    ASSERT_TRUE(Bus.Start(BusDir.Path().string(), "notify-click,portal")) << Bus.Error;
    // Only the notification's action opens the folder.
    Flow->ConvForm->cbOpenOutput->setChecked(false);
  }
  // Until the run ends, no window of ours is active (or the main window is).
  void StartWithActiveWindow(QWidget* AWindow) {
    // The offscreen platform activates a window as it is shown: the run's
    // end is asked about the desktop's focus here, not the platform.
    if (!AWindow) Flow->Run->WindowActive = [] { return false; };
    QTimer keep;
    QObject::connect(&keep, &QTimer::timeout, [AWindow] { QApplication::setActiveWindow(AWindow); });
    keep.start(2);
    Start();
  }
  TTempDir BusDir;
  TTestDesktopBus Bus;
};

const std::string Inhibited = "INHIBIT|portal|12|Converting audio files";

} // namespace

TEST_F(DesktopTest, ARunEndingInTheBackgroundIsNotified) {
  AddFiles({Media().Flac, Media().Wav1});
  StartWithActiveWindow(nullptr);
  EXPECT_EQ(Watcher->Summaries, QStringList({"2 converted"}));
  Lines calls = Bus.WaitForCalls(4);
  std::string seen;
  for (const std::string& c : calls) seen += c + "\n";
  ASSERT_EQ(calls.size(), 4u) << seen;
  EXPECT_EQ(calls[0], Inhibited);
  EXPECT_EQ(calls[1], "RELEASE|portal");
  EXPECT_EQ(calls[2], "NOTIFY|Tavrik Sondel|2 converted|Tavrik Sondel has finished converting.|"
                      "open-folder|Open output folder");
  EXPECT_EQ(calls[3], "ACTION|1|open-folder");
  // The user picked "Open output folder".
  EXPECT_EQ(WaitForFile(HomePath("open.log")), Out->Path().string() + "\n");
}

TEST_F(DesktopTest, ARunEndingInFrontIsNotNotified) {
  AddFiles({Media().Wav1});
  StartWithActiveWindow(Form.get());
  EXPECT_EQ(Watcher->Summaries, QStringList({"1 converted"}));
  QTest::qWait(300);
  EXPECT_EQ(Bus.Calls(), (Lines{Inhibited, "RELEASE|portal"}));
}

TEST_F(DesktopTest, ACancelledRunLetsSleepAgainAndOffersNoFolder) {
  AddFiles({Media().Long()});
  ChooseMp3ForAll(0);
  Flow->Vornel.SetProgressInterval(100);
  Lines whileConverting;
  Watcher->OnModal = [&](QWidget* w) {
    TConvForm* f = Flow->ConvForm;
    if (w != f || f->ProgressCurrent->value() == 0 || !f->RunActive() || !whileConverting.empty()) return;
    whileConverting = Bus.Calls();
    Watcher->Answer = QMessageBox::Yes;
    f->CancelButton->click();
  };
  StartWithActiveWindow(nullptr);
  EXPECT_EQ(whileConverting, Lines{Inhibited});
  Lines calls = Bus.WaitForCalls(3);
  EXPECT_EQ(calls, (Lines{Inhibited, "RELEASE|portal", "NOTIFY|Tavrik Sondel|0 converted, 1 not converted|Tavrik "
                                                       "Sondel has finished converting.|"}));
}

TEST_F(DesktopTest, NoServicesChangeNothing) {
  Bus.Stop();
  AddFiles({Media().Wav1});
  StartWithActiveWindow(nullptr);
  EXPECT_EQ(Watcher->Summaries, QStringList({"1 converted"}));
  EXPECT_TRUE(fs::exists(Out->Path() / "one.flac"));
}

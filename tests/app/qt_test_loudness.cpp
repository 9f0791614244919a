// Loudness from the main window: the drop-down under the volume box, its
// choice kept in the settings, measuring shown as the run's first phase in
// the progress window, one events-log line per file, and Cancel while
// measuring.
#include "app/Settings.h"
#include "engine/loudness/Loudness.h"
#include "tests/app/qt_workflow.h"

namespace {

// Screenshots go to a "screenshots" folder beside the test binary's folder, which is read from
// SONDEL_TEST_BIN; without that variable the path starts at the current folder, so it normalises
// to "../screenshots".
std::string ScreenshotFolder() {
  const char* bin = std::getenv("SONDEL_TEST_BIN");
  return (fs::path(bin ? bin : ".") / ".." / "screenshots").lexically_normal().string();
}

// Collects the status text of every row in list order, so a whole run can be compared against one
// list such as {"Done", "Done"}.
QStringList States(TFileListModel* AModel) {
  QStringList l;
  for (int r = 0; r < AModel->rowCount(); ++r) l << AModel->CellText(r, TFileListModel::colStatus);
  return l;
}

} // namespace

TEST_F(WorkflowTest, TheLoudnessBoxSitsUnderTheVolumeAndIsKept) {
  // The box holds five choices, and a fresh form starts with loudness off and album mode unset.
  ASSERT_EQ(Ui(*Form).cmbLoudness->count(), 5);
  EXPECT_EQ(Form->Loudness(), TLoudnessMode::Off);
  EXPECT_FALSE(Form->LoudnessAlbum());
  // mapTo with an empty QPoint gives each widget's top-left corner in form coordinates; an equal x
  // and a larger y mean the loudness box sits straight below the volume box.
  QPoint volume = Ui(*Form).edVolume->mapTo(Form.get(), QPoint());
  QPoint loudness = Ui(*Form).cmbLoudness->mapTo(Form.get(), QPoint());
  EXPECT_LT(volume.y(), loudness.y());
  EXPECT_EQ(volume.x(), loudness.x());
  EXPECT_TRUE(Ui(*Form).cmbLoudness->toolTip().contains("-18 LUFS"))
      << Ui(*Form).cmbLoudness->toolTip().toStdString();
  // The mode and the album flag show as one combined caption in the box.
  Form->SetLoudness(TLoudnessMode::Normalize, true);
  EXPECT_EQ(Ui(*Form).cmbLoudness->currentText(), "Normalize as an album");
  Form->SaveSettings();
  TStoredSettings stored;
  ASSERT_TRUE(ReadStoredSettings(*Settings, stored));
  EXPECT_EQ(stored.Loudness, TLoudnessMode::Normalize);
  EXPECT_EQ(stored.LoudnessTarget, -18);
  EXPECT_EQ(stored.LoudnessAlbum, true);

  // A new session starts with them, and with a target set in the store.
  TSettingsGroup g;
  // Only the target is overwritten in the stored group, so the mode and album flag written by
  // SaveSettings stay; the second form must read all three, and its tooltip must show the stored
  // -16 in place of the default -18.
  g.SetInteger("loudnesstarget", -16);
  std::string err;
  ASSERT_TRUE(Settings->WriteGroup(SettingsGroupName, g, err)) << err;
  // The second form shares the fixture's settings store, folders and opener, so FormCreate reads
  // exactly what the first form saved.
  TAppServices services;
  services.Paths.AppFolder =
      std::string(std::getenv("SONDEL_TEST_BIN") ? std::getenv("SONDEL_TEST_BIN") : ".") + "/";
  services.Settings = Settings.get();
  services.Folders = &Folders;
  services.Opener = &Opener;
  TMainForm again(services, Reporter.get());
  again.FormCreate();
  EXPECT_EQ(again.Loudness(), TLoudnessMode::Normalize);
  EXPECT_TRUE(again.LoudnessAlbum());
  EXPECT_EQ(again.LoudnessTarget, -16);
  EXPECT_TRUE(Ui(again).cmbLoudness->toolTip().contains("-16 LUFS"));
}

TEST_F(WorkflowTest, MeasuringIsTheRunsFirstPhaseThenEveryFileIsNormalised) {
  // Five minutes: measuring lasts long enough to be seen part-way.
  std::string longer = Media().Dir / "longer.flac";
  // The file is generated once from lavfi arguments (a 440 Hz sine, 300 s, two channels) and
  // reused whenever it already exists.
  if (!fs::exists(longer)) {
    ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=frequency=440:duration=300", "-ac", "2", longer}));
  }
  AddFiles({longer, Media().StereoFlac()});
  Form->SetLoudness(TLoudnessMode::Normalize);
  QStringList titles;
  bool shot = false;
  // The timer fires only while Start spins the event loop, so each title the progress window shows
  // for at least one 2 ms tick is recorded once, in the order it was first seen.
  QTimer spy;
  QObject::connect(&spy, &QTimer::timeout, [&] {
    QString t = Flow->ConvForm->lblConvertingTitle->text();
    if (!titles.contains(t)) titles << t;
    // The screenshot is taken once, and only after the total bar has moved past zero, so the
    // picture shows measuring part-way through.
    if (!shot && t.startsWith("Measuring loudness") && Flow->ConvForm->isVisible() &&
        Flow->ConvForm->ProgressTotal->value() > 0) {
      fs::create_directories(ScreenshotFolder());
      shot = Flow->ConvForm->grab().save(
          QString::fromStdString(ScreenshotFolder() + "/progress-measuring.png"), "PNG");
    }
  });
  spy.start(2);
  Start();
  spy.stop();
  EXPECT_EQ(States(Model()), QStringList({"Done", "Done"}));
  // Either counter is accepted because 2 ms sampling may miss one of the two titles.
  EXPECT_TRUE(titles.contains("Measuring loudness 1/2") || titles.contains("Measuring loudness 2/2"))
      << titles.join("\n").toStdString();
  EXPECT_TRUE(shot);

  QStringList events = Events();
  int measuring = events.indexOf("-> Measuring loudness");
  int started = events.indexOf("-> Started conversion");
  ASSERT_GE(measuring, 0) << events.join("\n").toStdString();
  ASSERT_GT(started, measuring);
  QStringList lines = events.mid(measuring + 1, started - measuring - 1);
  ASSERT_EQ(lines.size(), 2) << lines.join("\n").toStdString();
  EXPECT_TRUE(lines[0].startsWith("-> Loudness of \"longer.flac\": ")) << lines[0].toStdString();
  EXPECT_TRUE(lines[1].startsWith("-> Loudness of \"stereo.flac\": ")) << lines[1].toStdString();
  for (const QString& l : lines)
    EXPECT_TRUE(l.contains(" LUFS, true peak ") && l.contains("; gain ")) << l.toStdString();

  // Each output is measured again with the same meter and must land within 0.3 of the default -18
  // LUFS target.
  for (const char* name : {"longer.flac", "stereo.flac"}) {
    TLoudnessMeter m;
    ASSERT_TRUE(m.Measure((Out->Path() / name).string())) << m.LastErrMsg();
    EXPECT_NEAR(m.Result().Integrated, -18, 0.3) << name;
  }
}

TEST_F(WorkflowTest, CancelWhileMeasuringConvertsNothing) {
  std::string second = Media().Dir / "long2.flac";
  // The long file is copied once so there are two files to measure, which leaves the test time to
  // cancel before conversion starts.
  if (!fs::exists(second)) fs::copy_file(Media().Long(), second);
  AddFiles({Media().Long(), second});
  Form->SetLoudness(TLoudnessMode::Tag);
  bool cancelled = false;
  // The handler runs for every window shown modally, but it clicks Cancel only once, only on the
  // progress window, and only while that window's title says it is measuring.
  Watcher->OnModal = [&](QWidget* AWindow) {
    if (AWindow != Flow->ConvForm || cancelled) return;
    if (!Flow->ConvForm->lblConvertingTitle->text().startsWith("Measuring loudness")) return;
    cancelled = true;
    Flow->ConvForm->CancelButton->click();
  };
  Start();
  EXPECT_TRUE(cancelled);
  // Cancelling during measuring leaves both rows unconverted, logs no start of conversion and
  // writes no output file.
  EXPECT_EQ(States(Model()), QStringList({"Not converted", "Not converted"}));
  EXPECT_TRUE(Events().contains("-> Conversion cancelled by user")) << Events().join("\n").toStdString();
  EXPECT_FALSE(Events().contains("-> Started conversion"));
  EXPECT_FALSE(fs::exists(Out->Path() / "long.flac"));
}

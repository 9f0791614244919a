// The application as main() builds it, over the real engine, for the
// workflow tests: a temporary home with recording scripts for the shell's
// open and shut-down commands, generated media, and a watcher that answers
// the modal windows. Included by exactly one source file of a test binary.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "tests/app/qt_main_controls.h"
#include "app/qt/ConversionForm.h"
#include "app/qt/ConversionRun.h"
#include "app/qt/ErrorForm.h"
#include "app/qt/FileAdder.h"
#include "app/qt/FileListModel.h"
#include "app/qt/FileListPanel.h"
#include "app/qt/LogForm.h"
#include "app/qt/MainForm.h"
#include "app/qt/QtDispatcher.h"
#include "app/qt/Reporting.h"
#include "app/qt/Workflow.h"
#include "platform/Mail.h"
#include "platform/Settings.h"
#include "platform/ShellOpen.h"
#include "platform/UserFolders.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;
namespace fs = std::filesystem;

// Readable QString values in failure messages.
inline void PrintTo(const QString& AText, std::ostream* AOut) {
  *AOut << '"' << AText.toStdString() << '"';
}

namespace {

// The process's home: settings, caches, documents and the recording scripts.
TTempDir* GHome = nullptr;
QApplication* GApp = nullptr;

std::string HomePath(const std::string& AName) {
  return (GHome->Path() / AName).string();
}

void WriteScript(const std::string& APath, const std::string& ABody) {
  WriteFile(APath, "#!/bin/sh\n" + ABody);
  fs::permissions(APath, fs::perms::owner_all);
}

class TEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    GHome = new TTempDir;
    setenv("HOME", GHome->Path().c_str(), 1);
    for (auto [name, sub] : {std::pair{"XDG_CONFIG_HOME", ".config"},
                             {"XDG_CACHE_HOME", ".cache"},
                             {"XDG_DATA_HOME", ".local/share"}}) {
      fs::create_directories(GHome->Path() / sub);
      setenv(name, (GHome->Path() / sub).c_str(), 1);
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    WriteScript(HomePath("open.sh"), "printf '%s\\n' \"$1\" >> \"$HOME/open.log\"\n");
    WriteScript(HomePath("shutdown.sh"),
                "if [ -f \"$XDG_CONFIG_HOME/Tavrik/Tavrik Sondel.conf\" ]; then s=saved; else s=unsaved; fi\n"
                "echo $s >> \"$HOME/shutdown.log\"\n");
    setenv("SONDEL_OPEN_CMD", HomePath("open.sh").c_str(), 1);
    setenv("SONDEL_SHUTDOWN_CMD", HomePath("shutdown.sh").c_str(), 1);
    static int argc = 1;
    static char name[] = "qt_test_workflow";
    static char* argv[] = {name, nullptr};
    GApp = new QApplication(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
  }
  void TearDown() override {
    delete GApp;
    delete GHome;
  }
};
const auto* GEnv = ::testing::AddGlobalTestEnvironment(new TEnvironment);

// Generated media shared by the tests.
struct TMedia {
  TTempDir Dir;
  std::string Wav1, Wav2, Flac, Mp3;
  // Two seconds of stereo FLAC: a FLAC input may choose any profile.
  const std::string& StereoFlac() {
    if (FStereoFlac.empty()) {
      FStereoFlac = Dir / "stereo.flac";
      MakeMedia(
          {"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-ac", "2", "-ar", "44100", FStereoFlac});
    }
    return FStereoFlac;
  }
  // A minute of sound: long enough for several progress reports.
  const std::string& Long() {
    if (FLong.empty()) {
      FLong = Dir / "long.flac";
      MakeMedia({"-f", "lavfi", "-i", "sine=frequency=440:duration=60", "-ac", "2", "-ar", "44100", FLong});
    }
    return FLong;
  }
  TMedia() {
    Wav1 = Dir / "one.wav";
    Wav2 = Dir / "two.final.wav";
    Flac = Dir / "mono.flac";
    Mp3 = Dir / "song.mp3";
    MakeMedia({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-ac", "2", "-ar", "44100", Wav1});
    MakeMedia({"-f", "lavfi", "-i", "sine=frequency=660:duration=1.5", "-ac", "2", "-ar", "48000", Wav2});
    MakeMedia({"-f", "lavfi", "-i", "sine=frequency=330:duration=2", "-ac", "1", "-ar", "22050", Flac});
    MakeMedia(
        {"-f", "lavfi", "-i", "sine=frequency=550:duration=1", "-c:a", "libmp3lame", "-b:a", "64k", Mp3});
  }

private:
  std::string FLong, FStereoFlac;
};
TMedia& Media() {
  static TMedia* m = new TMedia;
  return *m;
}

struct TProbe {
  std::string Codec;
  int SampleRate = 0;
  int Channels = 0;
  int64_t BitRate = 0;
  double Duration = -1;
};

[[maybe_unused]] TProbe Probe(const std::string& AFile) {
  TProbe p;
  QJsonObject o =
      QJsonDocument::fromJson(QByteArray::fromStdString(ProbeJSON(AFile, {"-show_packets"}))).object();
  QJsonObject s = o["streams"].toArray().at(0).toObject();
  p.Codec = s["codec_name"].toString().toStdString();
  p.SampleRate = s["sample_rate"].toString().toInt();
  p.Channels = s["channels"].toInt();
  p.BitRate = s["bit_rate"].toString().toLongLong();
  // The length of the packets: a header may not state it.
  for (const QJsonValue& v : o["packets"].toArray()) {
    QJsonObject k = v.toObject();
    p.Duration =
        std::max(p.Duration, k["pts_time"].toString().toDouble() + k["duration_time"].toString().toDouble());
  }
  return p;
}

// Answers the message boxes and error reports that the workflow shows
// modally, recording what they said (a question is answered Yes); closes
// the progress window once it shows a run's summary (unless it counts down
// to a shut-down); other modal windows go to OnModal.
class TModalWatcher : public QObject {
public:
  explicit TModalWatcher(TErrorReporter* AReporter, TConvForm* AConvForm) : FConvForm(AConvForm) {
    connect(&FTimer, &QTimer::timeout, this, &TModalWatcher::Poll);
    connect(AReporter, &TErrorReporter::ErrorReportShown, this,
            [this](const QString& AMessage, const QString& AMark) { Marks << AMark + ": " + AMessage; });
    FTimer.start(10);
  }
  QStringList Boxes, Questions, Reports, Marks, Summaries;
  QStringList BoxDetails; // the informative text of each box in Boxes
  std::function<void(QWidget*)> OnModal;
  bool CloseSummary = true;
  bool CloseReports = true; // false: the test answers the error window itself
  QMessageBox::StandardButton Answer = QMessageBox::Yes;

private:
  void Poll() {
    QWidget* w = QApplication::activeModalWidget();
    if (!w) return;
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
      if (box->standardButtons() & QMessageBox::Yes) {
        Questions << box->text() + " " + box->informativeText();
        box->done(Answer);
      } else {
        Boxes << box->text();
        BoxDetails << box->informativeText();
        box->done(QMessageBox::Ok);
      }
    } else if (auto* report = qobject_cast<TErrorForm*>(w)) {
      if (!CloseReports) return;
      Reports << report->lblErrorText->text();
      report->reject();
    } else if (w == FConvForm && CloseSummary && !FConvForm->RunActive() && !FConvForm->ShutdownPending()) {
      Summaries << FConvForm->lblConvertingTitle->text();
      FConvForm->CancelButton->click();
    } else if (OnModal && !FModalPending) {
      // Out of the timer's event: OnModal may open a window this watcher
      // answers.
      FModalPending = true;
      QMetaObject::invokeMethod(
          this,
          [this, w] {
            // Not again while it runs (it may wait for events).
            if (OnModal && QApplication::activeModalWidget() == w) OnModal(w);
            FModalPending = false;
          },
          Qt::QueuedConnection);
    }
  }
  TConvForm* FConvForm;
  bool FModalPending = false;
  QTimer FTimer;
};

// Calls OnShow when the watched window is shown.
class TShowSpy : public QObject {
public:
  std::function<void()> OnShow;
  bool eventFilter(QObject*, QEvent* AEvent) override {
    if (AEvent->type() == QEvent::Show && OnShow) OnShow();
    return false;
  }
};

// The application as main() builds it, in a fresh settings store.
class WorkflowTest : public ::testing::Test {
protected:
  void SetUp() override {
    Media();
    fs::remove(HomePath("open.log"));
    fs::remove(HomePath("shutdown.log"));
    fs::remove_all(GHome->Path() / ".config/Tavrik");
    fs::remove_all(GHome->Path() / "tavrik_temp");
    Out = std::make_unique<TTempDir>();
    Settings = std::make_unique<TIniSettingsStore>(DefaultSettingsFileName());
    Log = std::make_unique<TLogForm>();
    ErrForm = std::make_unique<TErrorForm>();
    Reporter = std::make_unique<TErrorReporter>(Log.get(), ErrForm.get(), Settings.get(), &Mailer, &Opener);
    TAppServices services;
    services.Paths.AppFolder =
        std::string(std::getenv("SONDEL_TEST_BIN") ? std::getenv("SONDEL_TEST_BIN") : ".") + "/";
    services.Settings = Settings.get();
    services.Folders = &Folders;
    services.Opener = &Opener;
    Form = std::make_unique<TMainForm>(services, Reporter.get());
    Flow = std::make_unique<TWorkflow>(Form.get(), Reporter.get(), &Opener);
    Form->FormCreate();
    ASSERT_TRUE(Form->ProfilesLoaded());
    ASSERT_GE(Form->Profiles.size(), 2u);
    ASSERT_EQ(Form->Profiles[0].FormatExt, ".flac");
    ASSERT_EQ(Form->Profiles[1].FormatExt, ".mp3");
    Form->show();
    Ui(*Form).edDestinationFolder->setText(QString::fromStdString(Out->Path().string()));
    Watcher = std::make_unique<TModalWatcher>(Reporter.get(), Flow->ConvForm);
  }
  void TearDown() override {
    Watcher.reset();
    Flow.reset();
    Form.reset();
    Reporter.reset();
    ErrForm.reset();
    Log.reset();
  }

  TFileListModel* Model() { return Flow->List->Model(); }
  QStringList Column(int AColumn) {
    QStringList l;
    for (int r = 0; r < Model()->rowCount(); ++r) l << Model()->CellText(r, AColumn);
    return l;
  }
  // Adding runs on a worker: waits until every file is probed.
  void WaitForAdding() {
    QElapsedTimer t;
    t.start();
    while (Flow->Adder->Adding() && t.elapsed() < 120000) QTest::qWait(5);
    ASSERT_FALSE(Flow->Adder->Adding());
  }
  // Adds through the "Open file" button, the dialog answering AFiles.
  void AddByDialog(const QStringList& AFiles) {
    Flow->Adder->ChooseFiles = [AFiles] { return AFiles; };
    Ui(*Form).AddButton->click();
    WaitForAdding();
  }
  void AddFiles(std::initializer_list<std::string> AFiles) {
    QStringList l;
    for (auto& f : AFiles) l << QString::fromStdString(f);
    AddByDialog(l);
  }
  // Event lines without their time stamps ("-> text"), and bare lines.
  QStringList Events() {
    QStringList out;
    for (const QString& l : Log->Lines()) {
      int at = l.indexOf("-> ");
      out << (at >= 0 ? l.mid(at) : l);
    }
    return out;
  }
  // Clicks Start; returns when the run has ended (the progress window is
  // closed by the run's final notice).
  void Start() {
    QElapsedTimer t;
    t.start();
    Ui(*Form).StartButton->click();
    EXPECT_LT(t.elapsed(), 60000);
  }
  static std::string WaitForFile(const std::string& APath, int AMs = 5000) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < AMs) {
      if (fs::exists(APath) && fs::file_size(APath) > 0) {
        QTest::qWait(50);
        return ReadFile(APath);
      }
      QTest::qWait(20);
    }
    return {};
  }
  void SelectRow(int ARow) { Flow->List->SelectFile(ARow); }
  // A task with profile AIndex fails when it starts: the profile's codec
  // does not fit its container.
  void BreakProfile(int AIndex) { Form->Profiles[static_cast<size_t>(AIndex)].AudioCodecName = "pcm_s16le"; }
  // Only the FLAC file of row AFlacRow converts with the MP3 profile.
  void Mp3ForOneFile(int AFlacRow) {
    Ui(*Form).chApplyToAll->setChecked(false);
    SelectRow(AFlacRow);
    ASSERT_TRUE(Ui(*Form).cmbProfile->isEnabled());
    Ui(*Form).cmbProfile->setCurrentIndex(1);
    emit Ui(*Form).cmbProfile->activated(1);
  }
  // The MP3 profile for every file: chosen while a FLAC file is selected.
  void ChooseMp3ForAll(int AFlacRow) {
    SelectRow(AFlacRow);
    ASSERT_TRUE(Ui(*Form).cmbProfile->isEnabled());
    Ui(*Form).cmbProfile->setCurrentIndex(1);
    emit Ui(*Form).cmbProfile->activated(1);
  }

  std::unique_ptr<TTempDir> Out;
  TXdgUserFolders Folders;
  TShellOpener Opener;
  TCurlMailer Mailer;
  std::unique_ptr<TIniSettingsStore> Settings;
  std::unique_ptr<TLogForm> Log;
  std::unique_ptr<TErrorForm> ErrForm;
  std::unique_ptr<TErrorReporter> Reporter;
  std::unique_ptr<TMainForm> Form;
  std::unique_ptr<TWorkflow> Flow;
  std::unique_ptr<TModalWatcher> Watcher;
  TQtDispatcher Dispatcher;
};

} // namespace

// The main window: start-up, the profile panel, enabled states, menus and the
// settings kept between runs.
#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QSpinBox>
#include <QSlider>
#include <QStackedWidget>
#include <QToolButton>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <unistd.h>

#include "app/AppPaths.h"
#include "medialib/FFLoad.h"
#include "util/FFBaseComponent.h"
#include "tests/app/qt_test_app.h"

using qttest::TTestApp;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// Returns the captions of a combo box in order, so a whole list can be compared at once.
QStringList Items(const QComboBox* ABox) {
  QStringList r;
  for (int i = 0; i < ABox->count(); ++i) r << ABox->itemText(i);
  return r;
}

// A file list of AFiles files for the profile panel.
class TFakeFiles : public IProfileUsers {
public:
  // Every file starts on profile 0 with no file selected (-1); SizeUpdates counts calls to
  // UpdateEstimatedSizes so a test can see that the sizes were estimated again.
  explicit TFakeFiles(int AFiles) : Profiles(AFiles, 0) {}
  int FileCount() const override { return static_cast<int>(Profiles.size()); }
  int SelectedFile() const override { return Selected; }
  // Profiles is indexed without bounds checks, so callers must pass an index from 0 to
  // FileCount()-1.
  int FileProfile(int i) const override { return Profiles[i]; }
  void SetFileProfile(int i, int p) override { Profiles[i] = p; }
  void UpdateEstimatedSizes() override { ++SizeUpdates; }
  // After Clear, FileCount returns 0.
  void Clear() override { Profiles.clear(); }
  std::vector<int> Profiles;
  int Selected = -1;
  int SizeUpdates = 0;
};

// The user picks item AIndex of a drop-down and its list closes.
void PickFromDropDown(QComboBox* ABox, int AIndex) {
  // Opening the popup first makes the hide below count as a close-up. Emitting activated stands
  // for the user's pick, because in Qt setCurrentIndex alone emits only currentIndexChanged, not
  // activated.
  ABox->showPopup();
  ABox->setCurrentIndex(AIndex);
  emit ABox->activated(AIndex);
  ABox->hidePopup();
}

} // namespace

// Runs first: the libraries must not be loaded by an earlier test of the process.
TEST(MainWindowStart, MissingMediaLibrariesAreReportedAndTheWindowStaysUsable) {
  // Once the libraries are loaded in this process, the unusable library file below would never be
  // tried, so the failure could not appear.
  if (MediaLibrariesLoaded()) GTEST_SKIP() << "media libraries already loaded in this process";
  TTestApp app;
  std::filesystem::create_directories(app.AppDir / "LibAV");
  // A text file placed under the util library's name in the app's LibAV folder makes loading fail.
  WriteFile((app.AppDir / "LibAV" / TFFLoader::FileName(avUtil)).string(), "not a library");
  TMainForm& w = app.Start();

  // There must be exactly one report, with the CLM_FFAVLibLoad mark, and its message must equal
  // the loader's last error text.
  ASSERT_EQ(app.Reports->Entries.size(), 1u);
  EXPECT_EQ(app.Reports->Entries[0].Mark, "CLM_FFAVLibLoad");
  QString msg = app.Reports->Entries[0].Message;
  EXPECT_FALSE(msg.isEmpty());
  EXPECT_EQ(msg.toStdString(), FFLoader().LastErrMsg());
  // The log holds a single line that ends with "-> message" but does not start with it, so some
  // prefix comes before the arrow.
  QStringList log = app.LogForm->Lines();
  ASSERT_EQ(log.size(), 1);
  EXPECT_TRUE(log[0].endsWith("-> " + msg)) << log[0].toStdString();
  EXPECT_FALSE(log[0].startsWith("-> "));
  // The rest of the start-up ran and the panel works.
  EXPECT_EQ(Ui(w).cmbProfile->count(), 5);
  // Start-up went on after the load failure: picking item 1 switches the profile and refills the
  // bit-rate box with that profile's three choices.
  PickFromDropDown(Ui(w).cmbProfile, 1);
  EXPECT_EQ(w.CurrentProfileInd, 1);
  EXPECT_EQ(Items(Ui(w).cmbAudioBitRate), QStringList({"128 kbps", "192 kbps", "320 kbps"}));
}

TEST(MainWindowStart, FirstStartWithoutSettings) {
  TTestApp app;
  // With the getting-started picture present, that page is the one shown over the list.
  app.WritePicture();
  TMainForm& w = app.Start();

  EXPECT_TRUE(app.Reports->Entries.empty());
  EXPECT_EQ(w.windowTitle(), "Tavrik Sondel");
  // Without stored settings, the output folder is built under the test home's Documents folder and
  // created at start-up.
  std::string output = (app.Home / "Documents/Tavrik/Tavrik Sondel/Output").string();
  EXPECT_TRUE(FolderExists(output));
  EXPECT_EQ(Ui(w).edDestinationFolder->text().toStdString(), output);
  // A folder may be typed or pasted.
  EXPECT_FALSE(Ui(w).edDestinationFolder->isReadOnly());
  // The add-files dialog starts in the home Music folder; the temporary folder is kept with its
  // trailing slash.
  EXPECT_EQ(w.OpenDialogInitialFolder.toStdString(), (app.Home / "Music").string());
  EXPECT_EQ(w.TempFolder, "/tmp/");
  EXPECT_EQ(Items(Ui(w).cmbProfile), QStringList({"FLAC", "MP3", "AAC", "Ogg Vorbis", "Odd"}));
  EXPECT_EQ(Ui(w).cmbProfile->currentIndex(), 0);
  EXPECT_EQ(w.CurrentProfileInd, 0);
  EXPECT_EQ(w.LastEditedProfileInd, -1);
  EXPECT_EQ(Items(Ui(w).cmbSampleRate), QStringList({"Original", "44100 Hz"}));
  // The default sample rate is index 1 (44100 Hz), not "Original".
  EXPECT_EQ(Ui(w).cmbSampleRate->currentIndex(), 1);
  EXPECT_EQ(Ui(w).cmbChannel->currentText(), "Stereo");
  EXPECT_EQ(Ui(w).cmbAudioEncoder->currentText(), "FLAC");
  EXPECT_EQ(Ui(w).cmbAudioBitRate->currentText(), "~900 kbps");
  EXPECT_EQ(Ui(w).edVolume->value(), 100);
  EXPECT_EQ(Ui(w).edVolume->minimum(), 1);
  EXPECT_EQ(Ui(w).edVolume->maximum(), 5000);
  EXPECT_TRUE(Ui(w).chApplyToAll->isChecked());
  EXPECT_FALSE(Ui(w).chMerge->isChecked());
  ASSERT_FALSE(app.Reporter->ReportLines.empty());
  EXPECT_EQ(app.Reporter->ReportLines[0], "FFLOGGER HISTORY:");
  // The list with its columns, covered by the getting-started picture.
  const int widths[] = {132, 92, 87, 115, 48, 90};
  for (int c = 0; c < 6; ++c) EXPECT_EQ(Ui(w).sgList->columnWidth(c), widths[c]);
  EXPECT_EQ(Ui(w).sgList->horizontalHeader()->height(), 20);
  EXPECT_EQ(Ui(w).sgList->model()->headerData(3, Qt::Horizontal).toString(), "Destination File");
  EXPECT_EQ(Ui(w).ListPages->currentWidget(), Ui(w).GettingStartedPanel);
  EXPECT_FALSE(Ui(w).GettingStartedImage->pixmap().isNull());
  // The design size is the first size and the smallest; the list, the
  // panel and the buttons have at least their design sizes.
  EXPECT_EQ(w.size(), QSize(594, 438));
  EXPECT_EQ(w.minimumSize(), QSize(594, 438));
  // The minimum size hint, widened to the minimum size, must still equal the design size. If it is
  // taller, the message prints the hint heights of the central widget, both columns, the panel and
  // the menu bar so the oversized part can be found.
  EXPECT_EQ(w.minimumSizeHint().expandedTo(w.minimumSize()), QSize(594, 438))
      << w.centralWidget()->minimumSizeHint().height() << " list "
      << w.findChild<QWidget*>("ListColumn")->minimumSizeHint().height() << " settings "
      << w.findChild<QWidget*>("SettingsColumn")->minimumSizeHint().height() << " panel "
      << Ui(w).OutputSettings->minimumSizeHint().height() << " menu " << w.menuBar()->height();
  // These are lower bounds because the layout may give these widgets more room than their design
  // sizes; only the start button's height and the add button's size are exact.
  EXPECT_GE(Ui(w).ListPages->width(), 360);
  EXPECT_GE(Ui(w).ListPages->height(), 114);
  EXPECT_GE(Ui(w).OutputSettings->width(), 177);
  EXPECT_GE(Ui(w).OutputSettings->height(), 335);
  EXPECT_GE(Ui(w).StartButton->width(), 176);
  EXPECT_EQ(Ui(w).StartButton->height(), 55);
  EXPECT_EQ(Ui(w).AddButton->size(), QSize(113, 41));

  // Closing writes the settings; hiding the drop-downs is no edit.
  app.Stop();
  TIniSettingsStore store(app.SettingsFile());
  TSettingsGroup g;
  ASSERT_TRUE(store.ReadGroup("Tavrik Sondel", g));
  EXPECT_EQ(g.String("OutputPath"), output);
  // Only the recent profile index is stored. Without a profile edit there is no
  // lasteditedprofileind or audiobitrate, and the unused add-files dialog leaves no
  // OpenAudioDialogPath.
  EXPECT_EQ(g.Integer("recentprofileind"), 0);
  EXPECT_FALSE(g.Has("lasteditedprofileind"));
  EXPECT_FALSE(g.Has("audiobitrate"));
  EXPECT_FALSE(g.Has("OpenAudioDialogPath"));
}

TEST(MainWindowStart, WithoutPictureTheListShows) {
  TTestApp app;
  TMainForm& w = app.Start();
  EXPECT_EQ(Ui(w).ListPages->currentWidget(), Ui(w).sgList);
}

TEST(MainWindowStart, WithoutProfileSetNothingElseHappensAndSettingsSurvive) {
  for (std::string content :
       {std::string("missing"), std::string(), EncodeProfileSet("<ProfileSet>\n</ProfileSet>\n")}) {
    SCOPED_TRACE(content);
    TTestApp app(false);
    // For the "missing" case nothing is written, so formats.dat does not exist.
    if (content != "missing") WriteFile((app.AppDir / "sondel-profiles/formats.dat").string(), content);
    const std::string stored = "[Tavrik Sondel]\nOutputPath=/somewhere/else\nrecentprofileind=2\n";
    app.WriteSettings(stored);
    // The loaded state is noted before start because an earlier test may already have loaded the
    // libraries; only when they were not loaded can the test show that start-up stopped before
    // loading them.
    bool loadedBefore = MediaLibrariesLoaded();
    TMainForm& w = app.Start();
    if (!loadedBefore) {
      EXPECT_FALSE(MediaLibrariesLoaded()); // start-up stopped before loading them
    }

    // A single "Error loading profiles" report; the profile box stays empty, no destination folder
    // is set and no Documents folder is created.
    ASSERT_EQ(app.Reports->Entries.size(), 1u);
    EXPECT_EQ(app.Reports->Entries[0].Message, "Error loading profiles");
    EXPECT_EQ(app.Reports->Entries[0].Mark, "CLM_LoadProfiles");
    EXPECT_EQ(Ui(w).cmbProfile->count(), 0);
    EXPECT_EQ(Ui(w).edDestinationFolder->text(), "");
    EXPECT_FALSE(FolderExists((app.Home / "Documents/Tavrik").string()));
    // Using the panel does nothing harmful.
    w.SelectProfile(0);
    Ui(w).chApplyToAll->click();
    Ui(w).chApplyToAll->click();
    w.ClearAll1Click();
    app.Stop();
    EXPECT_EQ(app.Reports->Entries.size(), 1u);
    // The settings file must remain byte for byte as it was written, so a failed start-up leaves
    // the stored values alone.
    EXPECT_EQ(ReadFile(app.SettingsFile()), stored);
  }
}

TEST(MainWindow, EnabledStatesFollowTheList) {
  TTestApp app;
  TMainForm& w = app.Start();
  // popup holds the list's context actions, whose state follows the list; always holds actions
  // that stay enabled at every stage.
  QList<QAction*> popup = {Ui(w).Remove1,   Ui(w).ClearAll1,  Ui(w).Rename1,         Ui(w).MoveUp1,
                           Ui(w).MoveDown1, Ui(w).ClipVideo1, Ui(w).FileInformation1, Ui(w).EditTags1};
  QList<QAction*> always = {Ui(w).Openaudio1, Ui(w).Close1,        Ui(w).Exit1,   Ui(w).Item11,
                            Ui(w).Item21,     Ui(w).Item31,        Ui(w).MoveUp2, Ui(w).MoveDown2,
                            Ui(w).ClipVideo2, Ui(w).AddVideoFiles1, Ui(w).Tags1};
  // The Edit and Trim buttons follow AButtons and the popup actions follow APopup, while Start and
  // Add stay enabled and Someitem31 stays disabled at every stage.
  auto check = [&](const char* AStage, bool AButtons, bool APopup) {
    SCOPED_TRACE(AStage);
    EXPECT_EQ(Ui(w).EditButton->isEnabled(), AButtons);
    EXPECT_EQ(Ui(w).ClipButton->isEnabled(), AButtons);
    for (QAction* a : popup) EXPECT_EQ(a->isEnabled(), APopup) << a->objectName().toStdString();
    for (QAction* a : always) EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
    EXPECT_TRUE(Ui(w).StartButton->isEnabled());
    EXPECT_TRUE(Ui(w).AddButton->isEnabled());
    EXPECT_FALSE(Ui(w).Someitem31->isEnabled());
  };
  // Trimming and file information follow the list once they are built.
  w.SetFeatureAvailable(TFeature::Trim, true);
  w.SetFeatureAvailable(TFeature::FileInformation, true);
  // The start state and the cleared state differ: the popup actions are enabled at start but
  // disabled after Clear All.
  check("at start", false, true);
  w.ListFilesAdded();
  check("after adding", true, true);
  EXPECT_EQ(Ui(w).ListPages->currentWidget(), Ui(w).sgList);
  Ui(w).ClearAll1->trigger();
  check("after Clear All", false, false);
}

// Until their work is built, the controls of preview, trimming and file
// information stay disabled whatever the list holds, and say why.
TEST(MainWindow, ControlsOfFeaturesNotBuiltSaySo) {
  TTestApp app;
  TMainForm& w = app.Start();
  // Files are added so that each disabled control below comes from its feature being unavailable,
  // not from an empty list.
  w.ListFilesAdded();
  const struct {
    QWidget* Control;
    const char* Tip;
  } widgets[] = {{Ui(w).PlayButton, "Preview"},     {Ui(w).PauseButton, "Preview"},
                 {Ui(w).StopButton, "Preview"},     {Ui(w).VideoTrackBar, "Preview"},
                 {Ui(w).VolumeTrackBar, "Preview"}, {Ui(w).ClipButton, "Trimming"}};
  // Each control's tooltip is its feature name followed by the fixed "not available" suffix.
  for (auto& c : widgets) {
    EXPECT_FALSE(c.Control->isEnabled()) << c.Control->objectName().toStdString();
    EXPECT_EQ(c.Control->toolTip(), QString(c.Tip) + " is not available in this version yet");
  }
  for (QAction* a : {Ui(w).ClipVideo1, Ui(w).ClipVideo2, Ui(w).FileInformation1}) {
    EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    EXPECT_TRUE(a->toolTip().endsWith(" is not available in this version yet")) << a->toolTip().toStdString();
  }
  // Making preview available enables Play and removes the "not available" text from its tooltip.
  w.SetFeatureAvailable(TFeature::Preview, true);
  EXPECT_TRUE(Ui(w).PlayButton->isEnabled());
  EXPECT_FALSE(Ui(w).PlayButton->toolTip().contains("not available"));
}

// Every button says what it does; "Clear" says what it clears.
TEST(MainWindow, EveryButtonHasATooltip) {
  TTestApp app;
  TMainForm& w = app.Start();
  for (QAbstractButton* b : w.findChildren<QAbstractButton*>()) {
    // Hidden buttons and check boxes are skipped; every other button must have a tooltip.
    if (!b->isVisibleTo(&w) || qobject_cast<QCheckBox*>(b)) continue;
    EXPECT_FALSE(b->toolTip().isEmpty()) << b->objectName().toStdString();
  }
  EXPECT_TRUE(Ui(w).EditButton->toolTip().startsWith("Removes the selected file from the list"));
  EXPECT_EQ(Ui(w).Item21->toolTip(), "Removes every file from the list");
}

// The window grows; the list takes most of the room, and the size is kept
// for the next start. It never gets smaller than its design size.
TEST(MainWindow, TheWindowGrowsAndKeepsItsSize) {
  TTestApp app;
  TMainForm& w = app.Start();
  w.ListFilesAdded();
  QSize list = Ui(w).ListPages->size(), panel = Ui(w).OutputSettings->size();
  // The target of 780x560 is bounded by the screen, and at least 700 pixels of width are needed
  // for the comparisons below to mean anything.
  QSize big = QSize(780, 560).boundedTo(w.screen()->availableSize());
  ASSERT_GT(big.width(), 700);
  w.resize(big);
  QApplication::processEvents();
  int gainedW = Ui(w).ListPages->width() - list.width(),
      panelW = Ui(w).OutputSettings->width() - panel.width();
  // At 780 wide the window gains 186 pixels, so the list must gain more than 139 and more than
  // twice the panel's gain; at 560 high, all 122 extra pixels go to the list.
  EXPECT_GT(gainedW, (big.width() - 594) * 3 / 4);
  EXPECT_GT(gainedW, 2 * panelW);
  EXPECT_EQ(Ui(w).ListPages->height() - list.height(), big.height() - 438);
  // The columns whose texts may be long take the width the list gains
  // beyond the columns' design widths.
  Ui(w).sgList->resize(TListView::DesignWidth() + 200, Ui(w).sgList->height());
  EXPECT_GT(Ui(w).sgList->columnWidth(0), 132);
  EXPECT_GT(Ui(w).sgList->columnWidth(3), 115);
  EXPECT_EQ(Ui(w).sgList->columnWidth(1), 92);
  EXPECT_EQ(Ui(w).sgList->columnWidth(2), 87);
  app.Stop();

  // The next start restores the stored size, and resizing below the design size is clamped back to
  // 594x438.
  TMainForm& again = app.Start();
  EXPECT_EQ(again.size(), big);
  again.resize(200, 100);
  EXPECT_EQ(again.size(), QSize(594, 438));
}

TEST(MainWindow, MenusButtonsAndPanelCaptions) {
  TTestApp app;
  TMainForm& w = app.Start();
  // Captions without their accelerator marks.
  auto caption = [](QAction* a) { return QString(a->text()).remove(QRegularExpression("&(?!&)")); };
  // Each menu becomes a list of "objectName=caption" entries, with "-" for separators, so order,
  // names and captions are all checked at once.
  auto describe = [&](QMenu* AMenu) {
    QStringList r;
    for (QAction* a : AMenu->actions())
      r << (a->isSeparator() ? QString("-") : a->objectName() + "=" + caption(a));
    return r;
  };
  QStringList menus;
  for (QAction* a : w.menuBar()->actions()) menus << a->text();
  EXPECT_EQ(menus, QStringList({"&File", "&Edit", "&Tools", "&Help"}));
  auto menu = [&](int i) { return w.menuBar()->actions()[i]->menu(); };
  EXPECT_EQ(describe(menu(0)),
            QStringList({"Openaudio1=Add audio files", "Openfolder1=Add a folder...", "-",
                         "Someitem31=File Information", "Close1=Start Conversion", "-", "Exit1=Exit"}));
  EXPECT_EQ(describe(menu(1)),
            QStringList({"Item11=Remove", "Item21=Clear All", "Item31=Rename", "-", "MoveUp2=Move Up",
                         "MoveDown2=Move Down", "-", "ClipVideo2=Edit Audio...", "Tags1=Tags\u2026"}));
  EXPECT_EQ(describe(menu(2)),
            QStringList({"oolsitem11=Events Log", "-", "SaveProfile1=Save as new profile\u2026",
                         "DeleteProfile1=Delete profile", "ReportsAtEnd1=Show error reports at the end of a run",
                         "-", "FilesAtOnce1=Files at once", "Verify1=Verify outputs",
                         "CopyFitting1=Copy streams that already fit",
                         "Dither1=Dither when reducing bit depth", "-",
                         "MergeChapters1=Merged file's chapters"}));
  EXPECT_EQ(describe(menu(3)), QStringList({"Help2=Online Guide", "-", "Support1=Support",
                                            "ProductPage1=Product Page", "-", "About1=About"}));
  EXPECT_EQ(
      describe(Ui(w).ListMenu),
      QStringList({"AddVideoFiles1=Add Files...", "AddFolder1=Add a Folder...", "-", "Remove1=Remove",
                   "ClearAll1=Clear All", "Rename1=Rename", "-", "MoveUp1=Move Up", "MoveDown1=Move Down",
                   "-", "ConvertSelected1=Convert selected", "-", "ClipVideo1=Trim Audio...", "-",
                   "FileInformation1=File Information", "EditTags1=Edit Tags\u2026"}));
  // Every item of the menu bar has its own accelerator within its menu.
  for (QAction* m : w.menuBar()->actions()) {
    QSet<QChar> keys;
    for (QAction* a : m->menu()->actions()) {
      if (a->isSeparator()) continue;
      // The letter after the first '&' is the accelerator. It is compared in lower case, so 'A'
      // and 'a' clash, and an item with no '&' fails the test.
      int at = a->text().indexOf('&');
      ASSERT_GE(at, 0) << a->objectName().toStdString();
      EXPECT_FALSE(keys.contains(a->text()[at + 1].toLower())) << a->objectName().toStdString();
      keys.insert(a->text()[at + 1].toLower());
    }
  }
  const struct {
    QAction* Item;
    const char* Keys;
  } shortcuts[] = {
      {Ui(w).Openaudio1, "Ctrl+O"}, {Ui(w).Item11, "Del"}, {Ui(w).Item31, "F2"}, {Ui(w).Exit1, "Ctrl+Q"}};
  // QKeySequence::toString gives the portable text form, for example "Ctrl+O".
  for (auto& s : shortcuts)
    EXPECT_EQ(s.Item->shortcut().toString(), s.Keys) << s.Item->objectName().toStdString();
  // The buttons show their captions as they are, one letter underlined.
  auto shown = [](const QString& AText) { return QString(AText).remove(QRegularExpression("&(?!&)")); };
  EXPECT_EQ(shown(Ui(w).AddButton->text()), "Open file");
  EXPECT_EQ(shown(Ui(w).EditButton->text()), "Clear");
  EXPECT_EQ(shown(Ui(w).ClipButton->text()), "Trim");
  EXPECT_EQ(shown(Ui(w).StartButton->text()), "Start");
  // The trailing spaces in the Support caption are part of the expected text.
  EXPECT_EQ(shown(Ui(w).SupportButton->text()), "Support   ");
  EXPECT_EQ(Ui(w).OutputSettings->title(), "Output Settings");
  EXPECT_EQ(shown(Ui(w).chApplyToAll->text()), "Apply the settings to all  items");
  EXPECT_EQ(shown(Ui(w).chMerge->text()), "Merge output music to one file");
  EXPECT_EQ(shown(Ui(w).spSkinButton1->text()), "Change");
  EXPECT_EQ(shown(Ui(w).spSkinButton3->text()), "Open");
  QStringList labels;
  // Labels are gathered from the whole panel, so only their presence is checked, not their order.
  for (QLabel* l : Ui(w).OutputSettings->findChildren<QLabel*>()) labels << shown(l->text());
  for (const char* t : {"Codec:", "Sample:", "Bit rate:", "Channels:", "Vol. (%):", "Output:"})
    EXPECT_TRUE(labels.contains(t)) << t;
}

TEST(MainWindow, EventsLogAndAboutOpenModally) {
  TTestApp app;
  // The logo is copied from the built sondel-profiles folder into the test app's folder so the
  // About box can show it.
  std::filesystem::copy_file(
      std::string(std::getenv("SONDEL_TEST_BIN") ? std::getenv("SONDEL_TEST_BIN") : ".") +
          "/sondel-profiles/logo.bmp",
      app.AppDir / "sondel-profiles/logo.bmp");
  TMainForm& w = app.Start();
  // The version the programs, the error report and the metainfo give.
  EXPECT_EQ(app.About->lblVersion->text(), "Version " SONDEL_VERSION_TEXT);
  EXPECT_FALSE(app.About->Logo->pixmap().isNull());
  std::vector<QWidget*> seen;
  // singleShot(0) queues the check, so it runs inside the modal loop that the next trigger starts.
  // It records the active modal widget and clicks OK, which ends that loop and lets the next line
  // run.
  auto closeModal = [&](QDialog* ADialog, QPushButton* AOk) {
    QTimer::singleShot(0, [&seen, ADialog, AOk] {
      seen.push_back(QApplication::activeModalWidget());
      if (ADialog->isVisible()) AOk->click();
    });
  };
  closeModal(app.LogForm.get(), app.LogForm->OKButton);
  Ui(w).oolsitem11->trigger();
  closeModal(app.About.get(), app.About->OKButton);
  Ui(w).About1->trigger();
  // The modal widgets were the log first, then About, and both are closed afterwards.
  EXPECT_EQ(seen, std::vector<QWidget*>({app.LogForm.get(), app.About.get()}));
  EXPECT_FALSE(app.LogForm->isVisible());
  EXPECT_FALSE(app.About->isVisible());
}

TEST(MainWindow, WebPagesAndOutputFolderOpenThroughTheShell) {
  TTestApp app;
  std::string out = (app.Root.Path() / "opened.txt").string();
  // SONDEL_OPEN_CMD is set to a recorder command that writes each opened target to out; it is
  // unset at the end so it does not reach later tests.
  setenv("SONDEL_OPEN_CMD", qttest::OpenRecorder(app.Root.Path().string(), out).c_str(), 1);
  // The support address is read from the [Web] section of the settings.
  app.WriteSettings("[Web]\nSupport=https://support.test/page\n");
  // The guide installed with the program is what Help opens.
  const std::string guide = (app.AppDir / "sondel-profiles/guide.html").string();
  WriteFile(guide, "<html></html>");
  TMainForm& w = app.Start();
  Ui(w).SupportButton->click();
  Ui(w).Help2->trigger();
  Ui(w).ProductPage1->trigger();
  Ui(w).spSkinButton3->click();
  // Each opens in a process of its own: they may finish in any order.
  const QString page = QUrl::fromLocalFile(QString::fromStdString(guide)).toString();
  QStringList expected = {"https://support.test/page", page, page + "#sondel",
                          Ui(w).edDestinationFolder->text()};
  expected.sort();
  auto opened = [&] {
    QStringList l = QString::fromStdString(ReadFile(out)).split('\n', Qt::SkipEmptyParts);
    l.sort();
    return l;
  };
  // Polls up to 1000 times at 10 ms, about 10 s in all, until the recorded list matches.
  for (int i = 0; i < 1000 && opened() != expected; ++i) usleep(10000);
  EXPECT_EQ(opened(), expected);
  // With a browser available, no manual page is shown.
  EXPECT_TRUE(app.ManualPages.empty());
  unsetenv("SONDEL_OPEN_CMD");
}

// Without a browser (or without the guide) Help shows the manual page.
TEST(MainWindow, HelpWithoutABrowserShowsTheManualPage) {
  TTestApp app;
  // With BrowserSet returning false, both Help and Support show the "sondel" manual page in place
  // of a web page.
  app.BrowserSet = [] { return false; };
  std::string out = (app.Root.Path() / "opened.txt").string();
  setenv("SONDEL_OPEN_CMD", qttest::OpenRecorder(app.Root.Path().string(), out).c_str(), 1);
  WriteFile((app.AppDir / "sondel-profiles/guide.html").string(), "<html></html>");
  TMainForm& w = app.Start();
  Ui(w).Help2->trigger();
  Ui(w).Support1->trigger();
  EXPECT_EQ(app.ManualPages, std::vector<std::string>({"sondel", "sondel"}));
  // Waits 200 ms so that any open process would have had time to write; the file must still not
  // exist.
  usleep(200000);
  EXPECT_FALSE(std::filesystem::exists(out));
  unsetenv("SONDEL_OPEN_CMD");
}

TEST(ProfilePanel, SelectionWithAndWithoutApplyToAll) {
  TTestApp app;
  TMainForm& w = app.Start();
  TFakeFiles files(3);
  // Three files, all on profile 0, with the middle one selected.
  files.Selected = 1;
  w.SetProfileUsers(&files);

  // With apply-to-all off, only the selected file takes the pick, giving {0, 2, 0}; profile 2's
  // bit rates and Mono channel fill the boxes.
  Ui(w).chApplyToAll->setChecked(false);
  PickFromDropDown(Ui(w).cmbProfile, 2);
  EXPECT_EQ(files.Profiles, std::vector<int>({0, 2, 0}));
  EXPECT_EQ(w.CurrentProfileInd, 2);
  EXPECT_EQ(w.RecentProfileInd, 2);
  EXPECT_EQ(Items(Ui(w).cmbAudioBitRate), QStringList({"96 kbps", "160 kbps"}));
  EXPECT_EQ(Ui(w).cmbAudioEncoder->currentText(), "AAC"); // chosen "AAC" matches "aac" regardless of case
  EXPECT_EQ(Ui(w).cmbChannel->currentText(), "Mono");
  // The count of size updates is saved so the re-estimate triggered by checking the box can be
  // seen.
  int updates = files.SizeUpdates;

  // Checking the box gives every file the current profile.
  Ui(w).chApplyToAll->click();
  EXPECT_EQ(files.Profiles, std::vector<int>({2, 2, 2}));
  EXPECT_GT(files.SizeUpdates, updates);
  PickFromDropDown(Ui(w).cmbProfile, 3);
  EXPECT_EQ(files.Profiles, std::vector<int>({3, 3, 3}));
  // Unchecking changes nothing.
  Ui(w).chApplyToAll->click();
  EXPECT_EQ(files.Profiles, std::vector<int>({3, 3, 3}));
  // A selection on no file touches no file.
  files.Selected = -1;
  // With apply-to-all off and no file selected, a pick changes no file's profile.
  PickFromDropDown(Ui(w).cmbProfile, 1);
  EXPECT_EQ(files.Profiles, std::vector<int>({3, 3, 3}));
  // The users are cleared before files leaves scope.
  w.SetProfileUsers(nullptr);
}

TEST(ProfilePanel, CloseUpStoresValuesAndRecordsTheProfile) {
  TTestApp app;
  TMainForm& w = app.Start();
  PickFromDropDown(Ui(w).cmbProfile, 1);
  // Closing a drop-down without a change still records the profile.
  Ui(w).cmbChannel->showPopup();
  Ui(w).cmbChannel->hidePopup();
  QApplication::processEvents();
  EXPECT_EQ(w.LastEditedProfileInd, 1);
  EXPECT_EQ(w.Profiles[1].Channel, "2");
  // A change stores the value, not the caption.
  PickFromDropDown(Ui(w).cmbAudioBitRate, 2);
  PickFromDropDown(Ui(w).cmbSampleRate, 2);
  EXPECT_EQ(w.Profiles[1].AudioBitRate, "320000");
  EXPECT_EQ(w.Profiles[1].SampleRate, "48000");
  EXPECT_TRUE(app.Reports->Entries.empty());

  // Profile 4 chooses a channel count its list lacks: that box has no selection.
  PickFromDropDown(Ui(w).cmbProfile, 4);
  EXPECT_EQ(Ui(w).cmbChannel->currentIndex(), -1);
  // A close-up while the channel box has no selection gives a single "Error setting profile"
  // report, yet profile 4 is still recorded as last edited.
  Ui(w).cmbAudioEncoder->showPopup();
  Ui(w).cmbAudioEncoder->hidePopup();
  QApplication::processEvents();
  ASSERT_EQ(app.Reports->Entries.size(), 1u);
  EXPECT_EQ(app.Reports->Entries[0].Message, "Error setting profile");
  EXPECT_EQ(app.Reports->Entries[0].Mark, "CLM_SettingProfile");
  EXPECT_EQ(w.LastEditedProfileInd, 4);
}

TEST(SettingsPersistence, ProfileEditSurvivesARestart) {
  TTestApp app;
  // The stored dialog folder must come through the edit and restart unchanged.
  app.WriteSettings("[Tavrik Sondel]\nOpenAudioDialogPath=" + (app.Home / "Music").string() + "\n");
  {
    TMainForm& w = app.Start();
    PickFromDropDown(Ui(w).cmbProfile, 3);
    PickFromDropDown(Ui(w).cmbAudioBitRate, 2); // 256 kbps
    PickFromDropDown(Ui(w).cmbChannel, 0);      // Mono
    app.Stop();
  }
  TIniSettingsStore store(app.SettingsFile());
  TSettingsGroup g;
  ASSERT_TRUE(store.ReadGroup("Tavrik Sondel", g));
  // The edited profile is stored as values: its index, the bit rate and channel picks, its
  // unchanged sample rate and the codec name.
  EXPECT_EQ(g.Integer("lasteditedprofileind"), 3);
  EXPECT_EQ(g.Integer("recentprofileind"), 3);
  EXPECT_EQ(g.String("audiobitrate"), "256000");
  EXPECT_EQ(g.String("channels"), "1");
  EXPECT_EQ(g.String("samplerate"), "44100");
  EXPECT_EQ(g.String("audiocodecname"), "libvorbis");
  EXPECT_EQ(g.String("OutputPath"), (app.Home / "Documents/Tavrik/Tavrik Sondel/Output").string());
  // The add-files dialog was never used: its stored folder stays.
  EXPECT_EQ(g.String("OpenAudioDialogPath"), (app.Home / "Music").string());

  TMainForm& w = app.Start();
  EXPECT_TRUE(app.Reports->Entries.empty());
  // After a restart the edited profile is selected and its edited values are shown in the boxes.
  EXPECT_EQ(Ui(w).cmbProfile->currentIndex(), 3);
  EXPECT_EQ(w.LastEditedProfileInd, 3);
  EXPECT_EQ(w.Profiles[3].AudioBitRate, "256000");
  EXPECT_EQ(Ui(w).cmbAudioBitRate->currentText(), "256 kbps");
  EXPECT_EQ(Ui(w).cmbChannel->currentText(), "Mono");
  // Other profiles come from the profile set unchanged.
  EXPECT_EQ(w.Profiles[1].AudioBitRate, "192000");
}

TEST(SettingsPersistence, StoredValuesOfTheWrongTypeOrRangeAreIgnored) {
  struct TCase {
    const char* Stored;
    int Recent;
    int LastEdited;
  };
  // The first four cases use a non-number, indexes past the five profiles, negatives, an
  // overflowing integer and an empty value; each falls back to recent 0 and last-edited -1. The
  // last case has valid indexes, so profile 1 takes 48000 but ignores bit rate 999 and channels
  // "two".
  const TCase cases[] = {
      {"recentprofileind=abc\nlasteditedprofileind=1.5\n", 0, -1},
      {"recentprofileind=5\nlasteditedprofileind=42\naudiobitrate=1\n", 0, -1},
      {"recentprofileind=-1\nlasteditedprofileind=-3\n", 0, -1},
      {"recentprofileind=99999999999\nlasteditedprofileind=\n", 0, -1},
      {"recentprofileind=2\nlasteditedprofileind=1\naudiobitrate=999\nsamplerate=48000\nchannels=two\n", 2,
       1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Stored);
    TTestApp app;
    // A stored dialog folder that does not exist leaves the initial folder empty.
    app.WriteSettings(std::string("[Tavrik Sondel]\nOpenAudioDialogPath=/no/such/folder\n") + c.Stored);
    TMainForm& w = app.Start();
    EXPECT_TRUE(app.Reports->Entries.empty());
    EXPECT_EQ(Ui(w).cmbProfile->currentIndex(), c.Recent);
    EXPECT_EQ(w.LastEditedProfileInd, c.LastEdited);
    EXPECT_EQ(w.OpenDialogInitialFolder, "");
    // Values outside the choice lists are not applied; members are.
    EXPECT_EQ(w.Profiles[1].AudioBitRate, "192000");
    EXPECT_EQ(w.Profiles[1].Channel, "2");
    if (c.LastEdited == 1) {
      EXPECT_EQ(w.Profiles[1].SampleRate, "48000");
    }
    // Stopping must not add a report either.
    app.Stop();
    EXPECT_TRUE(app.Reports->Entries.empty());
  }
}

TEST(SettingsPersistence, WriteFailureIsReportedOnce) {
  TTestApp app;
  TMainForm& w = app.Start();
  (void)w;
  // A plain file named Tavrik in .config makes writing at Stop fail, and the failure is reported
  // once.
  std::filesystem::create_directories(app.Home / ".config");
  WriteFile((app.Home / ".config/Tavrik").string(), "not a folder");
  app.Stop();
  ASSERT_EQ(app.Reports->Entries.size(), 1u);
  EXPECT_EQ(app.Reports->Entries[0].Message, "Error writing data to Registry");
  EXPECT_EQ(app.Reports->Entries[0].Mark, "CLM_RegDataWrite");
}

TEST(ListView, PaintsItsColumnLines) {
  TTestApp app;
  TMainForm& w = app.Start();
  w.ListFilesAdded();
  QApplication::processEvents();
  // Each line sits on its column's last pixel: the first column spans 0 to 131, and the second
  // ends at 132 + 92 - 1 = 223.
  std::vector<int> xs = Ui(w).sgList->ColumnLinePositions();
  ASSERT_EQ(xs.size(), 6u);
  EXPECT_EQ(xs[0], 131);
  EXPECT_EQ(xs[1], 132 + 92 - 1);
  QImage shot = Ui(w).sgList->viewport()->grab().toImage();
  ASSERT_FALSE(shot.isNull());
  // The middle row is sampled, with x scaled by the device pixel ratio. Lines outside the viewport
  // are skipped, and the alpha byte is masked off before the colour is compared.
  int y = shot.height() / 2;
  for (int x : xs)
    if (x >= 0 && x < shot.width() / shot.devicePixelRatio()) {
      EXPECT_EQ(shot.pixelColor(int(x * shot.devicePixelRatio()), y).rgb() & 0xFFFFFF, 0xE6E6E6u) << x;
    }
}

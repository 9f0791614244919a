// The window in German: every text of the main window, its menus and the
// other windows comes from the translation; what stays as it was is only
// what German writes the same ("OK", "Format") or what is no text at all.
// The shipped translation is complete for the sources as they are.
#include <QAbstractButton>
#include <QGroupBox>
#include <QHelpEvent>
#include <QMenuBar>
#include <QPushButton>
#include <QToolTip>
#include <QTranslator>
#include <QXmlStreamReader>
#include <set>

#include "app/qt/AboutForm.h"
#include "app/qt/Accessibility.h"
#include "app/qt/ClipForm.h"
#include "app/qt/ConversionForm.h"
#include "app/qt/FileInfoForm.h"
#include "app/qt/FitComboBox.h"
#include "app/qt/TagsForm.h"
#include "app/qt/Translation.h"
#include "tests/app/qt_mnemonics.h"
#include "tests/app/qt_workflow.h"
#include "util/FFBaseComponent.h"

namespace {

using TTexts = std::set<QString>;

void AddText(TTexts& ATexts, const QString& AText) {
  QString t = AText;
  t.remove('&');
  if (t.contains(QRegularExpression("[A-Za-z]{2}"))) ATexts.insert(t);
}

void MenuTexts(TTexts& ATexts, QMenu* AMenu) {
  AddText(ATexts, AMenu->title());
  for (QAction* a : AMenu->actions()) {
    AddText(ATexts, a->text());
    AddText(ATexts, a->toolTip());
    if (a->menu()) MenuTexts(ATexts, a->menu());
  }
}

// What a window shows as text: its title, captions, labels, tool tips and
// place holders, and its menus; and what readers say of its controls.
TTexts WindowTexts(QWidget* AWindow) {
  TTexts texts;
  AddText(texts, AWindow->windowTitle());
  for (QWidget* w : AWindow->findChildren<QWidget*>()) {
    AddText(texts, w->toolTip());
    AddText(texts, w->accessibleName());
    AddText(texts, w->accessibleDescription());
    if (auto* l = qobject_cast<QLabel*>(w)) AddText(texts, l->text());
    if (auto* b = qobject_cast<QAbstractButton*>(w)) AddText(texts, b->text());
    if (auto* g = qobject_cast<QGroupBox*>(w)) AddText(texts, g->title());
    if (auto* e = qobject_cast<QLineEdit*>(w)) AddText(texts, e->placeholderText());
    if (auto* m = qobject_cast<QMenu*>(w)) MenuTexts(texts, m);
  }
  if (auto* main = qobject_cast<QMainWindow*>(AWindow))
    for (QAction* a : main->menuBar()->actions())
      if (a->menu()) MenuTexts(texts, a->menu());
  return texts;
}

// The sources that German writes as English does.
TTexts SameInGerman(const QString& ATsFile) {
  QFile f(ATsFile);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << ATsFile.toStdString();
  QXmlStreamReader xml(&f);
  TTexts same;
  QString source;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (xml.name() == u"source") source = xml.readElementText();
    if (xml.name() == u"translation" &&
        xml.readElementText(QXmlStreamReader::IncludeChildElements) == source)
      AddText(same, source);
  }
  return same;
}

QString TranslationsFolder() {
  return QString::fromStdString(std::string(std::getenv("SONDEL_TEST_BIN")) + "/sondel-profiles/translations");
}

class GermanTest : public WorkflowTest {
protected:
  void TearDown() override {
    WorkflowTest::TearDown();
    for (QTranslator* t : GApp->findChildren<QTranslator*>()) {
      QCoreApplication::removeTranslator(t);
      delete t;
    }
    QLocale::setDefault(QLocale::c());
  }
  // Every window of the workflow.
  std::map<std::string, TTexts> AllWindowTexts() {
    TAboutForm about(QString(), Form.get());
    return {{"main", WindowTexts(Form.get())},        {"conversion", WindowTexts(Flow->ConvForm)},
            {"trim", WindowTexts(Flow->ClipForm)},    {"file information", WindowTexts(Flow->FileInfoForm)},
            {"tags", WindowTexts(Flow->TagsForm)},    {"events log", WindowTexts(Log.get())},
            {"error report", WindowTexts(ErrForm.get())}, {"about", WindowTexts(&about)}};
  }
};

// The push buttons of AWindow whose caption (and icon) are wider than the
// button (its fixed width while the window is not shown).
QStringList CutButtons(QWidget* AWindow) {
  QStringList cut;
  for (QPushButton* b : AWindow->findChildren<QPushButton*>()) {
    if (b->window() != AWindow || !b->isVisibleTo(AWindow) || b->text().isEmpty()) continue;
    int need = b->fontMetrics().horizontalAdvance(QString(b->text()).remove('&'));
    if (!b->icon().isNull()) need += b->iconSize().width() + 4;
    const int width = b->minimumWidth() == b->maximumWidth() ? b->minimumWidth() : b->width();
    if (need > width - 6) cut << b->objectName() + " \"" + b->text() + "\"";
  }
  return cut;
}

} // namespace

// Nothing is cut off in either language at the window's design size: the
// buttons are as wide as their captions, and a drop-down too narrow for its
// item shows it shortened, whole in its tooltip.
TEST_F(GermanTest, NoCaptionIsCutOff) {
  for (bool german : {false, true}) {
    SCOPED_TRACE(german ? "German" : "English");
    if (german) {
      WorkflowTest::TearDown();
      ASSERT_EQ(InstallTranslations(*GApp, TranslationsFolder(), QLocale("de_DE")), "de");
      WorkflowTest::SetUp();
    }
    QApplication::processEvents();
    EXPECT_EQ(CutButtons(Form.get()), QStringList());
    EXPECT_EQ(CutButtons(Flow->ClipForm), QStringList());
    Ui(*Form).cmbExistingFiles->setCurrentIndex(0);
    int elided = 0;
    for (TFitComboBox* box : Form->findChildren<TFitComboBox*>()) {
      if (!box->isVisibleTo(Form.get()) || !box->Elided()) continue;
      ++elided;
      EXPECT_TRUE(box->ShownText().endsWith(QChar(0x2026))) << box->ShownText().toStdString();
      QHelpEvent tip(QEvent::ToolTip, QPoint(4, 4), box->mapToGlobal(QPoint(4, 4)));
      QCoreApplication::sendEvent(box, &tip);
      EXPECT_TRUE(QToolTip::text().startsWith(box->currentText())) << QToolTip::text().toStdString();
      QToolTip::hideText();
    }
    // "Keep both (rename new)" does not fit the panel at its design width.
    EXPECT_GT(elided, 0);
  }
}

TEST_F(GermanTest, NoEnglishIsLeftInTheWindows) {
  auto english = AllWindowTexts();
  WorkflowTest::TearDown();
  ASSERT_EQ(InstallTranslations(*GApp, TranslationsFolder(), QLocale("de_DE")), "de");
  WorkflowTest::SetUp();
  auto german = AllWindowTexts();
  const TTexts same = SameInGerman(QString::fromLocal8Bit(qgetenv("SONDEL_SOURCE_DIR")) + "/translations/sondel_de.ts");
  // Names, not texts: the product, its version, the profiles' titles, the
  // merged file's and the name pattern's default.
  TTexts names = {"Tavrik Sondel", "Version " SONDEL_VERSION_TEXT, "Joined", "{filename}"};
  for (const TProfile& p : Form->Profiles) names.insert(QString::fromStdString(p.Title));
  for (auto& [window, texts] : german) {
    SCOPED_TRACE(window);
    EXPECT_GT(texts.size(), 0u);
    for (const QString& t : texts)
      if (english[window].count(t) && !same.count(t) && !names.count(t))
        ADD_FAILURE() << "English in the German " << window << " window: \"" << t.toStdString() << "\"";
  }
  // German forms of numbers and the menus' own words.
  EXPECT_EQ(QLocale().toString(1.5, 'f', 2), "1,50");
  QStringList menus;
  for (QAction* a : Form->menuBar()->actions()) menus << a->text();
  EXPECT_EQ(menus, QStringList({"&Datei", "&Bearbeiten", "&Werkzeuge", "&Hilfe"}));
  // What readers say: the controls' names and the times in words.
  EXPECT_EQ(Ui(*Form).VolumeTrackBar->accessibleName(), "Vorschau-Lautst\u00e4rke");
  EXPECT_EQ(Ui(*Form).VolumeTrackBar->accessibleDescription(), "100 Prozent");
  EXPECT_EQ(Ui(*Form).sgList->accessibleName(), "Umzuwandelnde Dateien");
  EXPECT_EQ(SpokenPosition(83'000'000, 3'600'000'000), "1 Minute 23 Sekunden von 1 Stunde");
}

// The German captions have marked letters of their own: each once in a
// window and once in a menu, and Alt with one of them works.
TEST_F(GermanTest, MarkedLettersOfTheirOwn) {
  WorkflowTest::TearDown();
  ASSERT_EQ(InstallTranslations(*GApp, TranslationsFolder(), QLocale("de_DE")), "de");
  WorkflowTest::SetUp();
  for (QWidget* w : std::initializer_list<QWidget*>{Form.get(), Flow->ClipForm, Flow->ConvForm, Flow->TagsForm,
                                                    Flow->FileInfoForm, ErrForm.get(), Log.get()})
    EXPECT_EQ(mnemonics::Clashes(w), QStringList()) << w->objectName().toStdString();
  EXPECT_EQ(mnemonics::Unmarked(Form.get()), QStringList());
  EXPECT_EQ(mnemonics::Unmarked(Flow->ConvForm, {"CancelButton"}), QStringList());
  EXPECT_EQ(mnemonics::Unmarked(Flow->TagsForm, {"OkButton", "CancelButton"}), QStringList());
  EXPECT_EQ(mnemonics::Unmarked(ErrForm.get(), {"SendButton", "CancelButton"}), QStringList());
  EXPECT_EQ(Ui(*Form).StartButton->text(), "&Start");
  Form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  QTest::keyClick(Form.get(), Qt::Key_U, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Ui(*Form).chKeepTree->isChecked(); }, 2000));
}

// A language Sondel does not speak, and English, leave the window as it is.
TEST_F(GermanTest, OtherLanguagesStayEnglish) {
  for (const char* locale : {"fr_FR", "en_GB", "C"}) {
    SCOPED_TRACE(locale);
    EXPECT_EQ(InstallTranslations(*GApp, TranslationsFolder(), QLocale(locale)), "");
    EXPECT_EQ(QCoreApplication::translate("TMainForm", "&File"), "&File");
  }
}

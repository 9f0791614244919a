// What a screen reader and a keyboard user get from the windows, read
// through Qt's accessibility interfaces (the ones its AT-SPI bridge hands
// to readers): names, descriptions, the list's cells, the order of Tab, the
// list's pop-up from the keyboard and the trim handles moved by keys.
#include "tests/app/qt_workflow.h"

#include <QAccessible>
#include <QAccessibleTableInterface>
#include <QAccessibleValueInterface>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QSlider>
#include <QTableView>
#include <QToolButton>

#include "app/qt/Accessibility.h"
#include "app/qt/ClipForm.h"
#include "app/qt/ClipWidgets.h"
#include "app/qt/ConversionForm.h"
#include "app/qt/FileInfoForm.h"
#include "app/qt/TagsForm.h"
#include "tests/app/qt_mnemonics.h"

namespace {

// What a reader says a control is: the label that names it (a combo box's
// own name is its current item on this platform), else its name.
QString Name(QObject* AObject) {
  QAccessibleInterface* i = QAccessible::queryAccessibleInterface(AObject);
  if (!i) return {};
  if (i->role() == QAccessible::ComboBox)
    for (const auto& [label, relation] : i->relations(QAccessible::Label)) {
      QString text = label->text(QAccessible::Name);
      if (text.endsWith(':')) text.chop(1);
      if (!text.isEmpty()) return text;
    }
  return i->text(QAccessible::Name);
}

QString Description(QObject* AObject) {
  QAccessibleInterface* i = QAccessible::queryAccessibleInterface(AObject);
  return i ? i->text(QAccessible::Description) : QString();
}

// The controls Tab can reach in AWindow, in the order Tab walks them.
QStringList TabWalk(QWidget* AWindow, QWidget* AFirst) {
  QStringList names;
  QWidget* w = AFirst;
  do {
    if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(AWindow) && w->isEnabled() &&
        w->window() == AWindow && !w->objectName().isEmpty() && !w->objectName().startsWith("qt_"))
      names << w->objectName();
    w = w->nextInFocusChain();
  } while (w && w != AFirst && names.size() < 200);
  return names;
}

class AccessTest : public WorkflowTest {
protected:
  template <class T = QWidget> T* Child(const char* AName) {
    T* w = Form->findChild<T*>(AName);
    EXPECT_TRUE(w) << AName;
    return w;
  }
};

} // namespace

TEST(SpokenTimes, SayTheUnitsAReaderReads) {
  struct TCase {
    int64_t Us;
    const char* Text;
  };
  for (const TCase& c : {TCase{0, "0 seconds"},
                         {999'999, "0 seconds"},
                         {1'000'000, "1 second"},
                         {83'000'000, "1 minute 23 seconds"},
                         {240'000'000, "4 minutes"},
                         {3'600'000'000, "1 hour"},
                         {3'725'900'000, "1 hour 2 minutes 5 seconds"},
                         {-5, "0 seconds"}})
    EXPECT_EQ(SpokenDuration(c.Us), c.Text) << c.Us;
  EXPECT_EQ(SpokenPosition(83'000'000, 240'000'000), "1 minute 23 seconds of 4 minutes");
  EXPECT_EQ(SpokenPosition(2'000'000, 0), "2 seconds");
}

// Every control a user can reach has a name; those whose caption does not
// say what they are have the names of this table; tooltips are descriptions.
TEST_F(AccessTest, MainWindowControlsHaveNames) {
  AddFiles({Media().Wav1});
  const std::pair<const char*, const char*> expected[] = {
      {"AddButton", "Open file"},
      {"ClipButton", "Trim"},
      {"StartButton", "Start"},
      {"PlayButton", "Play"},
      {"PauseButton", "Pause"},
      {"StopButton", "Stop"},
      {"VideoTrackBar", "Position"},
      {"VolumeTrackBar", "Preview volume"},
      {"sgList", "Files to convert"},
      {"cmbProfile", "Output profile"},
      {"cmbAudioEncoder", "Codec"},
      {"cmbSampleRate", "Sample"},
      {"cmbChannel", "Channels"},
      {"cmbExistingFiles", "Existing"},
      {"edVolume", "Volume, percent"},
      {"edDestinationFolder", "Output folder"},
      {"spSkinButton1", "Change output folder"},
      {"edNamePattern", "Output names"},
      {"chMerge", "Merge output music to one file"},
      {"SupportButton", "Support"},
  };
  for (auto [object, name] : expected) EXPECT_EQ(Name(Child(object)), name) << object;
  // The padlock shows a picture only; its name says what it does.
  EXPECT_TRUE(Name(Child("ProfileLockButton")).startsWith("Unlock"))
      << Name(Child("ProfileLockButton")).toStdString();
  EXPECT_EQ(Description(Child("AddButton")), Child("AddButton")->toolTip());
  EXPECT_EQ(Description(Child("VolumeTrackBar")), "100 percent");
  Child<QSlider>("VolumeTrackBar")->setValue(64);
  EXPECT_EQ(Description(Child("VolumeTrackBar")), "50 percent");
  for (const QString& object : TabWalk(Form.get(), Child("AddButton")))
    EXPECT_FALSE(Name(Form->findChild<QWidget*>(object)).trimmed().isEmpty()) << object.toStdString();
}

// Alt and a marked letter reach the captioned controls: each letter once in a
// window and once in a menu; the captions read as before, without the mark.
TEST_F(AccessTest, MarkedLettersAreUniqueAndReachTheControls) {
  AddFiles({Media().Wav1});
  for (QWidget* w : std::initializer_list<QWidget*>{Form.get(), Flow->ClipForm, Flow->ConvForm, Flow->TagsForm,
                                                    Flow->FileInfoForm, ErrForm.get(), Log.get()})
    EXPECT_EQ(mnemonics::Clashes(w), QStringList()) << w->objectName().toStdString();
  EXPECT_EQ(mnemonics::Unmarked(Form.get()), QStringList());
  // Return presses OK (the time boxes' too), Escape Cancel.
  EXPECT_EQ(mnemonics::Unmarked(Flow->ClipForm,
                                {"spSkinButton4", "spSkinButton5", "spSkinSpeedButton1", "spSkinSpeedButton2"}),
            QStringList());
  EXPECT_EQ(mnemonics::Unmarked(Flow->ConvForm, {"CancelButton"}), QStringList());
  EXPECT_EQ(mnemonics::Unmarked(Flow->TagsForm, {"OkButton", "CancelButton"}), QStringList());
  EXPECT_EQ(mnemonics::Unmarked(ErrForm.get(), {"SendButton", "CancelButton"}), QStringList());
  EXPECT_EQ(Name(Child("chKeepTree")), "Keep folder structure");
  EXPECT_EQ(Name(Child("cmbAudioEncoder")), "Codec");

  Form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  auto* keepTree = Child<QCheckBox>("chKeepTree");
  ASSERT_FALSE(keepTree->isChecked());
  QTest::keyClick(Form.get(), Qt::Key_K, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return keepTree->isChecked(); }, 2000));
  // A label's letter goes to its field.
  for (auto [key, field] : {std::pair{Qt::Key_D, "cmbAudioEncoder"}, {Qt::Key_X, "cmbExistingFiles"},
                            {Qt::Key_V, "edVolume"}, {Qt::Key_B, "cmbAudioBitRate"}}) {
    QTest::keyClick(Form.get(), key, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), Child(field)) << field;
  }
}

// The list reads as a table: each row's file, output name and state are cells.
TEST_F(AccessTest, FileListRowsReadAsCells) {
  AddFiles({Media().Wav1, Media().Wav2});
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(Child("sgList"));
  ASSERT_TRUE(list && list->tableInterface());
  QAccessibleTableInterface* table = list->tableInterface();
  ASSERT_EQ(table->rowCount(), 2);
  auto cell = [&](int ARow, int AColumn) {
    QAccessibleInterface* c = table->cellAt(ARow, AColumn);
    return c ? c->text(QAccessible::Name) : QString("(no cell)");
  };
  EXPECT_EQ(table->columnDescription(0), "Source");
  EXPECT_EQ(cell(0, 0), "one.wav");
  EXPECT_EQ(cell(1, 0), "two.final.wav");
  EXPECT_EQ(cell(1, 3), "two.final");
  EXPECT_EQ(cell(0, 5), "Not converted yet");
  Start();
  EXPECT_EQ(cell(0, 5), "Done");
  EXPECT_EQ(cell(1, 5), "Done");
}

// Tab follows the reading order: the list's column from the top, then the
// settings panel and Start; it goes round and comes back (no trap), and
// walks the list as one stop.
TEST_F(AccessTest, TabFollowsTheReadingOrder) {
  AddFiles({Media().Wav1});
  const QStringList order = TabWalk(Form.get(), Child("AddButton"));
  const QStringList expected = {"AddButton",
                                "EditButton",
                                "ClipButton",
                                "sgList",
                                "VideoTrackBar",
                                "PlayButton",
                                "PauseButton",
                                "StopButton",
                                "VolumeTrackBar",
                                "edNamePattern",
                                "chKeepTree",
                                "SupportButton",
                                "cmbProfile",
                                "ProfileLockButton",
                                "cmbAudioEncoder",
                                "cmbSampleRate",
                                "cmbAudioBitRate",
                                "cmbMode",
                                "cmbChannel",
                                "edVolume",
                                "cmbLoudness",
                                "edLoudnessTarget",
                                "cmbExistingFiles",
                                "chApplyToAll",
                                "chMerge",
                                "edMergedName",
                                "spSkinButton1",
                                "spSkinButton3",
                                "edDestinationFolder",
                                "StartButton",
                                "AddingCancelButton"};
  // Disabled and hidden controls are skipped (the profile box while the lock
  // holds it, the rows shown only for some choices).
  QStringList want;
  for (const QString& name : expected) {
    QWidget* w = Form->findChild<QWidget*>(name);
    ASSERT_TRUE(w) << name.toStdString();
    if (w->isEnabled() && w->isVisibleTo(Form.get())) want << name;
  }
  EXPECT_GT(want.size(), 15);
  EXPECT_EQ(order, want);

  Form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  Child("AddButton")->setFocus();
  QStringList walked;
  for (int i = 0; i < 60 && walked.size() < 2 * want.size(); ++i) {
    QWidget* f = QApplication::focusWidget();
    ASSERT_TRUE(f);
    walked << f->objectName();
    QTest::keyClick(f, Qt::Key_Tab);
  }
  EXPECT_EQ(walked.mid(0, want.size()), want);
  EXPECT_EQ(walked.mid(want.size(), want.size()), want) << "Tab does not come round";
}

// The list's pop-up menu opens from the Menu key and from Shift+F10, at the
// current row.
TEST_F(AccessTest, ListMenuOpensFromTheKeyboard) {
  AddFiles({Media().Wav1, Media().Wav2});
  auto* list = Child<QTableView>("sgList");
  SelectRow(1);
  for (int way = 0; way < 2; ++way) {
    SCOPED_TRACE(way == 0 ? "Shift+F10" : "Menu key");
    if (way == 0) {
      QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
    } else {
      QContextMenuEvent e(QContextMenuEvent::Keyboard, QPoint(1, 1), list->mapToGlobal(QPoint(1, 1)));
      QCoreApplication::sendEvent(list, &e);
    }
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 2000));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->objectName(), "ListMenu");
    QRect row = list->visualRect(list->currentIndex());
    EXPECT_LT((menu->pos() - list->viewport()->mapToGlobal(row.center())).manhattanLength(), 4);
    menu->close();
    QTest::qWait(20);
  }
}

// The handles are sliders to a reader and move by keys: the arrows by 0.1 s,
// with Shift by 1 s, Home and End to the ends; never past the other handle.
TEST_F(AccessTest, TrimHandlesMoveByKeys) {
  AddFiles({Media().Long()});
  SelectRow(0);
  Model()->SetTrim(0, 10'000'000, 50'000'000);
  bool shown = false;
  Watcher->OnModal = [&](QWidget* w) {
    auto* c = qobject_cast<TClipForm*>(w);
    if (!c || shown) return;
    shown = true;
    QAccessibleInterface* start = QAccessible::queryAccessibleInterface(c->imgTrimLeft);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->role(), QAccessible::Slider);
    EXPECT_EQ(start->text(QAccessible::Name), "Start of the part");
    EXPECT_EQ(start->text(QAccessible::Description), "10 seconds of 1 minute");
    ASSERT_TRUE(start->valueInterface());
    EXPECT_EQ(start->valueInterface()->currentValue().toDouble(), 10000.0);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(c->PositionSlider)
                    ->text(QAccessible::Description)
                    .endsWith(" of 1 minute"));
    struct TStep {
      TTrimHandle* Handle;
      Qt::Key Key;
      Qt::KeyboardModifiers Modifiers;
      int64_t Start, End;
    };
    for (const TStep& s : {TStep{c->imgTrimLeft, Qt::Key_Right, {}, 10'100'000, 50'000'000},
                           {c->imgTrimLeft, Qt::Key_Right, Qt::ShiftModifier, 11'100'000, 50'000'000},
                           {c->imgTrimLeft, Qt::Key_Left, {}, 11'000'000, 50'000'000},
                           {c->imgTrimLeft, Qt::Key_Home, {}, 0, 50'000'000},
                           {c->imgTrimLeft, Qt::Key_Left, Qt::ShiftModifier, 0, 50'000'000},
                           {c->imgTrimLeft, Qt::Key_End, {}, 49'999'000, 50'000'000},
                           {c->imgTrimRight, Qt::Key_Left, {}, 49'999'000, 50'000'000},
                           {c->imgTrimRight, Qt::Key_End, {}, 49'999'000, 60'000'000},
                           {c->imgTrimLeft, Qt::Key_Home, {}, 0, 60'000'000},
                           {c->imgTrimRight, Qt::Key_Left, Qt::ShiftModifier, 0, 59'000'000}}) {
      QTest::keyClick(s.Handle, s.Key, s.Modifiers);
      EXPECT_EQ(c->TrimStart, s.Start) << s.Key;
      EXPECT_EQ(c->TrimEnd, s.End) << s.Key;
      // The handles stand where their times are.
      EXPECT_LE(c->imgTrimLeft->x(), c->imgTrimRight->x());
    }
    EXPECT_EQ(c->imgTrimRight->accessibleDescription(), "59 seconds of 1 minute");
    EXPECT_EQ(c->TimeEnd->text(), "00:00:59");
    c->OkButton->click();
  };
  Ui(*Form).ClipButton->click();
  Watcher->OnModal = nullptr;
  ASSERT_TRUE(shown);
  EXPECT_EQ(Model()->File(0)->TimeStart, 0);
  EXPECT_EQ(Model()->File(0)->TimeEnd, 59'000'000);
}

/*
 * Gives the windows' controls what screen readers and keyboard users need: accessible names, tab
 * orders, label buddies, spoken slider descriptions, a keyboard way to the list's menu and a
 * slider interface for trim handles. Each Make...Accessible function takes a built window and
 * finds its controls by object name, so a control under another name is skipped; NameControls and
 * SetTabOrder return the names not found. Texts are marked with QT_TRANSLATE_NOOP in the
 * "Accessibility" context and translated when applied.
 */
#include "app/qt/Accessibility.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QSlider>
#include <QTableView>
#include <QVariant>

#include "app/qt/ClipWidgets.h"

namespace {

// A text marked for the "Accessibility" context, in the window's language.
QString Tr(const char* AText) {
  return QCoreApplication::translate("Accessibility", AText);
}

QString Count(int64_t AValue, const char* AOne, const char* AMany) {
  // Only exactly 1 takes the singular, so 0 reads as "0 seconds".
  return QString("%1 %2").arg(AValue).arg(AValue == 1 ? Tr(AOne) : Tr(AMany));
}

QWidget* Find(QWidget* AWindow, const char* AName) {
  // Matches the window itself as well as any descendant.
  if (AWindow->objectName() == AName) return AWindow;
  return AWindow->findChild<QWidget*>(AName);
}

// The label placed just before AWidget in its layout (same row of a grid).
QLabel* LabelBefore(QWidget* AWidget) {
  // Walks the parent's layout tree breadth first, appending each nested layout to the list, until
  // it finds the layout holding AWidget.
  QWidget* parent = AWidget ? AWidget->parentWidget() : nullptr;
  if (!parent || !parent->layout()) return nullptr;
  QList<QLayout*> layouts{parent->layout()};
  for (int i = 0; i < layouts.size(); ++i) {
    QLayout* l = layouts[i];
    const int at = l->indexOf(AWidget);
    if (at < 0) {
      for (int k = 0; k < l->count(); ++k)
        if (QLayout* inner = l->itemAt(k)->layout()) layouts << inner;
      continue;
    }
    QLayoutItem* before = nullptr;
    // In a grid the label is the cell to the left in the same row; in other layouts it is the
    // previous item. A spacer or a widget that is not a label gives null.
    if (auto* grid = qobject_cast<QGridLayout*>(l)) {
      int row, column, rows, columns;
      grid->getItemPosition(at, &row, &column, &rows, &columns);
      if (column > 0) before = grid->itemAtPosition(row, column - 1);
    } else if (at > 0) {
      before = l->itemAt(at - 1);
    }
    return before ? qobject_cast<QLabel*>(before->widget()) : nullptr;
  }
  return nullptr;
}

// That label says what the field is.
void BuddyOfLabelBefore(QWidget* AField) {
  // A label that already has a buddy keeps it.
  if (QLabel* label = LabelBefore(AField))
    if (!label->buddy()) label->setBuddy(AField);
}

// The list's pop-up menu also opens from the keyboard (the Menu key, Shift+F10),
// at the current row rather than where the pointer happens to be.
class TListMenuKeys : public QObject {
public:
  using QObject::QObject;

protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    // The filter is installed only on the file list, a QTableView.
    auto* view = static_cast<QTableView*>(AWatched);
    bool open = false;
    if (AEvent->type() == QEvent::ContextMenu)
      open = static_cast<QContextMenuEvent*>(AEvent)->reason() == QContextMenuEvent::Keyboard;
    if (AEvent->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(AEvent);
      open = key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier;
    }
    // Mouse context menus and other keys pass on to the view; the two keyboard openings are
    // consumed.
    if (!open) return false;
    QRect cell = view->visualRect(view->currentIndex());
    // The event's own position is dropped: the menu opens at the current cell's centre, or near
    // the top-left corner when there is no current cell.
    QPoint at = cell.isValid() ? cell.center() : QPoint(8, 8);
    emit view->customContextMenuRequested(at);
    return true;
  }
};

// A trim handle as a slider: its value is its time in milliseconds, its
// description the time in words.
class TTrimHandleAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
  // Reported with the slider role, so readers treat the handle as a slider.
  explicit TTrimHandleAccessible(TTrimHandle* AHandle) : QAccessibleWidget(AHandle, QAccessible::Slider) {}
  void* interface_cast(QAccessible::InterfaceType AType) override {
    if (AType == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(AType);
  }
  TTrimHandle* Handle() const { return static_cast<TTrimHandle*>(widget()); }
  // Integer division to milliseconds: 1,234,567 µs reads as 1234.
  QVariant currentValue() const override { return double(Handle()->Time() / 1000); }
  // Read-only: a reader cannot move the handle through this interface.
  void setCurrentValue(const QVariant&) override {}
  QVariant maximumValue() const override { return double(std::max<int64_t>(Handle()->Duration(), 0) / 1000); }
  QVariant minimumValue() const override { return 0.0; }
  QVariant minimumStepSize() const override { return 100.0; }
};

QAccessibleInterface* AccessibleFor(const QString& AClass, QObject* AObject) {
  // Answers only for TTrimHandle objects; the null return leaves every other class to Qt's own
  // interfaces.
  if (AClass == QLatin1String("TTrimHandle"))
    if (auto* h = qobject_cast<TTrimHandle*>(AObject)) return new TTrimHandleAccessible(h);
  return nullptr;
}

void SpeakVolume(QSlider* ASlider) {
  auto say = [ASlider](int AValue) {
    // The max with 1 guards a slider whose minimum equals its maximum; range 0..200 at 50 speaks
    // "25 percent".
    const int range = std::max(ASlider->maximum() - ASlider->minimum(), 1);
    const int percent = (AValue - ASlider->minimum()) * 100 / range;
    ASlider->setAccessibleDescription(
        QString("%1 %2").arg(percent).arg(QCoreApplication::translate("Accessibility", "percent")));
  };
  QObject::connect(ASlider, &QSlider::valueChanged, ASlider, say);
  // Sets the description now, since valueChanged fires only on a later change.
  say(ASlider->value());
}

// Tab goes on to the next control instead of typing a tab into the text,
// which would hold a keyboard user there.
void TabLeavesText(QWidget* AText) {
  if (auto* text = qobject_cast<QPlainTextEdit*>(AText)) text->setTabChangesFocus(true);
}

} // namespace

QString SpokenDuration(int64_t AMicroseconds) {
  // Whole seconds only, negatives as 0. Hours appear from an hour up, minutes when not zero,
  // seconds when not zero or when nothing else was said: 3,605 s gives "1 hour 5 seconds", 0 gives
  // "0 seconds".
  const int64_t s = std::max<int64_t>(AMicroseconds, 0) / 1000000;
  QStringList parts;
  if (s >= 3600)
    parts << Count(s / 3600, QT_TRANSLATE_NOOP("Accessibility", "hour"),
                   QT_TRANSLATE_NOOP("Accessibility", "hours"));
  if (s / 60 % 60)
    parts << Count(s / 60 % 60, QT_TRANSLATE_NOOP("Accessibility", "minute"),
                   QT_TRANSLATE_NOOP("Accessibility", "minutes"));
  if (s % 60 || parts.isEmpty())
    parts << Count(s % 60, QT_TRANSLATE_NOOP("Accessibility", "second"),
                   QT_TRANSLATE_NOOP("Accessibility", "seconds"));
  return parts.join(' ');
}

QString SpokenPosition(int64_t APosition, int64_t ADuration) {
  // Without a known length only the position is spoken.
  if (ADuration <= 0) return SpokenDuration(APosition);
  return QCoreApplication::translate("Accessibility", "%1 of %2")
      .arg(SpokenDuration(APosition), SpokenDuration(ADuration));
}

QStringList NameControls(QWidget* AWindow, std::initializer_list<TAccessibleText> ATexts) {
  QStringList missing;
  for (const TAccessibleText& t : ATexts) {
    if (QWidget* w = Find(AWindow, t.Object))
      w->setAccessibleName(Tr(t.Name));
    else
      missing << t.Object;
  }
  return missing;
}

// Each found widget follows the previous found one, so a missing name drops out without breaking
// the chain.
QStringList SetTabOrder(QWidget* AWindow, std::initializer_list<const char*> AObjects) {
  QStringList missing;
  QWidget* before = nullptr;
  for (const char* name : AObjects) {
    QWidget* w = Find(AWindow, name);
    if (!w) {
      missing << name;
      continue;
    }
    if (before) QWidget::setTabOrder(before, w);
    before = w;
  }
  return missing;
}

void SetSliderDuration(QSlider* ASlider, int64_t ADuration) {
  if (!ASlider) return;
  // The duration lives in a dynamic property that the lambda reads at each change, so later calls
  // only update it and speak again; the connection is made on the first call alone, when the
  // property does not yet exist.
  const bool first = !ASlider->property("spokenDuration").isValid();
  ASlider->setProperty("spokenDuration", qint64(ADuration));
  auto say = [ASlider](int AValue) {
    const int64_t d = ASlider->property("spokenDuration").toLongLong();
    const int range = std::max(ASlider->maximum() - ASlider->minimum(), 1);
    // The value maps linearly onto the duration: range 0..1000 at 250 of 240 s speaks "1 minute of
    // 4 minutes"; a duration of 0 clears the description.
    ASlider->setAccessibleDescription(d > 0 ? SpokenPosition(d * (AValue - ASlider->minimum()) / range, d)
                                            : QString());
  };
  if (first) QObject::connect(ASlider, &QSlider::valueChanged, ASlider, say);
  say(ASlider->value());
}

void InstallAccessibleInterfaces() {
  static bool installed = false;
  // The factory is installed once per process, however many clip windows call this.
  if (installed) return;
  installed = true;
  QAccessible::installFactory(AccessibleFor);
}

void MakeMainFormAccessible(QWidget* AForm) {
  NameControls(AForm, {{"PlayButton", QT_TRANSLATE_NOOP("Accessibility", "Play")},
                       {"PauseButton", QT_TRANSLATE_NOOP("Accessibility", "Pause")},
                       {"StopButton", QT_TRANSLATE_NOOP("Accessibility", "Stop")},
                       {"VideoTrackBar", QT_TRANSLATE_NOOP("Accessibility", "Position")},
                       {"VolumeTrackBar", QT_TRANSLATE_NOOP("Accessibility", "Preview volume")},
                       {"sgList", QT_TRANSLATE_NOOP("Accessibility", "Files to convert")},
                       {"GettingStartedImage",
                        QT_TRANSLATE_NOOP("Accessibility", "Getting started: add files with Open file")},
                       {"cmbProfile", QT_TRANSLATE_NOOP("Accessibility", "Output profile")},
                       {"cmbAudioEncoder", QT_TRANSLATE_NOOP("Accessibility", "Codec")},
                       {"cmbSampleRate", QT_TRANSLATE_NOOP("Accessibility", "Sample rate")},
                       {"cmbChannel", QT_TRANSLATE_NOOP("Accessibility", "Channels")},
                       {"cmbLoudness", QT_TRANSLATE_NOOP("Accessibility", "Loudness")},
                       {"edNamePattern", QT_TRANSLATE_NOOP("Accessibility", "Output names")},
                       {"edMergedName", QT_TRANSLATE_NOOP("Accessibility", "Merged file name")},
                       {"cmbMode", QT_TRANSLATE_NOOP("Accessibility", "Bit rate mode")},
                       {"edVolume", QT_TRANSLATE_NOOP("Accessibility", "Volume, percent")},
                       {"edLoudnessTarget", QT_TRANSLATE_NOOP("Accessibility", "Loudness target, LUFS")},
                       {"cmbExistingFiles", QT_TRANSLATE_NOOP("Accessibility", "Existing files")},
                       {"edDestinationFolder", QT_TRANSLATE_NOOP("Accessibility", "Output folder")},
                       {"spSkinButton1", QT_TRANSLATE_NOOP("Accessibility", "Change output folder")},
                       {"spSkinButton3", QT_TRANSLATE_NOOP("Accessibility", "Open output folder")},
                       {"SupportButton", QT_TRANSLATE_NOOP("Accessibility", "Support")},
                       {"AddingProgress", QT_TRANSLATE_NOOP("Accessibility", "Adding files")},
                       {"AddingCancelButton", QT_TRANSLATE_NOOP("Accessibility", "Cancel adding files")},
                       {"edFilesAtOnce", QT_TRANSLATE_NOOP("Accessibility", "Files at once")}});
  // Reading order: the list's column from the top, then the settings panel.
  SetTabOrder(AForm, {"AddButton",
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
                      "AddingCancelButton"});
  // Readers name a combo box by its label (its own name is its item): the
  // profile box, which shows no label, has one for them alone.
  if (QWidget* profile = Find(AForm, "cmbProfile")) {
    auto* label =
        new QLabel(QCoreApplication::translate("Accessibility", "Output profile:"), profile->parentWidget());
    // Never shown and in no layout; its tie to the box is its only use.
    label->setObjectName("lblProfileForReaders");
    label->setBuddy(profile);
    label->hide();
  }
  // "Output:" heads the row of the folder's buttons, above the folder box.
  if (QLabel* output = LabelBefore(Find(AForm, "spSkinButton1")))
    output->setBuddy(Find(AForm, "edDestinationFolder"));
  if (auto* list = qobject_cast<QTableView*>(Find(AForm, "sgList"))) {
    // Tab leaves the list; the arrows walk its rows.
    list->setTabKeyNavigation(false);
    // Parented to the list, so the filter is deleted with it.
    list->installEventFilter(new TListMenuKeys(list));
  }
  if (auto* volume = qobject_cast<QSlider*>(Find(AForm, "VolumeTrackBar"))) SpeakVolume(volume);
  // Alt+P: to the output profile (its padlock while the lock holds the box).
  auto* toProfile = new QShortcut(QKeySequence(QCoreApplication::translate("Accessibility", "Alt+P")), AForm);
  QObject::connect(toProfile, &QShortcut::activated, AForm, [AForm] {
    // Looked up at each press, so the target follows the box's enabled state at that moment;
    // nothing takes focus when neither control exists.
    QWidget* box = Find(AForm, "cmbProfile");
    QWidget* target = box && box->isEnabled() ? box : Find(AForm, "ProfileLockButton");
    if (target) target->setFocus(Qt::ShortcutFocusReason);
  });
  // Duration 0 connects the position slider's description now, left empty until a later call
  // passes the file's length.
  SetSliderDuration(qobject_cast<QSlider*>(Find(AForm, "VideoTrackBar")), 0);
}

void MakeClipFormAccessible(QWidget* AForm) {
  // The trim handles are found by the factory, so it is installed before the window is used.
  InstallAccessibleInterfaces();
  NameControls(AForm, {{"trackbar2", QT_TRANSLATE_NOOP("Accessibility", "Position")},
                       {"Waveform", QT_TRANSLATE_NOOP("Accessibility", "Waveform of the file")},
                       {"panPreview", QT_TRANSLATE_NOOP("Accessibility", "Pictures of the file")},
                       {"imgTrimLeft", QT_TRANSLATE_NOOP("Accessibility", "Start of the part")},
                       {"imgTrimRight", QT_TRANSLATE_NOOP("Accessibility", "End of the part")},
                       {"TimeStart", QT_TRANSLATE_NOOP("Accessibility", "Start time")},
                       {"TimeEnd", QT_TRANSLATE_NOOP("Accessibility", "End time")},
                       {"spSkinSpeedButton1", QT_TRANSLATE_NOOP("Accessibility", "Apply the start time")},
                       {"spSkinSpeedButton2", QT_TRANSLATE_NOOP("Accessibility", "Apply the end time")}});
  for (const char* box : {"TimeStart", "TimeEnd"})
    if (QWidget* w = Find(AForm, box)) BuddyOfLabelBefore(w);
}

void MakeConvFormAccessible(QWidget* AForm) {
  NameControls(AForm, {{"ProgressCurrent", QT_TRANSLATE_NOOP("Accessibility", "Progress of this file")},
                       {"ProgressTotal", QT_TRANSLATE_NOOP("Accessibility", "Progress of all files")}});
}

void MakeFileInfoFormAccessible(QWidget* AForm) {
  NameControls(AForm, {{"Details", QT_TRANSLATE_NOOP("Accessibility", "Details")},
                       {"Cover", QT_TRANSLATE_NOOP("Accessibility", "Cover picture")}});
  if (QWidget* w = Find(AForm, "Details")) BuddyOfLabelBefore(w);
}

void MakeLogFormAccessible(QWidget* AForm) {
  NameControls(AForm, {{"mmoLog", QT_TRANSLATE_NOOP("Accessibility", "Events")}});
  // A reader walks the lines with the caret, as in a document.
  if (auto* log = qobject_cast<QPlainTextEdit*>(Find(AForm, "mmoLog")))
    log->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

void MakeErrorFormAccessible(QWidget* AForm) {
  NameControls(AForm, {{"edName", QT_TRANSLATE_NOOP("Accessibility", "Your name")},
                       {"edEmail", QT_TRANSLATE_NOOP("Accessibility", "Your e-mail")},
                       {"memDetails", QT_TRANSLATE_NOOP("Accessibility", "Details")},
                       {"Picture", QT_TRANSLATE_NOOP("Accessibility", "Error")},
                       {"PreviousButton", QT_TRANSLATE_NOOP("Accessibility", "Previous failure")},
                       {"NextButton", QT_TRANSLATE_NOOP("Accessibility", "Next failure")}});
  // Each text field gets the label to its left as its label.
  for (const char* field : {"edName", "edEmail", "memDetails"})
    if (QWidget* w = Find(AForm, field)) BuddyOfLabelBefore(w);
  // The details box is multi-line text; anything else is left as it is.
  TabLeavesText(Find(AForm, "memDetails"));
}

void MakeTagsFormAccessible(QWidget* AForm) {
  NameControls(AForm, {{"edTrack", QT_TRANSLATE_NOOP("Accessibility", "Track")},
                       {"edTrackTotal", QT_TRANSLATE_NOOP("Accessibility", "Total tracks")},
                       {"edDisc", QT_TRANSLATE_NOOP("Accessibility", "Disc")},
                       {"edDiscTotal", QT_TRANSLATE_NOOP("Accessibility", "Total discs")},
                       {"edTitlePattern", QT_TRANSLATE_NOOP("Accessibility", "File name pattern")},
                       {"Cover", QT_TRANSLATE_NOOP("Accessibility", "Cover picture")}});
  // The lyrics box, multi-line text, lets Tab move on.
  TabLeavesText(Find(AForm, "edLyrics"));
}

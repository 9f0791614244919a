/*
 * A modal trim dialog for the selected list file. It plays the file with DURivezu2 and shows the
 * play position on a slider. The user picks a start and end by dragging two handles under the
 * slider, by buttons that take the play position, by typed times, or by keys on the handles.
 * ClipButtonClick calls FormShow, which clears everything from an earlier showing, opens the file,
 * and shows either the player's panel or a waveform; exec then runs the dialog. The player's
 * callbacks feed TrimDuration, the slider, the clock and the handles. TrimStart and TrimEnd change
 * only through SetTrimStart and SetTrimEnd, which keep the boxes, handles and waveform in step.
 */
#include "app/qt/ClipForm.h"

#include <fmt/format.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/AppPaths.h"
#include "app/FileList.h"
#include "app/TrimTimes.h"
#include "app/qt/Accessibility.h"
#include "app/qt/ClipWidgets.h"
#include "app/qt/FileListModel.h"
#include "app/qt/FileListPanel.h"
#include "app/qt/MainForm.h"
#include "app/qt/Reporting.h"

namespace {

// Where the handles and the slider sit in the window: a handle's left edge
// at time 0 is at HandleOrigin (its centre six pixels further), and the
// slider's values line up with the handles' centres.
const int PanelLeft = 14, PanelTop = 12, PanelWidth = 461, PanelHeight = 271;
// The handles sit right under the slider, at SliderTop + SliderHeight. The lower controls start a
// handle's height plus 4 pixels below that.
const int SliderTop = 290, SliderHeight = 22;
const int FormWidth = 490;
// Half a handle is added to a handle's left edge to get its centre, the point that slider values
// and waveform columns line up with.
const int HalfHandle = TTrimHandle::Size / 2;

// The clock, to the millisecond as the time fields.
QString TimeText(int64_t APosition, int64_t ADuration) {
  // Appends milliseconds to FormatDuration's text. For example, 83456789 µs gives .456 (83456789 /
  // 1000 % 1000). Zero or a negative time gives .000.
  auto clock = [](int64_t AUs) {
    return FormatDuration(AUs) + fmt::format(".{:03d}", AUs > 0 ? AUs / 1000 % 1000 : 0);
  };
  return QString::fromStdString(clock(APosition) + " / " + clock(ADuration));
}

// The hint is also the accessible name, so a reader says something even for an icon-only button.
// With AText, the text is shown beside the icon.
QToolButton* PictureButton(QWidget* AParent, const char* AName, QStyle::StandardPixmap APicture,
                           const QString& AHint, const QString& AText = QString()) {
  auto* b = new QToolButton(AParent);
  b->setObjectName(AName);
  b->setIcon(AParent->style()->standardIcon(APicture));
  b->setToolTip(AHint);
  b->setAccessibleName(AHint);
  if (!AText.isEmpty()) {
    b->setText(AText);
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  }
  b->setMinimumHeight(28);
  return b;
}

QPushButton* Button(QWidget* AParent, const char* AName, const QString& AText, int AWidth) {
  auto* b = new QPushButton(AText, AParent);
  b->setObjectName(AName);
  // Not auto-default, so a focused button does not take Return away from the dialog's default OK
  // button.
  b->setAutoDefault(false);
  // The design width, or the caption's with the button's margins when that
  // is wider (a translation, a large font).
  const int caption = b->fontMetrics().horizontalAdvance(QString(AText).remove('&'));
  // For example, a 50-pixel caption with a 6-pixel margin needs 50 + 12 + 8 = 70, so a design
  // width of 80 stays. The & is removed because it is not drawn.
  b->setFixedWidth(std::max(AWidth, caption + 2 * b->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b) + 8));
  return b;
}

} // namespace

TClipForm::TClipForm(TMainForm* AForm, TFileListPanel* APanel, TErrorReporter* AReporter)
    : QDialog(AForm), FForm(AForm), FPanel(APanel), FReporter(AReporter) {
  setObjectName("ClipForm");
  setWindowTitle(tr("Trim"));
  setModal(true);
  // The default query asks the application whether the left button is down. trackbar2LastChange
  // uses it to tell a real release.
  PrimaryButtonDown = [] { return (QGuiApplication::mouseButtons() & Qt::LeftButton) != 0; };
  // Built before the player callbacks are set, so every callback finds the controls it updates.
  BuildControls();
  // The trim player draws no picture of the sound: a file without pictures
  // shows its waveform instead.
  DURivezu2.SetShowAudio(saNone);
  // The file-open report gives the duration and asks back for the screen size in pixels. The other
  // arguments are not used here.
  DURivezu2.OnFileOpen = [this](TCustomPlayer*, int64_t ADuration, int, int, int& AScreenWidth,
                                int& AScreenHeight) {
    DURivezu2FileOpen(ADuration, AScreenWidth, AScreenHeight);
  };
  DURivezu2.OnPosition = [this](TCustomPlayer*, int64_t APTS) { DURivezu2Position(APTS); };
  DURivezu2.OnState = [this](TCustomPlayer*, TPlayState AState) { DURivezu2State(AState); };
}

TClipForm::~TClipForm() {
  // The callbacks capture this, so they are cleared before Stop. Nothing the player reports while
  // stopping then reaches the dialog being destroyed.
  DURivezu2.OnFileOpen = nullptr;
  DURivezu2.OnPosition = nullptr;
  DURivezu2.OnState = nullptr;
  DURivezu2.Stop(true);
}

void TClipForm::BuildControls() {
  setFixedSize(FormWidth, FormHeight);
  BuildScreen();
  BuildSlider();
  auto* lower = new QWidget(this);
  // Starts below the handles and takes the rest of FormHeight. The screen, slider and handles
  // above it are placed by fixed geometry.
  lower->setGeometry(0, SliderTop + SliderHeight + TTrimHandle::Size + 4, FormWidth,
                     FormHeight - (SliderTop + SliderHeight + TTrimHandle::Size + 4));
  auto* lay = new QVBoxLayout(lower);
  lay->setContentsMargins(PanelLeft, 4, PanelLeft, 12);
  BuildPlayRow(lower, lay);
  BuildTimeRow(lower, lay);
  BuildButtonRow(lower, lay);
  ConnectButtons();
}

// The player's screen, and the waveform in its place for files without pictures.
void TClipForm::BuildScreen() {
  // The player draws into the panel's own X window.
  panPreview = new QWidget(this);
  panPreview->setObjectName("panPreview");
  panPreview->setGeometry(PanelLeft, PanelTop, PanelWidth, PanelHeight);
  panPreview->setAutoFillBackground(true);
  QPalette black = panPreview->palette();
  black.setColor(QPalette::Window, Qt::black);
  panPreview->setPalette(black);
  // A native window gives the panel the winId that ScreenHandle passes on.
  // WA_DontCreateNativeAncestors keeps its parents from becoming native windows as well.
  panPreview->setAttribute(Qt::WA_NativeWindow);
  panPreview->setAttribute(Qt::WA_DontCreateNativeAncestors);
  // The waveform's columns line up with the slider: column c is the
  // handles' centre for its time.
  Waveform = new TWaveformView(W, TrimHandleOrigin + HalfHandle - PanelLeft, this);
  Waveform->setObjectName("Waveform");
  // Same place as the panel: the two take turns there, and FormShow shows one of them.
  Waveform->setGeometry(panPreview->geometry());
  Waveform->hide();
}

// The position slider with the part's line and its two handles below it.
void TClipForm::BuildSlider() {
  PositionSlider = new QSlider(Qt::Horizontal, this);
  PositionSlider->setObjectName("trackbar2");
  PositionSlider->setRange(0, TrimSliderMax);
  // The slider takes no keyboard focus. It moves by the player's reports and by mouse dragging.
  PositionSlider->setFocusPolicy(Qt::NoFocus);
  const int handle = PositionSlider->style()->pixelMetric(QStyle::PM_SliderLength, nullptr, PositionSlider);
  // Widened by its own handle length and shifted left by half of it, so that the handle's centre,
  // not the groove's outer edge, starts at TrimHandleOrigin + HalfHandle.
  PositionSlider->setGeometry(TrimHandleOrigin + HalfHandle - handle / 2, SliderTop, W + handle, SliderHeight);
  // A press marks a drag, so position reports stop moving the slider. The release then seeks to
  // the slider's value.
  connect(PositionSlider, &QSlider::sliderPressed, this, &TClipForm::trackbar2StartDragButton);
  connect(PositionSlider, &QSlider::sliderReleased, this, &TClipForm::trackbar2LastChange);

  // A one-pixel line in the waveform's part colour marks the chosen part between the handles;
  // RecomputeLine sizes it.
  TrimmedTimeLine = new QFrame(this);
  TrimmedTimeLine->setObjectName("TrimmedTimeLine");
  TrimmedTimeLine->setAutoFillBackground(true);
  QPalette line = TrimmedTimeLine->palette();
  line.setColor(QPalette::Window, TWaveformView::PartColor());
  TrimmedTimeLine->setPalette(line);
  imgTrimLeft = new TTrimHandle(true, this);
  imgTrimLeft->setObjectName("imgTrimLeft");
  imgTrimLeft->setToolTip(tr("Start of the part to convert: drag it"));
  imgTrimRight = new TTrimHandle(false, this);
  imgTrimRight->setObjectName("imgTrimRight");
  imgTrimRight->setToolTip(tr("End of the part to convert: drag it"));
  // Both handles start at the left origin under the slider. FormShow places them by their times
  // through PlaceHandles.
  for (TTrimHandle* h : {imgTrimLeft, imgTrimRight}) h->move(TrimHandleOrigin, SliderTop + SliderHeight);
  connect(imgTrimLeft, &TTrimHandle::MouseDown, this, &TClipForm::imgTrimLeftMouseDown);
  connect(imgTrimLeft, &TTrimHandle::MouseMove, this, &TClipForm::imgTrimLeftMouseMove);
  connect(imgTrimLeft, &TTrimHandle::MouseUp, this, &TClipForm::imgTrimLeftMouseUp);
  connect(imgTrimRight, &TTrimHandle::MouseDown, this, &TClipForm::imgTrimRightMouseDown);
  connect(imgTrimRight, &TTrimHandle::MouseMove, this, &TClipForm::imgTrimRightMouseMove);
  connect(imgTrimRight, &TTrimHandle::MouseUp, this, &TClipForm::imgTrimRightMouseUp);
  // Key moves arrive as a time, not a pixel, and go through HandleKeyMoved, which keeps the part
  // at least 1 ms long.
  connect(imgTrimLeft, &TTrimHandle::KeyMoved, this, [this](int64_t ATime) { HandleKeyMoved(true, ATime); });
  connect(imgTrimRight, &TTrimHandle::KeyMoved, this,
          [this](int64_t ATime) { HandleKeyMoved(false, ATime); });
}

void TClipForm::BuildPlayRow(QWidget* ALower, QVBoxLayout* ALayout) {
  PlayButton = PictureButton(ALower, "PlayButton", QStyle::SP_MediaPlay, tr("Play full audio"));
  PauseButton = PictureButton(ALower, "PauseButton", QStyle::SP_MediaPause, tr("Pause"));
  StopButton = PictureButton(ALower, "StopButton", QStyle::SP_MediaStop, tr("Stop"));
  SetStartButton = PictureButton(ALower, "spSkinButton1", QStyle::SP_MediaSkipBackward, tr("Set start"), tr("&Start"));
  SetEndButton = PictureButton(ALower, "spSkinButton3", QStyle::SP_MediaSkipForward, tr("Set end"), tr("&End"));
  PlayPartButton =
      PictureButton(ALower, "spSkinButton2", QStyle::SP_BrowserReload, tr("Play trimmed audio"), tr("Play &part"));
  // Only Play, Pause and Play part are checkable, so ShowButtons can show which one is in effect.
  for (QToolButton* b : {PlayButton, PauseButton, PlayPartButton}) b->setCheckable(true);
  lblPlayTime = new QLabel("00:00:00 / 00:00:00", ALower);
  lblPlayTime->setObjectName("lblPlayTime");
  lblPlayTime->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto* play = new QHBoxLayout;
  for (QToolButton* b : {PlayButton, PauseButton, StopButton}) play->addWidget(b);
  play->addSpacing(10);
  for (QToolButton* b : {SetStartButton, SetEndButton, PlayPartButton}) play->addWidget(b);
  play->addStretch();
  ALayout->addLayout(play);
}

void TClipForm::BuildTimeRow(QWidget* ALower, QVBoxLayout* ALayout) {
  // Makes one time box and its OK button and hands both back through the reference arguments.
  auto timeBox = [ALower](const char* AName, const char* AOkName, QLineEdit*& ABox, QPushButton*& AOk) {
    ABox = new QLineEdit(ALower);
    ABox->setObjectName(AName);
    ABox->setFixedWidth(96);
    ABox->setPlaceholderText(tr("hh:mm:ss"));
    ABox->setToolTip(tr("hh:mm:ss, or hh:mm:ss.mmm with milliseconds"));
    AOk = Button(ALower, AOkName, "OK", 36);
  };
  timeBox("TimeStart", "spSkinSpeedButton1", TimeStart, StartTimeOkButton);
  timeBox("TimeEnd", "spSkinSpeedButton2", TimeEnd, EndTimeOkButton);
  auto* times = new QHBoxLayout;
  times->addWidget(new QLabel(tr("Set start &time:"), ALower));
  times->addWidget(TimeStart);
  times->addWidget(StartTimeOkButton);
  times->addStretch();
  times->addWidget(new QLabel(tr("Set end ti&me:"), ALower));
  times->addWidget(TimeEnd);
  times->addWidget(EndTimeOkButton);
  ALayout->addLayout(times);
  // The clock on a row of its own: beside the buttons it was cut short.
  ALayout->addWidget(lblPlayTime, 0, Qt::AlignRight);
  ALayout->addStretch();
}

void TClipForm::BuildButtonRow(QWidget* ALower, QVBoxLayout* ALayout) {
  ResetButton = Button(ALower, "spSkinButton6", tr("&Reset"), 80);
  OkButton = Button(ALower, "spSkinButton4", tr("OK"), 80);
  CancelButton = Button(ALower, "spSkinButton5", tr("Cancel"), 80);
  // OK is the default button, so Return outside the time boxes accepts the dialog.
  OkButton->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(ResetButton);
  buttons->addStretch();
  buttons->addWidget(OkButton);
  buttons->addWidget(CancelButton);
  ALayout->addLayout(buttons);
}

void TClipForm::ConnectButtons() {
  connect(PlayButton, &QToolButton::clicked, this, &TClipForm::PlayButtonClick);
  connect(PauseButton, &QToolButton::clicked, this, &TClipForm::PauseButtonClick);
  connect(StopButton, &QToolButton::clicked, this, &TClipForm::StopButtonClick);
  connect(SetStartButton, &QToolButton::clicked, this, &TClipForm::spSkinButton1Click);
  connect(SetEndButton, &QToolButton::clicked, this, &TClipForm::spSkinButton3Click);
  connect(PlayPartButton, &QToolButton::clicked, this, &TClipForm::spSkinButton2Click);
  connect(StartTimeOkButton, &QPushButton::clicked, this, &TClipForm::spSkinSpeedButton1Click);
  connect(EndTimeOkButton, &QPushButton::clicked, this, &TClipForm::spSkinSpeedButton2Click);
  // Return in a time box applies it (and does not close the window).
  TimeStart->installEventFilter(this);
  TimeEnd->installEventFilter(this);
  connect(OkButton, &QPushButton::clicked, this, &TClipForm::spSkinButton4Click);
  connect(CancelButton, &QPushButton::clicked, this, &TClipForm::spSkinButton5Click);
  connect(ResetButton, &QPushButton::clicked, this, &TClipForm::spSkinButton6Click);
  // Runs last, after every control exists, because the accessibility setup finds the controls by
  // object name.
  MakeClipFormAccessible(this);
}

bool TClipForm::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if ((AWatched == TimeStart || AWatched == TimeEnd) && AEvent->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(AEvent)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      if (AWatched == TimeStart)
        spSkinSpeedButton1Click();
      else
        spSkinSpeedButton2Click();
      // The key is consumed, so it does not reach the default OK button and close the dialog.
      return true;
    }
  }
  return QDialog::eventFilter(AWatched, AEvent);
}

std::string TClipForm::Source() const {
  return FSource;
}

void TClipForm::ClipButtonClick() {
  const int index = FPanel->SelectedFile();
  // With no file selected, the dialog is not shown.
  if (!FPanel->Model()->File(index)) return;
  FormShow(index);
  exec();
}

// With TrimDuration still 0 (as in FormShow before the file opens), DURivezu2FileOpen gives the
// handles these times again with the real duration.
void TClipForm::SetTrimStart(int64_t AValue) {
  TrimStart = AValue;
  TimeStart->setText(QString::fromStdString(TrimTimeText(AValue)));
  imgTrimLeft->SetTime(AValue, TrimDuration);
  Waveform->SetPart(TrimStart, TrimEnd);
}

void TClipForm::SetTrimEnd(int64_t AValue) {
  TrimEnd = AValue;
  TimeEnd->setText(QString::fromStdString(TrimTimeText(AValue)));
  imgTrimRight->SetTime(AValue, TrimDuration);
  Waveform->SetPart(TrimStart, TrimEnd);
}

void TClipForm::FormShow(int AFileIndex) {
  const TAudioFile* f = FPanel->Model()->File(AFileIndex);
  if (!f) return;
  FFileIndex = AFileIndex;
  FSource = f->Source;
  setFixedHeight(FormHeight);
  OkButton->setFocus();
  // Nothing of an earlier showing (or another file) is used.
  TrimDuration = 0;
  TrimPosition = 0;
  PlayTrimmed = false;
  FLoopSeek = false;
  SliderDragging = LeftPressed = RightPressed = false;
  LeftMoving = RightMoving = LeftReleased = RightReleased = false;
  InPositionReport = false;
  PositionSlider->setValue(0);
  lblPlayTime->setText(TimeText(0, 0));
  Waveform->Cancel();
  Waveform->SetPosition(-1);
  SetTrimStart(f->TimeStart);
  SetTrimEnd(f->TimeEnd);
  const bool opened = OpenFile(FSource);
  // A file without pictures shows its waveform in the panel.
  const bool pictures = opened && DURivezu2.VideoStreamIndex() >= 0;
  // If the file fails to open, the empty black panel stays and the waveform is hidden.
  panPreview->setVisible(!opened || pictures);
  Waveform->setVisible(opened && !pictures);
  if (opened && !pictures) Waveform->Start(FSource, TrimDuration);
  PlaceHandles();
  ShowEditable();
}

void TClipForm::PlaceHandles() {
  const int top = PositionSlider->y() + PositionSlider->height();
  imgTrimLeft->move(imgTrimLeft->x(), top);
  imgTrimRight->move(imgTrimRight->x(), top);
  // Without a duration the handles stay at the ends.
  if (TrimDuration <= 0) {
    imgTrimLeft->move(TrimHandleOrigin, top);
    imgTrimRight->move(W + TrimHandleOrigin, top);
    RecomputeLine();
    return;
  }
  imgTrimLeft->move(TrimHandleLeft(TrimStart, TrimDuration), top);
  // When TrimStart >= TrimEnd, both blocks run and the second decides. The left handle ends at the
  // end time's x and the right one 11 pixels to its right, so both stay visible.
  if (TrimStart >= TrimEnd) {
    imgTrimRight->move(imgTrimLeft->x(), top);
    imgTrimLeft->move(imgTrimLeft->x() - 11, top);
  }
  imgTrimRight->move(TrimHandleLeft(TrimEnd, TrimDuration), top);
  if (TrimEnd <= TrimStart) {
    imgTrimLeft->move(imgTrimRight->x(), top);
    imgTrimRight->move(imgTrimRight->x() + 11, top);
  }
  RecomputeLine();
}

// Runs from 6 pixels past the left centre to 6 pixels before the right centre. For example,
// handles at x 20 and 120 with HalfHandle 6 give left 32 and width 120 - 20 - 12 = 88. The line is
// hidden when the handles are 12 pixels or less apart, as when they are set 11 apart.
void TClipForm::RecomputeLine() {
  const int left = imgTrimLeft->x() + HalfHandle + 6;
  const int width = imgTrimRight->x() + HalfHandle - left - 6;
  TrimmedTimeLine->setVisible(width > 0);
  TrimmedTimeLine->setGeometry(left, imgTrimLeft->y(), std::max(width, 0), 1);
}

void TClipForm::ShowEditable() {
  // Nothing can be chosen in a file without a length.
  const bool known = TrimDuration > 0;
  for (QWidget* w : std::initializer_list<QWidget*>{SetStartButton, SetEndButton, PlayPartButton, TimeStart,
                                                    TimeEnd, StartTimeOkButton, EndTimeOkButton,
                                                    imgTrimLeft, imgTrimRight, PositionSlider})
    w->setEnabled(known);
}

uint64_t TClipForm::ScreenHandle() {
  // Only an X11 window id can be handed to the player.
  if (QGuiApplication::platformName() != "xcb") return 0;
  // winId creates the native window if it does not exist yet.
  return static_cast<uint64_t>(panPreview->winId());
}

// Loads the AV and SDL libraries on first use, then opens the file on the panel's window. Any
// failure reports the error and returns false, but only an Open failure also clears FOpen, the
// state and the buttons. On success a stopped or ended state becomes play; a paused one is kept.
bool TClipForm::OpenFile(const std::string& AFileName) {
  const std::string folder = TAppPaths::LibAVFolderFor(FForm ? FForm->AppFolder : std::string());
  if (!DURivezu2.AVLibLoaded() && !DURivezu2.LoadAVLib(folder, false)) {
    const QString msg = QString::fromStdString(DURivezu2.LastErrMsg());
    FReporter->ShowErrorReport("Error Loading AV Lib: " + msg, "CLM_DURivezu2LoadAVLib");
    FReporter->AddEventLine(msg);
    return false;
  }
  if (!DURivezu2.SDLLibLoaded() && !DURivezu2.LoadSDLCopy(folder)) {
    FReporter->AddBareLine(QString::fromStdString(DURivezu2.LastErrMsg()));
    FReporter->ShowErrorReport("Error loading SDL library", "CLM_SDlLibLoad");
    return false;
  }
  if (!DURivezu2.Open(AFileName, ScreenHandle(), false)) {
    FOpen = false;
    TrimPlayerState = psStop;
    ShowButtons();
    const QString msg = QString::fromStdString(DURivezu2.LastErrMsg());
    FReporter->ShowErrorReport("Error open file: " + msg, "CLM_DURivezu2Open",
                               QString::fromStdString(AFileName));
    FReporter->AddEventLine(msg);
    return false;
  }
  FOpen = true;
  if (TrimPlayerState == psStop || TrimPlayerState == psEnd) TrimPlayerState = psPlay;
  ShowButtons();
  return true;
}

bool TClipForm::PlayerActive() const {
  // A paused player still counts as active.
  return FOpen && TrimPlayerState != psStop && TrimPlayerState != psEnd;
}

void TClipForm::ShowButtons() {
  const bool active = PlayerActive();
  PauseButton->setChecked(active && TrimPlayerState == psPause);
  // At most one of Play and Play part is checked, chosen by PlayTrimmed. Neither is checked while
  // paused.
  PlayButton->setChecked(active && TrimPlayerState != psPause && !PlayTrimmed);
  PlayPartButton->setChecked(active && TrimPlayerState != psPause && PlayTrimmed);
}

void TClipForm::DURivezu2FileOpen(int64_t ADuration, int& AScreenWidth, int& AScreenHeight) {
  // Reports the panel's size in device pixels. For example, 461 × 271 at ratio 2 becomes 922 ×
  // 542.
  const qreal ratio = panPreview->devicePixelRatioF();
  AScreenWidth = static_cast<int>(panPreview->width() * ratio);
  AScreenHeight = static_cast<int>(panPreview->height() * ratio);
  TrimDuration = ADuration;
  imgTrimLeft->SetTime(TrimStart, ADuration);
  imgTrimRight->SetTime(TrimEnd, ADuration);
  SetSliderDuration(PositionSlider, ADuration);
}

void TClipForm::DURivezu2Position(int64_t APosition) {
  // A report that arrives while one is being handled is dropped.
  if (InPositionReport) return;
  InPositionReport = true;
  if (APosition >= 0 && TrimDuration > 0 && !SliderDragging)
    PositionSlider->setValue(static_cast<int>(APosition * TrimSliderMax / TrimDuration));
  if (APosition > 0) {
    lblPlayTime->setText(TimeText(APosition, TrimDuration));
    TrimPosition = APosition;
    Waveform->SetPosition(APosition);
    // While a handle is held or just let go, the played position (reached by the handle's seek)
    // becomes its time. The release flags clear after the first such report; until then the moving
    // flags stay set.
    if (LeftMoving || LeftReleased) {
      SetTrimStart(APosition);
      if (LeftReleased) LeftReleased = LeftMoving = false;
      RecomputeLine();
    }
    if (RightMoving || RightReleased) {
      SetTrimEnd(APosition);
      if (RightReleased) RightReleased = RightMoving = false;
      RecomputeLine();
    }
  }
  // The chosen part plays in a loop. Reports made before the seek back took
  // effect still say the end: they start no second loop.
  if (FLoopSeek && APosition >= 0 && APosition < TrimEnd) FLoopSeek = false;
  // LoopToStart allows no second seek until a report before TrimEnd clears FLoopSeek.
  if (PlayTrimmed && TrimDuration > 0 && APosition >= TrimEnd) LoopToStart();
  InPositionReport = false;
}

void TClipForm::DURivezu2State(TPlayState AState) {
  TrimPlayerState = AState;
  // The end of the file loops during part play and otherwise acts like the Stop button. Other
  // states only refresh the buttons.
  if (AState == psEnd) {
    // A chosen part that ends with the file starts again too.
    if (PlayTrimmed && TrimDuration > 0) {
      LoopToStart();
      return;
    }
    StopButtonClick();
    return;
  }
  ShowButtons();
}

void TClipForm::LoopToStart() {
  if (FLoopSeek) return;
  // Set before the seek, so reports still at the end start no second loop.
  FLoopSeek = true;
  DURivezu2.SeekExact(TrimStart, true);
}

void TClipForm::PlayButtonClick() {
  PlayTrimmed = false;
  // Resumes a paused playback; otherwise opens the file again.
  if (FOpen && TrimPlayerState == psPause)
    DURivezu2.Resume();
  else
    OpenFile(Source());
  ShowButtons();
}

void TClipForm::PauseButtonClick() {
  PlayTrimmed = false;
  // Toggles, so a second click resumes. Part play ends either way.
  DURivezu2.TogglePause();
  ShowButtons();
}

void TClipForm::StopButtonClick() {
  PlayTrimmed = false;
  for (QToolButton* b : {PlayPartButton, PlayButton, PauseButton}) b->setChecked(false);
  DURivezu2.Stop(true);
  FOpen = false;
  TrimPlayerState = psStop;
  // A handle let go while nothing played keeps the time it was given.
  LeftMoving = LeftReleased = RightMoving = RightReleased = false;
  // Shows the end: slider at its maximum, clock at duration / duration, and the waveform cursor
  // hidden with -1.
  PositionSlider->setValue(PositionSlider->maximum());
  panPreview->update();
  Waveform->SetPosition(-1);
  lblPlayTime->setText(TimeText(TrimDuration, TrimDuration));
}

void TClipForm::spSkinButton1Click() {
  if (TrimDuration <= 0) return;
  // Takes the last reported position. The handle is placed from the slider's value, which follows
  // that position.
  SetTrimStart(TrimPosition);
  const int top = imgTrimLeft->y();
  imgTrimLeft->move(W * PositionSlider->value() / TrimSliderMax + TrimHandleOrigin, top);
  RecomputeLine();
  // If the start reaches the end, the end moves to the same time and the handles are set 11 pixels
  // apart.
  if (TrimStart >= TrimEnd) {
    SetTrimEnd(TrimPosition);
    imgTrimRight->move(imgTrimLeft->x(), top);
    imgTrimLeft->move(imgTrimLeft->x() - 11, top);
    RecomputeLine();
  }
}

void TClipForm::spSkinButton3Click() {
  if (TrimDuration <= 0) return;
  SetTrimEnd(TrimPosition);
  const int top = imgTrimRight->y();
  imgTrimRight->move(W * PositionSlider->value() / TrimSliderMax + TrimHandleOrigin, top);
  RecomputeLine();
  // If the end reaches the start, the start moves to the same time, with the right handle 11
  // pixels right of the left.
  if (TrimEnd <= TrimStart) {
    SetTrimStart(TrimPosition);
    imgTrimLeft->move(imgTrimRight->x(), top);
    imgTrimRight->move(imgTrimRight->x() + 11, top);
    RecomputeLine();
  }
}

void TClipForm::spSkinButton2Click() {
  // Part play loops from TrimStart. A pause resumes where it stands, a playing file seeks, and a
  // stopped file is opened and then seeks. Without a duration, only the flag and the buttons
  // change.
  PlayTrimmed = true;
  FLoopSeek = false;
  if (TrimDuration > 0) {
    switch (TrimPlayerState) {
    case psPause:
      DURivezu2.Resume();
      break;
    case psPlay:
    case psResume:
      DURivezu2.SeekExact(TrimStart, false);
      break;
    case psStop:
    case psEnd:
      if (OpenFile(Source())) DURivezu2.SeekExact(TrimStart, false);
      break;
    default:
      break;
    }
  }
  ShowButtons();
}

bool TClipForm::ReadTypedTime(QLineEdit* ABox, int64_t& AValue) {
  std::string why;
  // A time that does not parse shows the parser's message and changes nothing.
  if (!ParseTrimTime(ABox->text().toStdString(), AValue, why)) {
    QMessageBox::warning(this, "Trim", QString::fromStdString(why));
    return false;
  }
  // Within the file.
  AValue = std::clamp<int64_t>(AValue, 0, std::max<int64_t>(TrimDuration, 0));
  return true;
}

void TClipForm::spSkinSpeedButton1Click() {
  int64_t value = 0;
  if (TrimDuration <= 0 || !ReadTypedTime(TimeStart, value)) return;
  SetTrimStart(value);
  const int top = imgTrimLeft->y();
  imgTrimLeft->move(TrimHandleLeft(TrimStart, TrimDuration), top);
  if (TrimStart >= TrimEnd) {
    // The part is then empty; OK refuses it until one of the times is changed.
    SetTrimEnd(TrimStart);
    imgTrimRight->move(imgTrimLeft->x(), top);
    imgTrimLeft->move(imgTrimLeft->x() - 11, top);
  }
  RecomputeLine();
}

void TClipForm::spSkinSpeedButton2Click() {
  int64_t value = 0;
  if (TrimDuration <= 0 || !ReadTypedTime(TimeEnd, value)) return;
  SetTrimEnd(value);
  const int top = imgTrimRight->y();
  imgTrimRight->move(TrimHandleLeft(TrimEnd, TrimDuration), top);
  if (TrimEnd <= TrimStart) {
    SetTrimStart(TrimEnd);
    imgTrimLeft->move(imgTrimRight->x(), top);
    imgTrimRight->move(imgTrimRight->x() + 11, top);
  }
  RecomputeLine();
}

void TClipForm::spSkinButton4Click() {
  // Without a duration the stored trim is left as it is and the dialog still accepts.
  if (TrimDuration > 0) {
    // An empty part would convert nothing (or, as untrimmed, everything).
    if (TrimEnd <= TrimStart) {
      QMessageBox::warning(this, tr("Trim"), tr("The end time must be after the start time."));
      return;
    }
    FPanel->Model()->SetTrim(FFileIndex, TrimStart, TrimEnd);
  }
  accept();
}

void TClipForm::spSkinButton5Click() {
  reject();
}

// Reset chooses the whole file, with the handles at both ends and the slider at 0. The playback is
// not moved.
void TClipForm::spSkinButton6Click() {
  const int top = PositionSlider->y() + PositionSlider->height();
  imgTrimLeft->move(TrimHandleOrigin, top);
  imgTrimRight->move(W + TrimHandleOrigin, top);
  RecomputeLine();
  PositionSlider->setValue(0);
  SetTrimStart(0);
  SetTrimEnd(TrimDuration);
}

void TClipForm::trackbar2StartDragButton() {
  // A drag ends part play, and the slider ignores position reports until it is released.
  PlayTrimmed = false;
  SliderDragging = true;
}

void TClipForm::trackbar2LastChange() {
  // Does nothing while the left button is still reported down, and the drag flag stays set.
  if (PrimaryButtonDown()) return;
  if (TrimDuration > 0 && FOpen)
    DURivezu2.Seek(TrimDuration * PositionSlider->value() / TrimSliderMax, TSeekFlags{}, false);
  SliderDragging = false;
}

// A press pauses playback and marks the handle as moving, so reports after its seeks set its time.
// AX is kept as the point that moves are measured from.
void TClipForm::imgTrimLeftMouseDown(int AX) {
  if (TrimDuration <= 0) return;
  PlayTrimmed = false;
  LeftMoving = true;
  LeftPressed = true;
  LeftDownX = AX;
  DURivezu2.Pause();
  ShowButtons();
}

void TClipForm::imgTrimLeftMouseMove(int AX) {
  if (!LeftPressed || TrimDuration <= 0) return;
  const int candidate = imgTrimLeft->x() + AX - LeftDownX;
  // A move that would reach either end of the range or the other handle is dropped completely, so
  // the handles never cross.
  if (candidate <= TrimHandleOrigin || candidate >= W + TrimHandleOrigin || candidate >= imgTrimRight->x())
    return;
  imgTrimLeft->move(candidate, imgTrimLeft->y());
  RecomputeLine();
  // Each accepted move seeks to the handle's time, so the picture there shows.
  DURivezu2.SeekExact(TrimHandleTime(candidate, TrimDuration), false);
}

void TClipForm::imgTrimLeftMouseUp(int) {
  if (!LeftPressed) return;
  LeftPressed = false;
  HandleReleased(true);
}

void TClipForm::imgTrimRightMouseDown(int AX) {
  if (TrimDuration <= 0) return;
  PlayTrimmed = false;
  RightMoving = true;
  RightPressed = true;
  RightDownX = AX;
  DURivezu2.Pause();
  ShowButtons();
}

void TClipForm::imgTrimRightMouseMove(int AX) {
  if (!RightPressed || TrimDuration <= 0) return;
  const int candidate = imgTrimRight->x() + AX - RightDownX;
  if (candidate <= TrimHandleOrigin || candidate >= W + TrimHandleOrigin || candidate <= imgTrimLeft->x())
    return;
  imgTrimRight->move(candidate, imgTrimRight->y());
  RecomputeLine();
  DURivezu2.SeekExact(TrimHandleTime(candidate, TrimDuration), false);
}

void TClipForm::imgTrimRightMouseUp(int) {
  if (!RightPressed) return;
  RightPressed = false;
  HandleReleased(false);
}

void TClipForm::HandleReleased(bool ALeft) {
  // The seek started by the last move ends first.
  QElapsedTimer waited;
  waited.start();
  // Waits up to 10 s, running events in 20 ms slices so the player's reports can arrive.
  while (DURivezu2.Seeking() && waited.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // The handle's time now; the playback's next position refines it.
  if (ALeft) {
    SetTrimStart(TrimHandleTime(imgTrimLeft->x(), TrimDuration));
    LeftReleased = true;
  } else {
    SetTrimEnd(TrimHandleTime(imgTrimRight->x(), TrimDuration));
    RightReleased = true;
  }
  // An inactive player sends no reports, so the flags are cleared and the handle's time stays as
  // set. An active paused player resumes.
  if (!PlayerActive()) LeftMoving = LeftReleased = RightMoving = RightReleased = false;
  if (DURivezu2.Paused() && PlayerActive()) DURivezu2.Resume();
  ShowButtons();
}

void TClipForm::HandleKeyMoved(bool ALeft, int64_t ATime) {
  if (TrimDuration <= 0) return;
  PlayTrimmed = false;
  // The part keeps at least a millisecond, as the time fields show it.
  const int64_t gap = 1000;
  if (ALeft)
    SetTrimStart(std::clamp<int64_t>(ATime, 0, std::max<int64_t>(TrimEnd - gap, 0)));
  else
    SetTrimEnd(std::clamp<int64_t>(ATime, std::min(TrimStart + gap, TrimDuration), TrimDuration));
  PlaceHandles();
  // The playback goes there, to be heard.
  if (PlayerActive()) DURivezu2.SeekExact(ALeft ? TrimStart : TrimEnd, false);
  ShowButtons();
}

void TClipForm::FormClose() {
  // Stops and closes the playback, the same as the Stop button.
  PlayTrimmed = false;
  StopButtonClick();
  // The waveform of a long file stops being read at once.
  Waveform->Cancel();
}

// accept, reject and closing all end here, so the player stops and the waveform read is cancelled
// however the dialog ends.
void TClipForm::done(int AResult) {
  FormClose();
  QDialog::done(AResult);
}

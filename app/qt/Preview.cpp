#include "app/qt/Preview.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QSlider>
#include <QToolButton>
#include <QWidget>
#include <filesystem>

#include "app/AppPaths.h"
#include "app/FileList.h"
#include "app/qt/FileListModel.h"
#include "app/qt/FileListPanel.h"
#include "app/qt/MainForm.h"
#include "app/qt/Reporting.h"

namespace {

QString TimeText(int64_t APosition, int64_t ADuration) {
  return QString::fromStdString(FormatDuration(APosition) + " / " + FormatDuration(ADuration));
}

} // namespace

TPreview::TPreview(TMainForm* AForm, TFileListPanel* APanel, TErrorReporter* AReporter, TDURivezu* APlayer)
    : QObject(AForm), FForm(AForm), FPanel(APanel), FReporter(AReporter), FPlayer(APlayer) {
  PrimaryButtonDown = [] { return (QGuiApplication::mouseButtons() & Qt::LeftButton) != 0; };
  // The player draws into the panel's own X window: the panel must be a
  // native window that lives as long as the window does.
  QWidget* screen = AForm->panPreview;
  screen->setAttribute(Qt::WA_NativeWindow);
  screen->setAttribute(Qt::WA_DontCreateNativeAncestors);

  FPlayer->OnFileOpen = [this](TCustomPlayer*, int64_t ADuration, int, int, int& AScreenWidth,
                               int& AScreenHeight) {
    DURivezuFileOpen(ADuration, AScreenWidth, AScreenHeight);
  };
  FPlayer->OnPosition = [this](TCustomPlayer*, int64_t APTS) { DURivezuPosition(APTS); };
  FPlayer->OnState = [this](TCustomPlayer*, TPlayState AState) { DURivezuState(AState); };

  connect(AForm, &TMainForm::PlayButtonClick, this, &TPreview::PlayButtonClick);
  connect(AForm, &TMainForm::PauseButtonClick, this, &TPreview::PauseButtonClick);
  connect(AForm, &TMainForm::StopButtonClick, this, &TPreview::StopButtonClick);
  connect(AForm, &TMainForm::StopPreview, this, &TPreview::StopIfActive);
  connect(AForm, &TMainForm::ClipButtonClick, this, &TPreview::StopIfActive);
  connect(AForm->VideoTrackBar, &QSlider::sliderPressed, this, &TPreview::VideoTrackBarStartDragButton);
  connect(AForm->VideoTrackBar, &QSlider::sliderReleased, this, &TPreview::VideoTrackBarLastChange);
  // Keys move the slider too: the value is set after the action is reported.
  connect(AForm->VideoTrackBar, &QSlider::actionTriggered, this, [this](int AAction) {
    if (AAction == QAbstractSlider::SliderMove || AAction == QAbstractSlider::SliderNoAction) return;
    QMetaObject::invokeMethod(this, &TPreview::VideoTrackBarLastChange, Qt::QueuedConnection);
  });
  connect(AForm->VolumeTrackBar, &QSlider::valueChanged, this, &TPreview::VolumeTrackBarChange);

  if (QGuiApplication::platformName() != "xcb")
    AForm->PreviewNote = "sound only: pictures need an X11 display";
  AForm->SetFeatureAvailable(TFeature::Preview, true);
}

TPreview::~TPreview() {
  FPlayer->OnFileOpen = nullptr;
  FPlayer->OnPosition = nullptr;
  FPlayer->OnState = nullptr;
  FPlayer->Stop(true);
}

bool TPreview::Active() const {
  return FOpen && PlayerState != psStop && PlayerState != psEnd;
}

uint64_t TPreview::ScreenHandle() {
  // Only an X11 window id can be handed to the player; elsewhere it plays
  // the sound alone.
  if (QGuiApplication::platformName() != "xcb") return 0;
  return static_cast<uint64_t>(FForm->panPreview->winId());
}

void TPreview::PlayButtonClick() {
  if (FOpen && PlayerState == psPause) {
    FPlayer->Resume();
  } else {
    const TAudioFile* f = FPanel->Model()->File(FPanel->SelectedFile());
    std::error_code ec;
    if (f && std::filesystem::exists(f->Source, ec)) OpenAudio(f->Source);
  }
  ShowButtons();
}

void TPreview::OpenAudio(const std::string& AFileName) {
  if (!FPlayer->AVLibLoaded()) {
    if (!FPlayer->LoadAVLib(TAppPaths::LibAVFolderFor(FForm->AppFolder), true)) {
      QString msg = QString::fromStdString(FPlayer->LastErrMsg());
      FReporter->AddEventLine(msg);
      FReporter->ShowErrorReport(msg, "CLM_LoadAVLib");
      return;
    }
  }
  if (!FPlayer->Open(AFileName, ScreenHandle(), false)) {
    FOpen = false;
    PlayerState = psStop;
    ShowButtons();
    QString msg = QString::fromStdString(FPlayer->LastErrMsg());
    FReporter->AddEventLine(msg);
    FReporter->ShowErrorReport(msg, "CLM_DURivezuOpen", QString::fromStdString(AFileName));
    return;
  }
  FOpen = true;
  // Playing from now on, whether or not the player has said so yet.
  if (PlayerState == psStop || PlayerState == psEnd) PlayerState = psPlay;
  ShowButtons();
}

void TPreview::PauseButtonClick() {
  FPlayer->TogglePause();
  ShowButtons();
}

void TPreview::StopButtonClick() {
  FForm->PlayButton->setChecked(false);
  FForm->PauseButton->setChecked(false);
  FPlayer->Stop(true);
  FOpen = false;
  FForm->VideoTrackBar->setValue(FForm->VideoTrackBar->maximum());
  FForm->panPreview->update();
  FForm->lblPlayTime->setText(TimeText(PreviewDuration, PreviewDuration));
}

void TPreview::StopIfActive() {
  if (Active()) StopButtonClick();
}

void TPreview::VideoTrackBarStartDragButton() {
  PositionDragging = true;
}

void TPreview::VideoTrackBarLastChange() {
  if (OpeningFile || PrimaryButtonDown()) return;
  // Nothing to seek in without a duration.
  if (PreviewDuration > 0 && FOpen)
    FPlayer->SeekExact(PreviewDuration * FForm->VideoTrackBar->value() / 1000, false);
  PositionDragging = false;
}

void TPreview::VolumeTrackBarChange() {
  FPlayer->SetAudioVolume(FForm->VolumeTrackBar->value());
}

void TPreview::DURivezuFileOpen(int64_t ADuration, int& AScreenWidth, int& AScreenHeight) {
  QWidget* screen = FForm->panPreview;
  const qreal ratio = screen->devicePixelRatioF();
  AScreenWidth = static_cast<int>(screen->width() * ratio);
  AScreenHeight = static_cast<int>(screen->height() * ratio);
  PreviewDuration = ADuration;
  OpeningFile = true;
  FForm->VideoTrackBar->setValue(0);
  FForm->lblPlayTime->setText(TimeText(0, ADuration));
  OpeningFile = false;
  FillStreamLists();
}

void TPreview::FillStreamLists() {
  QComboBox* video = FForm->cboVideo;
  QComboBox* audio = FForm->cboAudio;
  QComboBox* subtitle = FForm->cboSubtitle;
  for (QComboBox* c : {video, audio, subtitle}) c->clear();
  TFFDecoder& probe = FPlayer->Decoder();
  for (int s = 0; s < probe.StreamCount(); ++s) {
    if (probe.IsVideoStream(s))
      video->addItem(QString("Video#%1").arg(s), s);
    else if (probe.IsAudioStream(s))
      audio->addItem(QString("Audio#%1").arg(s), s);
    else if (probe.IsSubtitleStream(s))
      subtitle->addItem(QString("Subtitle#%1").arg(s), s);
  }
  const int videoIndex = FPlayer->VideoStreamIndex();
  const int audioIndex = FPlayer->AudioStreamIndex();
  const bool playsVideo = videoIndex >= 0;
  video->setEnabled(video->count() >= 2 && playsVideo);
  if (playsVideo) video->setCurrentIndex(video->findData(videoIndex));
  audio->setEnabled(audio->count() >= 2 && audioIndex >= 0);
  if (audioIndex >= 0) audio->setCurrentIndex(audio->findData(audioIndex));
  subtitle->setEnabled(subtitle->count() >= 1 && playsVideo);
  if (subtitle->isEnabled()) {
    subtitle->insertItem(0, "Subtitle#-1", -1);
    subtitle->setCurrentIndex(subtitle->findData(FPlayer->SubtitleStreamIndex()));
  }
}

void TPreview::DURivezuPosition(int64_t APTS) {
  if (APTS >= 0 && PreviewDuration > 0 && !PrimaryButtonDown() && !PositionDragging)
    FForm->VideoTrackBar->setValue(static_cast<int>(APTS * 1000 / PreviewDuration));
  if (APTS > 0) FForm->lblPlayTime->setText(TimeText(APTS, PreviewDuration));
}

void TPreview::DURivezuState(TPlayState AState) {
  PlayerState = AState;
  if (AState == psEnd) {
    StopButtonClick();
    return;
  }
  ShowButtons();
}

void TPreview::ShowButtons() {
  // At most one of Play and Pause shows pressed.
  const bool open = FOpen && PlayerState != psStop && PlayerState != psEnd;
  FForm->PauseButton->setChecked(open && PlayerState == psPause);
  FForm->PlayButton->setChecked(open && PlayerState != psPause);
}

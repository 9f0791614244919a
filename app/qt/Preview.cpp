#include "app/qt/Preview.h"

#include <QSlider>
#include <QGuiApplication>
#include <QWidget>
#include <filesystem>

#include "app/AppPaths.h"
#include "app/FileList.h"
#include "app/qt/Accessibility.h"
#include "app/qt/FileListModel.h"
#include "app/qt/FileListPanel.h"
#include "app/qt/MainForm.h"
#include "app/qt/Reporting.h"

namespace {

// The position slider's range: thousandths of the duration.
constexpr int PositionMax = 1000;

QString TimeText(int64_t APosition, int64_t ADuration) {
  return QString::fromStdString(FormatDuration(APosition) + " / " + FormatDuration(ADuration));
}

} // namespace

TPreview::TPreview(TMainForm* AForm, TFileListPanel* APanel, TErrorReporter* AReporter, TDURivezu* APlayer)
    : QObject(AForm), FForm(AForm), FPanel(APanel), FReporter(AReporter), FPlayer(APlayer) {
  PrimaryButtonDown = [] { return (QGuiApplication::mouseButtons() & Qt::LeftButton) != 0; };
  // The player draws into the panel's own X window: the panel must be a
  // native window that lives as long as the window does.
  QWidget* screen = AForm->PreviewScreen();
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
  connect(AForm, &TMainForm::PositionPressed, this, &TPreview::VideoTrackBarStartDragButton);
  connect(AForm, &TMainForm::PositionReleased, this, &TPreview::VideoTrackBarLastChange);
  connect(AForm, &TMainForm::PositionStepped, this, &TPreview::VideoTrackBarLastChange);
  connect(AForm, &TMainForm::PreviewVolumeChanged, this, &TPreview::VolumeTrackBarChange);

  connect(APanel, &TFileListPanel::FileDoubleClicked, this, &TPreview::PlayFile);
  // The previewed file gone from the list: nothing of it stays on show.
  connect(APanel->Model(), &QAbstractItemModel::rowsRemoved, this, &TPreview::ForgetRemovedFile);
  connect(APanel->Model(), &QAbstractItemModel::modelReset, this, &TPreview::ForgetRemovedFile);

  if (QGuiApplication::platformName() != "xcb")
    AForm->SetPreviewNote("sound only: pictures need an X11 display");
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
  return static_cast<uint64_t>(FForm->PreviewScreen()->winId());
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

void TPreview::PlayFile(int AFile) {
  const TAudioFile* f = FPanel->Model()->File(AFile);
  std::error_code ec;
  if (f && std::filesystem::exists(f->Source, ec)) OpenAudio(f->Source);
  ShowButtons();
}

void TPreview::ForgetRemovedFile() {
  if (FPreviewedFile.empty()) return;
  for (const TAudioFile& f : FPanel->Model()->AudioFiles())
    if (f.Source == FPreviewedFile) return;
  if (FOpen) StopButtonClick();
  FPreviewedFile.clear();
  PreviewDuration = -1;
  FForm->SetPreviewPosition(0);
  FForm->ShowPlayTime(TimeText(0, 0));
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
  FPreviewedFile = AFileName;
  // Playing from now on, whether or not the player has said so yet.
  if (PlayerState == psStop || PlayerState == psEnd) PlayerState = psPlay;
  ShowButtons();
}

void TPreview::PauseButtonClick() {
  FPlayer->TogglePause();
  ShowButtons();
}

void TPreview::StopButtonClick() {
  FForm->ShowPreviewButtons(false, false);
  FPlayer->Stop(true);
  FOpen = false;
  FForm->SetPreviewPosition(PositionMax);
  FForm->PreviewScreen()->update();
  FForm->ShowPlayTime(TimeText(PreviewDuration, PreviewDuration));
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
    FPlayer->SeekExact(PreviewDuration * FForm->PreviewPosition() / PositionMax, false);
  PositionDragging = false;
}

void TPreview::VolumeTrackBarChange() {
  FPlayer->SetAudioVolume(FForm->PreviewVolume());
}

void TPreview::DURivezuFileOpen(int64_t ADuration, int& AScreenWidth, int& AScreenHeight) {
  QWidget* screen = FForm->PreviewScreen();
  const qreal ratio = screen->devicePixelRatioF();
  AScreenWidth = static_cast<int>(screen->width() * ratio);
  AScreenHeight = static_cast<int>(screen->height() * ratio);
  PreviewDuration = ADuration;
  SetSliderDuration(FForm->findChild<QSlider*>("VideoTrackBar"), ADuration);
  OpeningFile = true;
  FForm->SetPreviewPosition(0);
  FForm->ShowPlayTime(TimeText(0, ADuration));
  OpeningFile = false;
  FillStreamLists();
}

void TPreview::FillStreamLists() {
  using TKind = TMainForm::TStreamKind;
  std::vector<TMainForm::TStreamChoice> video, audio, subtitle;
  TFFDecoder& probe = FPlayer->Decoder();
  for (int s = 0; s < probe.StreamCount(); ++s) {
    if (probe.IsVideoStream(s))
      video.push_back({tr("Video#%1").arg(s), s});
    else if (probe.IsAudioStream(s))
      audio.push_back({tr("Audio#%1").arg(s), s});
    else if (probe.IsSubtitleStream(s))
      subtitle.push_back({tr("Subtitle#%1").arg(s), s});
  }
  const int videoIndex = FPlayer->VideoStreamIndex();
  const int audioIndex = FPlayer->AudioStreamIndex();
  const bool playsVideo = videoIndex >= 0;
  FForm->ShowStreams(TKind::Video, video, videoIndex, video.size() >= 2 && playsVideo);
  FForm->ShowStreams(TKind::Audio, audio, audioIndex, audio.size() >= 2 && audioIndex >= 0);
  const bool subtitles = !subtitle.empty() && playsVideo;
  if (subtitles) subtitle.insert(subtitle.begin(), {"Subtitle#-1", -1});
  FForm->ShowStreams(TKind::Subtitle, subtitle, subtitles ? FPlayer->SubtitleStreamIndex() : -2, subtitles);
}

void TPreview::DURivezuPosition(int64_t APTS) {
  if (APTS >= 0 && PreviewDuration > 0 && !PrimaryButtonDown() && !PositionDragging)
    FForm->SetPreviewPosition(static_cast<int>(APTS * PositionMax / PreviewDuration));
  if (APTS > 0) FForm->ShowPlayTime(TimeText(APTS, PreviewDuration));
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
  FForm->ShowPreviewButtons(open && PlayerState != psPause, open && PlayerState == psPause);
}

/*
 * Drives the main window's preview. It wires the form's buttons and sliders and the file list's
 * signals to the player's calls, and turns the player's callbacks for file open, position, state
 * and audio back into the form's slider, time label and buttons. A row's file opens through
 * PlayRow and OpenAudio; for a track row, FPartStart and FPartEnd hold the part, which the
 * position callback counts from and stops at and which the audio hook silences outside. FOpen,
 * PlayerState and PreviewDuration are shared by every slot, and ShowButtons derives the Play and
 * Pause buttons from them.
 */
#include "app/qt/Preview.h"

#include <QSlider>
#include <QGuiApplication>
#include <QWidget>
#include <algorithm>
#include <cstring>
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

// The player's callbacks capture this object, so the destructor clears them before it goes; the
// audio hook is switched on here so that MuteOutsidePart sees the sound buffers.
TPreview::TPreview(TMainForm* AForm, TFileListPanel* APanel, TErrorReporter* AReporter, TDURivezu* APlayer)
    : QObject(AForm), FForm(AForm), FPanel(APanel), FReporter(AReporter), FPlayer(APlayer) {
  // VideoTrackBarLastChange and DURivezuPosition both ask this, so neither seeks nor moves the
  // slider while the button is still held.
  PrimaryButtonDown = [] { return (QGuiApplication::mouseButtons() & Qt::LeftButton) != 0; };
  // The player draws into the panel's own X window: the panel must be a
  // native window that lives as long as the window does.
  QWidget* screen = AForm->PreviewScreen();
  screen->setAttribute(Qt::WA_NativeWindow);
  // With WA_DontCreateNativeAncestors, the panel alone becomes native, not the widgets that
  // contain it.
  screen->setAttribute(Qt::WA_DontCreateNativeAncestors);

  FPlayer->OnFileOpen = [this](TCustomPlayer*, int64_t ADuration, int, int, int& AScreenWidth,
                               int& AScreenHeight) {
    DURivezuFileOpen(ADuration, AScreenWidth, AScreenHeight);
  };
  FPlayer->OnPosition = [this](TCustomPlayer*, int64_t APTS) { DURivezuPosition(APTS); };
  FPlayer->OnState = [this](TCustomPlayer*, TPlayState AState) { DURivezuState(AState); };
  // Each audio buffer the player hands to the hook goes to MuteOutsidePart, which changes it in
  // place.
  FPlayer->OnAudioHook = [this](TCustomPlayer*, int64_t APTS, uint8_t* ASample, int ASize, int ASampleRate,
                                int AChannels) { MuteOutsidePart(APTS, ASample, ASize, ASampleRate, AChannels); };
  FPlayer->SetAudioHook(true);

  connect(AForm, &TMainForm::PlayButtonClick, this, &TPreview::PlayButtonClick);
  connect(AForm, &TMainForm::PauseButtonClick, this, &TPreview::PauseButtonClick);
  connect(AForm, &TMainForm::StopButtonClick, this, &TPreview::StopButtonClick);
  connect(AForm, &TMainForm::StopPreview, this, &TPreview::StopIfActive);
  connect(AForm, &TMainForm::ClipButtonClick, this, &TPreview::StopIfActive);
  // A press only marks a drag; the release or a keyboard step seeks once, so dragging does not
  // seek at every move.
  connect(AForm, &TMainForm::PositionPressed, this, &TPreview::VideoTrackBarStartDragButton);
  connect(AForm, &TMainForm::PositionReleased, this, &TPreview::VideoTrackBarLastChange);
  connect(AForm, &TMainForm::PositionStepped, this, &TPreview::VideoTrackBarLastChange);
  connect(AForm, &TMainForm::PreviewVolumeChanged, this, &TPreview::VolumeTrackBarChange);

  connect(APanel, &TFileListPanel::FileDoubleClicked, this, &TPreview::PlayFile);
  // The previewed file gone from the list: nothing of it stays on show.
  connect(APanel->Model(), &QAbstractItemModel::rowsRemoved, this, &TPreview::ForgetRemovedFile);
  // A reset drops every row, so it is handled like a removal.
  connect(APanel->Model(), &QAbstractItemModel::modelReset, this, &TPreview::ForgetRemovedFile);

  // Pictures need an X11 window id, as ScreenHandle returns; on other platforms the note tells the
  // user that only sound plays.
  if (QGuiApplication::platformName() != "xcb")
    AForm->SetPreviewNote("sound only: pictures need an X11 display");
  AForm->SetFeatureAvailable(TFeature::Preview, true);
}

// The callbacks that call into this object are cleared before the player stops, and the hook is
// switched off before its function is cleared, the reverse of the constructor's order.
TPreview::~TPreview() {
  FPlayer->OnFileOpen = nullptr;
  FPlayer->OnPosition = nullptr;
  FPlayer->OnState = nullptr;
  FPlayer->Stop(true);
  FPlayer->SetAudioHook(false);
  FPlayer->OnAudioHook = nullptr;
}

// True while a file is playing or paused; ShowButtons makes the same test.
bool TPreview::Active() const {
  return FOpen && PlayerState != psStop && PlayerState != psEnd;
}

uint64_t TPreview::ScreenHandle() {
  // Only an X11 window id can be handed to the player; elsewhere it plays
  // the sound alone.
  if (QGuiApplication::platformName() != "xcb") return 0;
  // winId makes the native window on its first call if it does not exist yet.
  return static_cast<uint64_t>(FForm->PreviewScreen()->winId());
}

// Only a paused open file resumes; stopped, ended, never opened or already playing, the selected
// row opens again from its start.
void TPreview::PlayButtonClick() {
  if (FOpen && PlayerState == psPause)
    FPlayer->Resume();
  else
    PlayRow(FPanel->SelectedFile());
  ShowButtons();
}

void TPreview::PlayFile(int AFile) {
  PlayRow(AFile);
  ShowButtons();
}

// A row without a file, or whose source is no longer on disk, is skipped silently; the error_code
// form of exists does not throw.
void TPreview::PlayRow(int AFile) {
  const TAudioFile* f = FPanel->Model()->File(AFile);
  std::error_code ec;
  if (!f || !std::filesystem::exists(f->Source, ec)) return;
  if (f->Track.Active())
    OpenAudio(f->Source, f->Track.Start, f->Track.End);
  else
    OpenAudio(f->Source);
}

// Runs on the sound's thread, reading each atomic bound once. A frame is taken as two bytes per
// channel, and frames before the part's start and from its end on are zeroed. Example: APTS
// 1,000,000 µs, start 1,010,000, rate 48000: first = (10,000 × 48,000 + 500,000) / 1,000,000 = 480
// frames zeroed at the buffer's head.
void TPreview::MuteOutsidePart(int64_t APTS, uint8_t* ASample, int ASize, int ASampleRate, int AChannels) const {
  const int64_t start = FPartStart, end = FPartEnd;
  // A whole file (end -1) or an unusable format leaves the buffer untouched.
  if (end < 0 || ASampleRate <= 0 || AChannels <= 0) return;
  const int64_t frames = ASize / (2 * AChannels);
  // The buffer's frames before the part's first and from its end on (times
  // are whole microseconds: the nearest frame is the one meant).
  auto frameAt = [&](int64_t ATime) {
    // Clamped to the buffer: a part that began before this buffer gives 0, so nothing is muted at
    // the head, and one that ends after it gives frames, so nothing is muted at the tail.
    return std::clamp<int64_t>(((ATime - APTS) * ASampleRate + 500000) / 1000000, 0, frames);
  };
  const int64_t first = frameAt(start), last = frameAt(end);
  std::memset(ASample, 0, size_t(first * 2 * AChannels));
  std::memset(ASample + last * 2 * AChannels, 0, size_t((frames - last) * 2 * AChannels));
}

// Runs after any removal or reset, and acts only when no remaining row's Source equals the
// previewed path, so removing another row leaves the preview alone.
void TPreview::ForgetRemovedFile() {
  if (FPreviewedFile.empty()) return;
  for (const TAudioFile& f : FPanel->Model()->AudioFiles())
    if (f.Source == FPreviewedFile) return;
  // Stopping first lets the empty position and time below replace the full ones that
  // StopButtonClick shows.
  if (FOpen) StopButtonClick();
  FPreviewedFile.clear();
  // -1 means no duration, so VideoTrackBarLastChange will not seek.
  PreviewDuration = -1;
  FForm->SetPreviewPosition(0);
  FForm->ShowPlayTime(TimeText(0, 0));
}

void TPreview::OpenAudio(const std::string& AFileName, int64_t AStart, int64_t AEnd) {
  // The media libraries load on the first preview only; a failed load is logged and reported, and
  // nothing opens.
  if (!FPlayer->AVLibLoaded()) {
    if (!FPlayer->LoadAVLib(TAppPaths::LibAVFolderFor(FForm->AppFolder), true)) {
      QString msg = QString::fromStdString(FPlayer->LastErrMsg());
      FReporter->AddEventLine(msg);
      FReporter->ShowErrorReport(msg, "CLM_LoadAVLib");
      return;
    }
  }
  // A part needs AEnd past AStart; the default AEnd of -1, or an empty range, plays the whole file
  // with FPartEnd -1.
  const bool part = AEnd > AStart;
  FPartStart = part ? AStart : 0;
  FPartEnd = part ? AEnd : -1;
  // A part starts paused until the seek to its start is under way.
  if (!FPlayer->Open(AFileName, ScreenHandle(), part && AStart > 0)) {
    // A failed open leaves the preview stopped, with both buttons up, before the error is
    // reported.
    FOpen = false;
    PlayerState = psStop;
    ShowButtons();
    QString msg = QString::fromStdString(FPlayer->LastErrMsg());
    FReporter->AddEventLine(msg);
    FReporter->ShowErrorReport(msg, "CLM_DURivezuOpen", QString::fromStdString(AFileName));
    return;
  }
  // The seek is exact so that playback begins at the part's start; the audio hook mutes any frames
  // before it.
  if (part && AStart > 0) {
    FPlayer->SeekExact(AStart, false);
    FPlayer->Resume();
  }
  FOpen = true;
  // Kept so that ForgetRemovedFile can tell whether this file left the list.
  FPreviewedFile = AFileName;
  // Playing from now on, whether or not the player has said so yet.
  if (PlayerState == psStop || PlayerState == psEnd || PlayerState == psPause) PlayerState = psPlay;
  ShowButtons();
}

void TPreview::PauseButtonClick() {
  FPlayer->TogglePause();
  ShowButtons();
}

// Both buttons show released before the player stops; the slider goes to its end and the label
// reads duration / duration, since stopping is also how a file or a part finishes.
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

// Seeks once to the slider's place. The slider counts thousandths of the part: a part from 10 s
// lasting 60 s, with the slider at 500, seeks to 10 s + 30 s = 40 s of the file. It is skipped
// while OpeningFile is set or the button is still down.
void TPreview::VideoTrackBarLastChange() {
  if (OpeningFile || PrimaryButtonDown()) return;
  // Nothing to seek in without a duration.
  if (PreviewDuration > 0 && FOpen)
    FPlayer->SeekExact(FPartStart + PreviewDuration * FForm->PreviewPosition() / PositionMax, false);
  // The drag flag clears even when no seek happened, so position updates move the slider again.
  PositionDragging = false;
}

void TPreview::VolumeTrackBarChange() {
  FPlayer->SetAudioVolume(FForm->PreviewVolume());
}

// Hands the panel's size back in device pixels through the reference arguments: a 400×300 panel at
// ratio 2 gives 800×600.
void TPreview::DURivezuFileOpen(int64_t ADuration, int& AScreenWidth, int& AScreenHeight) {
  QWidget* screen = FForm->PreviewScreen();
  const qreal ratio = screen->devicePixelRatioF();
  AScreenWidth = static_cast<int>(screen->width() * ratio);
  AScreenHeight = static_cast<int>(screen->height() * ratio);
  // A part counts from its start.
  PreviewDuration = FPartEnd >= 0 ? FPartEnd - FPartStart : ADuration;
  SetSliderDuration(FForm->findChild<QSlider*>("VideoTrackBar"), PreviewDuration);
  // OpeningFile marks the slider changes below as coming from here, so VideoTrackBarLastChange
  // does not turn them into a seek.
  OpeningFile = true;
  FForm->SetPreviewPosition(0);
  FForm->ShowPlayTime(TimeText(0, PreviewDuration));
  OpeningFile = false;
  FillStreamLists();
}

// Lists the decoder's streams by kind, each labelled with its index, and gives each list to the
// form with the player's current stream. A list can be chosen from only when it has two or more
// entries and a stream of its kind is playing.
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
  // With subtitles and video playing, an entry with index -1 is put first; otherwise -2 goes as
  // the current index and the list cannot be chosen from.
  if (subtitles) subtitle.insert(subtitle.begin(), {"Subtitle#-1", -1});
  FForm->ShowStreams(TKind::Subtitle, subtitle, subtitles ? FPlayer->SubtitleStreamIndex() : -2, subtitles);
}

// For a part, reaching FPartEnd stops the playback, and positions then count from the part's
// start, never below 0: a part from 10 s to 70 s at APTS 25 s shows 15 s of 60 s, with the slider
// at 250.
void TPreview::DURivezuPosition(int64_t APTS) {
  if (FPartEnd >= 0 && APTS >= 0) {
    // The part's end ends its playback.
    if (FOpen && APTS >= FPartEnd) {
      StopButtonClick();
      return;
    }
    APTS = std::max<int64_t>(APTS - FPartStart, 0);
  }
  // The slider is left alone while the user holds or drags it, so it does not jump away from the
  // pointer.
  if (APTS >= 0 && PreviewDuration > 0 && !PrimaryButtonDown() && !PositionDragging)
    FForm->SetPreviewPosition(static_cast<int>(APTS * PositionMax / PreviewDuration));
  // A zero or negative position leaves the label as it was.
  if (APTS > 0) FForm->ShowPlayTime(TimeText(APTS, PreviewDuration));
}

// psEnd takes the Stop path so the form shows the finished state; any other state only refreshes
// the buttons.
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

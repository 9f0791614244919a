// The preview in the main window: the selected file played through the
// window's player DURivezu with the Play, Pause and Stop buttons, the
// position slider (it follows the playback and seeks once when the user lets
// it go), the volume slider and the time label. Video, when a file has any,
// goes to the window's hidden preview panel; the preview is for listening.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "player/FFPlay.h"

class TErrorReporter;
class TFileListPanel;
class TMainForm;

class TPreview : public QObject {
  Q_OBJECT
public:
  TPreview(TMainForm* AForm, TFileListPanel* APanel, TErrorReporter* AReporter, TDURivezu* APlayer);
  ~TPreview() override;

  // Whether the primary mouse button is down; replaceable for tests.
  std::function<bool()> PrimaryButtonDown;

  // Opens AFileName for immediate playback (loading the media libraries
  // first when needed); failures are reported. With AEnd >= 0 only the part
  // from AStart to AEnd (microseconds) plays: nothing of before or after it
  // is heard, and its end stops the playback.
  void OpenAudio(const std::string& AFileName, int64_t AStart = 0, int64_t AEnd = -1);
  // Stops as the Stop button does, if a file is playing or paused (before a
  // run, before the trim window opens, when the window closes).
  void StopIfActive();
  bool Active() const;

  int64_t PreviewDuration = -1;
  TPlayState PlayerState = psStop;
  bool PositionDragging = false;
  bool OpeningFile = false;

public slots:
  void PlayButtonClick();
  void PauseButtonClick();
  void StopButtonClick();
  void VideoTrackBarStartDragButton();
  void VideoTrackBarLastChange();
  void VolumeTrackBarChange();
  // A double-click on a row: plays that file from its start.
  void PlayFile(int AFile);
  // After files left the list: the previewed one gone, the preview resets.
  void ForgetRemovedFile();

private:
  void DURivezuFileOpen(int64_t ADuration, int& AScreenWidth, int& AScreenHeight);
  void DURivezuPosition(int64_t APTS);
  void DURivezuState(TPlayState AState);
  // Opens the row's file (its track alone for a track row).
  void PlayRow(int AFile);
  void MuteOutsidePart(int64_t APTS, uint8_t* ASample, int ASize, int ASampleRate, int AChannels) const;
  void FillStreamLists();
  void ShowButtons();
  uint64_t ScreenHandle();

  QPointer<TMainForm> FForm;
  TFileListPanel* FPanel;
  TErrorReporter* FReporter;
  TDURivezu* FPlayer;
  // A file was opened and has not been stopped since.
  bool FOpen = false;
  // The file opened last.
  std::string FPreviewedFile;
  // The part being played (microseconds of the file); FPartEnd -1: the whole
  // file. Read by the audio hook on the sound's thread.
  std::atomic<int64_t> FPartStart{0}, FPartEnd{-1};
};

// The trim window ("Trim"): the part of the selected file that a conversion
// without merge converts. Its own player DURivezu2 plays the file (pictures
// go to the black panel; a file without pictures shows its waveform there),
// the position slider has a start and an end handle with the chosen part
// marked between them, the start and end can be set at the playing position
// or typed, and the whole file or the chosen part (in a loop) can be played.
// "OK" writes the times into the file's row; "Cancel" leaves it as it was.
#pragma once

#include <QDialog>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <string>

#include "player/FFPlay.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QToolButton;
class QVBoxLayout;
class TErrorReporter;
class TFileListPanel;
class TMainForm;
class TTrimHandle;
class TWaveformView;

class TClipForm : public QDialog {
  Q_OBJECT
public:
  TClipForm(TMainForm* AForm, TFileListPanel* APanel, TErrorReporter* AReporter);
  ~TClipForm() override;

  // The main window's "Trim" and its menu items: shows the window modally
  // for the file of the selected row (nothing without one).
  void ClipButtonClick();

  // The slider's width (W of the handle formulas).
  static constexpr int W = 456;
  static constexpr int FormHeight = 494;

  TDURivezu DURivezu2;
  // Whether the primary mouse button is down; replaceable for tests.
  std::function<bool()> PrimaryButtonDown;

  // Controls (their object names, in quotes, are what tests and the
  // accessibility tree find them by).
  QWidget* panPreview;     // the player's screen (files with pictures)
  TWaveformView* Waveform; // in its place for files without pictures
  QSlider* PositionSlider; // "trackbar2"
  TTrimHandle* imgTrimLeft;
  TTrimHandle* imgTrimRight;
  QFrame* TrimmedTimeLine;
  QToolButton* PlayButton;
  QToolButton* PauseButton;
  QToolButton* StopButton;
  QToolButton* SetStartButton; // "spSkinButton1"
  QToolButton* SetEndButton;   // "spSkinButton3"
  QToolButton* PlayPartButton; // "spSkinButton2": play the trimmed part
  QLabel* lblPlayTime;
  QLineEdit* TimeStart;
  QLineEdit* TimeEnd;
  QPushButton* StartTimeOkButton; // "spSkinSpeedButton1": takes the typed start
  QPushButton* EndTimeOkButton;   // "spSkinSpeedButton2": takes the typed end
  QPushButton* OkButton;          // "spSkinButton4"
  QPushButton* CancelButton;      // "spSkinButton5"
  QPushButton* ResetButton;       // "spSkinButton6"

  // State.
  int64_t TrimStart = 0, TrimEnd = 0;
  int64_t TrimPosition = 0;
  int64_t TrimDuration = 0;
  TPlayState TrimPlayerState = psStop;
  bool PlayTrimmed = false;
  bool SliderDragging = false;
  bool LeftPressed = false, RightPressed = false;
  bool LeftMoving = false, RightMoving = false;
  bool LeftReleased = false, RightReleased = false;
  int LeftDownX = 0, RightDownX = 0;
  bool InPositionReport = false;

  void SetTrimStart(int64_t AValue);
  void SetTrimEnd(int64_t AValue);
  // The file index the window was opened for (-1: none).
  int FileIndex() const { return FFileIndex; }

  // The steps of a showing, for the file of row AFileIndex.
  void FormShow(int AFileIndex);
  void FormClose();
  bool OpenFile(const std::string& AFileName);

public slots:
  void PlayButtonClick();
  void PauseButtonClick();
  void StopButtonClick();
  void spSkinButton1Click();
  void spSkinButton3Click();
  void spSkinButton2Click();
  void spSkinSpeedButton1Click();
  void spSkinSpeedButton2Click();
  void spSkinButton4Click();
  void spSkinButton5Click();
  void spSkinButton6Click();
  void trackbar2StartDragButton();
  void trackbar2LastChange();
  void imgTrimLeftMouseDown(int AX);
  void imgTrimLeftMouseMove(int AX);
  void imgTrimLeftMouseUp(int AX);
  void imgTrimRightMouseDown(int AX);
  void imgTrimRightMouseMove(int AX);
  void imgTrimRightMouseUp(int AX);

  void done(int AResult) override;

protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
  void BuildControls();
  void BuildScreen();
  void BuildSlider();
  void BuildPlayRow(QWidget* ALower, QVBoxLayout* ALayout);
  void BuildTimeRow(QWidget* ALower, QVBoxLayout* ALayout);
  void BuildButtonRow(QWidget* ALower, QVBoxLayout* ALayout);
  void ConnectButtons();
  void DURivezu2FileOpen(int64_t ADuration, int& AScreenWidth, int& AScreenHeight);
  void DURivezu2Position(int64_t APosition);
  void DURivezu2State(TPlayState AState);
  void RecomputeLine();
  void PlaceHandles();
  void HandleReleased(bool ALeft);
  // A handle moved by a key to ATime, kept within the file and off the other handle.
  void HandleKeyMoved(bool ALeft, int64_t ATime);
  // Seeks back to the start of the chosen part, once until the playback
  // reports a position inside it.
  void LoopToStart();
  // Typed times: false (and a box saying why) when the text is not a time.
  bool ReadTypedTime(QLineEdit* ABox, int64_t& AValue);
  void ShowButtons();
  void ShowEditable();
  bool PlayerActive() const;
  uint64_t ScreenHandle();
  std::string Source() const;

  QPointer<TMainForm> FForm;
  TFileListPanel* FPanel;
  TErrorReporter* FReporter;
  int FFileIndex = -1;
  std::string FSource;
  // A file was opened and has not been stopped since.
  bool FOpen = false;
  bool FLoopSeek = false;
};

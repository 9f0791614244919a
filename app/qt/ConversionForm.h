// The progress window of a conversion run ("Conversion"): the current file
// ("file n of N"), the gauges of the current task and of the whole run, the
// elapsed and remaining time, pause and cancel, what to do when the run has
// ended, and at the end the run's summary (and the shut-down countdown).
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class TCustomEncoder;

class TConvForm : public QDialog {
  Q_OBJECT
public:
  // AEncoder (may be null) is paused and resumed with the window; a run
  // that converts on encoders of its own follows PauseChanged.
  explicit TConvForm(TCustomEncoder* AEncoder, QWidget* AParent = nullptr);

  QLabel* lblConvertingTitle;
  QLabel* lblFileCount;
  QProgressBar* ProgressCurrent;
  QProgressBar* ProgressTotal;
  QLabel* lblTime;
  QCheckBox* cbOpenOutput;
  QCheckBox* cbShutdownPC;
  QLabel* lblShutdown;
  QPushButton* PauseButton;
  QPushButton* CancelButton;

  // Seconds between the end of a run and the shut-down it was asked for.
  int ShutdownCountdown = 30;

  // A run starts: gauges at 0, "Converting...", the pause button reads
  // "Pause", the clock starts. Until EndRun the window cannot be closed
  // other than by Cancel.
  void BeginRun();
  // The run has ended: the window shows ASummary and waits to be closed; with
  // AShutDown it counts down to the shut-down, which Cancel stops.
  void EndRun(const QString& ASummary, bool AShutDown);
  bool RunActive() const { return FRunActive; }
  bool ShutdownPending() const { return FCountdown.isActive(); }
  // Shows the window modally for the run; returns when it is closed.
  void ShowForRun();
  void SetGauges(int ACurrent, int ATotal);
  // "File n of N" (nothing while AOf is 0).
  void SetFileCount(int AFile, int AOf);
  // The share of the whole run done (0..1), for the time left.
  void SetDone(double AFraction);
  // How many files are still to be converted (asked about on Cancel).
  void SetFilesLeft(int AFiles) { FFilesLeft = AFiles; }
  // Elapsed time of the run, pauses left out.
  int64_t ElapsedMs() const;

public slots:
  void PauseButtonClick();
  void CancelButtonClick();
  // The close control and Escape act as Cancel while the run works.
  void reject() override;

signals:
  // Cancel was pressed and confirmed while the run works; the run stops
  // the encoder.
  void CancelRequested();
  // Pause or Resume (also while Cancel's question is asked).
  void PauseChanged(bool APaused);
  // The countdown has run out: the computer is to be shut down now.
  void ShutdownRequested();

protected:
  void showEvent(QShowEvent* AEvent) override;
  void closeEvent(QCloseEvent* AEvent) override;

private:
  QLabel* Label(const char* AName, const QString& AText);
  void BuildControls();
  void LayOutControls();
  void ShowTime();
  void CountdownTick();
  void StopCountdown();
  bool ConfirmCancel();
  QString TimeText(int64_t AElapsedMs, int64_t ARemainingMs) const;
  // Pauses or resumes the encoder and the run's clock.
  void SetPaused(bool APaused);
  TCustomEncoder* FEncoder;
  bool FRunActive = false;
  bool FEnded = false;
  bool FPaused = false;
  int FFilesLeft = 0;
  double FDone = 0;
  bool FDoneKnown = false; // SetDone was called in this run
  QElapsedTimer FClock;
  QElapsedTimer FPauseClock;
  int64_t FPausedMs = 0;
  int64_t FEndMs = -1;
  QTimer FTicker;
  QTimer FCountdown;
  int FSecondsLeft = 0;
};

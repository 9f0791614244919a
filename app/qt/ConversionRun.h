// A conversion run from the main window: what the window's controls say
// becomes the settings of a conversion session (app/ConversionSession.h),
// and what the session reports is drawn: the rows' states, the progress
// window, the events log and the error reports; at the end the output folder
// is opened or the computer shut down.
#pragma once

#include <QApplication>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ConversionSession.h"

class IDesktopNotifier;
class IShellOpener;
class ISleepInhibitor;
class IShutdown;
class TConvForm;
class TErrorReporter;
class TFileListPanel;
class TMainForm;
struct TMainSettings;

// The fallback output folder: ~/tavrik_temp.
std::string FallbackOutputFolder();

class TConversionRun : public QObject, private ISessionObserver {
  Q_OBJECT
public:
  TConversionRun(TMainForm* AForm, TFileListPanel* APanel, TErrorReporter* AReporter,
                 TCustomEncoder* AEncoder, TConvForm* AConvForm, IShellOpener* AOpener, IShutdown* AShutdown);
  ~TConversionRun() override;

  bool Running() const { return FSession && FSession->Running(); }
  // Asked before a run starts: true while files are still being added.
  std::function<bool()> AddingFiles;
  // Asked when a run ends: whether one of our windows is the active one (no
  // desktop notification then).
  std::function<bool()> WindowActive = [] { return QApplication::activeWindow() != nullptr; };
  // The folder of the latest run.
  const std::string& OutputFolder() const { return FOutputFolder; }
  // The session of the latest run (null before the first).
  TConversionSession* Session() const { return FSession.get(); }

public slots:
  // The "Start" button and "Start Conversion": returns when the run's
  // progress window has closed (or at once when the run does not start).
  void StartButtonClick();
  // "Convert selected": the same for the selected rows only.
  void ConvertSelectedClick();

signals:
  // The run has ended (after its final notice was handled).
  void RunEnded();

private:
  // Every read of the main window's controls for a run; false (with the
  // user told) when the run must not start.
  bool ReadRunSettings(TSessionSettings& ASettings);
  bool MirrorAddedFolders(const TMainSettings& AWindow, TSessionSettings& ASettings);
  void StartRows(const std::vector<int>& ARows);
  // The encoders of a session: like the window's own encoder.
  std::unique_ptr<TCustomEncoder> NewEncoder();
  void CancelRun();
  void ShutDownWindows();
  // The window's view of the run's names and loudness.
  void OfferToCreate(const std::string& AFolder);
  QString MergedSummary(const TRunCounts& ACounts) const;
  // Told to the desktop when the run ends while none of our windows is active.
  void NotifyDesktop(const TRunCounts& ACounts);
  void ShowWrittenName(const TFileOutcome& AOutcome);
  void KeepLoudnessNote(int AFile, const std::string& ALine);
  void Warning(const QString& AText);

  // ISessionObserver
  void PhaseStarted(bool AMeasuring) override;
  void RowChanged(int AFile, const TRowStatus& AStatus) override;
  void Progress(const TSessionProgress& AProgress) override;
  void OutputNamed(int AFile, const TOutputOutcome& AOutcome) override;
  void Line(TSessionLine AKind, int AFile, const std::string& AText) override;
  void FileEnded(const TFileOutcome& AOutcome) override;
  bool ConfirmSources(const std::string& AQuestion) override;
  void Failure(const TSessionFailure& AFailure) override;
  void SessionEnded(const TSessionSummary& ASummary) override;

  TMainForm* FForm;
  TFileListPanel* FPanel;
  TErrorReporter* FReporter;
  TCustomEncoder* FEncoder;
  TConvForm* FConvForm;
  IShellOpener* FOpener;
  IShutdown* FShutdown;

  std::string FOutputFolder;
  std::unique_ptr<IDesktopNotifier> FNotifier;
  std::unique_ptr<ISleepInhibitor> FInhibitor; // held by the session while it runs
  std::unique_ptr<TConversionSession> FSession;
  // The list rows of the session's files (all rows, or the selected ones).
  std::vector<int> FRows;
  bool FShown = false; // the progress window is up for this run
  bool FMerging = false;
  std::string FMirrorPattern; // a mirror's outputs are named by it, below their folders' trees
  std::vector<std::string> FLoudnessNotes; // measured loudness and gain, per file of the run
  std::string FMergedFile;                 // the merged output's file name
};

// A conversion run from the main window: the list and the output settings
// become encoder tasks, the progress window follows the run, and the
// termination notices end it (events log, error reports, opening the output
// folder or shutting the computer down).
#pragma once

#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/ConversionPlan.h"
#include "app/ConversionProgress.h"
#include "app/FileList.h"
#include "app/LoudnessPlan.h"

class QTimer;

class IShellOpener;
class IShutdown;
class TConvForm;
class TErrorReporter;
class TFileListPanel;
class TMainForm;

// The fallback output folder: ~/tavrik_temp.
std::string FallbackOutputFolder();

class TConversionRun : public QObject {
  Q_OBJECT
public:
  TConversionRun(TMainForm* AForm, TFileListPanel* APanel, TErrorReporter* AReporter,
                 TCustomEncoder* AEncoder, TConvForm* AConvForm, IShellOpener* AOpener, IShutdown* AShutdown);
  ~TConversionRun() override;

  bool Running() const { return FRunning; }
  // Asked before a run starts: true while files are still being added.
  std::function<bool()> AddingFiles;
  // The folder of the latest run.
  const std::string& OutputFolder() const { return FOutputFolder; }

public slots:
  // The "Start" button and "Start Conversion": returns when the run's
  // progress window has closed (or at once when the run does not start).
  void StartButtonClick();

signals:
  // The run has ended (after its final notice was handled).
  void RunEnded();

private:
  // The loudness of the files to convert, measured before their tasks are
  // queued; the progress window shows it as the run's first phase.
  void StartMeasuring();
  void MeasuringTick();
  // Queues the plan's tasks and starts the encoder; false when nothing started.
  bool QueueAndStart();
  void VornelProgress(TProgressInfo* AInfo);
  // Called on the encoder's notifier thread: hands a copy to the main thread.
  void QueueNotice(const TTerminateInfo& AInfo);
  void DrainNotices();
  void VornelTerminate(const TTerminateInfo& AInfo);
  void CancelRun();
  void EndRun();
  void ShutDownWindows();
  void Warning(const QString& AText);
  QString TaskTitle(int ATaskIndex) const;
  // The run's rows: the list's files by their index at the start.
  void SetRow(int AFile, TRowState AState, int APercent = 0, const std::string& ADetail = {});
  std::vector<std::string> TaskInputs(int ATaskIndex) const;
  // " (... already exists; the new file is ...)" for a renamed or replaced output.
  std::string OutcomeNote(int AFile) const;
  std::string TaskOutput(int ATaskIndex) const;
  // The window's view of the run's names and loudness.
  void OfferToCreate(const std::string& AFolder);
  std::string MergedSummary(const TRunCounts& ACounts) const;
  void ShowWrittenName(int AFile);
  void KeepLoudnessNotes(const std::vector<std::string>& ALines);
  std::string LoudnessNote(int AFile) const;
  void FollowRunningTask(int AEndedTask);
  // A task's files still to be converted.
  int FilesLeft() const;
  // The run's share done: the ended tasks and what the running ones report.
  double DoneFraction() const;

  TMainForm* FForm;
  TFileListPanel* FPanel;
  TErrorReporter* FReporter;
  TCustomEncoder* FEncoder;
  TConvForm* FConvForm;
  IShellOpener* FOpener;
  IShutdown* FShutdown;

  std::string FOutputFolder;
  // The run's own copy of the files and its records; kept until the run ends.
  std::vector<TAudioFile> FFiles;
  TConversionPlan FPlan;
  TRunSettings FSettings;
  std::unique_ptr<TLoudnessSurvey> FSurvey;
  QTimer* FMeasureTimer;
  std::vector<std::vector<int>> FTaskFiles;
  std::vector<double> FTaskWeights;
  std::vector<bool> FTaskEnded;
  std::vector<double> FTaskParts; // the running tasks' parts done
  std::vector<std::string> FOutcomeNotes;
  std::vector<std::string> FLoudnessNotes; // measured loudness and gain, per file
  std::string FMergedFile;                 // the merged output's file name
  int FHeadlineTask = -1;                  // the task the headline names
  TRunOutcome FOutcome;
  bool FRunning = false;
  bool FCancelled = false;

  std::mutex FNoticeLock;
  std::deque<TTerminateInfo> FNotices;
  bool FDraining = false;
  // What the encoder's notifier thread holds: a notice arriving after this
  // object is gone finds no owner.
  struct TInbox {
    std::mutex Lock;
    TConversionRun* Owner = nullptr;
  };
  std::shared_ptr<TInbox> FInbox;
};

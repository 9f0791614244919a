// The single failure path: ShowErrorReport shows the error window and, after
// "Send", mails the report on a worker while a busy window shows (or opens the
// mailto fallback), then says what happened; the report can also be saved to
// a file or copied. Event lines go to the events log; the media log sink feeds
// ReportLines.
#pragma once

#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/Report.h"
#include "log/FFLog.h"
#include "platform/Mail.h"
#include "platform/Settings.h"
#include "platform/ShellOpen.h"

class QMessageBox;
class TLogForm;
class TErrorForm;

class TErrorReporter : public QObject {
  Q_OBJECT
public:
  TErrorReporter(TLogForm* ALogForm, TErrorForm* AErrorForm, ISettingsStore* ASettings, IMailer* AMailer,
                 IShellOpener* AOpener, QObject* AParent = nullptr);
  ~TErrorReporter() override;

  // Starts ReportLines afresh with its first line.
  void ResetReportLines();
  std::vector<std::string> ReportLines;

  // Shows the error window modally; after "Send" mails the report. A report
  // asked for while one is showing follows when that one is done. AFile: the
  // file the failure concerns, if any.
  void ShowErrorReport(const QString& AMessage, const QString& AMark, const QString& AFile = QString());
  // The same without waiting, for a failure in a run that goes on: the error
  // window opens (or the failure joins the one open: "Failure 2 of 3"), and
  // each failure is sent or dismissed on its own; the window closes after the
  // last. While reports are held (HoldReports), they wait for ReleaseReports.
  void PostErrorReport(const QString& AMessage, const QString& AMark, const QString& AFile = QString());
  void HoldReports(bool AHold) { FHold = AHold; }
  // "Show error reports at the end of a run", kept in the settings store.
  bool ReportsAtEnd() const;
  void SetReportsAtEnd(bool AValue);
  // Shows the reports held so far (as PostErrorReport does).
  void ReleaseReports();
  // Shows the posted failures now, each waiting for its answer as
  // ShowErrorReport does (when nothing goes on beside them); returns when all
  // were answered.
  void ShowPostedReports();
  // The failures of the open error window (0: none open) and which one it shows.
  int OpenFailures() const { return static_cast<int>(FSet.size()); }
  int ShownFailure() const { return FSetIndex; }
  void AddEventLine(const QString& AText);
  void AddBareLine(const QString& AText);

  // The log sink's OnLog handler: one media log line into ReportLines.
  void FFLoggerLog(void* ASender, uint32_t AThreadID, TLogLevel ALogLevel, const std::string& ALogMsg);
  // Makes this reporter the handler of the process-wide log sink.
  void AttachLogger();

  TLogForm* LogForm() const { return FLogForm; }
  TErrorForm* ErrorForm() const { return FErrorForm; }

  // Asks where to save a report; empty: not saved. A file dialog unless set.
  std::function<QString()> ChooseSaveFile;

signals:
  // Before the error window is shown.
  void ErrorReportShown(const QString& AMessage, const QString& AMark);
  // After "Send": how it went (TReportOutcome) and the mail client's message.
  void ErrorReportSent(int AOutcome, const QString& AError);
  // The window that says how sending went, before it is shown (modally).
  void ErrorReportResult(QMessageBox* ABox);
  // While the mail is being sent (the busy window is up).
  void ErrorReportSending();

private:
  struct TPending {
    QString Message, Mark, File;
  };
  void ShowOne(const TPending& AReport);
  // After "Send": mails the report (or opens the fallback) and says how it went.
  void SendReport(const TPending& AReport, const TReportConfig& AConfig);
  // The error window over the posted failures.
  void OpenSet();
  void ShowSetItem();
  void PageSet(int AStep);
  void SetItemDone(int AResult);
  TReportInput CurrentInput(const TPending& AReport) const;
  // The whole report as it would be sent now (ReportLines is not changed).
  std::string CurrentReportText(const TPending& AReport) const;
  // Mails on a worker; the main thread keeps running events meanwhile.
  bool MailOnWorker(const TPreparedReport& AReport, std::string& AError);
  void ShowResult(TReportOutcome AOutcome, const std::string& AError);
  void SaveReport(const std::string& AText, QWidget* AParent);
  void CopyReport(const std::string& AText);
  TLogForm* FLogForm;
  TErrorForm* FErrorForm;
  ISettingsStore* FSettings;
  IMailer* FMailer;
  IShellOpener* FOpener;
  bool FShowing = false;
  bool FLoggerAttached = false;
  std::deque<TPending> FPending;
  const TPending* FCurrent = nullptr; // the report the error window shows
  struct TPosted : TPending {
    bool Shown = false;
  };
  std::deque<TPosted> FSet; // the posted failures of the open window
  int FSetIndex = 0;
  bool FSetOpen = false;
  bool FSetConnected = false;
  bool FSetVisible = false; // the window over the set is up
  bool FHold = false;
  std::vector<TPending> FHeld;
};

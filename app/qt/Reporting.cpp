/*
 * Keeps the report lines and shows error reports in the error form in two ways. ShowErrorReport
 * opens the form modally for one report after another, queuing those that arrive while one is up.
 * PostErrorReport gathers failures into a set shown without blocking, paged with Previous and
 * Next, each answered one removed by SetItemDone; FHold keeps them back until ReleaseReports. An
 * accepted report is mailed on a worker thread while a busy dialog and a local event loop keep the
 * window responsive, and a failed send offers saving or copying.
 */
#include "app/qt/Reporting.h"

#include <QApplication>
#include <algorithm>
#include <QClipboard>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <thread>

#include "app/Settings.h"
#include "app/qt/ErrorForm.h"
#include "app/qt/LogForm.h"
#include "platform/UserFolders.h"

TErrorReporter::TErrorReporter(TLogForm* ALogForm, TErrorForm* AErrorForm, ISettingsStore* ASettings,
                               IMailer* AMailer, IShellOpener* AOpener, QObject* AParent)
    : QObject(AParent), FLogForm(ALogForm), FErrorForm(AErrorForm), FSettings(ASettings), FMailer(AMailer),
      FOpener(AOpener) {
  // ReportLines always starts with ReportHistoryLine.
  ResetReportLines();
  connect(FErrorForm, &TErrorForm::SaveRequested, this, [this] {
    // Save and Copy act on the report on screen; with none, FCurrent is null and they do nothing.
    if (FCurrent) SaveReport(CurrentReportText(*FCurrent), FErrorForm);
  });
  connect(FErrorForm, &TErrorForm::CopyRequested, this, [this] {
    if (!FCurrent) return;
    CopyReport(CurrentReportText(*FCurrent));
    FErrorForm->lblStatus->setText(tr("The report was copied to the clipboard."));
  });
}

TErrorReporter::~TErrorReporter() {
  // The logger's callback captures this object, so it is cleared when this object installed it and
  // the logger still exists.
  if (FLoggerAttached && LoggerExists()) Logger().OnLog = nullptr;
}

void TErrorReporter::ResetReportLines() {
  ReportLines.clear();
  ReportLines.push_back(ReportHistoryLine);
}

void TErrorReporter::AttachLogger() {
  Logger().OnLog = [this](void* s, uint32_t t, TLogLevel l, const std::string& m) {
    FFLoggerLog(s, t, l, m);
  };
  FLoggerAttached = true;
}

void TErrorReporter::FFLoggerLog(void*, uint32_t AThreadID, TLogLevel ALogLevel, const std::string& ALogMsg) {
  // Each media log line joins ReportLines, which every report carries.
  ReportLines.push_back(MediaLogLine(AThreadID, ALogLevel, ALogMsg));
}

void TErrorReporter::AddEventLine(const QString& AText) {
  FLogForm->AddEventLine(AText);
}

void TErrorReporter::AddBareLine(const QString& AText) {
  FLogForm->AddBareLine(AText);
}

// While a posted set is open, the report joins it instead of blocking. Otherwise it is queued and
// only the outermost call loops: a report raised during exec waits in FPending and shows when the
// current one closes.
void TErrorReporter::ShowErrorReport(const QString& AMessage, const QString& AMark, const QString& AFile) {
  // The window is open over a run's failures: this one joins them.
  if (FSetOpen) {
    PostErrorReport(AMessage, AMark, AFile);
    return;
  }
  FPending.push_back({AMessage, AMark, AFile});
  if (FShowing) return;
  FShowing = true;
  while (!FPending.empty()) {
    // Copied before popping, since ShowOne keeps a pointer to it throughout exec.
    TPending r = FPending.front();
    FPending.pop_front();
    ShowOne(r);
  }
  FShowing = false;
}

// Takes the name, the trimmed email and the details as they stand in the form at this moment.
TReportInput TErrorReporter::CurrentInput(const TPending& AReport) const {
  TReportInput in;
  in.Message = AReport.Message.toStdString();
  in.Mark = AReport.Mark.toStdString();
  in.File = AReport.File.toStdString();
  in.UserName = FErrorForm->edName->text().toStdString();
  in.UserEmail = FErrorForm->edEmail->text().trimmed().toStdString();
  in.Details = FErrorForm->memDetails->toPlainText().toStdString();
  FillReportEnvironment(in);
  return in;
}

std::string TErrorReporter::CurrentReportText(const TPending& AReport) const {
  // A copy, so the added sections never stay in ReportLines.
  std::vector<std::string> lines = ReportLines;
  std::vector<std::string> events;
  for (const QString& l : FLogForm->Lines()) events.push_back(l.toStdString());
  AppendReportSections(lines, events, CurrentInput(AReport));
  return ReportText(lines);
}

void TErrorReporter::ShowOne(const TPending& AReport) {
  TReportConfig config = ReadReportConfig(*FSettings);
  FErrorForm->lblErrorText->setText(AReport.Message);
  FErrorForm->lblStatus->clear();
  FErrorForm->SetCanSend(CanMailReports(config));
  // FCurrent points at the caller's copy only while exec runs, for the Save and Copy buttons.
  FCurrent = &AReport;
  emit ErrorReportShown(AReport.Message, AReport.Mark);
  int result = FErrorForm->exec();
  FCurrent = nullptr;
  if (result == QDialog::Accepted) SendReport(AReport, config);
}

void TErrorReporter::PostErrorReport(const QString& AMessage, const QString& AMark, const QString& AFile) {
  // While FHold is set, posted reports wait in FHeld for ReleaseReports.
  if (FHold) {
    FHeld.push_back({AMessage, AMark, AFile});
    return;
  }
  TPosted p;
  p.Message = AMessage;
  p.Mark = AMark;
  p.File = AFile;
  FSet.push_back(p);
  // With the set already open, only its page count changes.
  if (FSetOpen) {
    FErrorForm->SetFailurePage(FSetIndex, static_cast<int>(FSet.size()));
    return;
  }
  // Out of the caller's step: the run goes on meanwhile.
  FSetOpen = true;
  QMetaObject::invokeMethod(this, &TErrorReporter::OpenSet, Qt::QueuedConnection);
}

namespace {
const char* const ReportsAtEndKey = "reportsatend";
} // namespace

bool TErrorReporter::ReportsAtEnd() const {
  TSettingsGroup g;
  if (!FSettings || !FSettings->ReadGroup(SettingsGroupName, g)) return false;
  // No settings, no group, or any stored value but 1 reads as false.
  return g.Integer(ReportsAtEndKey).value_or(0) == 1;
}

void TErrorReporter::SetReportsAtEnd(bool AValue) {
  if (!FSettings) return;
  TSettingsGroup g;
  g.SetInteger(ReportsAtEndKey, AValue ? 1 : 0);
  std::string err;
  FSettings->WriteGroup(SettingsGroupName, g, err);
}

void TErrorReporter::ReleaseReports() {
  // Moved out first, since PostErrorReport pushes into FHeld again while FHold is set.
  std::vector<TPending> held = std::move(FHeld);
  FHeld.clear();
  for (const TPending& p : held) PostErrorReport(p.Message, p.Mark, p.File);
}

// Runs events until the set window is closed, then shows what remains one by one through
// ShowErrorReport, which blocks now that FSetOpen is false.
void TErrorReporter::ShowPostedReports() {
  // Already up: the user answers it there.
  while (FSetVisible && !FSet.empty()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  std::deque<TPosted> set = std::move(FSet);
  FSet.clear();
  FSetOpen = false;
  for (const TPosted& p : set) ShowErrorReport(p.Message, p.Mark, p.File);
}

// Runs queued after PostErrorReport; while a blocking report is up it retries every 50 ms, and an
// emptied set just closes.
void TErrorReporter::OpenSet() {
  if (FSet.empty() || FShowing) {
    // A waiting report window is up: the set follows it.
    if (!FSet.empty()) QTimer::singleShot(50, this, &TErrorReporter::OpenSet);
    else FSetOpen = false;
    return;
  }
  FSetIndex = 0;
  // The form's signals are connected once, for the first set.
  if (!FSetConnected) {
    FSetConnected = true;
    connect(FErrorForm, &QDialog::finished, this, &TErrorReporter::SetItemDone);
    connect(FErrorForm, &TErrorForm::PreviousRequested, this, [this] { PageSet(-1); });
    connect(FErrorForm, &TErrorForm::NextRequested, this, [this] { PageSet(1); });
  }
  ShowSetItem();
  FSetVisible = true;
  // Shown with show(), so the run's event loop goes on, but application-modal, so the other
  // windows take no input meanwhile.
  FErrorForm->setWindowModality(Qt::ApplicationModal);
  FErrorForm->show();
}

void TErrorReporter::PageSet(int AStep) {
  const int to = FSetIndex + AStep;
  // Steps out of range, or with no set open, are ignored.
  if (!FSetOpen || to < 0 || to >= static_cast<int>(FSet.size())) return;
  FSetIndex = to;
  ShowSetItem();
}

void TErrorReporter::ShowSetItem() {
  TPosted& r = FSet[static_cast<size_t>(FSetIndex)];
  TReportConfig config = ReadReportConfig(*FSettings);
  FErrorForm->lblErrorText->setText(r.Message);
  FErrorForm->lblStatus->clear();
  FErrorForm->SetCanSend(CanMailReports(config));
  FErrorForm->SetFailurePage(FSetIndex, static_cast<int>(FSet.size()));
  FCurrent = &r;
  // ErrorReportShown fires once per report, not each time the user pages back to it.
  if (!r.Shown) {
    r.Shown = true;
    emit ErrorReportShown(r.Message, r.Mark);
  }
}

void TErrorReporter::SetItemDone(int AResult) {
  // finished also fires for blocking reports; FShowing keeps those out of here.
  if (!FSetOpen || FShowing || FSet.empty()) return;
  // Copied before the erase, since SendReport needs it afterwards.
  TPosted done = FSet[static_cast<size_t>(FSetIndex)];
  FSet.erase(FSet.begin() + FSetIndex);
  FCurrent = nullptr;
  if (AResult == QDialog::Accepted) SendReport(done, ReadReportConfig(*FSettings));
  if (FSet.empty()) {
    FSetOpen = false;
    FSetVisible = false;
    return;
  }
  // The next failure in the same window.
  FSetIndex = std::min(FSetIndex, static_cast<int>(FSet.size()) - 1);
  ShowSetItem();
  FErrorForm->show();
}

void TErrorReporter::SendReport(const TPending& AReport, const TReportConfig& AConfig) {
  const TReportConfig& config = AConfig;
  std::vector<std::string> events;
  for (const QString& l : FLogForm->Lines()) events.push_back(l.toStdString());
  TPreparedReport prepared = PrepareErrorReport(config, ReportLines, events, CurrentInput(AReport));
  std::string err;
  TReportOutcome outcome = TReportOutcome::NotConfigured;
  if (prepared.CanMail)
    outcome = MailOnWorker(prepared, err) ? TReportOutcome::Sent : ReportMailFailed(prepared, *FOpener, err);
  emit ErrorReportSent(static_cast<int>(outcome), QString::fromStdString(err));
  ShowResult(outcome, err);
}

bool TErrorReporter::MailOnWorker(const TPreparedReport& AReport, std::string& AError) {
  // No cancel button and a 0..0 range give a busy indicator the user cannot dismiss.
  QProgressDialog busy("Sending the error report…", QString(), 0, 0, FErrorForm->parentWidget());
  busy.setObjectName("SendingReport");
  busy.setWindowTitle(tr("Error!"));
  busy.setWindowModality(Qt::ApplicationModal);
  busy.setMinimumDuration(0);
  busy.setCancelButton(nullptr);
  busy.show();
  emit ErrorReportSending();
  QEventLoop loop;
  bool ok = false;
  std::string err;
  IMailer* mailer = FMailer;
  // The worker writes ok and err by reference; the join below comes before they are read.
  std::thread worker([&] {
    ok = mailer->Send(AReport.Server, AReport.Mail, err);
    // The quit is queued to the GUI thread, so it runs inside loop.exec even when the send returns
    // at once.
    QMetaObject::invokeMethod(
        &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();
  busy.close();
  AError = err;
  return ok;
}

void TErrorReporter::ShowResult(TReportOutcome AOutcome, const std::string& AError) {
  QMessageBox box(FErrorForm->parentWidget());
  box.setObjectName("ReportResult");
  box.setWindowTitle(tr("Error report"));
  QString why = QString::fromStdString(AError);
  QPushButton* save = nullptr;
  QPushButton* copy = nullptr;
  if (AOutcome == TReportOutcome::Sent) {
    box.setIcon(QMessageBox::Information);
    box.setText(tr("The error report was sent. Thank you."));
    box.setEscapeButton(box.addButton(QMessageBox::Ok));
  } else {
    box.setIcon(QMessageBox::Warning);
    if (AOutcome == TReportOutcome::MailtoOpened)
      box.setText("The error report could not be sent by mail (" + why +
                  ").\nYour mail program was opened with a short version of the report; please send it from "
                  "there. You can also save the whole report or copy it.");
    else
      box.setText(
          "The error report was not sent: " + why +
          ".\nNo mail program could be opened either. Save the report or copy it to send it yourself.");
    save = box.addButton("Save report…", QMessageBox::ActionRole);
    copy = box.addButton("Copy to clipboard", QMessageBox::ActionRole);
    box.setEscapeButton(box.addButton(QMessageBox::Close));
  }
  // Save and Copy here use ReportLines alone, without the sections CurrentReportText adds.
  std::string text = ReportText(ReportLines);
  // The box opens again after Save or Copy, so the user can do both; any other button ends the
  // loop.
  for (;;) {
    emit ErrorReportResult(&box);
    box.exec();
    if (save && box.clickedButton() == save) {
      SaveReport(text, &box);
    } else if (copy && box.clickedButton() == copy) {
      CopyReport(text);
      box.setInformativeText(tr("The report was copied to the clipboard."));
    } else {
      break;
    }
  }
}

void TErrorReporter::SaveReport(const std::string& AText, QWidget* AParent) {
  // ChooseSaveFile, when set, replaces the file dialog; an empty name stops the save.
  QString file =
      ChooseSaveFile
          ? ChooseSaveFile()
          : QFileDialog::getSaveFileName(AParent, "Save report…",
                                         QString::fromStdString(HomeFolder() + "/sondel-error-report.txt"),
                                         "Text files (*.txt);;All files (*)");
  if (file.isEmpty()) return;
  std::string err;
  if (!SaveReportText(file.toStdString(), AText, err)) {
    QMessageBox::warning(AParent, "Error report",
                         "Cannot save the report to " + file + ": " + QString::fromStdString(err));
    return;
  }
  QString done = "The report was saved to " + file + ".";
  // The confirmation goes into the message box that asked, else into the error form's status line.
  if (auto* box = qobject_cast<QMessageBox*>(AParent))
    box->setInformativeText(done);
  else
    FErrorForm->lblStatus->setText(done);
}

void TErrorReporter::CopyReport(const std::string& AText) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(AText));
}

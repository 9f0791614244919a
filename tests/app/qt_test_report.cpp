// The events log and the error report: time stamps, the mail against a real
// SMTP server on the loopback interface, and the mailto fallback.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QThread>
#include <QClipboard>
#include <QProgressDialog>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <algorithm>
#include <thread>
#include <unistd.h>

#include "medialib/FFLoad.h"
#include "util/MainThread.h"

#include "app/Report.h"
#include "platform/Shutdown.h"
#include "util/FFBaseComponent.h"
#include "tests/app/qt_test_app.h"
#include "tests/platform/SmtpServer.h"

using qttest::TTestApp;

// Gives the thread id as the media logger writes it in report lines, "#id.level: text", to build
// the expected line for a worker thread.
static uint32_t CurrentThreadIDForTest() {
  return CurrentThreadID();
}
using testsupport::ReadFile;

namespace {

// The test server's login user and sender of last resort; SupportMailbox is where reports are
// addressed.
const char* const ReportMailbox = "reports@tavrik.test";
const char* const SupportMailbox = "support@tavrik.test";

// Builds an [ErrorReport] settings section that points at the loopback server. An empty ACAFile
// still writes a "CAFile=" line, with no value.
std::string MailSettings(int APort, const std::string& APassword, const std::string& ACAFile) {
  return "[ErrorReport]\nServer=127.0.0.1\nPort=" + std::to_string(APort) + "\nUser=" + ReportMailbox +
         "\nPassword=" + APassword + "\nCAFile=" + ACAFile + "\nReportMailbox=" + ReportMailbox +
         "\nSupportMailbox=" + SupportMailbox + "\n";
}

// Answers the error window: fills the boxes and presses Send.
std::function<void(TErrorForm&)> SendWith(QString AName, QString AEmail, QString ADetails) {
  // The texts are captured by value because the function runs later, when the form opens.
  return [=](TErrorForm& f) {
    f.edName->setText(AName);
    f.edEmail->setText(AEmail);
    f.memDetails->setPlainText(ADetails);
    f.SendButton->click();
  };
}

// Polls up to 300 times at 10 ms (about 3 s) until the file has content. It then waits 50 ms more
// so a writer still appending can finish before the last read.
std::string WaitForContent(const std::string& AFile) {
  for (int i = 0; i < 300 && ReadFile(AFile).empty(); ++i) usleep(10000);
  usleep(50000);
  return ReadFile(AFile);
}

} // namespace

TEST(EventLines, TimeStampInTheLocalesLongTimeFormat) {
  qttest::App();
  QTime t(14, 5, 33);
  // 24-hour clock.
  EXPECT_EQ(EventLineText(QLocale(QLocale::German, QLocale::Germany), t, "Started conversion"),
            "14:05:33-> Started conversion");
  // 12-hour clock: the designator where the locale puts it, no zone name.
  QString us = EventLineText(QLocale(QLocale::English, QLocale::UnitedStates), t, "Started conversion");
  // \s? accepts the AM/PM designator with or without a space before it, since locale data differs
  // there.
  EXPECT_TRUE(QRegularExpression("^2:05:33\\s?PM-> Started conversion$").match(us).hasMatch())
      << us.toStdString();

  // The log window stamps with the default locale and keeps bare lines as they are.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  // The default locale is switched only around the added lines and is reset to C afterwards, so
  // later tests keep the usual default.
  TLogForm log;
  log.AddEventLine("Added file /a b.mp3");
  // An empty bare line stays a line of its own, which is why three lines come back.
  log.AddBareLine("");
  log.AddBareLine("bare");
  QLocale::setDefault(QLocale::c());
  QStringList lines = log.Lines();
  ASSERT_EQ(lines.size(), 3);
  EXPECT_TRUE(QRegularExpression("^\\d{1,2}:\\d\\d:\\d\\d\\s?[AP]M-> Added file /a b\\.mp3$")
                  .match(lines[0])
                  .hasMatch())
      << lines[0].toStdString();
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "bare");
  EXPECT_EQ(log.windowTitle(), "Events Log");
  EXPECT_TRUE(log.mmoLog->isReadOnly());
}

// A mailer that sends through the real one and notes on which thread, and
// whether the main thread kept running meanwhile.
class TWatchedMailer : public IMailer {
public:
  // Records the calling thread and holds Sending true for 300 ms plus the real send, so the main
  // thread's ticker can count how often it runs meanwhile.
  bool Send(const TSmtpSettings& AServer, const TMailMessage& AMessage, std::string& AError) override {
    Thread = std::this_thread::get_id();
    Sending = true;
    // Long enough for the main thread to show that it is not blocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    bool ok = Real.Send(AServer, AMessage, AError);
    Sending = false;
    return ok;
  }
  TCurlMailer Real;
  std::thread::id Thread;
  std::atomic<bool> Sending{false};
};

TEST(ErrorReport, SendMailsTheWholeReportFromAWorker) {
  TTestApp app;
  TWatchedMailer mailer;
  app.UseMailer = &mailer;
  TTestSmtpServer server;
  ASSERT_TRUE(server.Start(app.Root.Path().string(), ReportMailbox, "pw", true)) << server.Error;
  app.WriteSettings(MailSettings(server.Port, "pw", server.CertFile));
  app.Answer = SendWith("Ann Example", "ann@example.org", "It broke\nwhen I pressed Start");
  app.Start();
  TErrorReporter& r = *app.Reporter;
  // While the mail goes out, the main thread keeps running and shows that it is busy.
  int ticksWhileSending = 0;
  QString busyText;
  QTimer ticker;
  // Counts ticks only while the mailer is sending. More than 3 ticks of 10 ms during the 300 ms
  // sleep show that the main loop kept running. The modal progress dialog's label shows the busy
  // text.
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    if (!mailer.Sending) return;
    ++ticksWhileSending;
    if (auto* busy = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget()))
      busyText = busy->labelText();
  });
  // The ticker starts on ErrorReportSending, so it only watches the send itself.
  QObject::connect(&r, &TErrorReporter::ErrorReportSending, [&] { ticker.start(10); });
  r.FFLoggerLog(nullptr, 4242, llWarning, "a media warning");
  r.AddEventLine("Added file /music/a.flac");
  // Returns only after the form has been answered and the mail is done, so the checks below see
  // the final state.
  r.ShowErrorReport("Cannot set output file: denied", "CLM_SetOutputFile", "/music/a.flac");
  ticker.stop();

  EXPECT_NE(mailer.Thread, std::this_thread::get_id());
  EXPECT_GT(ticksWhileSending, 3);
  EXPECT_EQ(busyText, "Sending the error report…");
  EXPECT_EQ(app.Reports->Results, QStringList({"The error report was sent. Thank you."}));
  EXPECT_EQ(app.ErrorForm->windowTitle(), "Error!");
  EXPECT_EQ(app.ErrorForm->lblErrorText->text(), "Cannot set output file: denied");
  auto got = server.Messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Head["mail_from"], "ann@example.org");
  EXPECT_EQ(got[0].Head["from"], "ann@example.org");
  EXPECT_EQ(got[0].Head["rcpt_to"], SupportMailbox);
  EXPECT_EQ(got[0].Head["to"], SupportMailbox);
  EXPECT_EQ(got[0].Head["login"], ReportMailbox);
  EXPECT_EQ(got[0].Head["subject"], "ERROR REPORT | Tavrik Sondel");
  // One login line, made over TLS, is expected for one report.
  EXPECT_EQ(server.Logins(), std::string(ReportMailbox) + " tls\n");

  // The single event line carries a locale-dependent time stamp, so the expected report reuses it
  // word for word.
  QStringList events = app.LogForm->Lines();
  ASSERT_EQ(events.size(), 1);
  std::vector<std::string> expected = {"FFLOGGER HISTORY:",
                                       "#4242.4: a media warning",
                                       "-------------------------",
                                       "ACTION HISTORY:",
                                       events[0].toStdString(),
                                       "-------------------------",
                                       "LAST ERROR MESSAGE: Cannot set output file: denied",
                                       "CODE LINE MARK: CLM_SetOutputFile",
                                       "FILE: /music/a.flac",
                                       "APPLICATION VERSION: " SONDEL_VERSION_TEXT,
                                       "OPERATING SYSTEM: " + GetWinVersionText(),
                                       "USER NAME: Ann Example",
                                       "USER E-MAIL: ann@example.org",
                                       "PROBLEM DETAILS:",
                                       "It broke",
                                       "when I pressed Start"};
  std::string body;
  for (auto& l : expected) body += l + "\n";
  std::string gotBody = got[0].Body;
  // Removes the CR of each CRLF pair, so the mail body compares with the LF-joined expected lines.
  for (size_t p; (p = gotBody.find("\r\n")) != std::string::npos;) gotBody.erase(p, 1);
  EXPECT_EQ(gotBody, body);
  // ReportLines keeps the sent report's lines, and the next report starts from them.
  EXPECT_EQ(r.ReportLines, expected);

  // A second report carries the first one's sections again; empty name and
  // details leave their lines out; the boxes keep their text.
  app.Answer = nullptr;
  // With app.Answer cleared, Reports->Answer handles the second form. The name box must still hold
  // the first report's text before it is cleared.
  app.Reports->Answer = [](TErrorForm& f) {
    EXPECT_EQ(f.edName->text(), "Ann Example");
    f.edName->clear();
    f.edEmail->clear();
    f.memDetails->clear();
    f.SendButton->click();
  };
  r.ShowErrorReport("Second", "CLM_Terminate");
  got = server.Messages();
  ASSERT_EQ(got.size(), 2u);
  std::string second = got[1].Body;
  for (size_t p; (p = second.find("\r\n")) != std::string::npos;) second.erase(p, 1);
  EXPECT_EQ(second.find("FFLOGGER HISTORY:"), 0u);
  EXPECT_NE(second.find("CODE LINE MARK: CLM_SetOutputFile"), std::string::npos);
  EXPECT_NE(second.find("LAST ERROR MESSAGE: Second"), std::string::npos);
  // Only one USER NAME line, the first report's, is in the body, so an empty name adds no line.
  EXPECT_EQ(second.rfind("USER NAME:"), second.find("USER NAME: Ann Example"));
  // The new section ends at the OS line: no FILE line because no file was given, and no user lines
  // because the boxes were empty.
  EXPECT_TRUE(second.ends_with("LAST ERROR MESSAGE: Second\nCODE LINE MARK: CLM_Terminate\nAPPLICATION "
                               "VERSION: " SONDEL_VERSION_TEXT "\nOPERATING SYSTEM: " +
                               GetWinVersionText() + "\n"))
      << second;
}

TEST(ErrorReport, WithoutASupportMailboxTheReportIsSavedOrCopied) {
  TTestApp app;
  std::string saved = (app.Root.Path() / "report.txt").string();
  app.Start();
  TErrorReporter& r = *app.Reporter;
  // Stands in for the save dialog with a fixed path.
  r.ChooseSaveFile = [&] { return QString::fromStdString(saved); };
  r.AddEventLine("Added file /music/a.flac");
  auto before = r.ReportLines;
  QString status;
  QString clipboard;
  app.Reports->Answer = [&](TErrorForm& f) {
    // No mail settings were written, so Send is hidden and Save is offered.
    EXPECT_FALSE(f.SendButton->isVisible());
    EXPECT_TRUE(f.SaveButton->isVisible());
    f.edName->setText("Ann");
    f.edEmail->setText("ann@example.org");
    f.memDetails->setPlainText("Details typed here");
    f.SaveButton->click();
    status = f.lblStatus->text();
    f.CopyButton->click();
    clipboard = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(f.isVisible()); // saving and copying keep the window
    f.CancelButton->click();
  };
  r.ShowErrorReport("Conversion terminated with error: boom", "CLM_Terminate", "/music/a.flac");
  std::string text = ReadFile(saved);
  EXPECT_EQ(status, QString::fromStdString("The report was saved to " + saved + "."));
  // The clipboard holds exactly the saved text.
  EXPECT_EQ(clipboard.toStdString(), text);
  for (auto part :
       {"FFLOGGER HISTORY:\n", "-> Added file /music/a.flac\n",
        "LAST ERROR MESSAGE: Conversion terminated with error: boom\n", "CODE LINE MARK: CLM_Terminate\n",
        "FILE: /music/a.flac\n", "APPLICATION VERSION: " SONDEL_VERSION_TEXT "\n", "USER NAME: Ann\n",
        "USER E-MAIL: ann@example.org\n", "PROBLEM DETAILS:\nDetails typed here\n"})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  // Saving and copying leave ReportLines as they were; only a sent report moves them on.
  EXPECT_EQ(r.ReportLines, before); // nothing was sent
  EXPECT_TRUE(app.Reports->Results.isEmpty());

  // A file that cannot be written is said so.
  r.ChooseSaveFile = [&] {
    return QString::fromStdString((app.Root.Path() / "no/such/folder.txt").string());
  };
  QString warning;
  app.Reports->Answer = [&](TErrorForm& f) {
    // The warning box is modal and blocks inside the Save click. The zero-delay timer queued
    // before the click runs in that box's event loop, reads its text and accepts it.
    QTimer::singleShot(0, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        warning = box->text();
        box->accept();
      }
    });
    f.SaveButton->click();
    f.CancelButton->click();
  };
  r.ShowErrorReport("x", "CLM_X");
  EXPECT_TRUE(warning.endsWith(": No such file or directory")) << warning.toStdString();
}

TEST(ErrorReport, APasswordWithoutTlsIsRefusedAndNothingPretendsToBeSent) {
  TTestApp app;
  TTestSmtpServer server;
  ASSERT_TRUE(server.Start(app.Root.Path().string(), ReportMailbox, "pw")) << server.Error;
  app.WriteSettings(MailSettings(server.Port, "pw", ""));
  std::string saved = (app.Root.Path() / "report.txt").string();
  app.Answer = SendWith("Ann", "ann@example.org", "details");
  app.Start();
  app.Reporter->ChooseSaveFile = [&] { return QString::fromStdString(saved); };
  // Neither the mail nor a mail program: the user is told and saves the report.
  setenv("SONDEL_OPEN_CMD", (app.Root.Path() / "no-such-mail-program").c_str(), 1);
  int answers = 0;
  // The first result box answers with Save report…; the box shown again after saving is dismissed
  // with its escape button, giving two results.
  app.Reports->ResultAnswer = [&](QMessageBox& box) {
    auto buttons = box.buttons();
    auto find = [&](const QString& ACaption) {
      for (QAbstractButton* b : buttons)
        if (b->text() == ACaption) return b;
      return static_cast<QAbstractButton*>(nullptr);
    };
    ASSERT_TRUE(find("Save report…") && find("Copy to clipboard"));
    (++answers == 1 ? find("Save report…") : box.escapeButton())->click();
  };
  int outcome = -1;
  QObject::connect(app.Reporter.get(), &TErrorReporter::ErrorReportSent,
                   [&](int o, const QString&) { outcome = o; });
  app.Reporter->ShowErrorReport("boom", "CLM_Terminate");
  // Neither mail nor mailto went out, so the outcome is NothingOpened.
  EXPECT_EQ(outcome, static_cast<int>(TReportOutcome::NothingOpened));
  ASSERT_EQ(app.Reports->Results.size(), 2); // shown again after saving
  EXPECT_TRUE(app.Reports->Results[0].startsWith(
      "The error report was not sent: The mail server 127.0.0.1 offers no encrypted connection"))
      << app.Reports->Results[0].toStdString();
  EXPECT_NE(ReadFile(saved).find("USER E-MAIL: ann@example.org\nPROBLEM DETAILS:\ndetails\n"),
            std::string::npos);
  // No login happened: the password is not offered over the unencrypted connection.
  EXPECT_EQ(server.Logins(), "");
  EXPECT_TRUE(server.Messages().empty());
  // Restores the open command the later tests expect.
  setenv("SONDEL_OPEN_CMD", "true", 1);
}

TEST(ErrorReport, CancelSendsNothing) {
  TTestApp app;
  TTestSmtpServer server;
  ASSERT_TRUE(server.Start(app.Root.Path().string(), ReportMailbox, "pw", true)) << server.Error;
  app.WriteSettings(MailSettings(server.Port, "pw", server.CertFile));
  std::string opened = (app.Root.Path() / "opened.txt").string();
  // OpenRecorder stands in for the open command and writes what it is asked to open into the
  // opened file.
  setenv("SONDEL_OPEN_CMD", qttest::OpenRecorder(app.Root.Path().string(), opened).c_str(), 1);
  app.Answer = [](TErrorForm& f) {
    f.edEmail->setText("ann@example.org");
    f.CancelButton->click();
  };
  app.Start();
  app.Reporter->FFLoggerLog(nullptr, 1, llError, "boom");
  auto before = app.Reporter->ReportLines;
  app.Reporter->ShowErrorReport("Error loading profiles", "CLM_LoadProfiles");
  // The form was shown once; cancelling leaves ReportLines unchanged.
  EXPECT_EQ(app.Reports->Entries.size(), 1u);
  EXPECT_EQ(app.Reporter->ReportLines, before);
  // Waits 200 ms so a late send or open would show up before the checks.
  usleep(200000);
  EXPECT_TRUE(server.Messages().empty());
  EXPECT_EQ(ReadFile(opened), "");
  unsetenv("SONDEL_OPEN_CMD");
}

TEST(ErrorReport, FailedMailOpensTheMailtoFallbackOnce) {
  const std::string message = "Cannot open \"a&b #1?.mp3\": 100% broken\nsecond line";
  // Subject and body are percent-encoded, e.g. space %20, newline %0A, & %26, # %23, ? %3F, % %25.
  // The body is the message, then the code line mark and the "YOUR COMMENT (DETAILS):" prompt.
  const std::string expected = std::string("mailto:") + SupportMailbox +
                               "?subject=ERROR%20REPORT%20%7C%20Tavrik%20Sondel&body=Cannot%20open%20%22a%"
                               "26b%20%231%3F.mp3%22%3A%20100%25%"
                               "20broken%0Asecond%20line%20%3BCODE%20LINE%20MARK%3ACLM_Terminate%3B%20%"
                               "20YOUR%20COMMENT%20%28DETAILS%29%3A";
  EXPECT_EQ(ReportMailtoAddress(SupportMailbox, message, "CLM_Terminate"), expected);

  // Two ways the mail fails: a wrong password on the live server, and a loopback port with no
  // listener.
  for (bool refusedLogin : {true, false}) {
    SCOPED_TRACE(refusedLogin ? "refused login" : "closed port");
    TTestApp app;
    TTestSmtpServer server;
    ASSERT_TRUE(server.Start(app.Root.Path().string(), ReportMailbox, "pw", true)) << server.Error;
    app.WriteSettings(MailSettings(refusedLogin ? server.Port : ClosedLoopbackPort(),
                                   refusedLogin ? "wrong" : "pw", server.CertFile));
    std::string opened = (app.Root.Path() / "opened.txt").string();
    setenv("SONDEL_OPEN_CMD", qttest::OpenRecorder(app.Root.Path().string(), opened).c_str(), 1);
    app.Answer = SendWith("", "", "");
    app.Start();
    int outcome = -1;
    QObject::connect(app.Reporter.get(), &TErrorReporter::ErrorReportSent,
                     [&](int o, const QString&) { outcome = o; });
    app.Reporter->ShowErrorReport(QString::fromStdString(message), "CLM_Terminate");
    EXPECT_EQ(outcome, static_cast<int>(TReportOutcome::MailtoOpened));
    ASSERT_EQ(app.Reports->Results.size(), 1);
    EXPECT_TRUE(app.Reports->Results[0].startsWith("The error report could not be sent by mail ("));
    // The recorder writes one line per open, so exactly the mailto line shows that it was opened
    // once.
    EXPECT_EQ(WaitForContent(opened), expected + "\n");
    EXPECT_TRUE(server.Messages().empty());
    unsetenv("SONDEL_OPEN_CMD");
  }
}

TEST(ErrorReport, OnlyAPlainAddressIsUsedAsSender) {
  TTestApp app;
  TTestSmtpServer server;
  ASSERT_TRUE(server.Start(app.Root.Path().string(), ReportMailbox, "pw", true)) << server.Error;
  app.WriteSettings(MailSettings(server.Port, "pw", server.CertFile));
  app.Start();
  // An entered address is used as the envelope sender only when, after trimming, it is one bare
  // address. Line breaks, no "@" or more than one, the display-name form, or an empty box fall
  // back to ReportMailbox.
  const std::vector<std::pair<QString, std::string>> cases = {
      {"ann@example.org\r\nRCPT TO:<victim@example.org>", ReportMailbox},
      {"no at sign", ReportMailbox},
      {"Ann <ann@example.org>", ReportMailbox},
      {"a@b@c", ReportMailbox},
      {"", ReportMailbox},
      {"  bob@example.org  ", "bob@example.org"},
  };
  for (auto& [email, sender] : cases) {
    SCOPED_TRACE(email.toStdString());
    // Each case's address is captured by copy, since the form opens after this iteration's binding
    // is set.
    app.Reports->Answer = [email = email](TErrorForm& f) {
      f.edEmail->setText(email);
      f.SendButton->click();
    };
    size_t before = server.Messages().size();
    app.Reporter->ShowErrorReport("x", "CLM_Shut");
    auto got = server.Messages();
    ASSERT_EQ(got.size(), before + 1);
    EXPECT_EQ(got.back().Head["mail_from"], sender);
    EXPECT_EQ(got.back().Head["rcpt_to"], SupportMailbox);
  }
}

TEST(ErrorReport, ReportsAskedForWhileOneIsShowingFollowIt) {
  TTestApp app;
  app.Start();
  std::vector<QString> shown;
  bool nested = false;
  app.Reports->Answer = [&](TErrorForm& f) {
    shown.push_back(f.lblErrorText->text());
    if (!nested) {
      nested = true;
      // A report asked for while one is showing waits: the first form stays visible, and the
      // second is shown after it closes.
      app.Reporter->ShowErrorReport("second", "CLM_B");
      EXPECT_TRUE(f.isVisible());
    }
    f.CancelButton->click();
  };
  app.Reporter->ShowErrorReport("first", "CLM_A");
  EXPECT_EQ(shown, std::vector<QString>({"first", "second"}));
}

TEST(ErrorReport, MediaLogLinesFromOtherThreadsReachReportLinesOnTheMainThread) {
  TTestApp app;
  TQtDispatcher dispatcher;
  app.Start();
  // Routes Logger() lines into the reporter's ReportLines.
  app.Reporter->AttachLogger();
  uint32_t workerId = 0;
  bool ranOnMain = false;
  std::thread worker([&] {
    workerId = CurrentThreadIDForTest();
    // Logged on the worker thread; the expected line carries the worker's id, and the lines reach
    // ReportLines on the main thread.
    Logger().Log(nullptr, llWarning, "from worker %d", 7);
    RunInMainThread([&] { ranOnMain = QThread::currentThread() == qApp->thread(); });
  });
  // RunInMainThread waits for the main thread, which runs queued calls here.
  for (int i = 0; i < 500 && !ranOnMain; ++i) {
    QApplication::processEvents();
    QThread::msleep(2);
  }
  worker.join();
  // One more pass runs anything the worker queued before it finished.
  QApplication::processEvents();
  EXPECT_TRUE(ranOnMain);
  const auto& lines = app.Reporter->ReportLines;
  std::string expected = "#" + std::to_string(workerId) + ".4: from worker 7";
  EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << lines.back();
  // Detaches the reporter from the logger so later logging does not call into the destroyed
  // reporter.
  Logger().OnLog = nullptr;
}

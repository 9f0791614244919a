// The error report: the media log lines gathered in ReportLines, the report
// sections appended when a report is sent, the mail and the mailto fallback.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/Settings.h"
#include "log/FFLog.h"
#include "platform/Mail.h"
#include "platform/ShellOpen.h"

inline constexpr const char* ReportHistoryLine = "FFLOGGER HISTORY:";
inline constexpr const char* ReportSubject = "ERROR REPORT | Tavrik Sondel";

// "#<thread id>.<level number>: <message>"
std::string MediaLogLine(uint32_t AThreadID, TLogLevel ALevel, const std::string& AMessage);

// Percent-encodes everything but unreserved characters (UTF-8 bytes) and
// the characters of AKeep.
std::string PercentEncode(const std::string& AText, const char* AKeep = "");

// mailto:<support>?subject=...&body=<message> ;CODE LINE MARK:<mark>;  YOUR COMMENT (DETAILS):
// Every part is percent-encoded; an address that is not one plain address is
// left out.
std::string ReportMailtoAddress(const std::string& ASupport, const std::string& AMessage,
                                const std::string& AMark);

// Splits text into lines at CR LF, LF or CR (no trailing empty line).
std::vector<std::string> SplitLines(const std::string& AText);

struct TReportInput {
  std::string Message;
  std::string Mark;
  std::string UserName;
  std::string UserEmail;
  std::string Details;
  std::string File;    // the file the failure concerns; may be empty
  std::string Version; // the application's
  std::string System;  // the operating system's name and version
};

// The application's version and the operating system, for a report.
void FillReportEnvironment(TReportInput& AInput);

// Appends the report sections to AReportLines: the events, the message and
// mark, the file, the version and system, and what the user typed.
void AppendReportSections(std::vector<std::string>& AReportLines, const std::vector<std::string>& AEventLines,
                          const TReportInput& AInput);

// The report as a text file: its lines, each ended by a line break.
std::string ReportText(const std::vector<std::string>& ALines);
// Writes the text; false with AError (the system's reason) on failure.
bool SaveReportText(const std::string& AFileName, const std::string& AText, std::string& AError);

enum class TReportOutcome {
  Sent,
  MailtoOpened,  // the mail failed; the user's mail program got a short version
  NothingOpened, // neither the mail nor the mail program: nothing left the machine
  NotConfigured, // no support mailbox: nothing was tried
};

// A report ready to go: the sections are in ReportLines, the mail is built.
struct TPreparedReport {
  TSmtpSettings Server;
  TMailMessage Mail;
  std::string MailtoAddress;
  bool CanMail = false; // a support mailbox is configured
};

// Appends the sections to AReportLines and builds the mail of all of them.
TPreparedReport PrepareErrorReport(const TReportConfig& AConfig, std::vector<std::string>& AReportLines,
                                   const std::vector<std::string>& AEventLines, const TReportInput& AInput);
// After a failed mail (AError holds why): opens the mailto fallback.
TReportOutcome ReportMailFailed(const TPreparedReport& AReport, IShellOpener& AOpener, std::string& AError);

// Sends a report: PrepareErrorReport, the mail, and the mailto fallback when
// the mail cannot be sent. AError holds the mail client's (and, when it
// failed too, the opener's) message.
TReportOutcome SendErrorReport(const TReportConfig& AConfig, IMailer& AMailer, IShellOpener& AOpener,
                               std::vector<std::string>& AReportLines,
                               const std::vector<std::string>& AEventLines, const TReportInput& AInput,
                               std::string& AError);

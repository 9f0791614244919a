/*
 * Builds the error report and sends it. The report is made of media log lines, the report sections
 * appended after the event lines, a plain-text copy for saving, and the mail. PrepareErrorReport
 * appends the sections to the caller's AReportLines and builds both the SMTP message and a short
 * mailto link. SendErrorReport tries IMailer first and, when that fails, hands over to
 * ReportMailFailed, which opens the mailto link through IShellOpener. The mailto body carries only
 * the message and the mark, not the whole report.
 */
#include "app/Report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/Shutdown.h"
#include "util/FFBaseComponent.h"

std::string MediaLogLine(uint32_t AThreadID, TLogLevel ALevel, const std::string& AMessage) {
  // For thread 12, a level whose number is 3 and the message "x", the result is "#12.3: x".
  return "#" + std::to_string(AThreadID) + "." + std::to_string(static_cast<int>(ALevel)) + ": " + AMessage;
}

std::string PercentEncode(const std::string& AText, const char* AKeep) {
  static const char* hex = "0123456789ABCDEF";
  std::string r;
  for (unsigned char c : AText) {
    // The c check keeps a zero byte out of strchr, which would otherwise match AKeep's terminator;
    // a zero byte is therefore encoded as %00.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~' || (c && std::strchr(AKeep, c))) {
      r += static_cast<char>(c);
    } else {
      r += '%';
      // High nibble first, then low: a space gives "%20" and the UTF-8 byte 0xC3 gives "%C3".
      r += hex[c >> 4];
      r += hex[c & 15];
    }
  }
  return r;
}

std::string ReportMailtoAddress(const std::string& ASupport, const std::string& AMessage,
                                const std::string& AMark) {
  std::string body = AMessage + " ;CODE LINE MARK:" + AMark + ";  YOUR COMMENT (DETAILS):";
  // The "@" is kept unencoded so the address reads as typed. An address that is not one plain
  // address leaves the part before "?subject=" empty.
  std::string to = IsPlainMailAddress(ASupport) ? PercentEncode(ASupport, "@") : std::string();
  // Subject and body are encoded with no kept characters, so a "&", "=" or "?" in the message
  // cannot end the body early.
  return "mailto:" + to + "?subject=" + PercentEncode(ReportSubject) + "&body=" + PercentEncode(body);
}

void FillReportEnvironment(TReportInput& AInput) {
  AInput.Version = SONDEL_VERSION_TEXT;
  std::string os = GetWinVersionText();
  // Line breaks become spaces so the system text stays on its single "OPERATING SYSTEM:" line.
  for (auto& c : os)
    if (c == '\r' || c == '\n') c = ' ';
  AInput.System = os;
}

std::vector<std::string> SplitLines(const std::string& AText) {
  std::vector<std::string> lines;
  std::string cur;
  for (size_t i = 0; i < AText.size(); ++i) {
    char c = AText[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(cur);
      cur.clear();
      // CR LF counts as one break: "a\r\nb" gives {"a","b"}, while "a\n\nb" gives {"a","","b"}.
      if (c == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n') ++i;
    } else {
      cur += c;
    }
  }
  // Text after the last break becomes a line of its own, but a final break adds no empty line:
  // "a\n" gives {"a"}.
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

void AppendReportSections(std::vector<std::string>& AReportLines, const std::vector<std::string>& AEventLines,
                          const TReportInput& AInput) {
  const std::string rule(25, '-');
  AReportLines.push_back(rule);
  AReportLines.push_back("ACTION HISTORY:");
  AReportLines.insert(AReportLines.end(), AEventLines.begin(), AEventLines.end());
  AReportLines.push_back(rule);
  AReportLines.push_back("LAST ERROR MESSAGE: " + AInput.Message);
  AReportLines.push_back("CODE LINE MARK: " + AInput.Mark);
  // Message and mark are always written, even when empty; the fields from here on appear only when
  // they hold text.
  if (!AInput.File.empty()) AReportLines.push_back("FILE: " + AInput.File);
  if (!AInput.Version.empty()) AReportLines.push_back("APPLICATION VERSION: " + AInput.Version);
  if (!AInput.System.empty()) AReportLines.push_back("OPERATING SYSTEM: " + AInput.System);
  if (!AInput.UserName.empty()) AReportLines.push_back("USER NAME: " + AInput.UserName);
  if (!AInput.UserEmail.empty()) AReportLines.push_back("USER E-MAIL: " + AInput.UserEmail);
  if (!AInput.Details.empty()) {
    AReportLines.push_back("PROBLEM DETAILS:");
    for (auto& l : SplitLines(AInput.Details)) AReportLines.push_back(l);
  }
}

std::string ReportText(const std::vector<std::string>& ALines) {
  std::string text;
  for (const std::string& l : ALines) text += l + "\n";
  return text;
}

bool SaveReportText(const std::string& AFileName, const std::string& AText, std::string& AError) {
  std::FILE* f = std::fopen(AFileName.c_str(), "wb");
  if (!f) {
    AError = std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(AText.data(), 1, AText.size(), f) == AText.size();
  // errno is saved right after fwrite because fclose may change it.
  int err = errno;
  // A close failure counts only when the write itself succeeded, so AError reports the first
  // failure's reason.
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) AError = std::strerror(err);
  return ok;
}

TPreparedReport PrepareErrorReport(const TReportConfig& AConfig, std::vector<std::string>& AReportLines,
                                   const std::vector<std::string>& AEventLines, const TReportInput& AInput) {
  TPreparedReport r;
  r.CanMail = CanMailReports(AConfig);
  r.Server.Host = AConfig.Server;
  r.Server.Port = AConfig.Port;
  // Without a configured user, the report mailbox doubles as the login name.
  r.Server.User = AConfig.User.empty() ? AConfig.ReportMailbox : AConfig.User;
  r.Server.Password = AConfig.Password;
  r.Server.CAFile = AConfig.CAFile;
  // The sender: the user's address when it is one plain address, else the
  // report mailbox, else the support mailbox itself.
  for (const std::string* a : {&AInput.UserEmail, &AConfig.ReportMailbox, &AConfig.SupportMailbox})
    if (IsPlainMailAddress(*a)) {
      r.Mail.From = *a;
      break;
    }
  r.Mail.To = AConfig.SupportMailbox;
  r.Mail.Subject = ReportSubject;
  // AReportLines is changed in place, so each call appends another copy of the sections; call this
  // once per report.
  AppendReportSections(AReportLines, AEventLines, AInput);
  // The mail body copies the lines after the sections were appended.
  r.Mail.BodyLines = AReportLines;
  r.MailtoAddress = ReportMailtoAddress(AConfig.SupportMailbox, AInput.Message, AInput.Mark);
  return r;
}

TReportOutcome ReportMailFailed(const TPreparedReport& AReport, IShellOpener& AOpener, std::string& AError) {
  if (!AReport.CanMail) return TReportOutcome::NotConfigured;
  std::string openErr;
  if (AOpener.Open(AReport.MailtoAddress, openErr)) return TReportOutcome::MailtoOpened;
  // The opener's reason follows the mail client's message, separated by "; ".
  AError += "; " + openErr;
  return TReportOutcome::NothingOpened;
}

TReportOutcome SendErrorReport(const TReportConfig& AConfig, IMailer& AMailer, IShellOpener& AOpener,
                               std::vector<std::string>& AReportLines,
                               const std::vector<std::string>& AEventLines, const TReportInput& AInput,
                               std::string& AError) {
  TPreparedReport r = PrepareErrorReport(AConfig, AReportLines, AEventLines, AInput);
  // This check comes after PrepareErrorReport, so AReportLines already holds the sections even
  // when no mail is tried.
  if (!r.CanMail) {
    AError = "No support mailbox is configured";
    return TReportOutcome::NotConfigured;
  }
  if (AMailer.Send(r.Server, r.Mail, AError)) return TReportOutcome::Sent;
  return ReportMailFailed(r, AOpener, AError);
}

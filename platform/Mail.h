// Sending one plain-text mail over SMTP (libcurl). STARTTLS is used when the
// server offers it and required when a password is set (port 465: TLS from
// the start); the login is sent only when a user name is set.
#pragma once

#include <string>
#include <vector>

struct TSmtpSettings {
  std::string Host;
  int Port = 26;
  std::string User;
  std::string Password;
  std::string CAFile; // certificates to trust instead of the system's; empty: the system's
  long ConnectTimeoutSec = 15;
  long TotalTimeoutSec = 60;
};

struct TMailMessage {
  std::string From;
  std::string To;
  std::string Subject;
  std::vector<std::string> BodyLines; // UTF-8
};

// One plain address, local@domain: no spaces, control characters, quotes,
// brackets, commas or a second "@" (nothing that could add a recipient or a
// header).
bool IsPlainMailAddress(const std::string& AText);
// A host name, an IPv4 address or a bracketed IPv6 address; nothing that
// could name a port, a path or a greeting.
bool IsPlainHostName(const std::string& AText);

class IMailer {
public:
  virtual ~IMailer() = default;
  // False with AError when the server could not be reached, refused the
  // login or the message.
  virtual bool Send(const TSmtpSettings& AServer, const TMailMessage& AMessage, std::string& AError) = 0;
};

class TCurlMailer : public IMailer {
public:
  bool Send(const TSmtpSettings& AServer, const TMailMessage& AMessage, std::string& AError) override;
};

// The message in its transfer form (headers, CRLF line ends, the body
// quoted-printable).
std::string FormatMailText(const TMailMessage& AMessage);
std::string QuotedPrintable(const std::vector<std::string>& ALines);

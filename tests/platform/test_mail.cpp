// SMTP mail through libcurl against a real server on the loopback interface.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Mail.h"
#include "tests/platform/SmtpServer.h"
#include "tests/support/TestSupport.h"

using testsupport::TTempDir;

namespace {

// Lines that stress the body encoding: leading dots, a line holding only a dot (which ends SMTP
// data), non-ASCII text, a 200-character line, a trailing space and an empty line.
TMailMessage Sample() {
  TMailMessage m;
  m.From = "reporter@tavrik.test";
  m.To = "support@tavrik.test";
  m.Subject = "ERROR REPORT | Tavrik Sondel";
  m.BodyLines = {"FFLOGGER HISTORY:",
                 ".a line starting with a dot",
                 ".",
                 "Ünïcödé 曲 = sign",
                 std::string(200, 'x'),
                 "trailing space ",
                 ""};
  // A dot at every place around the soft line break.
  for (int k = 70; k <= 80; ++k) m.BodyLines.push_back(std::string(size_t(k), 'y') + ".dot after a break");
  return m;
}

// Every field not given keeps TSmtpSettings' default; the tests without a login pass no user.
TSmtpSettings Server(const std::string& AHost, int APort, const std::string& AUser = "",
                     const std::string& APassword = "", const std::string& ACAFile = "") {
  TSmtpSettings s;
  s.Host = AHost;
  s.Port = APort;
  s.User = AUser;
  s.Password = APassword;
  s.CAFile = ACAFile;
  return s;
}

// Removes the CR of each CR LF pair: "a\r\nb\r\n" becomes "a\nb\n", and a lone CR stays.
std::string Crlf2Lf(std::string AText) {
  for (size_t p; (p = AText.find("\r\n")) != std::string::npos;) AText.erase(p, 1);
  return AText;
}

// Each line plus LF, so Sample's empty line becomes two LFs in a row.
std::string Expected(const TMailMessage& AMessage) {
  std::string text;
  for (auto& l : AMessage.BodyLines) text += l + "\n";
  return text;
}

} // namespace

TEST(Mail, DeliversThroughALoginOverTls) {
  TTempDir dir;
  TTestSmtpServer server;
  ASSERT_TRUE(server.Start(dir.Path().string(), "reports@tavrik.test", "s3cret", true)) << server.Error;
  // The server's own certificate serves as CAFile, so the client trusts the STARTTLS handshake
  // before logging in.
  TSmtpSettings s = Server("127.0.0.1", server.Port, "reports@tavrik.test", "s3cret", server.CertFile);
  TCurlMailer mailer;
  std::string err;
  TMailMessage m = Sample();
  ASSERT_TRUE(mailer.Send(s, m, err)) << err;

  auto got = server.Messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Head["mail_from"], m.From);
  EXPECT_EQ(got[0].Head["rcpt_to"], m.To);
  EXPECT_EQ(got[0].Head["login"], "reports@tavrik.test");
  EXPECT_EQ(got[0].Head["from"], m.From);
  EXPECT_EQ(got[0].Head["to"], m.To);
  EXPECT_EQ(got[0].Head["subject"], m.Subject);
  EXPECT_EQ(Crlf2Lf(got[0].Body), Expected(m));
  EXPECT_EQ(server.Logins(), "reports@tavrik.test tls\n");
}

// The server offers no STARTTLS, so with a password Send must stop before any login; the empty
// login log shows none reached the server.
TEST(Mail, APasswordIsNeverSentWithoutTls) {
  TTempDir dir;
  TTestSmtpServer server;
  ASSERT_TRUE(server.Start(dir.Path().string(), "reports@tavrik.test", "s3cret")) << server.Error;
  TSmtpSettings s = Server("127.0.0.1", server.Port, "reports@tavrik.test", "s3cret");
  TCurlMailer mailer;
  std::string err;
  EXPECT_FALSE(mailer.Send(s, Sample(), err));
  EXPECT_EQ(err, "The mail server 127.0.0.1 offers no encrypted connection; nothing was sent, so that the "
                 "password does not travel unprotected");
  EXPECT_EQ(server.Logins(), "");
  EXPECT_TRUE(server.Messages().empty());
}

TEST(Mail, WithoutALoginPlainDeliveryIsAllowed) {
  TTempDir dir;
  TTestSmtpServer server;
  ASSERT_TRUE(server.Start(dir.Path().string(), "", "")) << server.Error;
  TSmtpSettings s = Server("127.0.0.1", server.Port);
  TCurlMailer mailer;
  std::string err;
  TMailMessage m = Sample();
  ASSERT_TRUE(mailer.Send(s, m, err)) << err;
  auto got = server.Messages();
  ASSERT_EQ(got.size(), 1u);
  // Head's operator[] yields an empty string for a missing key too, so this holds whether or not
  // the file has a login line.
  EXPECT_EQ(got[0].Head["login"], "");
  EXPECT_EQ(Crlf2Lf(got[0].Body), Expected(m));
}

TEST(Mail, RefusedLoginAndClosedPortFail) {
  TTempDir dir;
  TTestSmtpServer server;
  ASSERT_TRUE(server.Start(dir.Path().string(), "reports@tavrik.test", "s3cret", true)) << server.Error;
  TCurlMailer mailer;
  std::string err;
  // A wrong password still reaches the server once, which is the single line the last check
  // expects.
  TSmtpSettings wrong = Server("127.0.0.1", server.Port, "reports@tavrik.test", "wrong", server.CertFile);
  EXPECT_FALSE(mailer.Send(wrong, Sample(), err));
  EXPECT_FALSE(err.empty());
  // A certificate the client does not trust ends the talk before the login.
  TSmtpSettings untrusted = Server("127.0.0.1", server.Port, "reports@tavrik.test", "s3cret");
  err.clear();
  EXPECT_FALSE(mailer.Send(untrusted, Sample(), err));
  EXPECT_FALSE(err.empty());
  TSmtpSettings closed = Server("127.0.0.1", ClosedLoopbackPort(), "u", "p");
  closed.ConnectTimeoutSec = 5;
  closed.TotalTimeoutSec = 10;
  err.clear();
  EXPECT_FALSE(mailer.Send(closed, Sample(), err));
  EXPECT_FALSE(err.empty());
  TSmtpSettings none{};
  // Default settings name no host; err still holds the earlier text, so only the result is
  // checked.
  EXPECT_FALSE(mailer.Send(none, Sample(), err));
  EXPECT_TRUE(server.Messages().empty());
  EXPECT_EQ(server.Logins(), "reports@tavrik.test tls\n"); // the wrong password only
}

TEST(Mail, TheServerSettingNamesAHostAndNothingElse) {
  TTempDir dir;
  TTestSmtpServer server;
  ASSERT_TRUE(server.Start(dir.Path().string(), "", "")) << server.Error;
  std::string real = std::to_string(server.Port);
  TCurlMailer mailer;
  // Each would reach the real server on its port, or greet it with another name.
  const std::vector<std::string> hosts = {"127.0.0.1:" + real, "127.0.0.1:" + real + "/evil.example",
                                          "127.0.0.1/evil.example", "127.0.0.1 ", "user@127.0.0.1"};
  for (const std::string& host : hosts) {
    SCOPED_TRACE(host);
    // The settings port is closed, so only a port hidden in the host string could reach the
    // server; the empty Messages below shows none did.
    TSmtpSettings s = Server(host, ClosedLoopbackPort());
    std::string err;
    EXPECT_FALSE(mailer.Send(s, Sample(), err));
    EXPECT_EQ(err, "The mail server name \"" + host + "\" is not a host name");
  }
  EXPECT_TRUE(server.Messages().empty());
  // Plain names, dotted IPv4 and bracketed IPv6 pass; a port, path, underscore, line break, empty
  // label or leading hyphen fails.
  for (auto ok : {"mail.example.org", "localhost", "127.0.0.1", "[::1]", "smtp-2.example"})
    EXPECT_TRUE(IsPlainHostName(ok)) << ok;
  for (auto bad : {"", "a..b", "-a", "[::1", "a_b", "a:25", "a/b", "a\r\nb", "[::1]:25"})
    EXPECT_FALSE(IsPlainHostName(bad)) << bad;
}

// Each bad value goes into To and then From; the first carries CR LF followed by an RCPT TO
// command.
TEST(Mail, OnlyPlainAddressesReachTheEnvelope) {
  TTempDir dir;
  TTestSmtpServer server;
  ASSERT_TRUE(server.Start(dir.Path().string(), "", "")) << server.Error;
  TCurlMailer mailer;
  for (std::string bad : {"support@tavrik.test>\r\nRCPT TO:<victim@example.org", "a@b, victim@example.org",
                          "Ann <ann@example.org>", "a@b@c", "ann@exämple.org", "a%b@c", ""}) {
    SCOPED_TRACE(bad);
    for (bool to : {true, false}) {
      TMailMessage m = Sample();
      (to ? m.To : m.From) = bad;
      std::string err;
      EXPECT_FALSE(mailer.Send(Server("127.0.0.1", server.Port), m, err));
      EXPECT_NE(err.find("is not a plain mail address"), std::string::npos) << err;
    }
  }
  EXPECT_TRUE(server.Messages().empty());
  EXPECT_TRUE(IsPlainMailAddress("first.last+tag@sub.example.org"));
}

TEST(Mail, HeaderValuesCannotInjectLinesAndNoBodyLineStartsWithADot) {
  TMailMessage m = Sample();
  m.Subject = "x\r\nBcc: victim@example.org";
  // FormatMailText is tested alone, with no server; the CR LF in the subject must not start a Bcc
  // header line.
  std::string text = FormatMailText(m);
  EXPECT_EQ(text.find("\r\nBcc:"), std::string::npos);
  // Every body line is at most 76 characters and ends with CR LF.
  size_t start = text.find("\r\n\r\n") + 4;
  // The body begins after the first empty line, the CR LF CR LF ending the headers.
  int lines = 0;
  for (size_t p = start; p < text.size(); ++lines) {
    size_t e = text.find("\r\n", p);
    ASSERT_NE(e, std::string::npos);
    // e - p leaves out the CR LF, so 76 counts the visible characters.
    EXPECT_LE(e - p, 76u);
    // A line starting with a dot is what SMTP dot-stuffing must guard against; the encoded text
    // must have none.
    EXPECT_NE(text[p], '.') << text.substr(p, e - p);
    p = e + 2;
  }
  // Breaking long lines adds lines: the 200-character line alone needs at least three of 76.
  EXPECT_GT(lines, int(m.BodyLines.size()));
}

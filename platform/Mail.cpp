/*
 * Builds a plain-text mail and sends it over SMTP with libcurl. Send first checks the host, port
 * and both addresses. FormatMailText then writes the headers and a quoted-printable body, and
 * during curl_easy_perform ReadUpload feeds that text to curl from a TUpload cursor. A non-ASCII
 * subject becomes a Base64 encoded word, and line breaks are replaced by spaces in the From, To
 * and Subject values.
 */
#include "platform/Mail.h"

#include <cctype>
#include <cstring>
#include <ctime>
#include <mutex>

#include <curl/curl.h>

namespace {

bool IsAscii(const std::string& S) {
  for (unsigned char c : S)
    if (c >= 0x80 || c < 0x20) return false;
  return true;
}

std::string Base64(const std::string& S) {
  static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string r;
  size_t i = 0;
  // Each full group of three bytes becomes four 6-bit table indices; a remainder of one or two
  // bytes is padded, so "ab" gives three characters and one '='.
  for (; i + 2 < S.size(); i += 3) {
    unsigned v = (unsigned char)S[i] << 16 | (unsigned char)S[i + 1] << 8 | (unsigned char)S[i + 2];
    r += tbl[v >> 18 & 63];
    r += tbl[v >> 12 & 63];
    r += tbl[v >> 6 & 63];
    r += tbl[v & 63];
  }
  if (i + 1 == S.size()) {
    unsigned v = (unsigned char)S[i] << 16;
    r += tbl[v >> 18 & 63];
    r += tbl[v >> 12 & 63];
    r += "==";
  } else if (i + 2 == S.size()) {
    unsigned v = (unsigned char)S[i] << 16 | (unsigned char)S[i + 1] << 8;
    r += tbl[v >> 18 & 63];
    r += tbl[v >> 12 & 63];
    r += tbl[v >> 6 & 63];
    r += '=';
  }
  return r;
}

std::string HeaderText(const std::string& S) {
  // An encoded word in the "=?UTF-8?B?...?=" form.
  return IsAscii(S) ? S : "=?UTF-8?B?" + Base64(S) + "?=";
}

// Header values never carry line breaks.
std::string OneLine(std::string S) {
  for (auto& c : S)
    if (c == '\r' || c == '\n') c = ' ';
  return S;
}

std::string DateHeader() {
  char buf[64];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // %z gives the numeric zone offset of local time.
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S %z", &tm);
  return buf;
}

struct TUpload {
  std::string Data;
  size_t Pos = 0;
};

size_t ReadUpload(char* ABuffer, size_t ASize, size_t ACount, void* AUser) {
  auto* up = static_cast<TUpload*>(AUser);
  // Returns 0 once all of Data has been handed over, which ends the upload.
  size_t n = std::min(ASize * ACount, up->Data.size() - up->Pos);
  std::memcpy(ABuffer, up->Data.data() + up->Pos, n);
  up->Pos += n;
  return n;
}

void GlobalInit() {
  static std::once_flag once;
  // curl_global_init is not thread-safe, so it runs once per process.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

bool IsPlainMailAddress(const std::string& AText) {
  if (AText.empty() || AText.size() > 254) return false;
  size_t at = AText.find('@');
  // Exactly one '@', with text on both sides of it.
  if (at == std::string::npos || at == 0 || at + 1 == AText.size() ||
      AText.find('@', at + 1) != std::string::npos)
    return false;
  for (unsigned char c : AText) {
    if (c <= 0x20 || c >= 0x7f || c == '<' || c == '>' || c == ',' || c == '"' || c == '(' || c == ')' ||
        c == ';' || c == ':' || c == '\\' || c == '[' || c == ']' || c == '%')
      return false;
  }
  return true;
}

bool IsPlainHostName(const std::string& AText) {
  if (AText.empty() || AText.size() > 253) return false;
  // A bracketed address literal: at least two characters inside, and only hex digits, ':' and '.'.
  if (AText.front() == '[') {
    if (AText.size() < 4 || AText.back() != ']') return false;
    for (size_t i = 1; i + 1 < AText.size(); ++i) {
      char c = AText[i];
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    }
    return true;
  }
  if (AText.front() == '.' || AText.front() == '-' || AText.back() == '-') return false;
  for (char c : AText)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
  return AText.find("..") == std::string::npos;
}

std::string QuotedPrintable(const std::vector<std::string>& ALines) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const auto& line : ALines) {
    std::string enc;
    size_t col = 0;
    for (size_t i = 0; i < line.size(); ++i) {
      unsigned char c = line[i];
      bool last = i + 1 == line.size();
      std::string piece;
      // Printable ASCII other than '=' passes as it is; a space or tab passes unless it is last on
      // the line, where it is encoded, so a trailing space becomes "=20".
      if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last))
        piece = std::string(1, static_cast<char>(c));
      else {
        piece = "=";
        piece += hex[c >> 4];
        piece += hex[c & 15];
      }
      // A soft break "=" is inserted before a piece that would pass column 75, so each encoded
      // line stays at most 76 characters with the break.
      if (col + piece.size() > 75) {
        enc += "=\r\n";
        col = 0;
      }
      // A dot that starts a line (also after a soft break) is encoded, so no
      // line of the body starts with one.
      if (col == 0 && c == '.') piece = "=2E";
      enc += piece;
      col += piece.size();
    }
    out += enc + "\r\n";
  }
  return out;
}

std::string FormatMailText(const TMailMessage& AMessage) {
  std::string t;
  t += "Date: " + DateHeader() + "\r\n";
  t += "From: " + OneLine(AMessage.From) + "\r\n";
  t += "To: " + OneLine(AMessage.To) + "\r\n";
  t += "Subject: " + HeaderText(OneLine(AMessage.Subject)) + "\r\n";
  t += "MIME-Version: 1.0\r\n";
  t += "Content-Type: text/plain; charset=UTF-8\r\n";
  t += "Content-Transfer-Encoding: quoted-printable\r\n";
  t += "\r\n";
  t += QuotedPrintable(AMessage.BodyLines);
  return t;
}

bool TCurlMailer::Send(const TSmtpSettings& AServer, const TMailMessage& AMessage, std::string& AError) {
  if (AServer.Host.empty()) {
    AError = "No mail server is configured";
    return false;
  }
  if (!IsPlainHostName(AServer.Host)) {
    AError = "The mail server name \"" + OneLine(AServer.Host) + "\" is not a host name";
    return false;
  }
  if (AServer.Port <= 0 || AServer.Port > 65535) {
    AError = "The mail server port " + std::to_string(AServer.Port) + " is not valid";
    return false;
  }
  for (const std::string* a : {&AMessage.From, &AMessage.To})
    if (!IsPlainMailAddress(*a)) {
      AError = "\"" + OneLine(*a) + "\" is not a plain mail address";
      return false;
    }
  GlobalInit();
  CURL* curl = curl_easy_init();
  if (!curl) {
    AError = "Cannot create the mail client";
    return false;
  }
  // A password never travels unencrypted.
  bool needTls = !AServer.Password.empty();
  TUpload up{FormatMailText(AMessage), 0};
  // Port 465 speaks TLS from the start; any other port uses plain SMTP that may upgrade with
  // STARTTLS.
  std::string url = std::string(AServer.Port == 465 ? "smtps://" : "smtp://") + AServer.Host + ":" +
                    std::to_string(AServer.Port) + "/";
  std::string from = "<" + AMessage.From + ">";
  curl_slist* rcpt = curl_slist_append(nullptr, ("<" + AMessage.To + ">").c_str());
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // With a password, CURLUSESSL_ALL makes TLS mandatory and the transfer fails without it; without
  // one, TLS is tried and a plain connection accepted.
  curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(needTls ? CURLUSESSL_ALL : CURLUSESSL_TRY));
  if (!AServer.CAFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, AServer.CAFile.c_str());
  if (!AServer.User.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, AServer.User.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, AServer.Password.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadUpload);
  curl_easy_setopt(curl, CURLOPT_READDATA, &up);
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, AServer.ConnectTimeoutSec);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, AServer.TotalTimeoutSec);
  // No signals are used for timeouts, so the call can run on any thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  CURLcode rc = curl_easy_perform(curl);
  // The refusal to send unencrypted gets its own message; other failures use curl's detailed error
  // text, or the generic text for the code when the buffer stayed empty.
  if (rc == CURLE_USE_SSL_FAILED && needTls)
    AError = "The mail server " + AServer.Host +
             " offers no encrypted connection; nothing was sent, so that the password does not travel "
             "unprotected";
  else if (rc != CURLE_OK)
    AError = *errbuf ? errbuf : curl_easy_strerror(rc);
  curl_slist_free_all(rcpt);
  curl_easy_cleanup(curl);
  return rc == CURLE_OK;
}

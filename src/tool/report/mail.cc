/*
 * Builds a MIME mail message as one CR LF string and passes it, with an SMTP envelope, to an
 * SmtpClient. BuildMessage writes the headers in a fixed order. It then writes either a single
 * base64 body or a multipart/mixed run of parts that share one boundary. The private helpers
 * append into the caller's string, so the whole message grows in one buffer. The overloads that
 * take no stamp call NewMessageStamp on every call, which gives each message the current Date and
 * a random Message-ID.
 */
#include "report/mail.h"

#include <algorithm>
#include <cstdio>

#include "base/encoding.h"
#include "base/random_id.h"
#include "base/strings.h"

namespace report {
namespace {

constexpr std::string_view kBoundary = "korvanix-report-part";

// Recipients are joined with a bare comma: a@x and b@x become "a@x,b@x" on one header line.
std::string Join(const std::vector<std::string>& v) { return base::Join(v, ","); }

void Field(std::string& out, std::string_view name, std::string_view value) {
  // The value is written exactly as given, so callers must pass text that already fits the header.
  out.append(name).append(": ").append(value).append("\r\n");
}

// Base64 of `data`, 76 characters a line, CR LF between lines.
void Base64Lines(std::string& out, std::string_view data) {
  const std::string b64 = base::Base64Std(data);
  constexpr size_t kLine = 76;
  // Every 3 input bytes become 4 characters. 57 bytes make 76 characters, which is one line. 58
  // bytes make 80, written as 76, CR LF, then 4. No CR LF follows the last line, so the caller
  // decides what comes next. Empty data appends nothing.
  for (size_t i = 0; i < b64.size(); i += kLine) {
    if (i) out.append("\r\n");
    out.append(b64, i, kLine);
  }
}

// The Content-Type, the transfer encoding, an empty line and the body.
void BodyPart(std::string& out, std::string_view trimmed) {
  // The test is on the trimmed body. Leading blank lines before a tag still select text/html. A
  // body whose first visible character is not '<' stays text/plain, even if tags follow later.
  Field(out, "Content-Type", !trimmed.empty() && trimmed.front() == '<' ? "text/html; charset=\"utf-8\""
                                                                         : "text/plain; charset=\"utf-8\"");
  Field(out, "Content-Transfer-Encoding", "base64");
  // This empty line separates the part's headers from its base64 lines.
  out.append("\r\n");
  Base64Lines(out, trimmed);
}

// The subject as encoded words. An encoded word may be at most 75
// characters and a line that holds one at most 76; 39 bytes (52 base64
// characters, a word of 64) keep even the first line, after "Subject: ",
// within that. A word holds whole UTF-8 characters only, as each word is
// decoded on its own.
std::string EncodedWords(std::string_view title) {
  constexpr size_t kWordBytes = 39;
  std::string out;
  size_t pos = 0;
  do {
    // Takes up to 39 bytes, or whatever remains for the last word. An empty title still passes
    // once through the do-while and yields one word with an empty payload.
    size_t n = std::min(kWordBytes, title.size() - pos);
    if (pos + n < title.size()) {
      // Step back over continuation bytes so the cut falls before a
      // character's first byte.
      size_t cut = n;
      while (cut > 0 && (static_cast<unsigned char>(title[pos + cut]) & 0xC0) == 0x80) --cut;
      // If every byte back to the word's start is a continuation byte, all 39 bytes stay, so pos
      // always advances. Example: 38 ASCII bytes then a 3-byte character. Byte 39 is a
      // continuation byte and byte 38 is the lead, so the cut falls at 38 and the character opens
      // the next word.
      if (cut > 0) n = cut;
    }
    // Each later word goes on a continuation line. CR LF plus a space folds the header, and a
    // decoder drops the white space between adjacent encoded words.
    if (!out.empty()) out.append("\r\n ");
    out.append("=?UTF-8?B?").append(base::Base64Std(title.substr(pos, n))).append("?=");
    pos += n;
  } while (pos < title.size());
  return out;
}

}  // namespace

std::string MailDate(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // kDays is indexed by c_encoding, where 0 is Sunday. kMonths is indexed by the month number 1 to
  // 12, minus 1.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const sys_days day = floor<days>(t);
  const year_month_day ymd(day);
  // The time of day is what remains after the whole days. floor keeps it non-negative before the
  // epoch and drops sub-second digits.
  const hh_mm_ss<seconds> hms(floor<seconds>(t - day));
  char buf[64];
  // The day of month is not zero-padded, while hours, minutes and seconds are. The offset is
  // written as +0000 because every field comes from UTC system time.
  std::snprintf(buf, sizeof buf, "%s, %u %s %d %02d:%02d:%02d +0000", kDays[weekday(day).c_encoding()],
                static_cast<unsigned>(ymd.day()), kMonths[static_cast<unsigned>(ymd.month()) - 1],
                static_cast<int>(ymd.year()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  return buf;
}

MessageStamp NewMessageStamp(std::string_view from) {
  const size_t at = from.rfind('@');
  // The domain is the text after the last '@'. With no '@', or an '@' as the last character, a
  // fixed fallback domain is used.
  const std::string_view domain =
      at == std::string_view::npos || at + 1 == from.size() ? "korvanix" : from.substr(at + 1);
  return {MailDate(std::chrono::system_clock::now()), "<" + base::RandomId() + "@" + std::string(domain) + ">"};
}

std::string BuildMessage(const std::vector<std::string>& to, const std::vector<std::string>& cc,
                         std::string_view from, std::string_view title, std::string_view body) {
  return BuildMessage(to, cc, from, title, body, NewMessageStamp(from));
}

std::string BuildMessage(const std::vector<std::string>& to, const std::vector<std::string>& cc, std::string_view from,
                         std::string_view title, std::string_view body, const MessageStamp& stamp,
                         const std::vector<Attachment>& attachments) {
  // Surrounding white space is trimmed once here. The same trimmed text serves both the HTML check
  // and the encoded body.
  const std::string_view trimmed = base::TrimSpace(body);
  std::string out;
  Field(out, "From", from);
  Field(out, "To", Join(to));
  if (!cc.empty()) Field(out, "Cc", Join(cc));
  Field(out, "Date", stamp.date);
  Field(out, "Message-ID", stamp.message_id);
  Field(out, "Subject", EncodedWords(title));
  Field(out, "MIME-Version", "1.0");
  // Without attachments, the body headers follow MIME-Version directly. The message ends with the
  // last base64 line and no trailing CR LF.
  if (attachments.empty()) {
    BodyPart(out, trimmed);
    return out;
  }
  Field(out, "Content-Type", "multipart/mixed; boundary=\"" + std::string(kBoundary) + "\"");
  // This blank line ends the top-level headers. There is no preamble, so the first delimiter
  // follows at once.
  out.append("\r\n");
  out.append("--").append(kBoundary).append("\r\n");
  BodyPart(out, trimmed);
  for (const Attachment& a : attachments) {
    // The leading CR LF ends the previous part's last base64 line, which Base64Lines leaves open.
    out.append("\r\n--").append(kBoundary).append("\r\n");
    Field(out, "Content-Type", a.content_type + "; name=\"" + a.name + "\"");
    Field(out, "Content-Disposition", "attachment; filename=\"" + a.name + "\"");
    Field(out, "Content-Transfer-Encoding", "base64");
    out.append("\r\n");
    Base64Lines(out, a.data);
  }
  // The closing delimiter adds "--" after the boundary. Its CR LF is the last bytes of a multipart
  // message.
  out.append("\r\n--").append(kBoundary).append("--\r\n");
  return out;
}

base::Error SendMail(SmtpClient& smtp, const MailProfile& mp, const std::vector<std::string>& to,
                     const std::vector<std::string>& cc, std::string_view from, std::string_view title,
                     std::string_view body, const std::vector<Attachment>& attachments) {
  SmtpEnvelope env;
  env.server = mp.Server;
  env.port = mp.Port;
  env.user = mp.User;
  env.password = mp.Pswd;
  env.from = std::string(from);
  env.rcpt = to;
  // Envelope recipients are to followed by cc, in their given order. This list, not the headers,
  // is what the client is given for delivery.
  env.rcpt.insert(env.rcpt.end(), cc.begin(), cc.end());
  // Connecting may take 10 s and the whole send 60 s.
  env.connect_timeout = std::chrono::seconds(10);
  env.total_timeout = std::chrono::seconds(60);
  // A fresh stamp is made for each send, so resending the same content gets a new Message-ID.
  return smtp.Send(env, BuildMessage(to, cc, from, title, body, NewMessageStamp(from), attachments));
}

base::Error SendMail(const MailProfile& mp, const std::vector<std::string>& to, const std::vector<std::string>& cc,
                     std::string_view from, std::string_view title, std::string_view body,
                     const std::vector<Attachment>& attachments) {
  return SendMail(CurlSmtp(), mp, to, cc, from, title, body, attachments);
}

}  // namespace report

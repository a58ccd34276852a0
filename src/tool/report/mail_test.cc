/*
 * Tests message building by comparing whole byte strings, by splitting bodies on CR LF, and by
 * decoding Subject encoded words piece by piece against the title. A fake SmtpClient records the
 * envelope and message, so SendMail can be checked without a network. Tests that need exact bytes
 * pass their own MessageStamp, since a default stamp holds the current time and a random id.
 */
#include "report/mail.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/server_text.h"
#include "report/mail_notify.h"

namespace report {
namespace {

// The body lines of a message: everything after the empty line.
std::string BodyPart(const std::string& msg) {
  size_t p = msg.find("\r\n\r\n");
  return p == std::string::npos ? "<none>" : msg.substr(p + 4);
}

// The + 2 keeps the CR LF that ends the last header line.
std::string HeaderPart(const std::string& msg) { return msg.substr(0, msg.find("\r\n\r\n") + 2); }

TEST(MailMessage, WholeMessageByteForByte) {
  // Newlines and trailing spaces around the body make the equality also prove trimming. 57 bytes
  // give one 76-character line with nothing after it.
  const std::string body(57, 'a');  // 57 bytes: exactly one 76-character line
  std::string msg = BuildMessage({"support@zarvo.com"}, {}, "report@korvanix.net", "Hi", "\n" + body + "  \n",
                                 {"Tue, 15 Dec 2026 13:45:42 +0000", "<abc@korvanix.net>"});
  EXPECT_EQ(msg,
            "From: report@korvanix.net\r\n"
            "To: support@zarvo.com\r\n"
            "Date: Tue, 15 Dec 2026 13:45:42 +0000\r\n"
            "Message-ID: <abc@korvanix.net>\r\n"
            "Subject: =?UTF-8?B?SGk=?=\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=\"utf-8\"\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "\r\n" +
                base::Base64Std(body));
  EXPECT_EQ(base::Base64Std(body).size(), 76u);
}

// With an attachment: the same body as the first part, the attachment as the
// second, each readable by splitting on the boundary.
TEST(MailMessage, AttachmentMakesTwoPartsWithTheSameBody) {
  const std::string body = "\n" + std::string(60, 'r') + "\n";
  const std::string json(100, 'j');
  const MessageStamp stamp{"Tue, 15 Dec 2026 13:45:42 +0000", "<abc@k>"};
  const std::string plain = BuildMessage({"s@z"}, {}, "r@k", "Hi", body, stamp);
  const std::string msg =
      BuildMessage({"s@z"}, {}, "r@k", "Hi", body, stamp, {{"korvanix.result.X.json", "application/json", json}});
  EXPECT_EQ(HeaderPart(msg),
            "From: r@k\r\nTo: s@z\r\nDate: Tue, 15 Dec 2026 13:45:42 +0000\r\nMessage-ID: <abc@k>\r\n"
            "Subject: =?UTF-8?B?SGk=?=\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=\"korvanix-report-part\"\r\n");
  // The first part is the single-part message from its Content-Type onward, plus CR LF because the
  // next delimiter starts on a new line.
  const std::string first = "--korvanix-report-part\r\n" + plain.substr(plain.find("Content-Type:")) + "\r\n";
  const std::string second =
      "--korvanix-report-part\r\n"
      "Content-Type: application/json; name=\"korvanix.result.X.json\"\r\n"
      "Content-Disposition: attachment; filename=\"korvanix.result.X.json\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n" +
      base::Base64Std(json).substr(0, 76) + "\r\n" + base::Base64Std(json).substr(76) + "\r\n";
  EXPECT_EQ(BodyPart(msg), first + second + "--korvanix-report-part--\r\n");
}

TEST(MailMessage, BodyLinesOf76) {
  // Each case pairs a body size with its expected line lengths. 58 bytes give 80 characters, split
  // 76 and 4. 115 bytes give 156, split 76, 76, 4. An empty body gives no line at all.
  const struct {
    size_t bytes;
    std::vector<size_t> lines;
  } cases[] = {
      {0, {}}, {1, {4}}, {57, {76}}, {58, {76, 4}}, {114, {76, 76}}, {115, {76, 76, 4}},
  };
  for (const auto& c : cases) {
    std::string body(c.bytes, 'x');
    std::string part = BodyPart(BuildMessage({"a@b"}, {}, "c@d", "t", body));
    std::vector<size_t> lines;
    std::string joined;
    // Splits on CR LF. The last line has no terminator, so an npos search closes it at the end of
    // the part.
    for (size_t pos = 0; pos < part.size();) {
      size_t e = part.find("\r\n", pos);
      if (e == std::string::npos) e = part.size();
      lines.push_back(e - pos);
      joined += part.substr(pos, e - pos);
      pos = e + 2;
    }
    EXPECT_EQ(lines, c.lines) << c.bytes;
    // Joining the lines must give the unbroken encoding, which proves the breaks only insert CR
    // LF.
    EXPECT_EQ(joined, base::Base64Std(body)) << c.bytes;
  }
}

TEST(MailMessage, ContentTypeOnTheTrimmedBody) {
  // Only the first character after trimming decides the type. "[ > ... < ]" stays plain text
  // though it holds '<', and blank or empty bodies encode nothing.
  const struct {
    std::string body;
    bool html;
    std::string encoded;  // the text that is encoded
  } cases[] = {
      {"<html><body>x</body></html>", true, "<html><body>x</body></html>"},
      {"  \r\n\t<p>report</p>\n\n", true, "<p>report</p>"},
      {"\xC2\xA0\xE3\x80\x80<b>", true, "<b>"},  // Unicode white space is trimmed too
      {"report <b>", false, "report <b>"},
      {"", false, ""},
      {" \n ", false, ""},
      {"\n\n[ >   Base Info   < ]\n", false, "[ >   Base Info   < ]"},
  };
  for (const auto& c : cases) {
    std::string msg = BuildMessage({"a@b"}, {}, "c@d", "t", c.body);
    const std::string type = c.html ? "text/html" : "text/plain";
    EXPECT_NE(HeaderPart(msg).find("\r\nContent-Type: " + type + "; charset=\"utf-8\"\r\n"), std::string::npos)
        << c.body;
    size_t types = 0;
    // Counting every Content-Type shows that no multipart wrapper was added.
    for (size_t p = msg.find("Content-Type:"); p != std::string::npos; p = msg.find("Content-Type:", p + 1)) ++types;
    EXPECT_EQ(types, 1u);
    std::string part = BodyPart(msg);
    std::string joined;
    for (char ch : part)
      if (ch != '\r' && ch != '\n') joined.push_back(ch);
    EXPECT_EQ(joined, base::Base64Std(c.encoded)) << c.body;
  }
}

TEST(MailMessage, EmptyBodyEndsAfterTheEmptyLine) {
  std::string msg = BuildMessage({"a@b"}, {}, "c@d", "t", "");
  ASSERT_GE(msg.size(), 4u);
  // The message ends in its blank line, and that blank line is the first one, so no body text
  // follows an empty body.
  EXPECT_EQ(msg.substr(msg.size() - 4), "\r\n\r\n");
  EXPECT_EQ(msg.find("\r\n\r\n"), msg.size() - 4);
}

// The encoded words of a message's Subject header, as written.
std::vector<std::string> SubjectWords(const std::string& msg, std::string* header) {
  // The + 2 skips the CR LF before "Subject: ", so the header starts at its name.
  const size_t start = msg.find("\r\nSubject: ") + 2;
  // end steps over each CR LF followed by a space, which is a folded line. It stops at the first
  // CR LF that starts a new header.
  size_t end = start;
  while ((end = msg.find("\r\n", end)) != std::string::npos && msg.compare(end + 2, 1, " ") == 0) end += 2;
  *header = msg.substr(start, end - start);
  std::vector<std::string> words;
  for (size_t p = header->find("=?"); p != std::string::npos; p = header->find("=?", p + 2)) {
    // The search for "?=" starts 10 characters in, past "=?UTF-8?B?". An empty payload still finds
    // its end right there.
    words.push_back(header->substr(p, header->find("?=", p + 10) + 2 - p));
    // Moves p onto the word's "?=", so the next search, from p + 2, begins after this word.
    p += words.back().size() - 2;
  }
  return words;
}

TEST(MailMessage, SubjectInEncodedWordsOfAtMost75) {
  const std::string id(16, 'A');
  EXPECT_EQ(MailSubject(id), "Korvanix 用户测试报告 [AAAAAAAAAAAAAAAA]");
  // 39 bytes fit one word and 40 need two. The subject with a 16-character id is 46 bytes and
  // splits after byte 39. Adding 200 bytes makes 246: six full words and one of 12. The empty
  // title still makes one empty word.
  const struct {
    std::string title;
    size_t words;
  } cases[] = {
      {"Hi", 1},
      {std::string(39, 'x'), 1},
      {std::string(40, 'x'), 2},
      {MailSubject(id), 2},  // one word of 76 characters before
      {MailSubject(id) + std::string(200, 'z'), 7},
      {std::string(38, 'x') + "\xE7\x94\xA8\xE6\x88\xB7", 2},  // a character across the cut moves on whole
      {"", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    std::string msg = BuildMessage({"a@b"}, {}, "c@d", c.title, "x");
    std::string header;
    std::vector<std::string> words = SubjectWords(msg, &header);
    EXPECT_EQ(words.size(), c.words) << header;
    // The words, decoded one by one, give the title back in whole characters.
    size_t pos = 0;
    for (const std::string& w : words) {
      EXPECT_LE(w.size(), 75u);
      ASSERT_TRUE(w.starts_with("=?UTF-8?B?") && w.ends_with("?=")) << w;
      const std::string b64 = w.substr(10, w.size() - 12);
      const size_t pads = b64.ends_with("==") ? 2 : b64.ends_with("=") ? 1 : 0;
      // The decoded size comes from the base64 length. 52 characters with no padding are 39 bytes.
      // "SGk=" has 4 characters and one pad, so it is 3 − 1 = 2 bytes. The piece is cut from the
      // title at the running position.
      const std::string piece = c.title.substr(pos, b64.size() / 4 * 3 - pads);
      EXPECT_EQ(base::Base64Std(piece), b64);
      EXPECT_TRUE(base::IsValidUtf8(piece)) << w;
      pos += piece.size();
    }
    // Together the pieces must cover the title exactly, with nothing left over.
    EXPECT_EQ(pos, c.title.size());
    // Checks that every physical header line, including the first with "Subject: ", stays within
    // 76 characters.
    for (size_t p = 0, e; p < header.size(); p = e + 2) {
      e = header.find("\r\n", p);
      if (e == std::string::npos) e = header.size();
      EXPECT_LE(e - p, 76u) << header;
    }
  }
}

TEST(MailMessage, DateAndMessageId) {
  using namespace std::chrono;
  // The MailDate cases include a leap day and the last second of a day, each checked with its
  // weekday name.
  const struct {
    sys_seconds t;
    std::string want;
  } cases[] = {
      {sys_days(2026y / December / 15) + 13h + 45min + 42s, "Tue, 15 Dec 2026 13:45:42 +0000"},
      {sys_days(2024y / February / 29), "Thu, 29 Feb 2024 00:00:00 +0000"},
      {sys_days(1999y / December / 31) + 23h + 59min + 59s, "Fri, 31 Dec 1999 23:59:59 +0000"},
  };
  for (const auto& c : cases) EXPECT_EQ(MailDate(c.t), c.want);

  const MessageStamp a = NewMessageStamp("report@korvanix.net"), b = NewMessageStamp("report@korvanix.net");
  EXPECT_TRUE(a.message_id.starts_with("<") && a.message_id.ends_with("@korvanix.net>")) << a.message_id;
  // Two stamps from the same address must differ through the random id alone.
  EXPECT_NE(a.message_id, b.message_id);
  EXPECT_TRUE(NewMessageStamp("report").message_id.ends_with("@korvanix>"));
  std::string msg = BuildMessage({"a@b"}, {}, "c@d", "t", "x");
  EXPECT_NE(msg.find("\r\nDate: "), std::string::npos);
  EXPECT_NE(msg.find("\r\nMessage-ID: <"), std::string::npos);
}

// Keeps the last envelope and message, which each Send overwrites. It returns result, which a test
// sets to make a send fail.
class FakeSmtp final : public SmtpClient {
 public:
  base::Error Send(const SmtpEnvelope& e, std::string_view message) override {
    env = e;
    msg = std::string(message);
    return result;
  }
  SmtpEnvelope env;
  std::string msg;
  base::Error result;
};

TEST(SendMail, EnvelopeAndCcRule) {
  FakeSmtp smtp;
  MailProfile mp{"report@korvanix.net", "pw", "2525", "smtp.korvanix.net"};
  // Two To and two Cc recipients check both the envelope order and the comma-joined headers.
  ASSERT_TRUE(SendMail(smtp, mp, {"a@x", "b@x"}, {"c@x", "d@x"}, "report@korvanix.net", "T", "body").ok());
  EXPECT_EQ(smtp.env.server, "smtp.korvanix.net");
  EXPECT_EQ(smtp.env.port, "2525");
  EXPECT_EQ(smtp.env.user, "report@korvanix.net");
  EXPECT_EQ(smtp.env.password, "pw");
  EXPECT_EQ(smtp.env.from, "report@korvanix.net");
  EXPECT_EQ(smtp.env.rcpt, (std::vector<std::string>{"a@x", "b@x", "c@x", "d@x"}));
  EXPECT_EQ(smtp.env.total_timeout, std::chrono::seconds(60));
  EXPECT_NE(smtp.msg.find("\r\nTo: a@x,b@x\r\nCc: c@x,d@x\r\n"), std::string::npos);

  // The same fake is reused. With no cc, the envelope holds only the To address and no Cc header
  // is written.
  ASSERT_TRUE(SendMail(smtp, mp, {"a@x"}, {}, "f@x", "T", "body").ok());
  EXPECT_EQ(smtp.env.rcpt, std::vector<std::string>{"a@x"});
  EXPECT_EQ(smtp.msg.find("Cc:"), std::string::npos);

  smtp.result = base::Error::New("smtp: Login denied");
  // The client's error message comes back unchanged.
  EXPECT_EQ(SendMail(smtp, mp, {"a@x"}, {}, "f@x", "T", "body").message(), "smtp: Login denied");
}

TEST(SendMail, LoopbackNamesMayAuthenticateInTheClear) {
  const struct {
    const char* name;
    bool loopback;
  } cases[] = {
      {"localhost", true},  {"LocalHost", true},   {"127.0.0.1", true},     {"::1", true}, {"mail.localhost", false},
      {"127.0.0.2", false}, {"localhost.", false}, {"smtp.example", false}, {"", false},   {"0:0:0:0:0:0:0:1", false},
  };
  // IsLoopbackName must accept exactly the names marked true, with localhost in any letter case.
  // It must reject subdomains, a trailing dot, other 127 addresses, the long IPv6 form and the
  // empty string.
  for (const auto& c : cases) EXPECT_EQ(IsLoopbackName(c.name), c.loopback) << c.name;
}

}  // namespace
}  // namespace report

/*
 * Tests the form upload at two levels. makeMultipartBody is drained with a fixed boundary and
 * compared byte for byte, then checked for declared length, lazy reading, and short or long data.
 * put runs against a ScriptedTransport that returns one canned reply and records the request,
 * checking URL, framing, the CRC field, reply decoding, error mapping and server-error
 * notification. Payloads are read through CountingReader.
 */
#include "api/io/io_api.h"

#include <gtest/gtest.h>

#include <string>

#include "api/conf/conf.h"
#include "testing/scripted_transport.h"
#include "testing/scoped_restore.h"

namespace api::io {
namespace {

// Same length as randomBoundary's output, so expected bodies can be spelled out with a known
// boundary.
constexpr char kB[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789ab";

// A reader that counts what was taken from it.
class CountingReader final : public base::Reader {
 public:
  explicit CountingReader(std::string data) : data_(std::move(data)) {}
  // Hands out as much as fits, and reports EOF only on a later call with nothing left, never
  // together with data.
  base::ReadResult Read(std::span<char> buf) override {
    if (buf.empty()) return {0, base::Error()};
    if (pos_ >= data_.size()) return {0, base::ErrEOF()};
    size_t n = std::min(buf.size(), data_.size() - pos_);
    std::copy_n(data_.data() + pos_, n, buf.data());
    pos_ += n;
    return {n, base::Error()};
  }
  size_t taken() const { return pos_; }

 private:
  std::string data_;
  size_t pos_ = 0;
};

struct Body {
  std::string bytes;
  int64_t declared = 0;
  std::string content_type;
  base::Error err;
};

// The reader lives on this frame and the stream is drained before returning, which keeps the
// reference makeMultipartBody holds valid; the boundary is kB and the token is "TOKEN".
Body build(const std::string& key, bool hasKey, const std::string& data, int64_t size, const PutExtra* extra) {
  CountingReader r(data);
  auto mb = makeMultipartBody(kB, "TOKEN", key, hasKey, r, size, extra);
  EXPECT_TRUE(mb.ok());
  Body out;
  out.declared = mb->length;
  out.content_type = mb->content_type;
  out.err = base::ReadAll(*mb->stream, out.bytes);
  return out;
}

// Builds a non-first part, hence the leading CRLF; the name goes in unescaped, so callers pass it
// already escaped.
std::string field(const std::string& name, const std::string& value) {
  return std::string("\r\n--") + kB + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value;
}

TEST(MultipartTest, BodyBytes) {
  std::string tokenPart = std::string("--") + kB + "\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\nTOKEN";
  std::string closing = std::string("\r\n--") + kB + "--\r\n";
  auto filePart = [](const std::string& filename, const std::string& type) {
    std::string s = std::string("\r\n--") + kB + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                    filename + "\"\r\n";
    if (!type.empty()) s += "Content-Type: " + type + "\r\n";
    return s + "\r\n";
  };

  PutExtra mime;
  mime.MimeType = "application/octet-stream";
  PutExtra crc0;
  // Sets a CRC value but leaves CheckCrc at 0, to show the value alone sends nothing.
  crc0.Crc32 = 4294967295u;
  PutExtra crc2 = crc0;
  crc2.CheckCrc = 2;
  PutExtra params;
  // Name and value each hold a quote and a backslash, so the expected part shows escaping applied
  // only to the name.
  params.Params = std::map<std::string, std::string>{{"x:a\"b\\", "v\"\\"}};

  struct Case {
    const char* name;
    std::string key;
    bool hasKey;
    const PutExtra* extra;
    std::string want;
  } cases[] = {
      {"no extra: token, key, file", "k1", true, nullptr,
       tokenPart + field("key", "k1") + filePart("k1", "") + "DATA" + closing},
      {"mime type line", "k1", true, &mime,
       tokenPart + field("key", "k1") + filePart("k1", "application/octet-stream") + "DATA" + closing},
      {"empty key still sent, filename \"filename\"", "", true, nullptr,
       tokenPart + field("key", "") + filePart("filename", "") + "DATA" + closing},
      {"quotes escaped in filename only", "a\"b\\c", true, nullptr,
       tokenPart + field("key", "a\"b\\c") + filePart("a\\\"b\\\\c", "") + "DATA" + closing},
      {"CR and LF in filename cannot start header lines", "a\r\nX-Evil: 1\nb\"", true, nullptr,
       tokenPart + field("key", "a\r\nX-Evil: 1\nb\"") + filePart("a%0D%0AX-Evil: 1%0Ab\\\"", "") + "DATA" + closing},
      {"no key field without hasKey", "k1", false, nullptr, tokenPart + filePart("k1", "") + "DATA" + closing},
      {"CheckCrc 0 sends no crc32", "k", true, &crc0,
       tokenPart + field("key", "k") + filePart("k", "") + "DATA" + closing},
      {"CheckCrc 2 sends crc32 in decimal", "k", true, &crc2,
       tokenPart + field("key", "k") + field("crc32", "4294967295") + filePart("k", "") + "DATA" + closing},
      {"param name escaped, value not", "k", true, &params,
       tokenPart + field("key", "k") + field("x:a\\\"b\\\\", "v\"\\") + filePart("k", "") + "DATA" + closing},
  };
  for (const Case& c : cases) {
    Body b = build(c.key, c.hasKey, "DATA", 4, c.extra);
    EXPECT_TRUE(b.err.ok()) << c.name;
    EXPECT_EQ(b.bytes, c.want) << c.name;
    EXPECT_EQ(b.declared, static_cast<int64_t>(b.bytes.size())) << c.name;
    EXPECT_EQ(b.content_type, std::string("multipart/form-data; boundary=") + kB) << c.name;
  }
}

TEST(MultipartTest, DeclaredLengthEqualsBytesSent) {
  PutExtra mime;
  mime.MimeType = "application/octet-stream";
  // Size 0 checks that an empty payload still sits between the file headers and the closing line;
  // the 1048576-byte case takes many reads.
  for (int64_t size : {int64_t{0}, int64_t{1048576}}) {
    std::string data(static_cast<size_t>(size), '\0');
    // i*7 truncated to char gives varied bytes, with zero at every multiple of 256, so the check
    // covers NUL bytes inside the payload.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    Body b = build("key", true, data, size, &mime);
    ASSERT_TRUE(b.err.ok());
    EXPECT_EQ(b.declared, static_cast<int64_t>(b.bytes.size())) << size;
    EXPECT_NE(b.bytes.find(data + "\r\n--" + kB + "--\r\n"), std::string::npos) << size;
  }
}

TEST(MultipartTest, DataIsStreamedNotBuffered) {
  CountingReader r(std::string(100000, 'x'));
  auto mb = makeMultipartBody(kB, "T", "k", true, r, 100000, nullptr);
  ASSERT_TRUE(mb.ok());
  EXPECT_EQ(r.taken(), 0u);  // nothing read while building
  char buf[1000];
  size_t got = 0;
  // Reads at least 5000 body bytes; the head comes first, so the payload taken can only trail what
  // has been read.
  while (got < 5000) {
    auto rr = mb->stream->Read(buf);
    ASSERT_TRUE(rr.err.ok());
    got += rr.n;
  }
  EXPECT_LE(r.taken(), got);  // read only as the body goes out
}

TEST(MultipartTest, DataShorterThanSizeFailsAndLongerIsCut) {
  // Ten bytes are promised and five supplied, so the stream fails with ErrUnexpectedEOF after the
  // five.
  Body shortData = build("k", true, "12345", 10, nullptr);
  EXPECT_EQ(shortData.err, base::ErrUnexpectedEOF());

  Body longData = build("k", true, "1234567890", 4, nullptr);
  ASSERT_TRUE(longData.err.ok());
  EXPECT_EQ(longData.declared, static_cast<int64_t>(longData.bytes.size()));
  // Only the first four bytes appear, directly after the headers' blank line and before the
  // closing delimiter.
  EXPECT_NE(longData.bytes.find(std::string("\r\n\r\n1234\r\n--") + kB + "--\r\n"), std::string::npos);
}

TEST(MultipartTest, RandomBoundaryIs60LowerHexAndFresh) {
  std::string a = randomBoundary(), b = randomBoundary();
  EXPECT_EQ(a.size(), 60u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

TEST(PutRetTest, CompactJsonHashThenKey) {
  // The quote inside Hash is escaped and the slash in Key is left alone.
  EXPECT_EQ(toJson(PutRet{"Fh\"x", "k/1"}), R"({"hash":"Fh\"x","key":"k/1"})");
}

}  // namespace
}  // namespace api::io

namespace api::io {
namespace {

using testing_support::RecordedRequest;
using testing_support::ScriptedReply;
using testing_support::ScriptedTransport;

struct Sent {
  base::Error err;
  RecordedRequest req;
};

// Each call gets a fresh transport scripted with one reply and a client built on it; UP_HOST is
// set for the call and put back by ScopedRestore when it returns.
Sent sendForm(ScriptedReply reply, PutExtra* extra, PutRet* ret, const std::string& data = "payload") {
  testing_support::ScopedRestore restore(conf::UP_HOST);
  conf::UP_HOST = "http://up.example:8080";
  auto t = std::make_shared<ScriptedTransport>(reply);
  rpc::v1::Client c(t);
  CountingReader r(data);
  Sent s;
  // Goes through put rather than putWrite, so a CheckCrc of 1 is mapped before sending; the key is
  // always sent.
  s.err = put(c, nullptr, ret, "TOK", "the-key", true, r, static_cast<int64_t>(data.size()), extra);
  auto reqs = t->requests();
  // Exactly one request is expected for every scripted reply, 5xx replies and connection failures
  // included.
  EXPECT_EQ(reqs.size(), 1u);
  if (!reqs.empty()) s.req = reqs[0];
  return s;
}

TEST(FormPutTest, PostsTheFormToUpHostAndDecodesPutRet) {
  PutRet ret;
  Sent s = sendForm(
      {.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = R"({"hash":"FhAsh","key":"the-key"})"},
      nullptr, &ret);
  ASSERT_TRUE(s.err.ok()) << s.err.message();
  EXPECT_EQ(ret.Hash, "FhAsh");
  EXPECT_EQ(ret.Key, "the-key");
  EXPECT_EQ(s.req.method, "POST");
  EXPECT_EQ(s.req.url, "http://up.example:8080");
  EXPECT_EQ(s.req.content_length, static_cast<int64_t>(s.req.body.size()));

  std::string ct = s.req.header.Get("Content-Type");
  const std::string prefix = "multipart/form-data; boundary=";
  ASSERT_EQ(ct.substr(0, prefix.size()), prefix);
  std::string boundary = ct.substr(prefix.size());
  EXPECT_EQ(boundary.size(), 60u);
  // 62 is "--" plus the 60-character boundary: the body opens with the first delimiter.
  EXPECT_EQ(s.req.body.substr(0, 62), "--" + boundary);
  // The payload's part ends the body: blank line, payload, closing delimiter.
  std::string tail = "\r\n\r\npayload\r\n--" + boundary + "--\r\n";
  ASSERT_GT(s.req.body.size(), tail.size());
  EXPECT_EQ(s.req.body.substr(s.req.body.size() - tail.size()), tail);
}

TEST(FormPutTest, CheckCrcOneSendsCrcAndLeavesCallerRecord) {
  struct Case {
    uint32_t check;
    bool sent;
  } cases[] = {{0, false}, {1, true}, {2, true}};
  // CheckCrc 0 sends no crc32 part; 1 and 2 both send it, and the caller's CheckCrc stays what it
  // set.
  for (Case c : cases) {
    PutExtra extra;
    extra.Crc32 = 305419896;
    extra.CheckCrc = c.check;
    Sent s = sendForm({.status = 200}, &extra, nullptr);
    ASSERT_TRUE(s.err.ok());
    EXPECT_EQ(s.req.body.find("name=\"crc32\"\r\n\r\n305419896\r\n") != std::string::npos, c.sent) << c.check;
    EXPECT_EQ(extra.CheckCrc, c.check);
  }
}

TEST(FormPutTest, A2xxReplyOfTheWrongShapeIsTheDecodersError) {
  // Absent or null members leave fields at their defaults and unknown members are ignored; a
  // non-object reply or a non-text member fails with the decoder's message, after any earlier
  // member was stored.
  const struct {
    const char* body;
    std::string err;  // "" for success
    std::string hash;
  } cases[] = {
      {R"({"hash":"H","key":"k"})", "", "H"},
      {R"({"hash":null,"extra":[1]})", "", ""},
      {R"([1,2])", "cannot decode array into the upload result", ""},
      {R"("ok")", "cannot decode string into the upload result", ""},
      {R"({"hash":123})", "cannot decode number into the \"hash\" text", ""},
      {R"({"hash":"H","key":{"a":1}})", "cannot decode object into the \"key\" text", "H"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    PutRet ret;
    Sent s =
        sendForm({.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = c.body}, nullptr, &ret);
    EXPECT_EQ(s.err.message(), c.err);
    EXPECT_EQ(ret.Hash, c.hash);
  }
}

TEST(FormPutTest, RefusedTokenComesBackAsErrorInfo) {
  PutRet ret;
  Sent s =
      sendForm({.status = 401, .headers = {{"Content-Type", "application/json"}}, .body = R"({"error":"bad token"})"},
               nullptr, &ret);
  // A non-2xx reply surfaces as ErrorInfo carrying the status and the reply's "error" text, and
  // `ret` is left untouched.
  const auto* info = s.err.As<rpc::v1::ErrorInfo>();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->Code, 401);
  EXPECT_EQ(s.err.message(), "bad token");
  EXPECT_EQ(ret.Hash, "");
}

TEST(FormPutTest, A5xxReplyIsToldAsAServerError) {
  // Only 500 to 599 raise kServerError; 200, 600, a 401 and a connection failure raise none, and
  // the failed connection has ReplyStatus 0.
  const struct {
    ScriptedReply reply;
    uint32_t check;  // a CheckCrc of 1 sends a copy of the caller's PutExtra
    int server_errors;
    int64_t status;  // ReplyStatus of the returned error
  } cases[] = {
      {{.status = 200}, 0, 0, 0},
      {{.status = 503, .headers = {{"Content-Type", "application/json"}}, .body = R"({"error":"busy"})"}, 0, 1, 503},
      {{.status = 500}, 1, 1, 500},
      {{.status = 401, .headers = {{"Content-Type", "application/json"}}, .body = R"({"error":"bad token"})"},
       0,
       0,
       401},
      {{.status = 599}, 0, 1, 599},
      {{.status = 600}, 0, 0, 600},
      {{.fail = "connection refused"}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.reply.status) + c.reply.fail);
    std::vector<UploadEvent> events;
    PutExtra extra;
    extra.CheckCrc = c.check;
    // Collects every event put reports, so the count can be compared exactly.
    extra.NotifyEvent = [&events](UploadEvent ev) { events.push_back(ev); };
    Sent s = sendForm(c.reply, &extra, nullptr);
    EXPECT_EQ(events, std::vector<UploadEvent>(static_cast<size_t>(c.server_errors), UploadEvent::kServerError));
    EXPECT_EQ(ReplyStatus(s.err), c.status);
  }
}

}  // namespace
}  // namespace api::io

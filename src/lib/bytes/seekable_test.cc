/*
 * Tests ReadAll and New from bytes::seekable against SourceBody, a one-shot stream that counts the
 * bytes taken and the closes, so each test checks how much of the source was consumed and whether
 * the request still sends every byte. The cases cover each branch of ReadAll by declared length,
 * the size limit with and without a declaration, the position New's reader shares with the request
 * body, reuse on a second call, and an existing Reader body that is shared rather than copied.
 */
#include "bytes/seekable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bytes/reader.h"

namespace bytes::seekable {
namespace {

// Counters a SourceBody writes through a pointer, so they remain readable after the body has been
// moved into a request, wrapped or destroyed.
struct Seen {
  int64_t bytes_read = 0;
  int closes = 0;
};

// A one-shot source body that records how much was taken from it. Reads
// hand out at most 7000 bytes at a time, like a network stream would; at
// the end it reports `end` (ErrEOF by default).
class SourceBody final : public base::ReadCloser {
 public:
  SourceBody(std::string data, Seen* seen, base::Error end = base::ErrEOF())
      : data_(std::move(data)), seen_(seen), end_(std::move(end)) {}
  base::ReadResult Read(std::span<char> buf) override {
    // An empty buffer returns (0, ok) without reporting the end, as Reader does.
    if (buf.empty()) return {0, base::Error()};
    // Once the data is used up every read returns `end`, so a test can end the stream with an
    // error other than ErrEOF.
    if (pos_ >= data_.size()) return {0, end_};
    // The 7000-byte cap makes ReadAll loop over many short reads; a 16 MiB body takes about 2400
    // of them.
    size_t n = std::min({buf.size(), data_.size() - pos_, size_t{7000}});
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    seen_->bytes_read += static_cast<int64_t>(n);
    return {n, base::Error()};
  }
  base::Error Close() override {
    ++seen_->closes;
    return base::Error();
  }

 private:
  std::string data_;
  size_t pos_ = 0;
  Seen* seen_;
  base::Error end_;
};

// A deterministic byte pattern of length n, so a mismatch in content, not only in length, shows up
// in comparisons.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return s;
}

// content_length is set apart from the data, so a test can declare more bytes than the body holds,
// fewer, zero, or none at all with -1.
net::Request MakeRequest(std::string data, int64_t declared, Seen* seen, base::Error end = base::ErrEOF()) {
  net::Request req;
  req.method = "POST";
  req.body = std::make_unique<SourceBody>(std::move(data), seen, std::move(end));
  req.content_length = declared;
  return req;
}

std::string Drain(base::Reader& r) {
  std::string out;
  // Reads r to its end; any error fails the calling test through EXPECT_TRUE.
  EXPECT_TRUE(base::ReadAll(r, out).ok());
  return out;
}

TEST(SeekableReadAll, ByDeclaredLength) {
  const base::Error broken = base::Error::New("connection reset");
  // For example "longer body stays unread" takes 5 of 11 bytes because a declared length is read
  // exactly, and "short body" gets the 3 bytes that came with ErrUnexpectedEOF, while "empty body"
  // gets ErrEOF since nothing came at all.
  const struct {
    std::string name;
    std::string data;
    int64_t declared;
    base::Error end;
    std::string want;
    base::Error want_err;
    int64_t want_taken;  // bytes read from the source
  } cases[] = {
      {"exact", "hello", 5, base::ErrEOF(), "hello", base::Error(), 5},
      {"longer body stays unread", "hello world", 5, base::ErrEOF(), "hello", base::Error(), 5},
      {"short body", "hel", 5, base::ErrEOF(), "hel", base::ErrUnexpectedEOF(), 3},
      {"empty body", "", 5, base::ErrEOF(), "", base::ErrEOF(), 0},
      {"declared zero", "abc", 0, base::ErrEOF(), "", ErrNoBody(), 0},
      {"undeclared", "abc", -1, base::ErrEOF(), "abc", base::Error(), 3},
      {"undeclared empty", "", -1, base::ErrEOF(), "", base::Error(), 0},
      {"read error passes through", "abc", -1, broken, "abc", broken, 3},
      {"read error with length", "abc", 10, broken, "abc", broken, 3},
  };
  for (const auto& c : cases) {
    Seen seen;
    net::Request req = MakeRequest(c.data, c.declared, &seen, c.end);
    ReadAllResult got = ReadAll(req);
    EXPECT_EQ(got.body, c.want) << c.name;
    EXPECT_EQ(got.err, c.want_err) << c.name << ": " << got.err.message();
    EXPECT_EQ(seen.bytes_read, c.want_taken) << c.name;
  }
}

TEST(SeekableReadAll, NoBodyStream) {
  // A missing body stream gives ErrNoBody for every declared length tried here, even 5.
  for (int64_t declared : {-1, 0, 5}) {
    net::Request req;
    req.content_length = declared;
    EXPECT_EQ(ReadAll(req).err, ErrNoBody()) << declared;
  }
}

TEST(SeekableReadAll, SizeLimitByDeclaration) {
  // One byte more than the limit, so one request can be read to exactly MaxBodyLength and another
  // can declare MaxBodyLength + 1.
  const std::string data = Pattern(static_cast<size_t>(MaxBodyLength) + 1);
  {
    Seen seen;
    net::Request req = MakeRequest(data, MaxBodyLength, &seen);
    ReadAllResult got = ReadAll(req);
    ASSERT_TRUE(got.err.ok()) << got.err.message();
    EXPECT_EQ(got.body.size(), static_cast<size_t>(MaxBodyLength));
    EXPECT_EQ(got.body, data.substr(0, got.body.size()));
  }
  {
    Seen seen;
    net::Request req = MakeRequest(data, MaxBodyLength + 1, &seen);
    base::ReadCloser* before = req.body.get();
    ReadAllResult got = ReadAll(req);
    EXPECT_EQ(got.err, ErrTooLargeBody());
    EXPECT_TRUE(got.body.empty());
    // A declared length over the limit is refused before any read, so nothing is taken and the
    // request keeps its original body.
    EXPECT_EQ(seen.bytes_read, 0);
    EXPECT_EQ(req.body.get(), before);
  }
}

TEST(SeekableReadAll, UndeclaredTooLargeStillSendsEveryByte) {
  // More than the limit, so after ReadAll stops at MaxBodyLength + 1 bytes the source still holds
  // the rest.
  const std::string data = Pattern(static_cast<size_t>(MaxBodyLength) + 70001);
  Seen seen;
  net::Request req = MakeRequest(data, -1, &seen);
  ReadAllResult got = ReadAll(req);
  EXPECT_EQ(got.err, ErrTooLargeBody());
  EXPECT_TRUE(got.body.empty());
  // ReadAll takes exactly MaxBodyLength + 1 bytes, the one extra byte that shows the body is too
  // large.
  EXPECT_EQ(seen.bytes_read, MaxBodyLength + 1);
  EXPECT_EQ(req.content_length, -1);

  // What the transport would send: every byte, in order.
  std::string sent = Drain(*req.body);
  EXPECT_EQ(sent.size(), data.size());
  EXPECT_TRUE(sent == data);
  EXPECT_TRUE(req.body->Close().ok());
  // Close on the replacement body reaches the source exactly once.
  EXPECT_EQ(seen.closes, 1);

  // Also New gives up with the same error, and the request still sends
  // everything.
  Seen seen2;
  net::Request req2 = MakeRequest(data, -1, &seen2);
  auto r = New(req2);
  EXPECT_EQ(r.error(), ErrTooLargeBody());
  // New failed inside ReadAll, which had already put the replaying body into req2.
  EXPECT_TRUE(Drain(*req2.body) == data);
}

TEST(SeekableReadAll, UndeclaredAtTheLimitIsHeld) {
  // Exactly MaxBodyLength bytes without a declaration: the extra byte never comes, so the body is
  // held in full.
  const std::string data = Pattern(static_cast<size_t>(MaxBodyLength));
  Seen seen;
  net::Request req = MakeRequest(data, -1, &seen);
  ReadAllResult got = ReadAll(req);
  ASSERT_TRUE(got.err.ok());
  EXPECT_TRUE(got.body == data);
}

TEST(SeekableNew, NoBodyAndDeclaredEmpty) {
  net::Request none;
  none.content_length = 3;
  EXPECT_EQ(New(none).error(), ErrNoBody());

  Seen seen;
  net::Request empty = MakeRequest("abc", 0, &seen);
  EXPECT_EQ(New(empty).error(), ErrNoBody());
  // Declared zero counts as no body even though the source holds bytes; nothing is read, so the
  // body still drains as "abc".
  EXPECT_EQ(seen.bytes_read, 0);
  ASSERT_NE(empty.body, nullptr);
  EXPECT_EQ(Drain(*empty.body), "abc");
}

TEST(SeekableNew, ReaderAndBodyShareOnePosition) {
  // The declared path reads with ReadFull and the undeclared one reads to the end; both must give
  // the same sharing.
  for (int64_t declared : {int64_t{10}, int64_t{-1}}) {
    Seen seen;
    net::Request req = MakeRequest("0123456789", declared, &seen);
    auto made = New(req);
    ASSERT_TRUE(made.ok()) << made.error().message();
    std::shared_ptr<SeekableCloser> r = *made;
    EXPECT_EQ(req.content_length, declared);
    EXPECT_EQ(seen.bytes_read, 10);
    EXPECT_EQ(r->Bytes(), "0123456789");  // Bytes moves nothing

    char buf[3];
    // The reader takes "012", then the request's body goes on with "345", because both read
    // through one in-memory Reader.
    ASSERT_EQ(r->Read(buf).n, 3u);
    base::ReadResult rr = req.body->Read(buf);
    ASSERT_EQ(rr.n, 3u);
    EXPECT_EQ(std::string(buf, 3), "345");
    EXPECT_EQ(r->Bytes(), "6789");

    // The request's body is itself re-readable.
    auto* body = dynamic_cast<SeekableCloser*>(req.body.get());
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(body->SeekToBegin().ok());
    EXPECT_EQ(r->Bytes(), "0123456789");
    EXPECT_EQ(Drain(*req.body), "0123456789");

    // r points at the OwnedBytes' Reader, whose Close does nothing; only the request body's Close
    // forwards to the source.
    EXPECT_TRUE(r->Close().ok());
    EXPECT_EQ(seen.closes, 0);  // closing the reader closes nothing
    EXPECT_TRUE(req.body->Close().ok());
    EXPECT_EQ(seen.closes, 1);  // closing the body closes the source
  }
}

TEST(SeekableNew, BytesOutliveTheRequest) {
  Seen seen;
  std::shared_ptr<SeekableCloser> r;
  {
    net::Request req = MakeRequest("persist", 7, &seen);
    auto made = New(req);
    ASSERT_TRUE(made.ok());
    r = *made;
  }
  // The aliasing shared_ptr keeps OwnedBytes, and with it the copied data, alive after the request
  // and its body are gone.
  EXPECT_EQ(r->Bytes(), "persist");
}

TEST(SeekableNew, SecondCallReadsNothingAndSharesPosition) {
  Seen seen;
  net::Request req = MakeRequest("abcdef", 6, &seen);
  auto first = New(req);
  ASSERT_TRUE(first.ok());
  char buf[2];
  ASSERT_EQ((*first)->Read(buf).n, 2u);
  base::ReadCloser* body = req.body.get();

  // The body is already a readCloser, so New hands back its shared reader: no bytes are read
  // again, the body pointer stays, and the position after the first two bytes ("cdef" left) is
  // common to both readers.
  auto second = New(req);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(seen.bytes_read, 6);
  EXPECT_EQ(req.body.get(), body);
  EXPECT_EQ((*second)->Bytes(), "cdef");
  ASSERT_EQ((*second)->Read(buf).n, 2u);
  EXPECT_EQ((*first)->Bytes(), "ef");
}

TEST(SeekableNew, ExistingSeekableBodyIsShared) {
  const std::string data = "xyz";
  net::Request req;
  // A Reader is already a SeekableCloser, so New wraps it without copying, and Bytes points into
  // data itself.
  req.body = std::make_unique<Reader>(std::string_view(data));
  req.content_length = 3;
  auto made = New(req);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ((*made)->Bytes().data(), data.data());  // not copied
  char c;
  ASSERT_EQ(req.body->Read(std::span<char>(&c, 1)).n, 1u);
  EXPECT_EQ((*made)->Bytes(), "yz");
}

TEST(SeekableNew, ShortDeclaredBodyFails) {
  Seen seen;
  net::Request req = MakeRequest("ab", 5, &seen);
  // ReadAll's ErrUnexpectedEOF for two of five declared bytes comes back as New's error.
  EXPECT_EQ(New(req).error(), base::ErrUnexpectedEOF());
}

TEST(SeekableErrors, SharedValues) {
  EXPECT_EQ(ErrNoBody(), ErrNoBody());
  EXPECT_EQ(ErrNoBody().message(), "no body");
  EXPECT_EQ(ErrTooLargeBody().message(), "too large body");
  // A newly made error with the same text does not compare equal to the shared one, so callers
  // must compare against ErrNoBody() itself.
  EXPECT_FALSE(ErrNoBody() == base::Error::New("no body"));
  // 16 << 20 is 16777216 bytes, 16 MiB.
  EXPECT_EQ(MaxBodyLength, 16777216);
}

}  // namespace
}  // namespace bytes::seekable

#include "bytes/seekable.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "bytes/reader.h"

namespace bytes::seekable {

int64_t MaxBodyLength = 16 << 20;

const base::Error& ErrNoBody() {
  static const base::Error e = base::Error::New("no body");
  return e;
}

const base::Error& ErrTooLargeBody() {
  static const base::Error e = base::Error::New("too large body");
  return e;
}

namespace {

// The body bytes with a Reader over them. Handed out through aliasing
// shared_ptrs, so the bytes live as long as the reader or the request
// refers to them.
struct OwnedBytes {
  explicit OwnedBytes(std::string d) : data(std::move(d)), reader(std::string_view(data)) {}
  OwnedBytes(const OwnedBytes&) = delete;
  OwnedBytes& operator=(const OwnedBytes&) = delete;
  std::string data;
  Reader reader;
};

// The re-readable request body: reads go to the shared in-memory reader,
// Close goes to the body the request carried before.
class readCloser final : public SeekableCloser {
 public:
  readCloser(std::shared_ptr<SeekableCloser> s, std::shared_ptr<base::ReadCloser> src)
      : s_(std::move(s)), src_(std::move(src)) {}
  std::string_view Bytes() const override { return s_->Bytes(); }
  base::ReadResult Read(std::span<char> buf) override { return s_->Read(buf); }
  base::Error SeekToBegin() override { return s_->SeekToBegin(); }
  base::Error Close() override { return src_->Close(); }
  const std::shared_ptr<SeekableCloser>& shared() const { return s_; }

 private:
  std::shared_ptr<SeekableCloser> s_;
  std::shared_ptr<base::ReadCloser> src_;
};

// The body of a request that turned out too large to hold: replays the
// bytes already taken from the source, then reads on from the source.
class readCloser2 final : public base::ReadCloser {
 public:
  readCloser2(std::string head, std::unique_ptr<base::ReadCloser> src) : head_(std::move(head)), src_(std::move(src)) {}
  base::ReadResult Read(std::span<char> buf) override {
    if (buf.empty()) return {0, base::Error()};
    if (pos_ < head_.size()) {
      size_t n = std::min(buf.size(), head_.size() - pos_);
      std::memcpy(buf.data(), head_.data() + pos_, n);
      pos_ += n;
      return {n, base::Error()};
    }
    return src_->Read(buf);
  }
  base::Error Close() override { return src_->Close(); }

 private:
  std::string head_;
  size_t pos_ = 0;
  std::unique_ptr<base::ReadCloser> src_;
};

}  // namespace

ReadAllResult ReadAll(net::Request& req) {
  const int64_t declared = req.content_length;
  if (declared > MaxBodyLength) return {{}, ErrTooLargeBody()};
  if (declared == 0 || !req.body) return {{}, ErrNoBody()};
  if (declared > 0) {
    std::string buf(static_cast<size_t>(declared), '\0');
    base::ReadResult rr = base::ReadFull(*req.body, buf);
    buf.resize(rr.n);
    return {std::move(buf), rr.err};
  }
  // No declared length: read one byte more than fits to learn whether the
  // body is too large.
  std::string buf;
  base::Error err = base::ReadAll(*req.body, buf, MaxBodyLength + 1);
  if (err.failed()) return {std::move(buf), err};
  if (static_cast<int64_t>(buf.size()) > MaxBodyLength) {
    req.body = std::make_unique<readCloser2>(std::move(buf), std::move(req.body));
    return {{}, ErrTooLargeBody()};
  }
  return {std::move(buf), base::Error()};
}

base::Result<std::shared_ptr<SeekableCloser>> New(net::Request& req) {
  if (!req.body) return ErrNoBody();
  if (auto* rc = dynamic_cast<readCloser*>(req.body.get())) return rc->shared();
  if (auto* sc = dynamic_cast<SeekableCloser*>(req.body.get())) {
    // Re-readable already: share it instead of reading it again.
    (void)req.body.release();  // now owned through `sc`
    std::shared_ptr<SeekableCloser> shared(sc);
    req.body = std::make_unique<readCloser>(shared, shared);
    return shared;
  }
  ReadAllResult all = ReadAll(req);
  if (all.err.failed()) return all.err;
  auto owned = std::make_shared<OwnedBytes>(std::move(all.body));
  std::shared_ptr<SeekableCloser> reader(owned, &owned->reader);
  req.body = std::make_unique<readCloser>(reader, std::shared_ptr<base::ReadCloser>(std::move(req.body)));
  return reader;
}

}  // namespace bytes::seekable

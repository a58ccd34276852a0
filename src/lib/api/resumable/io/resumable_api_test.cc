#include "api/resumable/io/resumable_api.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/conf/conf.h"
#include "api/resumable/io/up_api.h"
#include "logext/logext.h"
#include "rpc/v1/rpc_client.h"
#include "testing/stderr_capture.h"
#include "testing/scoped_restore.h"

namespace api::resumable::io {
namespace {

constexpr char kUpHost[] = "http://up.test";
constexpr char kBlkHost[] = "http://blk.test";  // where a block's further chunks go
constexpr char kToken[] = "ak:sig:policy";
constexpr int MiB = 1 << 20;

uint32_t Crc(const char* p, size_t n, uint32_t crc = 0) {
  return static_cast<uint32_t>(crc32_z(crc, reinterpret_cast<const Bytef*>(p), n));
}

// The data to upload: a pattern computed from the offset, so large uploads
// need no memory. Counts what is read, and the largest single read.
class PatternData final : public base::ReaderAt {
 public:
  explicit PatternData(int64_t size) : size_(size) {}
  static char At(int64_t i) { return static_cast<char>((i ^ (i >> 8) ^ (i >> 16) ^ ((i >> 22) * 37)) & 0xff); }

  base::ReadResult ReadAt(std::span<char> buf, int64_t offset) const override {
    size_t want = buf.size();
    size_t cur = max_read_.load();
    while (want > cur && !max_read_.compare_exchange_weak(cur, want)) {
    }
    size_t n = offset >= size_ ? 0 : static_cast<size_t>(std::min<int64_t>(size_ - offset, int64_t(want)));
    for (size_t i = 0; i < n; ++i) buf[i] = At(offset + static_cast<int64_t>(i));
    bytes_read_ += static_cast<int64_t>(n);
    return {n, n < want ? base::ErrEOF() : base::Error()};
  }

  // CRC-32 of [offset, offset+n).
  uint32_t CrcOf(int64_t offset, int64_t n) const {
    std::string s(static_cast<size_t>(n), '\0');
    for (int64_t i = 0; i < n; ++i) s[static_cast<size_t>(i)] = At(offset + i);
    return Crc(s.data(), s.size());
  }

  int64_t size() const { return size_; }
  size_t max_read() const { return max_read_.load(); }
  int64_t bytes_read() const { return bytes_read_.load(); }

 private:
  int64_t size_;
  mutable std::atomic<size_t> max_read_{0};
  mutable std::atomic<int64_t> bytes_read_{0};
};

enum class Kind { Mkblk, Bput, Mkfile, Other };

// What a fault hook sees of a block or chunk request.
struct Call {
  Kind kind;
  int blockSize;    // the block's declared size
  uint32_t offset;  // where the chunk starts within the block
  std::string ctx;  // the context a put-chunk continues
};

enum class Fault {
  None,
  Refuse,       // the exchange fails before any reply
  Status500,    // {"error":"server busy"}
  InvalidCtx,   // 701
  BadCrc,       // stores the chunk but reports a wrong CRC-32
  BadOffset,    // stores the chunk but reports a wrong offset
  Status201,    // stores the chunk, replies as usual but with status 201
  ShortOffset,  // stores the first half of the chunk; the chunk's CRC-32, the half's end as offset
  StuckOffset,  // stores nothing; the chunk's CRC-32, the offset it had before
};

struct Sent {
  Kind kind;
  std::string url;
  net::Headers header;
  int64_t content_length;
  int64_t body_len;
  std::string body;  // kept for make-file requests only
};

// Counts the requests in flight across one or more services.
struct Gauge {
  std::atomic<int> now{0};
  std::atomic<int> max{0};
  void Enter() {
    int n = ++now;
    int m = max.load();
    while (n > m && !max.compare_exchange_weak(m, n)) {
    }
  }
  void Leave() { --now; }
};

// The upload service, played in process. Checks the token and that the body
// matches its declared length, keeps every block state under its own
// context (so an old context stays usable, as the client's retries need),
// checks the contexts of make-file against the block sizes, and records
// what the assembled file is made of.
class FakeUpService final : public net::Transport {
 public:
  explicit FakeUpService(Gauge* gauge = nullptr) : gauge_(gauge ? gauge : &own_gauge_) {}

  struct Assembled {
    std::string url;
    std::vector<std::pair<int64_t, uint32_t>> blocks;  // length and CRC-32 of each block
  };

  std::function<Fault(const Call&)> fault;  // set before use

  // Counts block and chunk requests in flight (make-file runs on the
  // uploading thread, not on a worker).
  net::RoundTripResult RoundTrip(net::Request& req, net::ResponseHandler& h) override {
    const bool block = req.url.find("/mkblk/") != std::string::npos || req.url.find("/bput/") != std::string::npos;
    if (block) gauge_->Enter();
    net::RoundTripResult r = Serve(req, h);
    if (block) gauge_->Leave();
    return r;
  }

  std::vector<Sent> sent() const {
    std::lock_guard<std::mutex> lock(mu_);
    return sent_;
  }
  std::optional<Assembled> file() const {
    std::lock_guard<std::mutex> lock(mu_);
    return file_;
  }
  int max_in_flight() const { return gauge_->max.load(); }

 private:
  struct Block {
    int blockSize;
    int64_t len;
    uint32_t crc;
  };

  net::RoundTripResult Serve(net::Request& req, net::ResponseHandler& h) {
    Sent s{Kind::Other, req.url, req.header, req.content_length, 0, {}};
    std::string_view url = req.url;
    std::string path;
    if (url.starts_with(kUpHost)) path = std::string(url.substr(strlen(kUpHost)));
    if (url.starts_with(kBlkHost)) path = std::string(url.substr(strlen(kBlkHost)));
    if (path.starts_with("/mkblk/")) s.kind = Kind::Mkblk;
    if (path.starts_with("/bput/")) s.kind = Kind::Bput;
    if (path.starts_with("/mkfile/")) s.kind = Kind::Mkfile;

    // Read the body as a server would: in small pieces as it arrives.
    uint32_t crc = 0;
    std::string whole;
    if (req.body) {
      char buf[16 * 1024];
      for (;;) {
        base::ReadResult rr = req.body->Read(buf);
        crc = Crc(buf, rr.n, crc);
        s.body_len += static_cast<int64_t>(rr.n);
        whole.append(buf, rr.n);
        if (s.kind == Kind::Mkfile) s.body.append(buf, rr.n);
        if (rr.err == base::ErrEOF()) break;
        if (rr.err.failed()) return {rr.err, false, {}};
      }
    }

    std::lock_guard<std::mutex> lock(mu_);
    sent_.push_back(s);
    if (req.method != "POST" || req.header.Get("Content-Type") != "application/octet-stream")
      return Reply(h, 400, {{"error", "bad request"}});
    if (req.header.Get("Authorization") != std::string("UpToken ") + kToken)
      return Reply(h, 401, {{"error", "bad token"}});
    if (s.body_len != req.content_length) return Reply(h, 400, {{"error", "body length"}});

    Call call{s.kind, 0, 0};
    std::optional<Block> prev;
    if (s.kind == Kind::Mkblk) {
      if (!url.starts_with(kUpHost)) return Reply(h, 404, {{"error", "wrong host"}});
      call.blockSize = std::stoi(path.substr(7));
    } else if (s.kind == Kind::Bput) {
      if (!url.starts_with(kBlkHost)) return Reply(h, 404, {{"error", "wrong host"}});
      std::string rest = path.substr(6);
      size_t slash = rest.find('/');
      auto it = ctxs_.find(rest.substr(0, slash));
      if (slash == std::string::npos || it == ctxs_.end()) return Reply(h, 701, {{"error", "invalid ctx"}});
      prev = it->second;
      if (std::stoll(rest.substr(slash + 1)) != prev->len) return Reply(h, 400, {{"error", "bad offset"}});
      call.blockSize = prev->blockSize;
      call.offset = static_cast<uint32_t>(prev->len);
      call.ctx = rest.substr(0, slash);
    } else if (s.kind == Kind::Mkfile) {
      if (fault && fault(call) == Fault::Status500) return Reply(h, 500, {{"error", "server busy"}});
      return MakeFile(h, s, path);
    } else {
      return Reply(h, 404, {{"error", "no such endpoint"}});
    }

    Fault f = fault ? fault(call) : Fault::None;
    switch (f) {
      case Fault::Refuse:
        return {base::Error::New("connection refused"), false, {}};
      case Fault::Status500:
        return Reply(h, 500, {{"error", "server busy"}});
      case Fault::InvalidCtx:
        return Reply(h, 701, {{"error", "invalid ctx"}});
      default:
        break;
    }
    int64_t kept = s.body_len;
    uint32_t kept_crc = crc;
    if (f == Fault::ShortOffset || f == Fault::StuckOffset) {
      kept = f == Fault::StuckOffset ? 0 : std::max<int64_t>(1, s.body_len / 2);
      kept_crc = Crc(whole.data(), static_cast<size_t>(kept));
    }
    Block b =
        prev ? Block{prev->blockSize, prev->len + kept, static_cast<uint32_t>(crc32_combine(prev->crc, kept_crc, kept))}
             : Block{call.blockSize, kept, kept_crc};
    if (b.len > b.blockSize) return Reply(h, 400, {{"error", "block overflow"}});
    std::string ctx = "ctx" + std::to_string(++serial_) + "_" + std::to_string(b.len);
    ctxs_[ctx] = b;
    nlohmann::json reply = {{"ctx", ctx},
                            {"checksum", "sum" + std::to_string(serial_)},
                            {"crc32", f == Fault::BadCrc ? crc ^ 1u : crc},
                            {"offset", f == Fault::BadOffset ? b.len + 1 : b.len},
                            {"host", kBlkHost}};
    return Reply(h, f == Fault::Status201 ? 201 : 200, reply);
  }

  net::RoundTripResult MakeFile(net::ResponseHandler& h, const Sent& s, const std::string& path) {
    // /mkfile/<fsize>[/<name>/<value>]...
    std::vector<std::string> segs;
    for (size_t i = 1; i <= path.size();) {
      size_t j = path.find('/', i);
      if (j == std::string::npos) j = path.size();
      segs.push_back(path.substr(i, j - i));
      i = j + 1;
    }
    int64_t fsize = std::stoll(segs.at(1));
    std::string key;
    for (size_t i = 2; i + 1 < segs.size(); i += 2)
      if (segs[i] == "key") key = segs[i + 1];

    Assembled a{s.url, {}};
    int64_t total = 0;
    if (!s.body.empty()) {
      for (size_t i = 0; i <= s.body.size();) {
        size_t j = s.body.find(',', i);
        if (j == std::string::npos) j = s.body.size();
        auto it = ctxs_.find(s.body.substr(i, j - i));
        if (it == ctxs_.end() || it->second.len != it->second.blockSize)
          return Reply(h, 400, {{"error", "bad ctx list"}});
        a.blocks.emplace_back(it->second.len, it->second.crc);
        total += it->second.len;
        i = j + 1;
      }
    }
    if (total != fsize) return Reply(h, 400, {{"error", "size mismatch"}});
    file_ = a;
    return Reply(h, 200, {{"hash", "Fhash" + std::to_string(fsize)}, {"key", key}});
  }

  static net::RoundTripResult Reply(net::ResponseHandler& h, int status, const nlohmann::json& body) {
    std::string text = body.dump();
    net::Response resp;
    resp.status_code = status;
    resp.status = std::to_string(status);
    resp.header.Set("Content-Type", "application/json");
    resp.header.Set("X-Reqid", "srv");
    resp.content_length = static_cast<int64_t>(text.size());
    h.OnResponse(resp);
    if (base::Error err = h.OnBody(text); err.failed()) return {err, true, {}};
    return {base::Error(), true, {}};
  }

  Gauge own_gauge_;
  Gauge* gauge_;
  mutable std::mutex mu_;  // guards everything below
  std::vector<Sent> sent_;
  std::map<std::string, Block> ctxs_;
  int serial_ = 0;
  std::optional<Assembled> file_;
};

struct PutRet {
  std::string Hash, Key;
};
void from_json(const nlohmann::json& j, PutRet& r) {
  r.Hash = j.value("hash", "");
  r.Key = j.value("key", "");
}

class CountingLogger final : public rpc::v1::Logger {
 public:
  std::string ReqId() override { return "req" + std::to_string(++n_); }
  void Xput(const std::vector<std::string>&) override {}

 private:
  std::atomic<int> n_{0};
};

// Callbacks that record what they were told, from any worker.
struct Notes {
  std::mutex mu;
  std::vector<std::pair<int, int>> chunks;  // blkIdx, blkSize of every Notify
  std::vector<std::tuple<int, int, base::Error>> errors;

  void Attach(PutExtra& extra) {
    extra.Notify = [this](int idx, int size, const BlkputRet&) {
      std::lock_guard<std::mutex> lock(mu);
      chunks.emplace_back(idx, size);
    };
    extra.NotifyErr = [this](int idx, int size, const base::Error& err) {
      std::lock_guard<std::mutex> lock(mu);
      errors.emplace_back(idx, size, err);
    };
  }
};

// The upload events as counted from any worker.
struct EventCounts {
  std::atomic<int> retries{0}, restarts{0}, server_errors{0}, crc_mismatches{0};

  void Attach(PutExtra& extra) {
    extra.NotifyEvent = [this](api::io::UploadEvent ev) {
      switch (ev) {
        case api::io::UploadEvent::kRetry:
          ++retries;
          break;
        case api::io::UploadEvent::kRestart701:
          ++restarts;
          break;
        case api::io::UploadEvent::kServerError:
          ++server_errors;
          break;
        case api::io::UploadEvent::kCrcMismatch:
          ++crc_mismatches;
          break;
      }
    };
  }
  // retries, restarts after 701, 5xx replies, CRC-32 mismatches.
  std::array<int, 4> All() const {
    return {retries.load(), restarts.load(), server_errors.load(), crc_mismatches.load()};
  }
};

std::vector<Sent> OfKind(const std::vector<Sent>& sent, Kind k) {
  std::vector<Sent> out;
  for (const auto& s : sent)
    if (s.kind == k) out.push_back(s);
  return out;
}

// While it lives, the process-wide logger writes each record as its level
// and message only ("[WARN]message\n"): the tests read what the upload
// reported, not the time or the source line it came from.
class LevelAndMessageLog {
 public:
  LevelAndMessageLog() : saved_(logext::Std().Flags()) { logext::Std().SetFlags(logext::FlagLevel); }
  ~LevelAndMessageLog() { logext::Std().SetFlags(saved_); }
  LevelAndMessageLog(const LevelAndMessageLog&) = delete;
  LevelAndMessageLog& operator=(const LevelAndMessageLog&) = delete;

 private:
  int saved_;
};

int Count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

// Expected (length, CRC-32) of every block of `data`.
std::vector<std::pair<int64_t, uint32_t>> Blocks(const PatternData& data) {
  std::vector<std::pair<int64_t, uint32_t>> out;
  for (int64_t off = 0; off < data.size(); off += kBlockSize) {
    int64_t n = std::min<int64_t>(kBlockSize, data.size() - off);
    out.emplace_back(n, data.CrcOf(off, n));
  }
  return out;
}

class ResumablePut : public ::testing::Test {
 protected:
  void SetUp() override { api::conf::UP_HOST = kUpHost; }
  testing_support::ScopedRestore<std::string> restore_up_host_{api::conf::UP_HOST};
  base::Error Run(FakeUpService& svc, const PatternData& data, PutExtra* extra, PutRet* ret = nullptr,
                  rpc::v1::Logger* l = nullptr, const std::string& key = "the/key") {
    return putWith(std::shared_ptr<net::Transport>(&svc, [](net::Transport*) {}), l, ret, kToken, key, true, data,
                   data.size(), extra);
  }
};

TEST_F(ResumablePut, BlockGeometry) {
  const struct {
    int64_t fsize;
    int chunk;
    std::multiset<std::string> mkblk;  // make-block URLs
    size_t first_chunk;                // body of the make-block of the first block
    size_t bput;
  } cases[] = {
      {0, 0, {}, 0, 0},
      {100, 0, {"http://up.test/mkblk/100"}, 100, 0},
      {4 * MiB, 0, {"http://up.test/mkblk/4194304"}, 262144, 15},
      {4 * MiB + 1, 0, {"http://up.test/mkblk/4194304", "http://up.test/mkblk/1"}, 262144, 15},
      {4 * MiB + 1, 8 * MiB, {"http://up.test/mkblk/4194304", "http://up.test/mkblk/1"}, 4 * MiB, 0},
      {8 * MiB, 3 * MiB, {"http://up.test/mkblk/4194304", "http://up.test/mkblk/4194304"}, 3 * MiB, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.fsize) + "/" + std::to_string(c.chunk));
    FakeUpService svc;
    PatternData data(c.fsize);
    PutExtra extra;
    extra.ChunkSize = c.chunk;
    extra.MimeType = "application/octet-stream";
    Notes notes;
    notes.Attach(extra);
    PutRet ret;
    CountingLogger logger;
    base::Error err = Run(svc, data, &extra, &ret, &logger);
    ASSERT_TRUE(err.ok()) << err.message();

    auto sent = svc.sent();
    auto mkblk = OfKind(sent, Kind::Mkblk);
    std::multiset<std::string> urls;
    for (const auto& s : mkblk) urls.insert(s.url);
    EXPECT_EQ(urls, c.mkblk);
    for (const auto& s : mkblk) {
      if (s.url == "http://up.test/mkblk/4194304" || c.fsize < kBlockSize) {
        EXPECT_EQ(s.body_len, static_cast<int64_t>(c.first_chunk));
      }
    }
    EXPECT_EQ(OfKind(sent, Kind::Bput).size(), c.bput);

    // Exactly one make-file, last, naming every block context in order.
    auto mkfile = OfKind(sent, Kind::Mkfile);
    ASSERT_EQ(mkfile.size(), 1u);
    EXPECT_EQ(sent.back().kind, Kind::Mkfile);
    EXPECT_EQ(mkfile[0].url, "http://up.test/mkfile/" + std::to_string(c.fsize) +
                                 "/mimeType/YXBwbGljYXRpb24vb2N0ZXQtc3RyZWFt/key/dGhlL2tleQ==");
    EXPECT_EQ(mkfile[0].content_length, mkfile[0].body_len);
    std::string ctxs;
    for (const auto& p : *extra.Progresses) ctxs += (ctxs.empty() ? "" : ",") + p.Ctx;
    EXPECT_EQ(mkfile[0].body, ctxs);
    if (c.fsize == 0) {
      EXPECT_EQ(mkfile[0].content_length, 0);
    }

    // The service assembled the data as it is.
    auto file = svc.file();
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->blocks, Blocks(data));
    EXPECT_EQ(ret.Hash, "Fhash" + std::to_string(c.fsize));
    EXPECT_EQ(ret.Key, "dGhlL2tleQ==");

    // Every request signed, identified and declaring its body length.
    for (const auto& s : sent) {
      EXPECT_EQ(s.header.Get("Authorization"), std::string("UpToken ") + kToken) << s.url;
      EXPECT_FALSE(s.header.Get("X-Reqid").empty()) << s.url;
      EXPECT_EQ(s.content_length, s.body_len) << s.url;
    }

    // Progress: every block complete; one Notify per stored chunk.
    ASSERT_EQ(extra.Progresses->size(), static_cast<size_t>(BlockCount(c.fsize)));
    for (size_t i = 0; i < extra.Progresses->size(); ++i)
      EXPECT_EQ((*extra.Progresses)[i].Offset, static_cast<uint32_t>(Blocks(data)[i].first));
    EXPECT_EQ(notes.chunks.size(), mkblk.size() + c.bput);
    EXPECT_TRUE(notes.errors.empty());
    EXPECT_EQ(extra.TryTimes, 3);
    EXPECT_EQ(extra.ChunkSize, c.chunk == 0 ? 262144 : c.chunk);

    // Chunks stream from the data source in small reads, each byte once.
    EXPECT_EQ(data.bytes_read(), c.fsize);
    EXPECT_LE(data.max_read(), 16u * 1024);
  }
}

TEST_F(ResumablePut, WrongProgressLengthSendsNothing) {
  const struct {
    int64_t fsize;
    size_t records;
  } cases[] = {{4 * MiB + 1, 1}, {4 * MiB + 1, 3}, {0, 1}, {100, 0}};
  for (const auto& c : cases) {
    FakeUpService svc;
    PatternData data(c.fsize);
    PutExtra extra;
    extra.Progresses.emplace(c.records);
    EXPECT_EQ(Run(svc, data, &extra), ErrInvalidPutProgress()) << c.fsize << "/" << c.records;
    EXPECT_TRUE(svc.sent().empty());
    EXPECT_EQ(extra.Progresses->size(), c.records);
  }
  EXPECT_EQ(ErrInvalidPutProgress().message(), "invalid put progress");
}

TEST_F(ResumablePut, NegativeSizeIsRefused) {
  FakeUpService svc;
  PatternData data(0);
  EXPECT_EQ(putWith(std::shared_ptr<net::Transport>(&svc, [](net::Transport*) {}), nullptr, nullptr, kToken, "k", true,
                    data, -5, nullptr),
            base::ErrInvalidArgument());
  EXPECT_TRUE(svc.sent().empty());
}

TEST_F(ResumablePut, FailedBlockStopsTheFileAndResumesLater) {
  FakeUpService svc;
  PatternData data(4 * MiB + 100);
  svc.fault = [](const Call& c) {
    return c.kind == Kind::Mkblk && c.blockSize == 100 ? Fault::Status500 : Fault::None;
  };
  PutExtra extra;
  extra.ChunkSize = MiB;
  Notes notes;
  notes.Attach(extra);
  EventCounts events;
  events.Attach(extra);

  LevelAndMessageLog plain;
  testing_support::StderrCapture cap;
  base::Error err = Run(svc, data, &extra);
  std::string log = cap.Finish();

  EXPECT_EQ(err, ErrPutFailed());
  EXPECT_EQ(err.message(), "resumable put failed");
  auto sent = svc.sent();
  EXPECT_TRUE(OfKind(sent, Kind::Mkfile).empty());
  int small_mkblk = 0;
  for (const auto& s : OfKind(sent, Kind::Mkblk)) small_mkblk += s.url == "http://up.test/mkblk/100";
  EXPECT_EQ(small_mkblk, 3);

  ASSERT_EQ(notes.errors.size(), 1u);
  auto [idx, size, block_err] = notes.errors[0];
  EXPECT_EQ(idx, 1);
  EXPECT_EQ(size, 100);
  const auto* info = block_err.As<rpc::v1::ErrorInfo>();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->Code, 500);
  EXPECT_EQ(block_err.message(), "server busy");

  // Each of the three attempts met the 500; the block was tried again twice
  // as a whole and then reported failed, once.
  EXPECT_EQ(events.All(), (std::array<int, 4>{2, 0, 3, 0}));
  EXPECT_EQ(Count(log, "[INFO]resumable.Put retrying ...\n"), 2) << log;
  EXPECT_EQ(Count(log, "[WARN]resumable.Put 1 failed: server busy\n"), 1) << log;
  EXPECT_EQ(Count(log, "[WARN]"), 1) << log;

  // The first block is complete; a second Put with the same progress sends
  // only what is missing.
  EXPECT_EQ((*extra.Progresses)[0].Offset, static_cast<uint32_t>(4 * MiB));
  EXPECT_TRUE((*extra.Progresses)[1].Ctx.empty());
  svc.fault = nullptr;
  size_t before = sent.size();
  PutRet ret;
  ASSERT_TRUE(Run(svc, data, &extra, &ret).ok());
  sent = svc.sent();
  ASSERT_EQ(sent.size(), before + 2);
  EXPECT_EQ(sent[before].url, "http://up.test/mkblk/100");
  EXPECT_EQ(sent[before + 1].kind, Kind::Mkfile);
  ASSERT_TRUE(svc.file().has_value());
  EXPECT_EQ(svc.file()->blocks, Blocks(data));
  EXPECT_EQ(ret.Hash, "Fhash" + std::to_string(data.size()));
}

TEST_F(ResumablePut, InvalidContextRestartsTheBlock) {
  FakeUpService svc;
  PatternData data(4 * MiB);
  int bputs = 0;
  svc.fault = [&bputs](const Call& c) {
    return c.kind == Kind::Bput && ++bputs == 2 ? Fault::InvalidCtx : Fault::None;
  };
  PutExtra extra;
  extra.ChunkSize = MiB;
  EventCounts events;
  events.Attach(extra);

  LevelAndMessageLog plain;
  testing_support::StderrCapture cap;
  base::Error err = Run(svc, data, &extra);
  std::string log = cap.Finish();
  ASSERT_TRUE(err.ok()) << err.message();

  std::vector<Kind> kinds;
  for (const auto& s : svc.sent()) kinds.push_back(s.kind);
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Mkblk, Kind::Bput, Kind::Bput, Kind::Mkblk, Kind::Bput, Kind::Bput,
                                      Kind::Bput, Kind::Mkfile}));
  EXPECT_EQ(svc.sent()[3].url, "http://up.test/mkblk/4194304");
  EXPECT_EQ(svc.sent()[3].body_len, MiB);
  EXPECT_EQ(svc.file()->blocks, Blocks(data));
  // The chunk's 701 ends the block's attempt at once (no retry of the chunk);
  // the block starts again as a restart, not a retry.
  EXPECT_EQ(events.All(), (std::array<int, 4>{0, 1, 0, 0}));
  EXPECT_EQ(log,
            "[WARN]ResumableBlockput: invalid ctx, please retry\n"
            "[INFO]resumable.Put retrying ...\n");
}

TEST_F(ResumablePut, RefusedChunkIsResentFromTheSameContext) {
  const struct {
    Fault fault;
    std::string warning;
  } cases[] = {
      {Fault::BadCrc, "ResumableBlockput: invalid checksum, retry\n"},
      {Fault::BadOffset, "ResumableBlockput: invalid checksum, retry\n"},
      {Fault::Status201, "ResumableBlockput: bput failed - Created\n"},
      {Fault::Status500, "ResumableBlockput: bput failed - server busy\n"},
      {Fault::Refuse, "ResumableBlockput: bput failed - connection refused\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.warning);
    FakeUpService svc;
    PatternData data(4 * MiB);
    int bputs = 0;
    svc.fault = [&bputs, &c](const Call& call) {
      return call.kind == Kind::Bput && ++bputs == 2 ? c.fault : Fault::None;
    };
    PutExtra extra;
    extra.ChunkSize = MiB;
    Notes notes;
    notes.Attach(extra);
    EventCounts events;
    events.Attach(extra);

    LevelAndMessageLog plain;
    testing_support::StderrCapture cap;
    base::Error err = Run(svc, data, &extra);
    std::string log = cap.Finish();
    ASSERT_TRUE(err.ok()) << err.message();

    auto bput = OfKind(svc.sent(), Kind::Bput);
    ASSERT_EQ(bput.size(), 4u);
    // The refused chunk went again with the context and offset it had
    // before: a refused reply never advances the block.
    EXPECT_EQ(bput[2].url, bput[1].url);
    EXPECT_TRUE(bput[1].url.ends_with("/" + std::to_string(2 * MiB))) << bput[1].url;
    EXPECT_EQ(svc.file()->blocks, Blocks(data));
    EXPECT_EQ(notes.chunks.size(), 4u);

    // One retry of the chunk, inside the block's first attempt.
    EXPECT_EQ(events.retries.load(), 1);
    EXPECT_EQ(events.restarts.load(), 0);
    EXPECT_EQ(log, "[WARN]" + c.warning + "[INFO]ResumableBlockput retrying ...\n");
  }
}

TEST_F(ResumablePut, ShortPutChunkOffsetContinuesFromTheReply) {
  FakeUpService svc;
  PatternData data(4 * MiB);
  int bputs = 0;
  svc.fault = [&bputs](const Call& call) {
    return call.kind == Kind::Bput && ++bputs == 2 ? Fault::ShortOffset : Fault::None;
  };
  PutExtra extra;
  extra.ChunkSize = MiB;
  testing_support::StderrCapture cap;
  base::Error err = Run(svc, data, &extra);
  std::string log = cap.Finish();
  ASSERT_TRUE(err.ok()) << err.message();

  // The short chunk counts as stored up to the reply's offset; the next
  // chunk starts there, and the block still ends on its size.
  auto bput = OfKind(svc.sent(), Kind::Bput);
  ASSERT_EQ(bput.size(), 4u);
  EXPECT_TRUE(bput[1].url.ends_with("/" + std::to_string(2 * MiB))) << bput[1].url;
  EXPECT_TRUE(bput[2].url.ends_with("/" + std::to_string(2 * MiB + MiB / 2))) << bput[2].url;
  EXPECT_EQ(bput[2].body_len, MiB);
  EXPECT_EQ(bput[3].body_len, MiB / 2);
  EXPECT_EQ(svc.file()->blocks, Blocks(data));
  EXPECT_EQ(log, "");
}

TEST_F(ResumablePut, PutChunkOffsetThatNeverAdvancesIsAFailedTry) {
  FakeUpService svc;
  PatternData data(2 * MiB);
  svc.fault = [](const Call& call) { return call.kind == Kind::Bput ? Fault::StuckOffset : Fault::None; };
  PutExtra extra;
  extra.ChunkSize = MiB;
  testing_support::StderrCapture cap;
  EXPECT_EQ(Run(svc, data, &extra), ErrPutFailed());
  std::string log = cap.Finish();
  // TryTimes tries in each of TryTimes block attempts, all from one offset.
  auto bput = OfKind(svc.sent(), Kind::Bput);
  EXPECT_EQ(bput.size(), 9u);
  for (const auto& s : bput) EXPECT_EQ(s.url.substr(s.url.rfind('/')), "/" + std::to_string(MiB));
  EXPECT_EQ(Count(log, "resumable.Put 0 failed: unmatched checksum\n"), 1) << log;
}

TEST_F(ResumablePut, ChecksumNeverMatching) {
  const struct {
    Kind bad;
    size_t mkblk, bput;
  } cases[] = {
      // Put-chunk: TryTimes attempts in each of TryTimes block attempts; the
      // accepted make-block is not repeated.
      {Kind::Bput, 1, 9},
      // Make-block: one request per block attempt, no chunk after it.
      {Kind::Mkblk, 3, 0},
  };
  for (const auto& c : cases) {
    FakeUpService svc;
    PatternData data(2 * MiB);
    svc.fault = [&c](const Call& call) { return call.kind == c.bad ? Fault::BadCrc : Fault::None; };
    PutExtra extra;
    extra.ChunkSize = MiB;
    Notes notes;
    notes.Attach(extra);

    testing_support::StderrCapture cap;
    EXPECT_EQ(Run(svc, data, &extra), ErrPutFailed());
    std::string log = cap.Finish();

    auto sent = svc.sent();
    EXPECT_EQ(OfKind(sent, Kind::Mkblk).size(), c.mkblk);
    auto bput = OfKind(sent, Kind::Bput);
    EXPECT_EQ(bput.size(), c.bput);
    for (const auto& s : bput) EXPECT_EQ(s.url, bput[0].url);  // the offset never moved
    EXPECT_TRUE(OfKind(sent, Kind::Mkfile).empty());
    ASSERT_EQ(notes.errors.size(), 1u);
    EXPECT_EQ(std::get<2>(notes.errors[0]), ErrUnmatchedChecksum());
    EXPECT_EQ(Count(log, "resumable.Put 0 failed: unmatched checksum\n"), 1) << log;
    if (c.bad == Kind::Mkblk) {
      EXPECT_EQ((*extra.Progresses)[0].Ctx, "");
    } else {
      EXPECT_EQ((*extra.Progresses)[0].Offset, static_cast<uint32_t>(MiB));
    }
  }
}

TEST_F(ResumablePut, AttemptsPerChunkAndBlock) {
  const struct {
    int tryTimes;
    size_t bput;
  } cases[] = {{0, 9}, {1, 1}, {2, 4}, {-1, 1}, {4, 16}};
  for (const auto& c : cases) {
    FakeUpService svc;
    PatternData data(2 * MiB);
    svc.fault = [](const Call& call) { return call.kind == Kind::Bput ? Fault::Refuse : Fault::None; };
    PutExtra extra;
    extra.ChunkSize = MiB;
    extra.TryTimes = c.tryTimes;
    Notes notes;
    notes.Attach(extra);
    testing_support::StderrCapture cap;
    EXPECT_EQ(Run(svc, data, &extra), ErrPutFailed());
    std::string log = cap.Finish();
    auto sent = svc.sent();
    EXPECT_EQ(OfKind(sent, Kind::Bput).size(), c.bput) << c.tryTimes;
    EXPECT_EQ(OfKind(sent, Kind::Mkblk).size(), 1u) << c.tryTimes;
    EXPECT_EQ(notes.errors.size(), 1u);
    EXPECT_EQ(Count(log, "[WARN]"), static_cast<int>(c.bput) + 1) << log;
  }
}

TEST_F(ResumablePut, CompleteBlockSendsNothing) {
  FakeUpService svc;
  PatternData data(4 * MiB + 1);
  PutExtra extra;
  Notes notes;
  notes.Attach(extra);
  extra.Progresses.emplace(2);
  (*extra.Progresses)[1] = BlkputRet{"kept", "", 0, 1, kBlkHost};
  // The service cannot assemble a context it never issued; what matters is
  // what the client sends.
  EXPECT_FALSE(Run(svc, data, &extra).ok());
  auto sent = svc.sent();
  ASSERT_EQ(OfKind(sent, Kind::Mkblk).size(), 1u);
  EXPECT_EQ(OfKind(sent, Kind::Mkblk)[0].url, "http://up.test/mkblk/4194304");
  ASSERT_EQ(OfKind(sent, Kind::Mkfile).size(), 1u);
  EXPECT_TRUE(OfKind(sent, Kind::Mkfile)[0].body.ends_with(",kept"));
  for (const auto& [idx, size] : notes.chunks) EXPECT_EQ(idx, 0);
}

TEST_F(ResumablePut, MakeFileFailureIsReturned) {
  FakeUpService svc;
  PatternData data(0);
  PutExtra extra;
  extra.Params = {{"x:a", "v"}};
  api::conf::UP_HOST = "http://elsewhere.test";  // the fake answers 404 there
  base::Error err = Run(svc, data, &extra);
  const auto* info = err.As<rpc::v1::ErrorInfo>();
  ASSERT_NE(info, nullptr) << err.message();
  EXPECT_EQ(info->Code, 404);
  ASSERT_EQ(svc.sent().size(), 1u);
  EXPECT_EQ(svc.sent()[0].url, "http://elsewhere.test/mkfile/0/key/dGhlL2tleQ==/x:a/dg==");
}

TEST_F(ResumablePut, ConcurrentUploadsShareFourWorkers) {
  // Two uploads of 11 blocks at once: more blocks than the queue and the
  // workers hold together, so queuing has to wait for the workers.
  Gauge gauge;
  FakeUpService a(&gauge), b(&gauge);
  PatternData data(11 * int64_t{kBlockSize} - 3);
  PutExtra ea, eb;
  ea.ChunkSize = eb.ChunkSize = 2 * MiB;
  Notes na, nb;
  na.Attach(ea);
  nb.Attach(eb);
  base::Error errA, errB;
  std::thread ta([&] { errA = Run(a, data, &ea); });
  std::thread tb([&] { errB = Run(b, data, &eb); });
  ta.join();
  tb.join();
  ASSERT_TRUE(errA.ok()) << errA.message();
  ASSERT_TRUE(errB.ok()) << errB.message();
  EXPECT_LE(gauge.max.load(), 4);
  EXPECT_EQ(a.file()->blocks, Blocks(data));
  EXPECT_EQ(b.file()->blocks, Blocks(data));
  for (Notes* n : {&na, &nb}) {
    EXPECT_EQ(n->chunks.size(), 22u);
    std::set<int> blocks;
    for (const auto& [idx, size] : n->chunks) {
      blocks.insert(idx);
      EXPECT_EQ(size, idx == 10 ? kBlockSize - 3 : kBlockSize);
    }
    EXPECT_EQ(blocks.size(), 11u);
  }
}

// Every trouble is told once, where it happens, and the upload still ends
// as it did before anyone listened.
TEST_F(ResumablePut, EventsTellRetriesRestartsServerErrorsAndCrcMismatches) {
  using A = std::array<int, 4>;  // retries, restarts after 701, 5xx, CRC-32 mismatches
  const struct {
    const char* name;
    std::function<Fault(const Call&, int n)> fault;  // n: the request's number among its kind, from 1
    bool ok;
    A want;
  } cases[] = {
      {"clean", [](const Call&, int) { return Fault::None; }, true, A{0, 0, 0, 0}},
      {"bad crc on the 2nd chunk",
       [](const Call& c, int n) { return c.kind == Kind::Bput && n == 2 ? Fault::BadCrc : Fault::None; }, true,
       A{1, 0, 0, 1}},
      {"701 on the 3rd chunk",
       [](const Call& c, int n) { return c.kind == Kind::Bput && n == 3 ? Fault::InvalidCtx : Fault::None; }, true,
       A{0, 1, 0, 0}},
      {"500 on the 2nd chunk",
       [](const Call& c, int n) { return c.kind == Kind::Bput && n == 2 ? Fault::Status500 : Fault::None; }, true,
       A{1, 0, 1, 0}},
      {"bad crc, then 701, then 500",
       [](const Call& c, int n) {
         if (c.kind != Kind::Bput) return Fault::None;
         return n == 2 ? Fault::BadCrc : n == 4 ? Fault::InvalidCtx : n == 6 ? Fault::Status500 : Fault::None;
       },
       true, A{2, 1, 1, 1}},
      // A wrong offset or a refused connection is a retry, but neither a
      // corruption nor a server's error.
      {"bad offset",
       [](const Call& c, int n) { return c.kind == Kind::Bput && n == 2 ? Fault::BadOffset : Fault::None; }, true,
       A{1, 0, 0, 0}},
      {"refused", [](const Call& c, int n) { return c.kind == Kind::Bput && n == 2 ? Fault::Refuse : Fault::None; },
       true, A{1, 0, 0, 0}},
      {"bad crc on the make-block",
       [](const Call& c, int n) { return c.kind == Kind::Mkblk && n == 1 ? Fault::BadCrc : Fault::None; }, true,
       A{1, 0, 0, 1}},
      // Failures on every try: TryTimes block attempts, each after the first
      // counted once.
      {"500 on every make-block",
       [](const Call& c, int) { return c.kind == Kind::Mkblk ? Fault::Status500 : Fault::None; }, false, A{2, 0, 3, 0}},
      {"701 on every chunk", [](const Call& c, int) { return c.kind == Kind::Bput ? Fault::InvalidCtx : Fault::None; },
       false, A{0, 2, 0, 0}},
      {"bad crc on every chunk", [](const Call& c, int) { return c.kind == Kind::Bput ? Fault::BadCrc : Fault::None; },
       false, A{8, 0, 0, 9}},
      {"500 on the make-file",
       [](const Call& c, int) { return c.kind == Kind::Mkfile ? Fault::Status500 : Fault::None; }, false,
       A{0, 0, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeUpService svc;
    PatternData data(4 * MiB);
    std::map<Kind, int> seen;  // the fake calls the hook under its lock
    svc.fault = [&](const Call& call) { return c.fault(call, ++seen[call.kind]); };
    PutExtra extra;
    extra.ChunkSize = MiB;
    EventCounts events;
    events.Attach(extra);

    testing_support::StderrCapture cap;
    base::Error err = Run(svc, data, &extra);
    cap.Finish();
    EXPECT_EQ(err.ok(), c.ok) << err.message();
    if (c.ok) {
      EXPECT_EQ(svc.file()->blocks, Blocks(data));
    }
    EXPECT_EQ(events.All(), c.want);
  }
}

TEST_F(ResumablePut, EventsFromBlocksOnSeveralWorkersAreAllTold) {
  // Eight blocks sent by four workers at once, each meeting one bad CRC
  // (its 2nd chunk) and one 500 (its 3rd): every event arrives, none twice.
  FakeUpService svc;
  PatternData data(8 * int64_t{kBlockSize});
  std::set<std::string> tried;  // contexts already continued once; under the fake's lock
  svc.fault = [&tried](const Call& call) {
    // A context is unique to its block and stays the same when its chunk is
    // resent, so each fault hits the first try of that chunk only.
    if (call.kind != Kind::Bput || !tried.insert(call.ctx).second) return Fault::None;
    if (call.offset == static_cast<uint32_t>(MiB)) return Fault::BadCrc;
    if (call.offset == static_cast<uint32_t>(2 * MiB)) return Fault::Status500;
    return Fault::None;
  };
  PutExtra extra;
  extra.ChunkSize = MiB;
  EventCounts events;
  events.Attach(extra);
  testing_support::StderrCapture cap;
  base::Error err = Run(svc, data, &extra);
  cap.Finish();
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(svc.file()->blocks, Blocks(data));
  EXPECT_EQ(events.All(), (std::array<int, 4>{16, 0, 8, 8}));
}

TEST(ResumableErrors, SharedValues) {
  EXPECT_EQ(ErrPutFailed(), ErrPutFailed());
  EXPECT_EQ(ErrUnmatchedChecksum().message(), "unmatched checksum");
  EXPECT_FALSE(ErrPutFailed() == base::Error::New("resumable put failed"));
  EXPECT_EQ(BlockCount(0), 0);
  EXPECT_EQ(BlockCount(1), 1);
  EXPECT_EQ(BlockCount(kBlockSize), 1);
  EXPECT_EQ(BlockCount(kBlockSize + 1), 2);
}

}  // namespace
}  // namespace api::resumable::io

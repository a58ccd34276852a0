#include "upload/upload_probe.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "probes/run_context_test_util.h"
#include "testing/env.h"
#include "testing/http_stub_server.h"
#include "testing/stderr_capture.h"

namespace upload {
namespace {

using testing_support::HttpStubServer;
using testing_support::StubRequest;

// Every reply of the stand-in service carries this Date.
constexpr char kDate[] = "Date: Mon, 01 Mar 2027 09:30:00 GMT";

// The upload service in miniature, on loopback. Make-block and put-chunk
// store nothing: the context names the block's size and the bytes stored so
// far, and the reply carries the true CRC-32 of the chunk. `fault` may
// answer the n-th request of an operation ("mkblk", "bput", "mkfile",
// "form") with a reply of its own; "bad_crc" keeps the usual reply but with
// a wrong crc32.
class UpService {
 public:
  using Fault = std::function<std::string(const std::string& op, int n)>;
  explicit UpService(Fault fault)
      : fault_(std::move(fault)), server_([this](const StubRequest& r) { return Serve(r); }) {}

  std::string host() const { return "127.0.0.1:" + std::to_string(server_.port()); }

  // Requests answered so far.
  int served() {
    std::lock_guard<std::mutex> lock(mu_);
    int n = 0;
    for (const auto& [op, count] : seen_) n += count;
    return n;
  }

 private:
  static std::string Json(int status, const nlohmann::json& body) {
    return HttpStubServer::Reply(status, {"Content-Type: application/json", "X-Reqid: stub", kDate}, body.dump());
  }

  std::string Serve(const StubRequest& r) {
    const std::string& t = r.target;
    const std::string op = t.starts_with("/mkblk/")    ? "mkblk"
                           : t.starts_with("/bput/")   ? "bput"
                           : t.starts_with("/mkfile/") ? "mkfile"
                                                       : "form";
    std::string fault;
    {
      std::lock_guard<std::mutex> lock(mu_);  // connections are served on threads of their own
      fault = fault_(op, ++seen_[op]);
    }
    if (!fault.empty() && fault != "bad_crc") return fault;
    if (op == "form" || op == "mkfile") return Json(200, {{"hash", "Fstub"}, {"key", "k"}});

    int64_t block_size = 0, stored = 0;
    if (op == "mkblk") {
      block_size = std::stoll(t.substr(7));
    } else {  // /bput/<block size>_<stored>/<offset>
      const std::string ctx = t.substr(6, t.rfind('/') - 6);
      block_size = std::stoll(ctx);
      stored = std::stoll(ctx.substr(ctx.find('_') + 1));
    }
    stored += static_cast<int64_t>(r.body.size());
    auto crc = static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(r.body.data()), r.body.size()));
    if (fault == "bad_crc") crc ^= 1;
    return Json(200, {{"ctx", std::to_string(block_size) + "_" + std::to_string(stored)},
                      {"crc32", crc},
                      {"offset", stored},
                      {"host", "http://" + host()}});
  }

  Fault fault_;
  std::mutex mu_;
  std::map<std::string, int> seen_;  // requests per operation; guarded by mu_
  HttpStubServer server_;            // last: stops serving before the rest goes
};

std::string Status(int status) {
  return HttpStubServer::Reply(status, {"Content-Type: application/json", kDate},
                               nlohmann::json{{"error", "stub " + std::to_string(status)}}.dump());
}

// The run every upload of this file records into.
probes::TestRun& TheRun() {
  static probes::TestRun* run = new probes::TestRun;
  return *run;
}

// The last upload finding of the run's record.
record::Upload LastUpload() {
  record::Record r = TheRun().Snapshot();
  for (auto it = r.entries.rbegin(); it != r.entries.rend(); ++it) {
    if (const auto* u = std::get_if<record::Upload>(&*it)) return *u;
  }
  ADD_FAILURE() << "no upload in the record";
  return {};
}

TEST(UploadProbeTest, RandKeyIs16UrlSafeCharacters) {
  std::string a = genRandKey(TheRun().ctx), b = genRandKey(TheRun().ctx);
  EXPECT_EQ(a.size(), 16u);
  EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
  EXPECT_NE(a, b);
}

TEST(UploadProbeTest, RandFileReadsTheSameBytesInSequenceAndAtOffsets) {
  const int64_t size = 4296704;
  auto f = genRandFile(size);
  std::string seq;
  base::SectionReader r(*f, 0, size);
  ASSERT_TRUE(base::ReadAll(r, seq).ok());
  ASSERT_EQ(seq.size(), static_cast<size_t>(size));
  EXPECT_NE(seq.find_first_not_of('\0'), std::string::npos);  // actually filled

  for (int64_t off : {int64_t{0}, int64_t{4194304}, size - 3}) {
    char buf[3];
    base::ReadResult rr = f->ReadAt(buf, off);
    EXPECT_EQ(rr.n, 3u);
    EXPECT_EQ(std::string(buf, 3), seq.substr(static_cast<size_t>(off), 3)) << off;
  }
  char buf[8];
  base::ReadResult tail = f->ReadAt(buf, size - 2);
  EXPECT_EQ(tail.n, 2u);
  EXPECT_EQ(tail.err, base::ErrEOF());
  EXPECT_EQ(f->ReadAt(buf, size).err, base::ErrEOF());
}

TEST(UploadProbeTest, UploadBaseUrlAndBaseName) {
  struct HostCase {
    const char* in;
    const char* want;
  } hosts[] = {
      {"up.example.com", "http://up.example.com"}, {"127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://10.0.0.1", "http://10.0.0.1"},      {"https://up.example.com", "https://up.example.com"},
      {"HTTP://Up.Example", "HTTP://Up.Example"},  {"httpx", "http://httpx"},
  };
  for (const HostCase& c : hosts) EXPECT_EQ(uploadBaseUrl(c.in), c.want) << c.in;

  struct NameCase {
    const char* in;
    const char* want;
  } names[] = {
      {"/tmp/dir/file.bin", "file.bin"},
      {"file.bin", "file.bin"},
      {"../a b/x\"y", "x\"y"},
      {"dir/name/", "name"},
      {"/", "/"},
      {"", "."},
  };
  for (const NameCase& c : names) EXPECT_EQ(baseName(c.in), c.want) << c.in;
}

// The random content of a resumable upload is one block of 4 MiB (a
// make-block and 15 put-chunks) and one of 100 KiB (a make-block alone):
// 17 chunks. The n-th request of an operation counts resent ones too, so
// the 701 meets the resent damaged chunk, after 2 chunks were stored.
TEST(UploadProbeTest, TroublesOfTheUploadAreCountedIntoItsFinding) {
  const char* saved = std::getenv("no_proxy");
  const std::optional<std::string> no_proxy = saved ? std::optional<std::string>(saved) : std::nullopt;
  testing_support::SetEnv("no_proxy", "127.0.0.1,localhost");

  const std::string c701 =
      HttpStubServer::Reply(701, {"Content-Type: application/json", kDate}, R"({"error":"invalid ctx"})");
  struct Want {
    bool ok;
    int retries, restarts_701, server_errors, crc_mismatches;
    std::optional<int> status;
    size_t chunks;  // chunks recorded as stored
  };
  const struct {
    const char* name;
    bool resumable;
    std::map<std::pair<std::string, int>, std::string> faults;  // (operation, n-th) -> reply
    std::string always;                                         // the reply to every request, when set
    Want want;
  } cases[] = {
      {"resumable, clean", true, {}, "", {true, 0, 0, 0, 0, std::nullopt, 17}},
      {"resumable, a bad crc, a 701 and a 503",
       true,
       {{{"bput", 2}, "bad_crc"}, {{"bput", 3}, c701}, {{"bput", 5}, Status(503)}},
       "",
       {true, 2, 1, 1, 1, std::nullopt, 19}},
      // Both blocks tried three times, each time refused.
      {"resumable, token refused", true, {}, Status(401), {false, 4, 0, 0, 0, 401, 0}},
      {"resumable, make-file 503", true, {{{"mkfile", 1}, Status(503)}}, "", {false, 0, 0, 1, 0, 503, 17}},
      {"form, clean", false, {}, "", {true, 0, 0, 0, 0, std::nullopt, 0}},
      {"form, 503", false, {{{"form", 1}, Status(503)}}, "", {false, 0, 0, 1, 0, 503, 0}},
      {"form, token refused", false, {}, Status(401), {false, 0, 0, 0, 0, 401, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpService svc([&c](const std::string& op, int n) {
      if (!c.always.empty()) return c.always;
      auto it = c.faults.find({op, n});
      return it == c.faults.end() ? std::string() : it->second;
    });
    const size_t dates_before = TheRun().Snapshot().server_dates.size();
    testing_support::StderrCapture cap;  // the library's warnings
    const UploadAccount account{{"LabAccessKey", "LabSecretKey"}, "lab-bucket"};
    UploadOutcome out =
        c.resumable ? resumblePut(TheRun().ctx, svc.host(), "", account) : put(TheRun().ctx, svc.host(), "", account);
    cap.Finish();
    EXPECT_EQ(out.err.ok(), c.want.ok) << out.err.message();

    const record::Upload u = LastUpload();
    EXPECT_EQ(u.target, svc.host());
    EXPECT_TRUE(u.done);
    EXPECT_EQ(u.ok, c.want.ok);
    EXPECT_EQ(u.retries, c.want.retries);
    EXPECT_EQ(u.restarts_701, c.want.restarts_701);
    EXPECT_EQ(u.server_errors, c.want.server_errors);
    EXPECT_EQ(u.crc_mismatches, c.want.crc_mismatches);
    EXPECT_EQ(u.status, c.want.status);
    EXPECT_EQ(u.chunks.size(), c.want.chunks);

    // Every reply's Date is in the record, from the service's host.
    const std::vector<record::ServerDate> dates = TheRun().Snapshot().server_dates;
    ASSERT_EQ(dates.size() - dates_before, static_cast<size_t>(svc.served()));
    for (size_t i = dates_before; i < dates.size(); ++i) {
      EXPECT_EQ(dates[i].server, svc.host());
      EXPECT_EQ("Date: " + dates[i].date, kDate);
    }
  }
  testing_support::SetEnv("no_proxy", no_proxy ? no_proxy->c_str() : nullptr);
}

}  // namespace
}  // namespace upload

#include "upload/upload_probe.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "api/io/io_api.h"
#include "api/io/upload_event.h"
#include "api/resumable/io/resumable_api.h"
#include "api/rs/put_policy.h"
#include "base/encoding.h"
#include "base/server_text.h"
#include "net/url.h"
#include "platform/console.h"
#include "platform/progress.h"
#include "probes/command_batch.h"
#include "probes/command_table.h"
#include "probes/server_dates.h"
#include "upload/request_logger.h"

namespace upload {
namespace {

constexpr char kDefaultBucket[] = "garbage";  // DFT_BKT
constexpr int64_t kFormRandSize = 1048576;
constexpr int64_t kResumableRandSize = 4296704;  // one 4 MiB block and one of 100 KiB

// The upload token of `account`: a policy that names only its bucket,
// signed with its key pair.
std::string TokenFor(const UploadAccount& account) {
  api::rs::PutPolicy policy;
  policy.Scope = account.bucket;
  return policy.Token(&account.mac);
}

// Random content held in memory.
class MemReaderAt final : public base::ReaderAt {
 public:
  explicit MemReaderAt(std::string data) : data_(std::move(data)) {}
  base::ReadResult ReadAt(std::span<char> buf, int64_t offset) const override {
    if (offset < 0) return {0, base::ErrInvalidArgument()};
    auto off = static_cast<uint64_t>(offset);
    if (off >= data_.size()) return {0, buf.empty() ? base::Error() : base::ErrEOF()};
    size_t n = std::min(buf.size(), data_.size() - static_cast<size_t>(off));
    std::memcpy(buf.data(), data_.data() + off, n);
    return {n, n < buf.size() ? base::ErrEOF() : base::Error()};
  }

 private:
  std::string data_;
};

// Counts the bytes of a form upload into the console's progress line as
// the request body takes them.
class ProgressReader final : public base::Reader {
 public:
  ProgressReader(base::Reader& src, platform::TransferProgress& progress) : src_(src), progress_(progress) {}
  base::ReadResult Read(std::span<char> buf) override {
    base::ReadResult rr = src_.Read(buf);
    progress_.Add(static_cast<int64_t>(rr.n));
    return rr;
  }

 private:
  base::Reader& src_;
  platform::TransferProgress& progress_;
};

// The data of one upload: the file or the random content, and its key.
struct Source {
  std::unique_ptr<base::ReaderAt> data;
  int64_t size = 0;
  std::string key;
};

// A console message about the local file; the caller then ends the run.
void fileFailed(std::string_view what, const base::Error& err) {
  platform::Out(std::string(what) + " " + err.message() + "\n");
}

std::unique_ptr<base::FileReaderAt> openFile(const std::string& file, base::Error& err) {
  auto f = base::OpenFileReaderAt(file);
  if (!f.ok()) {
    err = f.error();
    return nullptr;
  }
  return std::move(f).value();
}

// Where an upload finds the size of its file: the form upload examines the
// file before it opens it, the resumable upload asks the open file.
enum class SizeFrom { kPath, kOpenFile };

// The data of one upload: `file`, or `random_size` random bytes when `file`
// is empty; the key is a fresh identifier of the run, with the file's name
// after it. Nullopt when the file cannot be read: the console has been told.
std::optional<Source> sourceOf(const probes::RunContext& ctx, const std::string& file, int64_t random_size,
                               SizeFrom size_from) {
  Source s;
  if (file.empty()) {
    s.data = genRandFile(random_size);
    s.size = random_size;
    s.key = genRandKey(ctx);
    return s;
  }
  std::optional<int64_t> size;
  if (size_from == SizeFrom::kPath) {
    base::Result<int64_t> examined = base::FileSize(file);
    if (!examined.ok()) {
      fileFailed("\n\nOpen file failed =>", examined.error());
      return std::nullopt;
    }
    size = *examined;
  }
  base::Error err;
  std::unique_ptr<base::FileReaderAt> f = openFile(file, err);
  if (!f) {
    fileFailed("\n\nOpen file failed =>", err);
    return std::nullopt;
  }
  if (!size) {
    base::Result<int64_t> asked = f->Size();
    if (!asked.ok()) {
      fileFailed("\n\nStat file failed =>", base::Error::New("stat " + file + ": " + asked.error().message()));
      return std::nullopt;
    }
    size = *asked;
  }
  s.data = std::move(f);
  s.size = *size;
  s.key = genRandKey(ctx) + "_" + baseName(file);
  return s;
}

// The transport of one upload, from the run context, as the library's own
// defaults would make it: the form upload's client (connect limit 5 s) or
// the resumable upload's (30 s); keep-alive, the environment's proxy, kept
// connections. The Date of each reply goes into the record.
std::shared_ptr<net::Transport> uploadTransport(const probes::RunContext& ctx, std::chrono::seconds connect_limit) {
  net::TransportOptions o;
  o.connect_timeout = connect_limit;
  o.tcp_keepalive = std::chrono::seconds(30);
  o.proxy_from_environment = true;
  o.reuse_connections = true;
  return probes::RecordingServerDates(ctx.new_transport(o), ctx);
}

// Records the start of one upload: its section opens with the banner.
size_t startFinding(const probes::RunContext& ctx, record::Upload::Mode mode, std::string title,
                    const std::string& host) {
  record::Upload u;
  u.mode = mode;
  u.title = std::move(title);
  u.target = host;
  u.url = uploadBaseUrl(host);
  u.started = ctx.now();
  return ctx.recorder.Add(std::move(u));
}

// Counts the events of one upload into its finding as they happen; safe
// from any number of workers at once (the recorder's lock orders them).
api::io::UploadEventNotify countEvents(const probes::RunContext& ctx, size_t at) {
  return [&rec = ctx.recorder, at](api::io::UploadEvent ev) {
    rec.Edit<record::Upload>(at, [ev](record::Upload& u) {
      switch (ev) {
        case api::io::UploadEvent::kRetry:
          ++u.retries;
          break;
        case api::io::UploadEvent::kRestart701:
          ++u.restarts_701;
          break;
        case api::io::UploadEvent::kServerError:
          ++u.server_errors;
          break;
        case api::io::UploadEvent::kCrcMismatch:
          ++u.crc_mismatches;
          break;
      }
    });
  };
}

// Records the outcome and the statistics of one upload.
void recordOutcome(const probes::RunContext& ctx, size_t at, const api::io::PutRet& ret, const base::Error& err,
                   std::chrono::steady_clock::time_point start) {
  const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(ctx.monotonic() - start).count();
  const auto ended = ctx.now();
  ctx.recorder.Edit<record::Upload>(at, [&](record::Upload& u) {
    u.done = true;
    u.ended = ended;
    u.elapsed_us = us;
    u.ok = err.ok();
    // The error text and the stored record's fields come from the service.
    if (err.failed()) {
      u.error = base::SanitizeServerText(err.message());
      // A failed form or make-file request has its own reply; a resumable
      // upload whose block failed keeps the status of that block's error.
      if (const int64_t code = api::io::ReplyStatus(err); code != 0) u.status = static_cast<int>(code);
    } else {
      u.reply = base::SanitizeServerText(api::io::toJson(ret));
      u.hash = base::SanitizeServerText(ret.Hash);
    }
  });
}

// An upload under way: its finding, its data and its upload token.
struct Begun {
  size_t at = 0;
  Source src;
  std::string token;
};

// Opens the finding of an upload titled `title` + `host` and finds its data
// (sourceOf); nullopt when the file cannot be read.
std::optional<Begun> begin(const probes::RunContext& ctx, record::Upload::Mode mode, std::string_view title,
                           const std::string& host, const std::string& file, const UploadAccount& account,
                           int64_t random_size, SizeFrom size_from) {
  Begun up;
  up.at = startFinding(ctx, mode, std::string(title) + host, host);
  std::optional<Source> src = sourceOf(ctx, file, random_size, size_from);
  if (!src) return std::nullopt;
  up.src = std::move(*src);
  ctx.recorder.Edit<record::Upload>(up.at, [&](record::Upload& u) {
    u.key = up.src.key;
    u.size = up.src.size;
  });
  up.token = TokenFor(account);
  return up;
}

// What the form and the resumable upload's extras (api::io::PutExtra,
// api::resumable::io::PutExtra) say alike: where to, the content type, and
// the events counted into the finding at `at`.
template <class Extra>
Extra extraFor(const probes::RunContext& ctx, const std::string& host, size_t at) {
  Extra extra;
  extra.UpHost = uploadBaseUrl(host);
  extra.MimeType = "application/octet-stream";
  extra.NotifyEvent = countEvents(ctx, at);
  return extra;
}

UploadOutcome finish(const probes::RunContext& ctx, size_t at, const api::io::PutRet& ret, const base::Error& err,
                     std::chrono::steady_clock::time_point start) {
  recordOutcome(ctx, at, ret, err, start);
  return UploadOutcome{ret.Hash, ret.Key, err};
}

// The name or address that ping and dig get for an upload host: without
// scheme, port or brackets ("127.0.0.1:18080" is pinged as "127.0.0.1").
// A host that does not parse as a URL's authority goes as it is.
std::string commandHost(const std::string& host) {
  base::Result<net::Url> u = net::ParseUrl(uploadBaseUrl(host));
  return u.ok() && !u->host.empty() ? u->Hostname() : host;
}

// The commands run side by side; their sections keep this order.
void runCommands(const probes::RunContext& ctx, const std::string& addr) {
  const std::string upHost = commandHost(ctx.settings.upload_host);  // zarvoUpHost
  const probes::CommandTable commands = probes::SystemCommands();
  std::vector<probes::CmdSpec> cmds = {commands.Ping(upHost)};
  if (!addr.empty()) cmds.push_back(commands.Ping(commandHost(addr)));
  cmds.push_back(commands.Lookup(upHost));
  probes::RunCommandsSideBySide(ctx, cmds);
}

}  // namespace

std::string genRandKey(const probes::RunContext& ctx) { return ctx.new_id(); }

std::unique_ptr<base::ReaderAt> genRandFile(int64_t size) {
  std::string data(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
  base::CryptoRandom(std::span<unsigned char>(reinterpret_cast<unsigned char*>(data.data()), data.size()));
  return std::make_unique<MemReaderAt>(std::move(data));
}

std::string uploadBaseUrl(const std::string& host) {
  auto hasScheme = [&host](std::string_view scheme) {
    return host.size() >= scheme.size() && std::equal(scheme.begin(), scheme.end(), host.begin(), [](char a, char b) {
             return a == std::tolower(static_cast<unsigned char>(b));
           });
  };
  if (hasScheme("http://") || hasScheme("https://")) return host;
  return "http://" + host;
}

std::string baseName(const std::string& path) {
  if (path.empty()) return ".";
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return "/";
  std::string trimmed = path.substr(0, end + 1);
  size_t slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

UploadOutcome put(const probes::RunContext& ctx, const std::string& host, const std::string& file,
                  const UploadAccount& account) {
  std::optional<Begun> up =
      begin(ctx, record::Upload::Mode::kForm, "UP TO ", host, file, account, kFormRandSize, SizeFrom::kPath);
  if (!up) return UploadOutcome{.fileFailed = true};
  auto extra = extraFor<api::io::PutExtra>(ctx, host, up->at);

  const auto start = ctx.monotonic();
  api::io::PutRet ret;
  base::SectionReader section(*up->src.data, 0, up->src.size);
  base::Error err;
  {
    platform::TransferProgress progress("Uploading", up->src.size);
    ProgressReader data(section, progress);
    const rpc::v1::Client client(uploadTransport(ctx, std::chrono::seconds(5)));
    Logger requests(ctx.new_id);
    err = api::io::put(client, &requests, &ret, up->token, up->src.key, true, data, up->src.size, &extra);
  }
  return finish(ctx, up->at, ret, err, start);
}

UploadOutcome resumblePut(const probes::RunContext& ctx, const std::string& host, const std::string& file,
                          const UploadAccount& account) {
  std::optional<Begun> up = begin(ctx, record::Upload::Mode::kResumable, "RESUMBLE PUT TO ", host, file, account,
                                  kResumableRandSize, SizeFrom::kOpenFile);
  if (!up) return UploadOutcome{.fileFailed = true};
  auto extra = extraFor<api::resumable::io::PutExtra>(ctx, host, up->at);

  const auto start = ctx.monotonic();
  api::io::PutRet ret;
  base::Error err;
  {
    // The progress line follows the bytes each block has stored; a block
    // that starts again (invalid context) moves it back.
    platform::TransferProgress progress("Uploading", up->src.size);
    std::vector<int64_t> stored(static_cast<size_t>(api::resumable::io::BlockCount(up->src.size)), 0);
    extra.Notify = [&ctx, &progress, &stored, at = up->at, start](int blkIdx, int,
                                                                  const api::resumable::io::BlkputRet& r) {
      // Each block's callbacks come from its own task, one after another,
      // so each element has one writer at a time.
      auto& done = stored[static_cast<size_t>(blkIdx)];
      progress.Add(static_cast<int64_t>(r.Offset) - done);
      done = r.Offset;
      const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(ctx.monotonic() - start).count();
      ctx.recorder.Edit<record::Upload>(at, [&](record::Upload& u) {
        u.chunks.push_back(record::Chunk{blkIdx, static_cast<int64_t>(r.Offset), ms});
      });
    };
    extra.NotifyErr = [&rec = ctx.recorder, at = up->at](int blkIdx, int, const base::Error& err) {
      rec.Edit<record::Upload>(at, [&](record::Upload& u) {
        u.block_errors.push_back("block " + std::to_string(blkIdx) + ": " + err.message());
        // The first failed block that had a reply tells the upload's status.
        if (const int64_t code = api::io::ReplyStatus(err); code != 0 && !u.status) u.status = static_cast<int>(code);
      });
    };
    Logger requests(ctx.new_id);
    err = api::resumable::io::putWith(uploadTransport(ctx, std::chrono::seconds(30)), &requests, &ret, up->token,
                                      up->src.key, true, *up->src.data, up->src.size, &extra);
  }
  return finish(ctx, up->at, ret, err, start);
}

int TestUpload(const probes::RunContext& ctx, const std::string& file, const std::string& addr, bool isResumble,
               const std::string& accesskey, const std::string& secretkey, const std::string& bkt) {
  UploadAccount account;
  if (!accesskey.empty() && !secretkey.empty() && !bkt.empty()) {
    account = {{accesskey, secretkey}, bkt};
  } else {
    // One or two of the three alone are ignored: a partial account would
    // sign with a mismatched key pair or write into an unintended bucket.
    account = {{ctx.settings.default_access_key, ctx.settings.default_secret_key}, kDefaultBucket};
  }

  platform::OutLine("Testing network condition ...");
  const std::string& upHost = addr.empty() ? ctx.settings.upload_host : addr;
  runCommands(ctx, addr);

  UploadOutcome out = isResumble ? resumblePut(ctx, upHost, file, account) : put(ctx, upHost, file, account);
  return out.fileFailed ? kFileFailedStatus : 0;
}

}  // namespace upload

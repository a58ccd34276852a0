#include "api/resumable/io/resumable_api.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>
#include <utility>

#include "api/resumable/io/up_api.h"
#include "base/latch.h"
#include "logext/logext.h"
#include "logext/service_value.h"

namespace api::resumable::io {

void to_json(nlohmann::json& j, const BlkputRet& r) {
  j = nlohmann::json{
      {"ctx", r.Ctx}, {"checksum", r.Checksum}, {"crc32", r.Crc32}, {"offset", r.Offset}, {"host", r.Host}};
}

namespace {

// A reply's number for an unsigned 32-bit field: only an integer in range.
// A fraction, a negative or a larger number is a decoding error, never a
// silent wrap (nor a float conversion out of range, which is undefined).
void Uint32(const nlohmann::json& v, uint32_t& out) {
  if (v.is_null()) return;
  if (!v.is_number_unsigned() || v.get<uint64_t>() > UINT32_MAX) {
    throw std::out_of_range("cannot decode " + v.dump() + " into an unsigned 32-bit field");
  }
  out = static_cast<uint32_t>(v.get<uint64_t>());
}

void Text(const nlohmann::json& v, std::string& out) {
  if (!v.is_null()) v.get_to(out);
}

}  // namespace

void from_json(const nlohmann::json& j, BlkputRet& r) {
  // A member that is null leaves its field as it was, like one that is absent.
  if (auto it = j.find("ctx"); it != j.end()) Text(*it, r.Ctx);
  if (auto it = j.find("checksum"); it != j.end()) Text(*it, r.Checksum);
  if (auto it = j.find("crc32"); it != j.end()) Uint32(*it, r.Crc32);
  if (auto it = j.find("offset"); it != j.end()) Uint32(*it, r.Offset);
  if (auto it = j.find("host"); it != j.end()) Text(*it, r.Host);
}

const base::Error& ErrInvalidPutProgress() {
  static const base::Error e = base::Error::New("invalid put progress");
  return e;
}

const base::Error& ErrPutFailed() {
  static const base::Error e = base::Error::New("resumable put failed");
  return e;
}

const base::Error& ErrUnmatchedChecksum() {
  static const base::Error e = base::Error::New("unmatched checksum");
  return e;
}

int BlockCount(int64_t fsize) { return static_cast<int>((fsize + blockMask) >> blockBits); }

namespace {

// The process-wide worker pool: a bounded queue of block tasks and the
// workers that run them, made on the first upload and kept until the
// process ends (its threads never stop, so it is never destroyed).
class WorkerPool {
 public:
  using Task = std::function<void()>;

  static WorkerPool& Get() {
    static WorkerPool* const pool = new WorkerPool(settings.TaskQsize, settings.Workers);
    return *pool;
  }

  // Queues a task, waiting while the queue is full.
  void Push(Task task) {
    std::unique_lock<std::mutex> lock(mu_);
    not_full_.wait(lock, [this] { return tasks_.size() < capacity_; });
    tasks_.push_back(std::move(task));
    not_empty_.notify_one();
  }

 private:
  WorkerPool(int capacity, int workers) : capacity_(static_cast<size_t>(capacity)) {
    for (int i = 0; i < workers; ++i) std::thread([this] { Work(); }).detach();
  }

  void Work() {
    for (;;) {
      Task task;
      {
        std::unique_lock<std::mutex> lock(mu_);
        not_empty_.wait(lock, [this] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
        not_full_.notify_one();
      }
      task();
    }
  }

  const size_t capacity_;
  std::mutex mu_;                      // guards tasks_
  std::condition_variable not_empty_;  // a task was queued
  std::condition_variable not_full_;   // a task was taken
  std::deque<Task> tasks_;
};

// What the block tasks of one upload share. Held by shared_ptr so that the
// last task's count-down never touches freed memory.
struct PutState {
  explicit PutState(int blocks) : done(blocks) {}
  base::Latch done;              // counts the block tasks still running
  std::atomic<int> failures{0};  // blocks that failed all attempts
};

void notifyNil(int, int, const BlkputRet&) {}
void notifyErrNil(int, int, const base::Error&) {}

// One block, retried as a whole up to TryTimes times. Writes only its own
// record of extra->Progresses.
void runBlock(const std::shared_ptr<PutState>& state, PutExtra* extra, const rpc::v1::Client& c, rpc::v1::Logger* l,
              int blkIdx, const base::ReaderAt& f, int blkSize) {
  BlkputRet* ret = &(*extra->Progresses)[static_cast<size_t>(blkIdx)];
  base::Error err;
  try {
    for (int tryTimes = extra->TryTimes;; --tryTimes) {
      // A failed attempt leaves the record as its last accepted reply made
      // it, so the next attempt resumes from there.
      err = ResumableBlockput(c, l, ret, f, blkIdx, blkSize, *extra);
      if (err.ok() || tryTimes <= 1) break;
      logext::Info("resumable.Put retrying ...");
      // After a 701 the block's context is gone and the next attempt makes
      // the block afresh; any other failure resends what failed.
      if (extra->NotifyEvent) {
        extra->NotifyEvent(isInvalidCtx(err) ? api::io::UploadEvent::kRestart701 : api::io::UploadEvent::kRetry);
      }
    }
  } catch (const std::exception& e) {
    err = base::Error::New(std::string("resumable.Put: ") + e.what());
  } catch (...) {
    err = base::Error::New("resumable.Put: unknown exception");
  }
  if (err.failed()) {
    logext::Warn("resumable.Put", blkIdx, "failed:", logext::ServiceValue(err.message()));
    try {
      extra->NotifyErr(blkIdx, blkSize, err);
    } catch (...) {
      // A throwing callback must not take the worker down with it.
    }
    state->failures.fetch_add(1);
  }
}

}  // namespace

base::Error Put(rpc::v1::Logger* l, rpc::JsonTarget ret, const std::string& uptoken, const std::string& key,
                const base::ReaderAt& f, int64_t fsize, PutExtra* extra) {
  return put(l, std::move(ret), uptoken, key, true, f, fsize, extra);
}

base::Error put(rpc::v1::Logger* l, rpc::JsonTarget ret, const std::string& uptoken, const std::string& key,
                bool hasKey, const base::ReaderAt& f, int64_t fsize, PutExtra* extra) {
  net::TransportOptions opts;
  opts.connect_timeout = std::chrono::seconds(30);
  opts.tcp_keepalive = std::chrono::seconds(30);
  opts.response_header_timeout = net::TransportOptions::ms(0);
  opts.proxy_from_environment = true;
  opts.reuse_connections = true;
  return putWith(net::NewCurlTransport(opts), l, std::move(ret), uptoken, key, hasKey, f, fsize, extra);
}

base::Error putWith(std::shared_ptr<net::Transport> transport, rpc::v1::Logger* l, rpc::JsonTarget ret,
                    const std::string& uptoken, const std::string& key, bool hasKey, const base::ReaderAt& f,
                    int64_t fsize, PutExtra* extra) {
  // A negative size has no blocks to speak of; refuse it rather than let it
  // size the progress list.
  if (fsize < 0) return base::ErrInvalidArgument();
  WorkerPool& pool = WorkerPool::Get();

  const int blockCnt = BlockCount(fsize);
  PutExtra fresh;
  if (extra == nullptr) extra = &fresh;
  if (!extra->Progresses) {
    extra->Progresses.emplace(static_cast<size_t>(blockCnt));
  } else if (extra->Progresses->size() != static_cast<size_t>(blockCnt)) {
    return ErrInvalidPutProgress();
  }
  if (extra->ChunkSize <= 0) extra->ChunkSize = settings.ChunkSize;
  if (extra->TryTimes == 0) extra->TryTimes = settings.TryTimes;
  if (!extra->Notify) extra->Notify = notifyNil;
  if (!extra->NotifyErr) extra->NotifyErr = notifyErrNil;

  auto state = std::make_shared<PutState>(blockCnt);
  const rpc::v1::Client c(std::make_shared<Transport>("UpToken " + uptoken, std::move(transport)));

  for (int blkIdx = 0; blkIdx < blockCnt; ++blkIdx) {
    const int blkSize = blkIdx == blockCnt - 1 ? static_cast<int>(fsize - (int64_t{blkIdx} << blockBits)) : kBlockSize;
    pool.Push([state, extra, c, l, blkIdx, &f, blkSize] {
      runBlock(state, extra, c, l, blkIdx, f, blkSize);
      state->done.count_down();
    });
  }
  state->done.wait();

  if (state->failures.load() != 0) return ErrPutFailed();
  return Mkfile(c, l, std::move(ret), key, hasKey, fsize, *extra);
}

}  // namespace api::resumable::io

#include "api/resumable/io/up_api.h"

#include <zlib.h>

#include <algorithm>
#include <utility>

#include "api/conf/conf.h"
#include "base/encoding.h"
#include "bytes/reader.h"
#include "logext/logext.h"
#include "logext/service_value.h"

namespace api::resumable::io {
namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";

// A chunk of the data as a request body: reads its section of the source
// straight into the transport's buffer and folds every byte into *crc on
// the way, so the chunk is never held in memory whole.
class crcSectionBody final : public base::ReadCloser {
 public:
  crcSectionBody(const base::ReaderAt& f, int64_t offset, int64_t length, uint32_t* crc)
      : section_(f, offset, length), crc_(crc) {}
  base::ReadResult Read(std::span<char> buf) override {
    base::ReadResult rr = section_.Read(buf);
    if (rr.n > 0) {
      *crc_ = static_cast<uint32_t>(crc32_z(*crc_, reinterpret_cast<const Bytef*>(buf.data()), rr.n));
    }
    return rr;
  }
  base::Error Close() override { return base::Error(); }

 private:
  base::SectionReader section_;
  uint32_t* crc_;
};

std::unique_ptr<base::ReadCloser> chunkBody(const base::ReaderAt& f, int64_t offset, int length, uint32_t* crc) {
  *crc = static_cast<uint32_t>(crc32_z(0, nullptr, 0));
  return std::make_unique<crcSectionBody>(f, offset, length, crc);
}

const std::string& UpHostOf(const PutExtra& extra) {
  return extra.UpHost.empty() ? api::conf::UP_HOST : extra.UpHost;
}

void notify(const PutExtra& extra, api::io::UploadEvent ev) {
  if (extra.NotifyEvent) extra.NotifyEvent(ev);
}

}  // namespace

bool isInvalidCtx(const base::Error& err) { return api::io::ReplyStatus(err) == 701; }

net::RoundTripResult Transport::RoundTrip(net::Request& req, net::ResponseHandler& h) {
  req.header.Set("Authorization", token_);
  return transport_->RoundTrip(req, h);
}

std::string encode(std::string_view raw) { return base::Base64Url(raw); }

base::Error Mkblock(const rpc::v1::Client& c, rpc::v1::Logger* l, BlkputRet* ret, int blockSize,
                    std::unique_ptr<base::ReadCloser> body, int size) {
  return Mkblock(c, l, ret, blockSize, std::move(body), size, api::conf::UP_HOST);
}

base::Error Mkblock(const rpc::v1::Client& c, rpc::v1::Logger* l, BlkputRet* ret, int blockSize,
                    std::unique_ptr<base::ReadCloser> body, int size, const std::string& up_host) {
  std::string url = up_host + "/mkblk/" + std::to_string(blockSize);
  return c.CallWith(l, ret, url, kOctetStream, std::move(body), size);
}

base::Error Blockput(const rpc::v1::Client& c, rpc::v1::Logger* l, BlkputRet* ret,
                     std::unique_ptr<base::ReadCloser> body, int size) {
  std::string url = ret->Host + "/bput/" + ret->Ctx + "/" + std::to_string(ret->Offset);
  return c.CallWith(l, ret, url, kOctetStream, std::move(body), size);
}

base::Error ResumableBlockput(const rpc::v1::Client& c, rpc::v1::Logger* l, BlkputRet* ret, const base::ReaderAt& f,
                              int blkIdx, int blkSize, const PutExtra& extra) {
  const int chunkSize = extra.ChunkSize > 0 ? extra.ChunkSize : settings.ChunkSize;
  const int64_t base = static_cast<int64_t>(blkIdx) << blockBits;
  uint32_t crc = 0;

  if (ret->Ctx.empty()) {
    const int length = std::min(chunkSize, blkSize);
    // A reply that is decoded but refused must not leave its context
    // behind: the next attempt makes the block afresh.
    const BlkputRet before = *ret;
    base::Error err = Mkblock(c, l, ret, blkSize, chunkBody(f, base, length, &crc), length, UpHostOf(extra));
    if (err.failed()) {
      api::io::NotifyReply(extra.NotifyEvent, err);
      *ret = before;
      return err;
    }
    if (ret->Crc32 != crc || ret->Offset != static_cast<uint32_t>(length)) {
      if (ret->Crc32 != crc) notify(extra, api::io::UploadEvent::kCrcMismatch);
      *ret = before;
      return ErrUnmatchedChecksum();
    }
    if (extra.Notify) extra.Notify(blkIdx, blkSize, *ret);
  }

  while (ret->Offset < static_cast<uint32_t>(blkSize)) {
    const int length = std::min(chunkSize, blkSize - static_cast<int>(ret->Offset));
    // Every attempt of this chunk starts from the same state: a refused
    // reply (bad CRC, an offset that does not advance or runs past the
    // chunk, a 2xx other than 200/204) is undone, so the chunk is resent
    // from the context that preceded it.
    const BlkputRet before = *ret;
    for (int tryTimes = extra.TryTimes;; --tryTimes) {
      base::Error err = Blockput(c, l, ret, chunkBody(f, base + before.Offset, length, &crc), length);
      if (err.ok()) {
        // A matching CRC-32 stores the chunk up to the reply's offset: the
        // next chunk starts there. An offset that does not advance (or
        // runs past the chunk) is a failed try, so a service cannot keep
        // the client in this loop.
        if (ret->Crc32 == crc && ret->Offset > before.Offset &&
            ret->Offset <= before.Offset + static_cast<uint32_t>(length)) {
          if (extra.Notify) extra.Notify(blkIdx, blkSize, *ret);
          break;
        }
        logext::Warn("ResumableBlockput: invalid checksum, retry");
        if (ret->Crc32 != crc) notify(extra, api::io::UploadEvent::kCrcMismatch);
        err = ErrUnmatchedChecksum();
      } else if (isInvalidCtx(err)) {
        *ret = before;
        ret->Ctx.clear();
        logext::Warn("ResumableBlockput: invalid ctx, please retry");
        return err;
      } else {
        logext::Warn("ResumableBlockput: bput failed -", logext::ServiceValue(err.message()));
        api::io::NotifyReply(extra.NotifyEvent, err);
      }
      *ret = before;
      if (tryTimes <= 1) return err;
      logext::Info("ResumableBlockput retrying ...");
      notify(extra, api::io::UploadEvent::kRetry);
    }
  }
  return base::Error();
}

std::string mkfileUrl(const std::string& key, bool hasKey, int64_t fsize, const PutExtra& extra) {
  std::string url = UpHostOf(extra) + "/mkfile/" + std::to_string(fsize);
  if (!extra.MimeType.empty()) url += "/mimeType/" + encode(extra.MimeType);
  if (hasKey) url += "/key/" + encode(key);
  for (const auto& [name, value] : extra.Params) url += "/" + name + "/" + encode(value);
  return url;
}

base::Error Mkfile(const rpc::v1::Client& c, rpc::v1::Logger* l, rpc::JsonTarget ret, const std::string& key,
                   bool hasKey, int64_t fsize, const PutExtra& extra) {
  std::string ctxs;
  if (extra.Progresses) {
    ctxs.reserve(176 * extra.Progresses->size());
    for (size_t i = 0; i < extra.Progresses->size(); ++i) {
      if (i > 0) ctxs.push_back(',');
      ctxs += (*extra.Progresses)[i].Ctx;
    }
  }
  const auto length = static_cast<std::ptrdiff_t>(ctxs.size());
  // The reader refers to `ctxs`, which outlives the synchronous call.
  base::Error err = c.CallWith(l, std::move(ret), mkfileUrl(key, hasKey, fsize, extra), kOctetStream,
                               std::make_unique<bytes::Reader>(std::string_view(ctxs)), length);
  api::io::NotifyReply(extra.NotifyEvent, err);
  return err;
}

}  // namespace api::resumable::io

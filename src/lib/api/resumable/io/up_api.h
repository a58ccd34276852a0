// The requests of the resumable upload (make-block, put-chunk, make-file),
// the per-block upload with its retries, and the transport that signs every
// request with the upload token.
//
// All requests are "POST"s through rpc::v1 CallWith with "Content-Type"
// "application/octet-stream" and the body length as content length.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "api/resumable/io/resumable_api.h"
#include "base/error.h"
#include "base/io.h"
#include "net/transport.h"
#include "rpc/v1/rpc_client.h"

namespace api::resumable::io {

// Sets "Authorization" to its token text on every request, replacing any
// value, and hands the request to the wrapped transport. Thread-safe as the
// wrapped transport is.
class Transport final : public net::Transport {
 public:
  // `token` is the whole header value: "UpToken " + upload token.
  Transport(std::string token, std::shared_ptr<net::Transport> transport)
      : token_(std::move(token)), transport_(std::move(transport)) {}
  net::RoundTripResult RoundTrip(net::Request& req, net::ResponseHandler& h) override;
  const std::shared_ptr<net::Transport>& NestedObject() const { return transport_; }

 private:
  const std::string token_;
  const std::shared_ptr<net::Transport> transport_;
};

// Make-block: UP_HOST + "/mkblk/" + blockSize, with the block's first chunk
// (`size` bytes of `body`); the reply is decoded into `ret`.
base::Error Mkblock(const rpc::v1::Client& c, rpc::v1::Logger* l, BlkputRet* ret, int blockSize,
                    std::unique_ptr<base::ReadCloser> body, int size);
// Mkblock at the upload service `up_host` (a base URL).
base::Error Mkblock(const rpc::v1::Client& c, rpc::v1::Logger* l, BlkputRet* ret, int blockSize,
                    std::unique_ptr<base::ReadCloser> body, int size, const std::string& up_host);

// Put-chunk: ret->Host + "/bput/" + ret->Ctx + "/" + ret->Offset, with the
// next chunk (`size` bytes of `body`); the reply is decoded into `ret`.
base::Error Blockput(const rpc::v1::Client& c, rpc::v1::Logger* l, BlkputRet* ret,
                     std::unique_ptr<base::ReadCloser> body, int size);

// Brings block `blkIdx` (`blkSize` bytes of `f` from blkIdx * 4 MiB) from the
// state in `ret` to complete, retrying each chunk up to extra.TryTimes
// times. `extra` must carry the defaults Put applies (ChunkSize > 0,
// Notify set). Only this block's task may touch `ret` meanwhile.
//
// A request that counts as failed leaves `ret` as it was before that
// request, so a retry resends the same chunk from the same context, and a
// reply whose CRC-32 does not match never advances the block. A 701 reply
// (context no longer valid) clears ret->Ctx so that the next attempt makes
// the block afresh. extra.NotifyEvent (when set) hears of every chunk resent,
// 5xx reply and CRC-32 mismatch.
base::Error ResumableBlockput(const rpc::v1::Client& c, rpc::v1::Logger* l, BlkputRet* ret, const base::ReaderAt& f,
                              int blkIdx, int blkSize, const PutExtra& extra);

// The call failed with a 701 reply: the service no longer knows the
// block's context.
bool isInvalidCtx(const base::Error& err);

// The make-file URL: UP_HOST + "/mkfile/" + fsize, then "/mimeType/" +
// encode(MimeType) when set, "/key/" + encode(key) when hasKey, and "/" +
// name + "/" + encode(value) for every entry of Params.
std::string mkfileUrl(const std::string& key, bool hasKey, int64_t fsize, const PutExtra& extra);

// Make-file: the body is the Ctx of every record of extra.Progresses, in
// block order, joined by ","; the reply is decoded into `ret`.
base::Error Mkfile(const rpc::v1::Client& c, rpc::v1::Logger* l, rpc::JsonTarget ret, const std::string& key,
                   bool hasKey, int64_t fsize, const PutExtra& extra);

// URL-safe base64 (RFC 4648) with "=" padding.
std::string encode(std::string_view raw);

}  // namespace api::resumable::io

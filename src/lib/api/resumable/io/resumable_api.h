// Resumable upload: data of known size goes to the upload service in blocks
// of 4 MiB, each sent as a make-block request with its first chunk followed
// by put-chunk requests, every chunk checked against the CRC-32 the service
// reports. Blocks are sent by the process-wide pool of 4 workers; when all
// are stored, one make-file request assembles the file.
//
// The progress of every block stays in the caller's PutExtra, so a failed
// upload can be resumed by calling Put again with the same PutExtra.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "api/io/upload_event.h"
#include "base/error.h"
#include "base/io.h"
#include "net/transport.h"
#include "rpc/common.h"
#include "rpc/v1/logger.h"

namespace api::resumable::io {

inline constexpr int blockBits = 22;
inline constexpr int kBlockSize = 1 << blockBits;  // 4 MiB
inline constexpr int blockMask = kBlockSize - 1;

// Package defaults.
struct Settings {
  int TaskQsize;  // capacity of the block task queue
  int Workers;    // worker threads
  int ChunkSize;  // default chunk length
  int TryTimes;   // default attempts per chunk and per block
};
inline constexpr Settings settings{16, 4, 1 << 18, 3};

// The state of one block as the service last reported it; also the reply of
// every make-block and put-chunk request.
struct BlkputRet {
  std::string Ctx;       // "ctx": context after the last stored chunk; empty: not started
  std::string Checksum;  // "checksum": kept, not verified
  uint32_t Crc32 = 0;    // "crc32": CRC-32 of the chunk just stored
  uint32_t Offset = 0;   // "offset": bytes of the block stored so far
  std::string Host;      // "host": where the next chunk of the block goes
};
// Decoding replaces the fields present in the reply and keeps the others.
void to_json(nlohmann::json& j, const BlkputRet& r);
void from_json(const nlohmann::json& j, BlkputRet& r);

struct PutExtra {
  // The upload service's base URL ("http://up.example.com") for make-block
  // and make-file; empty: api::conf::UP_HOST.
  std::string UpHost;
  // Extra make-file parameters: "/" + name + "/" + encode(value) each.
  std::map<std::string, std::string> Params;
  // Content type of the stored file; empty sends none.
  std::string MimeType;
  // Chunk length; 0 (or less) means settings.ChunkSize.
  int ChunkSize = 0;
  // Attempts per chunk and per block; 0 means settings.TryTimes. A block and
  // a chunk are always tried at least once.
  int TryTimes = 0;
  // One record per block; absent means all blocks start afresh. Put leaves
  // the progress here, so a later Put with the same PutExtra resumes.
  std::optional<std::vector<BlkputRet>> Progresses;
  // Called on a worker after every stored chunk, possibly from several
  // workers at once.
  std::function<void(int blkIdx, int blkSize, const BlkputRet& ret)> Notify;
  // Called on a worker once when a block has failed all its attempts.
  std::function<void(int blkIdx, int blkSize, const base::Error& err)> NotifyErr;
  // Told of every resent request, block restarted after a 701, 5xx reply
  // and CRC-32 mismatch as it happens, possibly from several workers at
  // once (make-file's 5xx on the caller's thread).
  api::io::UploadEventNotify NotifyEvent;
};

const base::Error& ErrInvalidPutProgress();  // "invalid put progress"
const base::Error& ErrPutFailed();           // "resumable put failed"
const base::Error& ErrUnmatchedChecksum();   // "unmatched checksum"

// Uploads `fsize` bytes of `f` under `key` with the upload token `uptoken`
// and decodes the make-file reply into `ret` (`&putRet` or nullptr). `l`
// (may be null) gives every request an "X-Reqid". `f` is read at the offsets
// of the blocks by up to 4 workers at once and must outlive the call.
// `extra` (may be null) receives the defaults and the progress list.
//
// Returns ErrInvalidPutProgress when extra->Progresses has the wrong length
// (nothing sent), ErrPutFailed when a block failed all its attempts (no
// make-file request), or the make-file request's error.
base::Error Put(rpc::v1::Logger* l, rpc::JsonTarget ret, const std::string& uptoken, const std::string& key,
                const base::ReaderAt& f, int64_t fsize, PutExtra* extra);

// Put; with hasKey false the make-file request names no key.
base::Error put(rpc::v1::Logger* l, rpc::JsonTarget ret, const std::string& uptoken, const std::string& key,
                bool hasKey, const base::ReaderAt& f, int64_t fsize, PutExtra* extra);

// put over a given HTTP transport instead of a fresh libcurl one (the token
// Transport is still put around it).
base::Error putWith(std::shared_ptr<net::Transport> transport, rpc::v1::Logger* l, rpc::JsonTarget ret,
                    const std::string& uptoken, const std::string& key, bool hasKey, const base::ReaderAt& f,
                    int64_t fsize, PutExtra* extra);

// Block count of `fsize` bytes: fsize / 4 MiB rounded up.
int BlockCount(int64_t fsize);

}  // namespace api::resumable::io

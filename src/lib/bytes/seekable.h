// Re-readable request bodies: New reads an outgoing request's body into
// memory (within MaxBodyLength), puts an in-memory copy back into the
// request so that it still sends the same bytes, and hands the caller a
// reader over those bytes that shares its read position with the body.
//
// Not thread-safe: a request and its readers are used by one thread at a
// time. MaxBodyLength is set, if at all, before any request is made
// readable.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"
#include "base/result.h"
#include "net/request.h"

namespace bytes::seekable {

// Something whose unread bytes are in memory and that can be rewound.
class Seekabler {
 public:
  virtual ~Seekabler() = default;
  // The unread bytes, without copying and without moving the position.
  virtual std::string_view Bytes() const = 0;
  virtual base::ReadResult Read(std::span<char> buf) = 0;
  virtual base::Error SeekToBegin() = 0;
};

// A Seekabler that is also a closable stream, so it can be a request body.
class SeekableCloser : public base::ReadCloser, public Seekabler {
 public:
  base::ReadResult Read(std::span<char> buf) override = 0;
};

// The largest body read into memory: 16 MiB.
extern int64_t MaxBodyLength;

const base::Error& ErrNoBody();        // "no body"
const base::Error& ErrTooLargeBody();  // "too large body"

struct [[nodiscard]] ReadAllResult {
  std::string body;  // the bytes read, also when err is set
  base::Error err;
};

// Reads the body of `req` into memory, by its declared content_length L:
//  - L > MaxBodyLength: ErrTooLargeBody, the body untouched;
//  - L > 0: exactly L bytes, with ErrEOF / ErrUnexpectedEOF when the body
//    ends early (the bytes that came are returned); bytes beyond L stay
//    unread;
//  - L == 0, or no body at all: ErrNoBody;
//  - L < 0: up to the end of the body; when it holds more than
//    MaxBodyLength bytes, ErrTooLargeBody, and the request's body is
//    replaced by one that replays the bytes read so far and then the rest,
//    so that the request can still be sent whole.
ReadAllResult ReadAll(net::Request& req);

// Makes the body of `req` re-readable and returns a reader over it, from
// the first byte, sharing its position with the request's body. A body that
// is re-readable already (New ran before) is not read again: the reader
// returned reads the same bytes at the same position. The declared
// content_length is never changed. On error the body is as ReadAll left it.
base::Result<std::shared_ptr<SeekableCloser>> New(net::Request& req);

}  // namespace bytes::seekable

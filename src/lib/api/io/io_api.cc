/*
 * Sends a form upload. put turns a CheckCrc of 1 into 2 on a copy; putWrite builds the body with a
 * fresh random boundary, posts it through an rpc::v1 client to UpHost or conf::UP_HOST, and
 * reports the outcome to NotifyReply. The body chains the in-memory form parts, exactly `size`
 * bytes pulled through ExactReader, and the closing delimiter, so its length is known before any
 * data is read. PutRet's JSON hooks reject replies of the wrong shape.
 */
#include "api/io/io_api.h"

#include <array>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "api/conf/conf.h"
#include "base/encoding.h"
#include "rpc/v1/transport.h"

namespace api::io {

void to_json(nlohmann::json& j, const PutRet& r) {
  j = nlohmann::json::object();
  j["hash"] = r.Hash;
  j["key"] = r.Key;
}

namespace {

// A text member: absent or null leaves the field as it was; any other kind
// is a decoding error, so that a reply of the wrong shape is never taken
// for a stored upload with empty fields.
void Text(const nlohmann::json& j, const char* name, std::string& field) {
  auto it = j.find(name);
  if (it == j.end() || it->is_null()) return;
  if (!it->is_string()) {
    throw std::invalid_argument(std::string("cannot decode ") + it->type_name() + " into the \"" + name + "\" text");
  }
  field = it->get<std::string>();
}

}  // namespace

// Members are read hash first, so a bad "key" throws after Hash is already stored:
// {"hash":"H","key":{"a":1}} leaves Hash "H" in the caller's record.
void from_json(const nlohmann::json& j, PutRet& r) {
  if (!j.is_object())
    throw std::invalid_argument(std::string("cannot decode ") + j.type_name() + " into the upload result");
  Text(j, "hash", r.Hash);
  Text(j, "key", r.Key);
}

std::string toJson(const PutRet& r) {
  nlohmann::ordered_json j;
  j["hash"] = r.Hash;
  j["key"] = r.Key;
  // Indent -1 gives one line with no spaces, ensure_ascii false keeps non-ASCII UTF-8 as it is,
  // and the replace handler writes U+FFFD for invalid UTF-8 instead of throwing.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string escapeFilename(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\r') {
      out.append("%0D");
    } else if (c == '\n') {
      out.append("%0A");
    } else {
      if (c == '\\' || c == '"') out.push_back('\\');
      out.push_back(c);
    }
  }
  return out;
}

std::string escapeQuotes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string randomBoundary() {
  std::array<unsigned char, 30> raw{};
  base::CryptoRandom(raw);
  return base::HexLower(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

namespace {

// Opens a part: the first one starts with "--", every later one with
// "\r\n--", as the multipart writer separates them.
void partStart(std::string& w, std::string_view boundary) {
  // Whether a part is the first is judged by `w` being empty, so writeMultipart must start on an
  // empty string; otherwise the token part would open with CRLF.
  w.append(w.empty() ? "--" : "\r\n--").append(boundary).append("\r\n");
}

void writeField(std::string& w, std::string_view boundary, std::string_view name, std::string_view value) {
  partStart(w, boundary);
  w.append("Content-Disposition: form-data; name=\"").append(escapeQuotes(name)).append("\"\r\n\r\n");
  w.append(value);
}

// Yields exactly `size` bytes of the caller's reader and then ends; a reader
// that ends early fails with "unexpected EOF", so that a source that shrank
// after its size was taken aborts the request instead of leaving the server
// waiting for bytes that never come.
class ExactReader final : public base::Reader {
 public:
  ExactReader(base::Reader& src, int64_t size) : src_(src), left_(size) {}
  base::ReadResult Read(std::span<char> buf) override {
    if (buf.empty()) return {0, base::Error()};
    if (left_ <= 0) return {0, base::ErrEOF()};
    // Asking for no more than is owed keeps a long source from overshooting: with size 4 and
    // source "1234567890", only "1234" is taken.
    if (static_cast<int64_t>(buf.size()) > left_) buf = buf.first(static_cast<size_t>(left_));
    base::ReadResult rr = src_.Read(buf);
    left_ -= static_cast<int64_t>(rr.n);
    // End of source while bytes are still owed becomes ErrUnexpectedEOF (size 10, source "12345":
    // five bytes, then the next read fails); a last chunk that comes with EOF is returned without
    // it, and the next call reports EOF because left_ is zero.
    if (rr.err == base::ErrEOF()) {
      if (left_ > 0) return {rr.n, base::ErrUnexpectedEOF()};
      return {rr.n, rr.n > 0 ? base::Error() : base::ErrEOF()};
    }
    return rr;
  }

 private:
  base::Reader& src_;
  int64_t left_;
};

}  // namespace

// Parts go in this order: token, key when hasKey, each Params entry in the map's name order, crc32
// when CheckCrc is nonzero, then the file part's headers; the only return is an empty error.
base::Error writeMultipart(std::string& w, std::string_view boundary, const std::string& uptoken,
                           const std::string& key, bool hasKey, const PutExtra* extra) {
  writeField(w, boundary, "token", uptoken);
  if (hasKey) writeField(w, boundary, "key", key);
  if (extra != nullptr) {
    if (extra->Params) {
      for (const auto& [name, value] : *extra->Params) writeField(w, boundary, name, value);
    }
    if (extra->CheckCrc != 0) writeField(w, boundary, "crc32", std::to_string(extra->Crc32));
  }
  partStart(w, boundary);
  w.append("Content-Disposition: form-data; name=\"file\"; filename=\"")
      .append(key.empty() ? std::string("filename") : escapeFilename(key))
      .append("\"\r\n");
  if (extra != nullptr && !extra->MimeType.empty()) w.append("Content-Type: ").append(extra->MimeType).append("\r\n");
  w.append("\r\n");
  return base::Error();
}

base::Result<MultipartBody> makeMultipartBody(std::string_view boundary, const std::string& uptoken,
                                              const std::string& key, bool hasKey, base::Reader& data, int64_t size,
                                              const PutExtra* extra) {
  if (size < 0) return base::ErrInvalidArgument();
  std::string head;
  if (base::Error err = writeMultipart(head, boundary, uptoken, key, hasKey, extra); err.failed()) return err;
  std::string tail = "\r\n--" + std::string(boundary) + "--\r\n";

  MultipartBody body;
  body.content_type = "multipart/form-data; boundary=" + std::string(boundary);
  // Declared length is head plus size plus tail; it matches the bytes sent because ExactReader
  // yields exactly `size` data bytes or fails the stream.
  body.length = static_cast<int64_t>(head.size()) + size + static_cast<int64_t>(tail.size());
  std::vector<std::unique_ptr<base::Reader>> parts;
  parts.push_back(base::StringReader(std::move(head)));
  // `data` is held by reference and not read here; reading starts only when the stream is drained,
  // which is why it must outlive the body.
  parts.push_back(std::make_unique<ExactReader>(data, size));
  parts.push_back(base::StringReader(std::move(tail)));
  body.stream = base::MultiReader(std::move(parts));
  return body;
}

base::Error Put2(rpc::v1::Logger* l, PutRet* ret, const std::string& uptoken, const std::string& key,
                 base::Reader& data, int64_t size, const PutExtra* extra) {
  return put(l, ret, uptoken, key, true, data, size, extra);
}

base::Error put(rpc::v1::Logger* l, PutRet* ret, const std::string& uptoken, const std::string& key, bool hasKey,
                base::Reader& data, int64_t size, const PutExtra* extra) {
  return put(rpc::v1::DefaultClient(), l, ret, uptoken, key, hasKey, data, size, extra);
}

base::Error put(const rpc::v1::Client& c, rpc::v1::Logger* l, PutRet* ret, const std::string& uptoken,
                const std::string& key, bool hasKey, base::Reader& data, int64_t size, const PutExtra* extra) {
  // For a one-request upload "check the CRC" (1) means the same as "check it
  // on the whole file" (2); the caller's record keeps its value.
  if (extra != nullptr && extra->CheckCrc == 1) {
    PutExtra copy = *extra;
    copy.CheckCrc = 2;
    return putWrite(c, l, ret, uptoken, key, hasKey, data, size, &copy);
  }
  return putWrite(c, l, ret, uptoken, key, hasKey, data, size, extra);
}

base::Error putWrite(rpc::v1::Logger* l, PutRet* ret, const std::string& uptoken, const std::string& key, bool hasKey,
                     base::Reader& data, int64_t size, const PutExtra* extra) {
  return putWrite(rpc::v1::DefaultClient(), l, ret, uptoken, key, hasKey, data, size, extra);
}

base::Error putWrite(const rpc::v1::Client& c, rpc::v1::Logger* l, PutRet* ret, const std::string& uptoken,
                     const std::string& key, bool hasKey, base::Reader& data, int64_t size, const PutExtra* extra) {
  auto body = makeMultipartBody(randomBoundary(), uptoken, key, hasKey, data, size, extra);
  if (!body.ok()) return body.error();
  // A non-empty UpHost in `extra` wins over UP_HOST, which is read at call time.
  const std::string& up_host = extra != nullptr && !extra->UpHost.empty() ? extra->UpHost : conf::UP_HOST;
  base::Error err = c.CallWith64(l, ret, up_host, body->content_type, std::move(body->stream), body->length);
  // Called after every attempt, success or not, whenever `extra` is given; NotifyReply decides
  // from `err` whether to raise an event, and the tests show only statuses 500 to 599 do.
  if (extra != nullptr) NotifyReply(extra->NotifyEvent, err);
  return err;
}

}  // namespace api::io

/*
 * Implements the shared RPC helpers: form encoding, first-value JSON decoding, reply inspection,
 * request building and the last step of a call. A request is built by NewRequest or NewBodyRequest
 * (fed by FormBody or JsonBody) and sent by Exchange, which buffers at most kMaxReplyBody bytes of
 * reply. FinishCall then decodes a 2xx body through JsonTarget and passes every other outcome to
 * the generation's response_error, which in v1 fills its record through FillErrorInfo. Nothing
 * here keeps state between calls.
 */
#include "rpc/common.h"

#include <sstream>
#include <stdexcept>
#include <utility>

#include "net/status_text.h"
#include "net/url.h"

namespace rpc {

// Each key is escaped once and reused for all its values. The '&' goes before every pair but the
// first, so a key with an empty value list adds nothing. Example: {k:[x,y], A:[z]} is visited A
// first in map order and gives "A=z&k=x&k=y".
std::string EncodeForm(const Form& form) {
  std::string out;
  for (const auto& [key, values] : form) {
    const std::string k = net::QueryEscape(key);
    for (const std::string& v : values) {
      if (!out.empty()) out.push_back('&');
      out += k;
      out.push_back('=');
      out += net::QueryEscape(v);
    }
  }
  return out;
}

base::Result<nlohmann::json> DecodeFirst(std::string_view body) {
  size_t i = 0;
  while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\n' || body[i] == '\r')) ++i;
  // Only these four JSON whitespace bytes are skipped; a body holding nothing else is ErrEOF,
  // which callers can tell apart from a parse error.
  if (i == body.size()) return base::ErrEOF();
  try {
    std::istringstream in{std::string(body)};
    nlohmann::json j;
    in >> j;
    return j;
  } catch (const nlohmann::json::exception& e) {
    return base::Error::New(e.what());
  }
}

base::Error JsonTarget::Decode(std::string_view body) const {
  // With no target the body is not parsed at all, so even invalid JSON succeeds.
  if (!fill_) return base::Error();
  auto j = DecodeFirst(body);
  if (!j.ok()) return j.error();
  // Null is checked before fill_, so a JSON null leaves the target as it was instead of being
  // converted into it.
  if (j->is_null()) return base::Error();
  try {
    fill_(*j);
  } catch (const std::exception& e) {  // nlohmann's, or a record's own from_json
    return base::Error::New(e.what());
  }
  return base::Error();
}

std::string_view StatusText(int64_t code) {
  // The range check comes before the cast to int, so an int64 outside int's range is never
  // narrowed.
  if (code < 0 || code > 999) return {};
  return net::StatusText(static_cast<int>(code));
}

// Example: " application/json ;x" is cut to " application/json " and trimmed to
// "application/json". Case is kept, so "Application/JSON" does not equal "application/json".
std::string MediaType(const net::Headers& header) {
  std::string v = header.Get("Content-Type");
  if (size_t semi = v.find(';'); semi != std::string::npos) v.resize(semi);
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  size_t b = 0, e = v.size();
  while (b < e && blank(v[b])) ++b;
  while (e > b && blank(v[e - 1])) --e;
  return v.substr(b, e - b);
}

base::Result<Response> Exchange(net::Transport& t, net::Request& req) {
  return net::RoundTripBuffered(t, req, kMaxReplyBody);
}

base::Result<net::Request> NewRequest(std::string method, std::string_view url) {
  auto parsed = net::ParseUrl(url);
  if (!parsed.ok()) return parsed.error();
  net::Request req;
  req.method = std::move(method);
  // The URL is parsed only to reject bad ones; the request keeps the caller's text as given.
  req.url = std::string(url);
  return req;
}

std::string AppendQuery(std::string_view url, std::string_view query) {
  std::string out(url);
  out.push_back(url.find('?') == std::string_view::npos ? '?' : '&');
  out.append(query);
  return out;
}

base::Result<net::Request> NewBodyRequest(std::string method, std::string_view url, std::string_view type,
                                          std::unique_ptr<base::ReadCloser> body, int64_t length) {
  auto req = NewRequest(std::move(method), url);
  if (!req.ok()) return req.error();
  req->header.Set("Content-Type", std::string(type));
  req->body = std::move(body);
  req->content_length = length;
  return req;
}

Body FormBody(const Form& form) {
  std::string text = EncodeForm(form);
  // The length is taken before the text is moved into the reader.
  const auto n = static_cast<int64_t>(text.size());
  return Body{"application/x-www-form-urlencoded", base::StringReader(std::move(text)), n};
}

base::Result<Body> JsonBody(const nlohmann::json& data) {
  std::string text;
  try {
    // dump() throws on a string that is not valid UTF-8; that becomes an error, so no request is
    // built.
    text = data.dump();
  } catch (const nlohmann::json::exception& e) {
    return base::Error::New(e.what());
  }
  const auto n = static_cast<int64_t>(text.size());
  return Body{"application/json", base::StringReader(std::move(text)), n};
}

std::string CallErrorInfo::Error() const {
  if (!Err.empty()) return Err;
  return std::string(StatusText(Code));
}

std::string CallErrorInfo::ErrorDetail() const {
  try {
    // ordered_json keeps insertion order, so the text always reads error, reqid, details, code.
    nlohmann::ordered_json j;
    j["error"] = Err;
    j["reqid"] = Reqid;
    j["details"] = Details;
    j["code"] = Code;
    return j.dump();
  } catch (const nlohmann::json::exception&) {
    return {};
  }
}

void FillErrorInfo(CallErrorInfo& info, const Response& resp, std::string (*error_text)(std::string_view body)) {
  // Details, Reqid and Code are filled for every reply; Err only for a status above 299 with a
  // declared body and a media type of exactly "application/json".
  info.Details = resp.resp.header.Values("X-Log");
  info.Reqid = resp.resp.header.Get("X-Reqid");
  info.Code = resp.resp.status_code;
  if (resp.resp.status_code > 299 && MayHaveBody(resp) && MediaType(resp.resp.header) == "application/json") {
    info.Err = error_text(resp.body);
  }
}

base::Error FinishCall(JsonTarget ret, const Response& resp, base::Error (*response_error)(const Response&)) {
  const int code = resp.resp.status_code;
  // Every 2xx is decoded, so a 201 with a body fills ret and still ends in response_error. A
  // decode failure returns the decoder's error instead.
  if (code / 100 == 2) {
    if (ret.present() && MayHaveBody(resp)) {
      if (base::Error err = ret.Decode(resp.body); err.failed()) return err;
    }
    if (code == 200 || code == 204) return base::Error();
  }
  return response_error(resp);
}

base::Error FinishCall(JsonTarget ret, const base::Result<Response>& resp,
                       base::Error (*response_error)(const Response&)) {
  // A transport failure passes through unchanged: response_error is not called and ret is never
  // touched.
  if (!resp.ok()) return resp.error();
  return FinishCall(std::move(ret), *resp, response_error);
}

}  // namespace rpc

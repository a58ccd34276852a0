/*
 * Holds the pieces the rpc clients share: form encoding, decoding of a JSON reply through a
 * caller's filler, HTTP reason phrases, media type extraction, and a round trip that collects the
 * response head and a size-capped body. Exchange drives a transport with a Collector and returns
 * what it gathered; NewRequest and AppendQuery shape the request URL.
 */
#include "rpc/common.h"

#include <sstream>
#include <utility>

#include "net/url.h"

namespace rpc {

std::string EncodeForm(const Form& form) {
  std::string out;
  // Each value of a key yields its own pair, in the map's order, with the key escaped once: {"a":
  // ["1", "2"], "b": ["3"]} gives "a=1&a=2&b=3"; a key with no values writes nothing.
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
  // A body of only white space is reported as end of input rather than as a parse error.
  if (i == body.size()) return base::ErrEOF();
  try {
    std::istringstream in{std::string(body)};
    nlohmann::json j;
    in >> j;
    return j;
  } catch (const nlohmann::json::exception& e) {
    // Parse failures come back as an Error carrying the library's message instead of as an
    // exception.
    return base::Error::New(e.what());
  }
}

base::Error JsonTarget::Decode(std::string_view body) const {
  // Without a filler, the body is not parsed at all and the decode succeeds.
  if (!fill_) return base::Error();
  auto j = DecodeFirst(body);
  if (!j.ok()) return j.error();
  // A JSON null leaves the target untouched and counts as success.
  if (j->is_null()) return base::Error();
  try {
    fill_(*j);
  } catch (const nlohmann::json::exception& e) {
    return base::Error::New(e.what());
  }
  return base::Error();
}

std::string_view StatusText(int64_t code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    // Unknown codes give an empty view; every returned view points at a string literal, so it
    // stays valid.
    default: return "";
  }
}

std::string MediaType(const net::Headers& header) {
  std::string v = header.Get("Content-Type");
  // Parameters after the first ';' are cut off and the blanks are trimmed: " text/html;
  // charset=utf-8" gives "text/html".
  if (size_t semi = v.find(';'); semi != std::string::npos) v.resize(semi);
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  size_t b = 0, e = v.size();
  while (b < e && blank(v[b])) ++b;
  while (e > b && blank(v[e - 1])) --e;
  return v.substr(b, e - b);
}

namespace {

class Collector final : public net::ResponseHandler {
 public:
  void OnResponse(const net::Response& resp) override { out.resp = resp; }
  base::Error OnBody(std::string_view chunk) override {
    // The check comes before appending, so the collected body never exceeds kMaxReplyBody; the
    // chunk that would cross the limit is refused whole.
    if (static_cast<int64_t>(out.body.size() + chunk.size()) > kMaxReplyBody) {
      return base::Error::New("rpc: reply body larger than " + std::to_string(kMaxReplyBody) + " bytes");
    }
    out.body.append(chunk);
    return base::Error();
  }
  Response out;
};

}  // namespace

base::Result<Response> Exchange(net::Transport& t, net::Request& req) {
  Collector c;
  net::RoundTripResult rt = t.RoundTrip(req, c);
  if (rt.err.failed()) return rt.err;
  // A round trip that reports no error but has no response is still a failure.
  if (!rt.got_response) return base::Error::New("rpc: no response");
  return std::move(c.out);
}

base::Result<net::Request> NewRequest(std::string method, std::string_view url) {
  auto parsed = net::ParseUrl(url);
  // The URL is parsed only to reject a malformed one; the request keeps the URL text as given.
  if (!parsed.ok()) return parsed.error();
  net::Request req;
  req.method = std::move(method);
  req.url = std::string(url);
  return req;
}

std::string AppendQuery(std::string_view url, std::string_view query) {
  std::string out(url);
  // Joins with '&' when the URL already has a query: "/p?a=1" plus "b=2" gives "/p?a=1&b=2", and
  // "/p" gives "/p?b=2".
  out.push_back(url.find('?') == std::string_view::npos ? '?' : '&');
  out.append(query);
  return out;
}

}  // namespace rpc

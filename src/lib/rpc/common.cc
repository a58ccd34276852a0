#include "rpc/common.h"

#include <sstream>
#include <stdexcept>
#include <utility>

#include "net/status_text.h"
#include "net/url.h"

namespace rpc {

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
  if (!fill_) return base::Error();
  auto j = DecodeFirst(body);
  if (!j.ok()) return j.error();
  if (j->is_null()) return base::Error();
  try {
    fill_(*j);
  } catch (const std::exception& e) {  // nlohmann's, or a record's own from_json
    return base::Error::New(e.what());
  }
  return base::Error();
}

std::string_view StatusText(int64_t code) {
  if (code < 0 || code > 999) return {};
  return net::StatusText(static_cast<int>(code));
}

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
  req.url = std::string(url);
  return req;
}

std::string AppendQuery(std::string_view url, std::string_view query) {
  std::string out(url);
  out.push_back(url.find('?') == std::string_view::npos ? '?' : '&');
  out.append(query);
  return out;
}

}  // namespace rpc

// The Transport on libcurl's easy interface.
//
// Each exchange runs on one easy handle taken from the transport's pool of
// idle handles; a handle keeps its connections (in a multi handle of its
// own) and its TLS sessions between exchanges, so requests of one transport
// reuse connections while several threads send at once, each on its own
// handle. The transfer is driven by a small loop over the multi handle
// rather than curl_easy_perform, whose fixed one-second wake-ups would make
// the response-header limit late by up to a second.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "net/connection_info.h"
#include "net/curl_failure.h"
#include "net/curl_handle.h"
#include "net/status_text.h"
#include "net/tls_name_check.h"
#include "net/transport.h"
#include "net/url.h"
#include "platform/os.h"
#include "platform/socket_address.h"

namespace net {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long kReceiveBufferSize = 256 * 1024;
constexpr long kSendBufferSize = 512 * 1024;
// Idle handles kept per transport; more are closed when handed back.
constexpr size_t kMaxIdleHandles = 16;

bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

bool IsToken(std::string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](char c) { return IsTokenChar(static_cast<unsigned char>(c)); });
}

// Header values may hold anything but line breaks and NUL, which would let
// a value end the header line and start another.
bool IsSafeValue(std::string_view v) {
  return v.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// The name part of a Host override: without ":port" and without the
// brackets of an IPv6 literal.
std::string OverrideName(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    size_t end = host.find(']');
    return std::string(host.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
  }
  size_t colon = host.find(':');
  if (colon != std::string_view::npos && host.find(':', colon + 1) == std::string_view::npos)
    return std::string(host.substr(0, colon));
  return std::string(host);  // no port, or a bare IPv6 literal
}

// The host and port of a connect_to target: "[v6]:port", "[v6]", "host:port"
// or "host"; a bare IPv6 address (more than one colon) is bracketed. The
// port is empty when the target names none.
std::pair<std::string, std::string> SplitTarget(std::string_view target) {
  if (!target.empty() && target.front() == '[') {
    size_t end = target.find(']');
    if (end == std::string_view::npos) return {std::string(target), ""};
    std::string_view rest = target.substr(end + 1);
    return {std::string(target.substr(0, end + 1)), rest.starts_with(":") ? std::string(rest.substr(1)) : ""};
  }
  size_t colon = target.find(':');
  if (colon == std::string_view::npos) return {std::string(target), ""};
  if (target.find(':', colon + 1) != std::string_view::npos) return {"[" + std::string(target) + "]", ""};
  return {std::string(target.substr(0, colon)), std::string(target.substr(colon + 1))};
}

// A Content-Length value: digits only, within int64 range; -1 otherwise.
int64_t ParseLength(std::string_view v) {
  v = base::TrimBlanks(v);
  if (v.empty() || v.size() > 18) return -1;
  int64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

struct PooledHandle {
  MultiHandle multi;  // declared first: outlives the easy handle
  EasyHandle easy;
  // Which certificate names the connections kept in this handle were
  // checked against: empty for libcurl's own check of the dialled host,
  // else the override name and the first host of the exchanges that used
  // it. Only requests with the same key take the handle, so a connection
  // accepted under one override name never serves another.
  std::string trust_key;
  char errbuf[CURL_ERROR_SIZE];
};

// The state of one exchange, shared with libcurl's callbacks.
class Exchange {
 public:
  Exchange(Request& req, ResponseHandler& handler, const TransportOptions& opts)
      : req_(req), handler_(handler), opts_(opts) {}

  // --- set-up, before the transfer
  CURL* curl = nullptr;
  bool inflating = false;   // libcurl asks for gzip and inflates
  bool following = false;   // libcurl follows redirects
  bool sends_body = false;  // the read callback feeds the request body
  int64_t declared = 0;     // request body length; -1 when sent chunked
  std::string first_host;   // the URL's host name, for the override check
  // Names accepted beside first_host's own for its certificate: the Host
  // override's name and the connect_to host.
  std::vector<std::string> extra_names;

  // --- outcome
  bool delivered() const { return delivered_; }
  // The TLS fields seen while the transfer ran.
  void CopyTls(Connection& out) const {
    out.tls_version = tls_.tls_version;
    out.tls_cipher = tls_.tls_cipher;
    out.cert_subject = tls_.cert_subject;
    out.cert_issuer = tls_.cert_issuer;
    out.cert_expiry = tls_.cert_expiry;
  }
  bool header_timed_out() const { return timed_out_; }
  // How far the connection of the current request got: a socket opened
  // (the name lookup ended), the connection ready for the request.
  bool socket_opened() const { return socket_opened_; }
  bool ready() const { return ready_; }
  // libcurl's connect time and address connected to as they stood when the
  // last redirect was followed (-1 and "": none followed); libcurl may leave
  // them standing while the redirect's own connection is set up.
  curl_off_t connect_us_at_redirect() const { return connect_us_at_redirect_; }
  const std::string& ip_at_redirect() const { return ip_at_redirect_; }
  const base::Error& body_error() const { return body_err_; }
  const base::Error& handler_error() const { return handler_err_; }

  // How long the transfer loop may sleep before the response-header
  // deadline needs a look.
  int PollWaitMs(int longest) const {
    if (delivered_ || timed_out_ || !written_at_) return longest;
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*written_at_ + opts_.response_header_timeout - Clock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, longest));
  }

  // Hands over the last complete response when libcurl ended the exchange
  // on a response that looked like one it would follow.
  void DeliverPending() {
    if (!delivered_ && have_pending_) Deliver(pending_);
  }

  static size_t OnHeaderLine(char* data, size_t size, size_t count, void* self) {
    auto* ex = static_cast<Exchange*>(self);
    size_t n = size * count;
    try {
      ex->HeaderLine(std::string_view(data, n));
    } catch (...) {
      ex->handler_err_ = base::Error::New("response handler failed");
      return 0;
    }
    return ex->handler_err_.failed() ? 0 : n;
  }

  static size_t OnBodyData(char* data, size_t size, size_t count, void* self) {
    auto* ex = static_cast<Exchange*>(self);
    size_t n = size * count;
    try {
      if (!ex->delivered_) ex->DeliverPending();
      if (ex->handler_err_.failed()) return 0;
      base::Error err = ex->handler_.OnBody(std::string_view(data, n));
      if (err.failed()) {
        ex->handler_err_ = std::move(err);
        return 0;
      }
    } catch (...) {
      ex->handler_err_ = base::Error::New("response handler failed");
      return 0;
    }
    return n;
  }

  static size_t OnReadBody(char* buf, size_t size, size_t count, void* self) {
    auto* ex = static_cast<Exchange*>(self);
    try {
      return ex->ReadBody(buf, size * count);
    } catch (...) {
      ex->body_err_ = base::Error::New("request body reader failed");
      return CURL_READFUNC_ABORT;
    }
  }

  static int OnProgress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* ex = static_cast<Exchange*>(self);
    try {
      // libcurl counts the body as it comes off the wire, before inflating,
      // and starts again at zero for each response it follows.
      if (ex->delivered_ && dlnow > 0) ex->handler_.OnWireProgress(static_cast<int64_t>(dlnow));
    } catch (...) {
      ex->handler_err_ = base::Error::New("response handler failed");
      return 1;
    }
    return ex->CheckHeaderDeadline(ulnow) ? 0 : 1;
  }

  // libcurl's pre-request callback: the connection is ready and the request
  // not yet written.
  static int OnPrerequest(void* self, char* conn_primary_ip, char* /*conn_local_ip*/, int conn_primary_port,
                          int /*conn_local_port*/) {
    auto* ex = static_cast<Exchange*>(self);
    ex->ready_ = true;
    try {
      ex->handler_.OnConnected(conn_primary_ip != nullptr ? conn_primary_ip : "", conn_primary_port);
    } catch (...) {
      ex->handler_err_ = base::Error::New("response handler failed");
      return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
  }

  // libcurl's open-socket callback, run before each connection attempt: the
  // address it is about to try, kept so that a failed connection can name
  // it (libcurl tells the address only once connected). Opens the socket as
  // libcurl itself would.
  static curl_socket_t OnOpenSocket(void* self, curlsocktype /*purpose*/, curl_sockaddr* address) {
    static_cast<Exchange*>(self)->tried_ = platform::NumericAddress(&address->addr, address->addrlen);
    return socket(address->family, address->socktype, address->protocol);
  }

  const std::string& tried() const { return tried_; }

  // libcurl's socket-options callback, run for every socket it opens for a
  // connect: the name lookup is over by then.
  static int OnSocketOpened(void* self, curl_socket_t /*fd*/, curlsocktype /*purpose*/) {
    static_cast<Exchange*>(self)->socket_opened_ = true;
    return CURL_SOCKOPT_OK;
  }

  // Reports the last redirect when libcurl followed it but no response came
  // back from its target (the connection failed, say): `followed` is
  // libcurl's count of redirects followed.
  void ReportUnansweredRedirect(long followed) {
    if (followed > redirects_reported_ && have_pending_ && !pending_reported_ && IsRedirect(pending_)) {
      pending_reported_ = true;
      ++redirects_reported_;
      handler_.OnRedirect(pending_);
    }
  }

  static CURLcode OnSslContext(CURL* curl, void* ssl_ctx, void* self) {
    auto* ex = static_cast<Exchange*>(self);
    // The URL being connected to: after a redirect, the new one.
    char* effective = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
    auto url = ParseUrl(effective != nullptr ? effective : "");
    if (!url.ok()) return CURLE_SSL_CERTPROBLEM;
    std::vector<std::string> names{url->Hostname()};
    // libcurl sends the Host override and uses connect_to only for the
    // first host, so only there do those names count.
    if (base::EqualFold(url->Hostname(), ex->first_host))
      names.insert(names.end(), ex->extra_names.begin(), ex->extra_names.end());
    return InstallNameCheck(static_cast<SSL_CTX*>(ssl_ctx), std::move(names)) ? CURLE_OK : CURLE_OUT_OF_MEMORY;
  }

 private:
  void HeaderLine(std::string_view line) {
    if (delivered_) return;  // trailers of a chunked body
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      StartResponse(line);
    } else if (line.empty()) {
      if (in_headers_) EndHeaders();
    } else if (!in_headers_) {
      // Nothing to attach the line to.
    } else if ((line.front() == ' ' || line.front() == '\t') && !fields_.empty()) {
      // An old-style continuation line belongs to the previous field.
      std::string& value = fields_.back().second;
      std::string_view more = base::TrimBlanks(line);
      if (!more.empty()) {
        if (!value.empty()) value += ' ';
        value += more;
      }
    } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
      fields_.emplace_back(std::string(base::TrimBlanks(line.substr(0, colon))),
                           std::string(base::TrimBlanks(line.substr(colon + 1))));
    }
  }

  static bool IsRedirect(const Response& r) { return r.status_code / 100 == 3; }

  void StartResponse(std::string_view line) {
    // The session of the connection this response comes over; the final
    // response's is the one kept.
    if (curl != nullptr) ReadTlsSession(curl, tls_);
    // A response after a redirect means libcurl followed it.
    if (have_pending_ && !pending_reported_ && IsRedirect(pending_)) {
      pending_reported_ = true;
      ++redirects_reported_;
      handler_.OnRedirect(pending_);
    }
    in_headers_ = true;
    fields_.clear();
    current_ = Response{};
    size_t sp = line.find(' ');
    std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    rest = base::TrimBlanks(rest);
    std::string_view code = rest.substr(0, std::min<size_t>(3, rest.size()));
    std::string_view reason = rest.size() > 3 ? base::TrimBlanks(rest.substr(3)) : std::string_view();
    int value = 0;
    for (char c : code) value = c >= '0' && c <= '9' ? value * 10 + (c - '0') : 0;
    current_.status_code = value;
    if (reason.empty()) reason = StatusText(value);
    current_.status = std::string(code);
    if (!reason.empty()) {
      current_.status += ' ';
      current_.status += reason;
    }
  }

  void EndHeaders() {
    in_headers_ = false;
    for (auto& [name, value] : fields_) current_.header.Add(name, std::move(value));
    fields_.clear();
    const int code = current_.status_code;
    const Headers& h = current_.header;
    std::string encoding(base::TrimBlanks(h.Get("Content-Encoding")));
    if (code / 100 == 1 || code == 204 || code == 304) {
      current_.content_length = 0;
    } else if (h.Has("Transfer-Encoding") &&
               !base::EqualFold(base::TrimBlanks(h.Get("Transfer-Encoding")), "identity")) {
      current_.content_length = -1;
    } else if (inflating && !encoding.empty() && !base::EqualFold(encoding, "identity")) {
      current_.content_length = -1;
    } else if (h.Has("Content-Length")) {
      current_.content_length = ParseLength(h.Get("Content-Length"));
    } else {
      current_.content_length = -1;
    }
    bool interim = (code / 100 == 1 && code != 101) ||
                   (following && code / 100 == 3 && !base::TrimBlanks(h.Get("Location")).empty());
    if (interim) {
      // Another response follows; a new request may be written first, so
      // the response-header clock starts again.
      pending_ = std::move(current_);
      have_pending_ = true;
      pending_reported_ = false;
      written_at_.reset();
      if (IsRedirect(pending_)) {
        // The redirect's request starts from scratch: its own lookup and
        // connection, unless a kept one serves.
        socket_opened_ = false;
        ready_ = false;
        connect_us_at_redirect_ = 0;
        ip_at_redirect_.clear();
        if (curl != nullptr) {
          curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connect_us_at_redirect_);
          char* ip = nullptr;
          if (curl_easy_getinfo(curl, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip != nullptr) ip_at_redirect_ = ip;
        }
      }
      return;
    }
    Deliver(current_);
  }

  void Deliver(const Response& resp) {
    delivered_ = true;
    handler_.OnResponse(resp);
  }

  size_t ReadBody(char* buf, size_t max) {
    if (body_err_.failed()) return CURL_READFUNC_ABORT;  // held back from the last read
    if (!req_.body) {
      body_done_ = true;
      return 0;
    }
    if (declared >= 0) {
      int64_t left = declared - sent_;
      if (left <= 0) {
        body_done_ = true;
        return 0;
      }
      max = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(max)));
    }
    // A reader may return nothing now and then; only many empty reads in a
    // row mean it is stuck.
    for (int empty_reads = 0; empty_reads < 100; ++empty_reads) {
      base::ReadResult r = req_.body->Read(std::span<char>(buf, max));
      if (r.n > 0) {
        sent_ += static_cast<int64_t>(r.n);
        if (r.err.failed() && r.err != base::ErrEOF()) body_err_ = r.err;  // reported by the next call
        return r.n;
      }
      if (r.err == base::ErrEOF()) {
        if (declared >= 0 && sent_ < declared) {
          body_err_ = base::Error::New("request body ended after " + std::to_string(sent_) + " of " +
                                       std::to_string(declared) + " declared bytes");
          return CURL_READFUNC_ABORT;
        }
        body_done_ = true;
        return 0;
      }
      if (r.err.failed()) {
        body_err_ = r.err;
        return CURL_READFUNC_ABORT;
      }
    }
    body_err_ = base::Error::New("request body reader returned no data 100 times in a row");
    return CURL_READFUNC_ABORT;
  }

  // False once the response headers are overdue. The clock starts when the
  // request has been written in full: libcurl has begun the transfer on a
  // connection and the whole body has gone out.
  bool CheckHeaderDeadline(curl_off_t ulnow) {
    if (delivered_ || timed_out_) return !timed_out_;
    if (body_err_.failed()) return false;
    if (!written_at_) {
      if (!sends_body) {
        body_done_ = true;
      } else if (declared >= 0 && ulnow >= declared) {
        body_done_ = true;
      }
      if (!body_done_ || !RequestStarted()) return true;
      written_at_ = Clock::now();
      return true;
    }
    if (Clock::now() - *written_at_ < opts_.response_header_timeout) return true;
    timed_out_ = true;
    return false;
  }

  // True once libcurl has a connection and begins to send the request.
  bool RequestStarted() {
    if (started_) return true;
    curl_off_t pre = 0;
    if (curl != nullptr && curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &pre) == CURLE_OK && pre > 0)
      started_ = true;
    return started_;
  }

  Request& req_;
  ResponseHandler& handler_;
  const TransportOptions& opts_;

  // Response parsing: fields of the block being read, the response they
  // belong to, and the last interim response.
  bool in_headers_ = false;
  std::vector<std::pair<std::string, std::string>> fields_;
  Response current_;
  Response pending_;
  bool have_pending_ = false;
  bool pending_reported_ = false;  // handed to OnRedirect
  long redirects_reported_ = 0;
  bool delivered_ = false;
  Connection tls_;  // only its TLS fields

  // Connection stages of the current request.
  std::string tried_;  // "ip:port" of the last connection attempt
  bool socket_opened_ = false;
  bool ready_ = false;
  curl_off_t connect_us_at_redirect_ = -1;
  std::string ip_at_redirect_;

  // Request body.
  int64_t sent_ = 0;
  bool body_done_ = false;
  base::Error body_err_;

  // Response-header deadline.
  bool started_ = false;
  std::optional<Clock::time_point> written_at_;
  bool timed_out_ = false;

  base::Error handler_err_;
};

// Runs the transfer of `easy` on `multi` to its end; `code` receives its
// outcome. A failure of the multi interface itself is the returned error.
base::Error Perform(CURLM* multi, CURL* easy, const Exchange& ex, CURLcode& code) {
  CURLMcode mc = curl_multi_add_handle(multi, easy);
  if (mc != CURLM_OK) return base::Error::New(curl_multi_strerror(mc));
  for (;;) {
    int running = 0;
    mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK || running == 0) break;
    // The progress callback, run by curl_multi_perform, enforces the
    // response-header limit; wake up in time for it.
    mc = curl_multi_poll(multi, nullptr, 0, ex.PollWaitMs(1000), nullptr);
    if (mc != CURLM_OK) break;
  }
  bool done = false;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
      code = msg->data.result;
      done = true;
    }
  }
  curl_multi_remove_handle(multi, easy);
  if (mc != CURLM_OK) return base::Error::New(curl_multi_strerror(mc));
  if (!done) return base::Error::New("transfer ended without a result");
  return {};
}

// Sets options on one easy handle and keeps the first failure: once an
// option is refused, the later ones are not set.
class OptionSetter {
 public:
  explicit OptionSetter(CURL* c) : c_(c) {}
  template <class T>
  void operator()(CURLoption opt, T value) {
    if (rc_ == CURLE_OK) rc_ = curl_easy_setopt(c_, opt, value);
  }
  CURLcode rc() const { return rc_; }

 private:
  CURL* const c_;
  CURLcode rc_ = CURLE_OK;
};

// The request's method; "GET" when it names none.
std::string MethodOf(const Request& req) { return req.method.empty() ? std::string("GET") : req.method; }

// libcurl's callbacks, each with the exchange as its data. The progress
// callback, which keeps the response-header limit, only when there is one.
void SetCallbacks(OptionSetter& set, Exchange& ex, bool header_deadline) {
  set(CURLOPT_HEADERFUNCTION, &Exchange::OnHeaderLine);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&ex));
  set(CURLOPT_WRITEFUNCTION, &Exchange::OnBodyData);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&ex));
  set(CURLOPT_READFUNCTION, &Exchange::OnReadBody);
  set(CURLOPT_READDATA, static_cast<void*>(&ex));
  set(CURLOPT_PREREQFUNCTION, &Exchange::OnPrerequest);
  set(CURLOPT_PREREQDATA, static_cast<void*>(&ex));
  set(CURLOPT_OPENSOCKETFUNCTION, &Exchange::OnOpenSocket);
  set(CURLOPT_OPENSOCKETDATA, static_cast<void*>(&ex));
  set(CURLOPT_SOCKOPTFUNCTION, &Exchange::OnSocketOpened);
  set(CURLOPT_SOCKOPTDATA, static_cast<void*>(&ex));
  if (header_deadline) {
    set(CURLOPT_XFERINFOFUNCTION, &Exchange::OnProgress);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(&ex));
    set(CURLOPT_NOPROGRESS, 0L);
  }
}

// Method and body. A declared length of 0 sends no body; POST, PUT and
// PATCH then still say "Content-Length: 0".
base::Error SetMethodAndBody(OptionSetter& set, const Request& req, Exchange& ex) {
  const std::string method = MethodOf(req);
  if (!IsToken(method)) return base::Error::New("invalid method \"" + method + "\"");
  const bool has_body = req.body != nullptr && req.content_length != 0;
  const bool empty_body = !has_body && (method == "POST" || method == "PUT" || method == "PATCH");
  ex.declared = has_body ? (req.content_length < 0 ? -1 : req.content_length) : 0;
  if (method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    set(CURLOPT_POST, 1L);
    if (has_body) {
      ex.sends_body = true;
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ex.declared));
    } else {
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      set(CURLOPT_POSTFIELDS, "");
    }
  } else if (has_body || empty_body) {
    ex.sends_body = has_body;
    set(CURLOPT_UPLOAD, 1L);
    set(CURLOPT_CUSTOMREQUEST, method.c_str());
    set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(ex.declared));
  } else if (method != "GET") {
    set(CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  return {};
}

// Header lines, into `lines`: the first value of every name, under its
// canonical name. The body's framing headers belong to the transport.
base::Error SetHeaderLines(OptionSetter& set, const Request& req, SList& lines) {
  bool ok = true;
  auto add = [&](const std::string& line) { ok = ok && lines.Append(line.c_str()); };
  if (!req.host.empty()) {
    if (!IsSafeValue(req.host)) return base::Error::New("invalid Host override");
    add("Host: " + req.host);
  }
  for (const auto& [name, values] : req.header.entries()) {
    if (values.empty()) continue;
    if (name == "Content-Length" || name == "Transfer-Encoding") continue;
    if (name == "Host" && !req.host.empty()) continue;
    if (!IsToken(name)) return base::Error::New("invalid header name \"" + name + "\"");
    const std::string& value = values.front();
    if (!IsSafeValue(value)) return base::Error::New("invalid value for header \"" + name + "\"");
    // "Name;" is libcurl's way to send a header with an empty value;
    // "Name:" alone would remove the header instead.
    add(base::TrimBlanks(value).empty() ? name + ";" : name + ": " + value);
  }
  // libcurl's own additions that the request did not ask for.
  if (!req.header.Has("Accept")) add("Accept:");
  if (!req.header.Has("Expect")) add("Expect:");
  if (MethodOf(req) == "POST" && !req.header.Has("Content-Type")) add("Content-Type:");
  if (!ok) return base::Error::New("out of memory");
  set(CURLOPT_HTTPHEADER, lines.get());
  return {};
}

class CurlTransport final : public Transport {
 public:
  explicit CurlTransport(TransportOptions opts) : opts_(opts) {
    if (const char* f = std::getenv("SSL_CERT_FILE"); f != nullptr && *f != '\0') ca_file_ = f;
  }

  RoundTripResult RoundTrip(Request& req, ResponseHandler& h) override {
    RoundTripResult result;
    result.err = Transfer(req, h, result);
    if (req.body) {
      (void)req.body->Close();
      req.body.reset();
    }
    return result;
  }

 private:
  // One exchange on a handle of the pool: aims it, configures the handle,
  // runs the transfer and reads what it gave into `result`. A handle whose
  // exchange went well goes back to the pool.
  base::Error Transfer(Request& req, ResponseHandler& h, RoundTripResult& result);
  // Where the exchange of `req` (for `url`) connects, into `connect_to`, and
  // which names its server certificate may carry besides the URL's host,
  // into ex.extra_names. Returns the trust key of the handles that may
  // serve it (PooledHandle::trust_key).
  base::Result<std::string> Aim(const Url& url, const Request& req, Exchange& ex, SList& connect_to) const;
  base::Error Configure(CURL* c, PooledHandle& ph, Exchange& ex, Request& req, SList& lines, SList& connect_to);
  // Transfer options: the URL, protocols, limits, keep-alive, proxy,
  // connection reuse, address family, redirects and gzip.
  void SetTransferOptions(OptionSetter& set, CURL* c, Exchange& ex, const Request& req) const;
  // Trust roots, the connect_to list and the server name check.
  void SetTls(OptionSetter& set, Exchange& ex, SList& connect_to) const;
  // The error of a transfer that ended with `rc` (after its figures were
  // read into `result`), with the failure's kind in `result`; none when a
  // response was delivered in full.
  base::Error Outcome(CURL* c, const PooledHandle& ph, Exchange& ex, CURLcode rc, bool https,
                      RoundTripResult& result) const;

  std::unique_ptr<PooledHandle> Acquire(const std::string& trust_key) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
        if ((*it)->trust_key == trust_key) {
          std::unique_ptr<PooledHandle> ph = std::move(*it);
          idle_.erase(std::next(it).base());
          return ph;
        }
      }
    }
    auto ph = std::make_unique<PooledHandle>();
    ph->multi = MultiHandle::Make();
    ph->easy = EasyHandle::Make();
    ph->trust_key = trust_key;
    return ph;
  }

  void Release(std::unique_ptr<PooledHandle> ph) {
    if (!opts_.reuse_connections) return;
    std::unique_ptr<PooledHandle> dropped;
    std::lock_guard<std::mutex> lock(mu_);
    if (idle_.size() >= kMaxIdleHandles) {
      dropped = std::move(idle_.front());
      idle_.erase(idle_.begin());
    }
    idle_.push_back(std::move(ph));
  }

  const TransportOptions opts_;
  std::string ca_file_;  // from SSL_CERT_FILE when the transport was made
  std::mutex mu_;
  std::vector<std::unique_ptr<PooledHandle>> idle_;  // guarded by mu_
};

base::Error CurlTransport::Configure(CURL* c, PooledHandle& ph, Exchange& ex, Request& req, SList& lines,
                                     SList& connect_to) {
  OptionSetter set(c);
  ph.errbuf[0] = '\0';
  set(CURLOPT_ERRORBUFFER, ph.errbuf);
  SetTransferOptions(set, c, ex, req);
  SetTls(set, ex, connect_to);
  if (set.rc() != CURLE_OK) return CurlError(set.rc(), ph.errbuf);
  SetCallbacks(set, ex, opts_.response_header_timeout.count() > 0);
  if (base::Error err = SetMethodAndBody(set, req, ex); err.failed()) return err;
  if (set.rc() != CURLE_OK) return CurlError(set.rc(), ph.errbuf);
  if (base::Error err = SetHeaderLines(set, req, lines); err.failed()) return err;
  return CurlError(set.rc(), ph.errbuf);
}

void CurlTransport::SetTransferOptions(OptionSetter& set, CURL* c, Exchange& ex, const Request& req) const {
  set(CURLOPT_URL, req.url.c_str());
  set(CURLOPT_PATH_AS_IS, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Buffer sizes only speed things up. libcurl refuses a new receive buffer
  // size while it still holds a buffer from an earlier transfer, which
  // happens after some failures; the old buffer then serves.
  (void)curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  (void)curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, kSendBufferSize);
  if (opts_.connect_timeout.count() > 0)
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opts_.connect_timeout.count()));
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(opts_.total_timeout.count()));
  if (opts_.tcp_keepalive.count() > 0) {
    set(CURLOPT_TCP_KEEPALIVE, 1L);
    set(CURLOPT_TCP_KEEPIDLE, static_cast<long>(opts_.tcp_keepalive.count()));
    set(CURLOPT_TCP_KEEPINTVL, static_cast<long>(opts_.tcp_keepalive.count()));
  }
  if (!opts_.proxy_from_environment) set(CURLOPT_PROXY, "");
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (!opts_.reuse_connections) set(CURLOPT_FORBID_REUSE, 1L);
  switch (opts_.family) {
    case TransportOptions::Family::kAny:
      set(CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_WHATEVER));
      break;
    case TransportOptions::Family::kV4:
      set(CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
      break;
    case TransportOptions::Family::kV6:
      set(CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V6));
      break;
  }

  // Redirects: with a limit of 0 a 3xx is simply the response.
  ex.following = opts_.max_redirects > 0;
  set(CURLOPT_FOLLOWLOCATION, ex.following ? 1L : 0L);
  if (ex.following) set(CURLOPT_MAXREDIRS, opts_.max_redirects);

  ex.inflating = opts_.transparent_gzip && !req.header.Has("Accept-Encoding") && !req.header.Has("Range");
  if (ex.inflating) set(CURLOPT_ACCEPT_ENCODING, "gzip");
}

void CurlTransport::SetTls(OptionSetter& set, Exchange& ex, SList& connect_to) const {
  if (!ca_file_.empty()) {
    set(CURLOPT_CAINFO, ca_file_.c_str());
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  } else if (platform::kWindowsBuild) {
    // Windows keeps its trust roots in the certificate store, not in a file.
    set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  }
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  if (connect_to.get() != nullptr) set(CURLOPT_CONNECT_TO, connect_to.get());
  if (!ex.extra_names.empty()) {
    // libcurl would check the dialled host alone; the callback accepts
    // that host or the override name, after the chain has verified.
    set(CURLOPT_SSL_VERIFYHOST, 0L);
    set(CURLOPT_SSL_CTX_FUNCTION, &Exchange::OnSslContext);
    set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(&ex));
  } else {
    set(CURLOPT_SSL_VERIFYHOST, 2L);
  }
}

base::Result<std::string> CurlTransport::Aim(const Url& url, const Request& req, Exchange& ex,
                                             SList& connect_to) const {
  std::string connect_host;
  if (!req.connect_to.empty()) {
    if (!IsSafeValue(req.connect_to) || req.connect_to.find_first_of(" \t") != std::string::npos)
      return base::Error::New("invalid connect-to address");
    auto [host, port] = SplitTarget(req.connect_to);
    std::string url_port = url.port.empty() ? (url.scheme == "https" ? "443" : "80") : url.port;
    // Only the URL's own host and port go elsewhere; a redirect to another
    // server connects there.
    std::string entry = url.host + ":" + url_port + ":" + host + ":" + (port.empty() ? url_port : port);
    if (!connect_to.Append(entry.c_str())) return base::Error::New("out of memory");
    connect_host = host.size() >= 2 && host.front() == '[' ? host.substr(1, host.size() - 2) : host;
  }
  std::string trust_key;
  if (opts_.accept_override_name) {
    if (!req.host.empty()) {
      std::string name = OverrideName(req.host);
      if (!name.empty()) ex.extra_names.push_back(name);
    }
    if (!connect_host.empty()) ex.extra_names.push_back(connect_host);
    for (const std::string& n : ex.extra_names) trust_key += n + '\n';
    if (!trust_key.empty()) trust_key += ex.first_host;
  }
  // A handle's kept connections lead where its connect_to pointed them.
  if (!req.connect_to.empty()) trust_key += "\n>" + req.connect_to;
  return trust_key;
}

// The figures of a finished transfer: phase times, the connection, the
// address last tried, the body's size on the wire; and a redirect followed
// but never answered is reported to the handler.
void ReadFigures(CURL* c, Exchange& ex, RoundTripResult& result) {
  auto micros = [&](CURLINFO info) {
    curl_off_t v = 0;
    curl_easy_getinfo(c, info, &v);
    return std::chrono::microseconds(v);
  };
  result.timings.name_lookup = micros(CURLINFO_NAMELOOKUP_TIME_T);
  result.timings.connect = micros(CURLINFO_CONNECT_TIME_T);
  result.timings.tls_handshake = micros(CURLINFO_APPCONNECT_TIME_T);
  result.timings.start_transfer = micros(CURLINFO_STARTTRANSFER_TIME_T);
  result.timings.total = micros(CURLINFO_TOTAL_TIME_T);
  result.conn = ReadConnection(c);
  ex.CopyTls(result.conn);
  result.tried_address = ex.tried();
  // libcurl's download count is the body as received, before inflating.
  curl_off_t wire = 0;
  curl_easy_getinfo(c, CURLINFO_SIZE_DOWNLOAD_T, &wire);
  result.wire_body_bytes = static_cast<int64_t>(wire);
  long followed = 0;
  curl_easy_getinfo(c, CURLINFO_REDIRECT_COUNT, &followed);
  ex.ReportUnansweredRedirect(followed);
}

base::Error CurlTransport::Outcome(CURL* c, const PooledHandle& ph, Exchange& ex, CURLcode rc, bool https,
                                   RoundTripResult& result) const {
  if (ex.header_timed_out()) {
    result.failure = RoundTripResult::Failure::kTimeout;
    return base::Error::New("timeout awaiting response headers: none within " +
                            std::to_string(opts_.response_header_timeout.count()) + " ms of the request being sent");
  }
  if (ex.body_error().failed()) return ex.body_error();
  if (ex.handler_error().failed()) return ex.handler_error();
  if (rc == CURLE_OK) {
    ex.DeliverPending();
    return ex.delivered() ? base::Error() : base::Error::New("no response from server");
  }
  CurlFailureFacts facts;
  facts.code = rc;
  curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &facts.os_errno);
  facts.resolved = ex.socket_opened() || ex.ready();
  // libcurl notes the address once the TCP connection stands, and its
  // connect time only once the handshakes on it are done as well.
  const curl_off_t connect_us = result.timings.connect.count();
  facts.connected = (connect_us > 0 && connect_us != ex.connect_us_at_redirect()) ||
                    (!result.conn.remote_ip.empty() && result.conn.remote_ip != ex.ip_at_redirect());
  facts.ready = ex.ready();
  facts.https = https;
  result.failure = ClassifyCurlFailure(facts);
  if (result.failure == RoundTripResult::Failure::kTls) {
    long verify = 0;
    if (curl_easy_getinfo(c, CURLINFO_SSL_VERIFYRESULT, &verify) == CURLE_OK) result.tls_verify_result = verify;
  }
  return CurlError(rc, ph.errbuf);
}

base::Error CurlTransport::Transfer(Request& req, ResponseHandler& h, RoundTripResult& result) {
  auto url = ParseUrl(req.url);
  if (!url.ok()) return url.error();
  if (url->scheme != "http" && url->scheme != "https")
    return base::Error::New("unsupported protocol scheme \"" + url->scheme + "\"");

  Exchange ex(req, h, opts_);
  ex.first_host = url->Hostname();
  SList connect_to;
  base::Result<std::string> trust_key = Aim(*url, req, ex, connect_to);
  if (!trust_key.ok()) return trust_key.error();

  std::unique_ptr<PooledHandle> ph = Acquire(*trust_key);
  if (!ph->easy || !ph->multi) return base::Error::New("out of memory");
  CURL* c = ph->easy.get();
  curl_easy_reset(c);
  ex.curl = c;

  SList lines;
  if (base::Error err = Configure(c, *ph, ex, req, lines, connect_to); err.failed()) return err;

  CURLcode rc = CURLE_OK;
  if (base::Error err = Perform(ph->multi.get(), c, ex, rc); err.failed()) return err;
  ReadFigures(c, ex, result);
  base::Error err = Outcome(c, *ph, ex, rc, url->scheme == "https", result);
  result.got_response = ex.delivered();
  // Clear the pointers into this exchange before the handle rests. A
  // handle whose exchange failed is closed instead of kept: its connection
  // is suspect, and libcurl keeps state from some failed transfers that
  // would trouble the next one.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  curl_easy_setopt(c, CURLOPT_CONNECT_TO, static_cast<curl_slist*>(nullptr));
  if (err.ok()) Release(std::move(ph));
  return err;
}

// Collects the body in memory, refusing more than a limit.
class BufferingHandler final : public ResponseHandler {
 public:
  explicit BufferingHandler(int64_t max_body) : max_body_(max_body) {}
  void OnResponse(const Response& resp) override {
    out_.resp = resp;
    if (resp.content_length > 0 && resp.content_length <= max_body_)
      out_.body.reserve(static_cast<size_t>(resp.content_length));
  }
  base::Error OnBody(std::string_view chunk) override {
    if (static_cast<int64_t>(out_.body.size() + chunk.size()) > max_body_)
      return base::Error::New("response body larger than " + std::to_string(max_body_) + " bytes");
    out_.body.append(chunk);
    return {};
  }
  BufferedResponse Take() { return std::move(out_); }

 private:
  int64_t max_body_;
  BufferedResponse out_;
};

}  // namespace

std::shared_ptr<Transport> NewCurlTransport(TransportOptions opts) { return std::make_shared<CurlTransport>(opts); }

base::Result<BufferedResponse> RoundTripBuffered(Transport& t, Request& req, int64_t max_body) {
  BufferingHandler h(max_body);
  RoundTripResult r = t.RoundTrip(req, h);
  if (r.err.failed()) return r.err;
  return h.Take();
}

}  // namespace net

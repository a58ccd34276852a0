/*
 * Tests the transport returned by NewCurlTransport end to end against local test servers: what
 * goes on the wire, how responses, redirects and bodies reach a ResponseHandler, time limits,
 * connection reuse, proxies and TLS name checks. Each test builds a transport from
 * TransportOptions, passes a Request and a handler to RoundTrip, then checks the RoundTripResult,
 * what the handler recorded, and what the server logged through requests() and connections().
 * Collect records deliveries, FailingReader supplies a request body that breaks partway, and
 * ScopedEnv sets environment variables for the proxy and CA tests and restores them afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/io.h"
#include "net/transport.h"
#include "testing/gzip.h"
#include "testing/env.h"
#include "testing/http_test_server.h"
#include "testing/sockets.h"
#include "testing/test_pki.h"

namespace net {
namespace {

using testing_support::HttpResponse;
using testing_support::HttpTestServer;
using testing_support::ServerConn;
using testing_support::ServerRequest;
using namespace std::chrono_literals;

// Records what the transport delivered.
class Collect final : public ResponseHandler {
 public:
  // Counting calls lets tests prove that exactly one final response reached the handler, not
  // redirects or interim responses; resp keeps the last one delivered.
  void OnResponse(const Response& r) override {
    ++responses;
    resp = r;
  }
  // Chunks are appended in arrival order. Returning body_error lets a test make the transport
  // abort mid-body; the tests that leave it default-constructed all expect success, so that value
  // does not abort.
  base::Error OnBody(std::string_view chunk) override {
    body.append(chunk);
    return body_error;
  }
  int responses = 0;
  Response resp;
  std::string body;
  base::Error body_error;  // returned from every OnBody when set
};

// Only method and URL are filled in; every other field keeps Request's defaults until a test
// changes it.
Request Make(std::string method, std::string url) {
  Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  return r;
}

// Answers 200 with body "ok" to everything.
void Ok(const ServerRequest&, ServerConn& c) { c.Write(HttpResponse(200, "OK", {}, "ok")); }

// Sets or clears an environment variable for the life of the object.
class ScopedEnv {
 public:
  // The previous value is saved before it is overwritten so the destructor can put it back;
  // passing a null value is how the tests clear a variable.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    testing_support::SetEnv(name, value);
  }
  // Restores the saved value, or passes null when the variable was unset before, so one test's
  // proxy or CA setting does not carry over into later tests.
  ~ScopedEnv() { testing_support::SetEnv(name_, old_ ? old_->c_str() : nullptr); }

 private:
  // The caller's pointer is stored rather than copied, so the name must outlive the object; the
  // tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

using testing_support::Gzip;

// A body reader that fails after handing out 1000 bytes; the read that
// hands out the last of them already carries the error.
class FailingReader final : public base::ReadCloser {
 public:
  // closed points at a flag the test owns; Close sets it so a test can check that the transport
  // closed the body even when the exchange failed.
  FailingReader(base::Error err, bool* closed) : err_(std::move(err)), closed_(closed) {}
  // Hands out at most 300 bytes per read. With large buffers the reads give 300, 300, 300 and then
  // 100; that fourth read brings given_ to 1000 and returns its 100 bytes together with err_. Any
  // later read returns 0 bytes and err_ again.
  base::ReadResult Read(std::span<char> buf) override {
    if (given_ >= 1000) return {0, err_};
    size_t n = std::min<size_t>({buf.size(), 1000 - given_, 300});
    std::fill_n(buf.data(), n, 'x');
    given_ += n;
    return {n, given_ == 1000 ? err_ : base::Error()};
  }
  base::Error Close() override {
    *closed_ = true;
    return {};
  }

 private:
  base::Error err_;
  bool* closed_;
  size_t given_ = 0;
};

// ---------------------------------------------------------------------------
// What goes on the wire.

TEST(CurlTransportWire, HostOverrideAndHeadersAsCallerSetThem) {
  // The path holds ".." and a query so the test can show the target is sent without normalizing.
  // The Host override replaces the URL's host, and Range is added twice although only its first
  // value is expected at the server.
  HttpTestServer server(Ok);
  auto t = NewCurlTransport({});
  Request req = Make("GET", server.base_url() + "/a/../b?q=1");
  req.host = "files.example.test";
  req.header.Set("user-agent", "Korvanix/1.0");
  req.header.Set("x-custom-thing", "v");
  req.header.Add("Range", "bytes=0-1");
  req.header.Add("Range", "bytes=2-3");
  req.header.Set("X-Lead", "  padded");
  req.header.Set("X-Empty", "");
  Collect c;
  RoundTripResult r = t->RoundTrip(req, c);
  ASSERT_TRUE(r.err.ok()) << r.err.message();

  auto got = server.requests();
  ASSERT_EQ(got.size(), 1u);
  const ServerRequest& s = got[0];
  EXPECT_EQ(s.target, "/a/../b?q=1");  // the URL goes out as given
  EXPECT_EQ(s.Values("Host"), std::vector<std::string>{"files.example.test"});
  // The names were set in lower case but are looked up with Exact under their capitalized
  // spelling, so the test expects them to go out in that form.
  EXPECT_EQ(s.Exact("User-Agent"), std::vector<std::string>{"Korvanix/1.0"});
  EXPECT_EQ(s.Exact("X-Custom-Thing"), std::vector<std::string>{"v"});
  EXPECT_EQ(s.Values("Range"), std::vector<std::string>{"bytes=0-1"});
  // An empty value must still produce a header line carrying the name.
  EXPECT_EQ(s.Values("X-Empty"), std::vector<std::string>{""});
  EXPECT_EQ(s.Values("X-Lead"), std::vector<std::string>{"padded"});  // the server trims; it arrived
  // Nothing the caller did not ask for.
  EXPECT_FALSE(s.Has("Accept"));
  EXPECT_FALSE(s.Has("Expect"));
  EXPECT_FALSE(s.Has("Accept-Encoding"));
  EXPECT_EQ(c.resp.status, "200 OK");
  EXPECT_EQ(c.body, "ok");
}

// Each case puts one malformed piece (a header value, a header name, the Host override or the
// method) into an otherwise ordinary request. Every case must fail without delivering a response,
// and the final count shows that none of them reached the server.
TEST(CurlTransportWire, HeadersThatWouldBreakTheRequestAreRefused) {
  HttpTestServer server(Ok);
  auto t = NewCurlTransport({});
  struct Case {
    const char* what;
    std::string name, value, host, method;
  };
  const Case cases[] = {
      {"line break in value", "X-A", "a\r\nX-Injected: 1", "", "GET"},
      {"line feed in value", "X-A", "a\nb", "", "GET"},
      {"blank in name", "X A", "v", "", "GET"},
      {"line break in Host override", "X-A", "v", "h\r\nX-Injected: 1", "GET"},
      {"blank in method", "X-A", "v", "", "GET /x"},
  };
  for (const Case& tc : cases) {
    // The method comes from the case so that a method containing a blank can be tried.
    Request req = Make(tc.method, server.base_url() + "/");
    req.host = tc.host;
    req.header.Set(tc.name, tc.value);
    Collect c;
    RoundTripResult r = t->RoundTrip(req, c);
    EXPECT_TRUE(r.err.failed()) << tc.what;
    EXPECT_FALSE(r.got_response) << tc.what;
  }
  // Zero across all five cases: each rejection happened before anything was sent.
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST(CurlTransportWire, MethodsAndBodies) {
  // The server echoes the request body, so the handler's body equals exactly what arrived.
  HttpTestServer server([](const ServerRequest& r, ServerConn& c) { c.Write(HttpResponse(200, "OK", {}, r.body)); });
  auto t = NewCurlTransport({});
  struct Case {
    std::string method;
    std::optional<std::string> body;  // none: no body reader
    int64_t declared;
    std::string want_length;  // Content-Length as sent, "" for none
    bool want_chunked;
    std::string want_body;
  };
  // Rules traced by the table: GET and DELETE without a reader send no Content-Length, while POST
  // and PUT send "0". A declared length of -1 means unknown, so the body goes out chunked. A GET
  // with an empty reader still sends no Content-Length.
  const Case cases[] = {
      {"GET", std::nullopt, 0, "", false, ""},
      {"DELETE", std::nullopt, 0, "", false, ""},
      {"POST", std::nullopt, 0, "0", false, ""},
      {"PUT", std::nullopt, 0, "0", false, ""},
      {"POST", "hello", 5, "5", false, "hello"},
      {"PUT", "hello", 5, "5", false, "hello"},
      {"PATCH", "hello", 5, "5", false, "hello"},
      {"POST", "streamed without a length", -1, "", true, "streamed without a length"},
      {"PUT", "streamed without a length", -1, "", true, "streamed without a length"},
      {"POST", "", 0, "0", false, ""},
      {"GET", "", 0, "", false, ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.method + " declared " + std::to_string(tc.declared));
    Request req = Make(tc.method, server.base_url() + "/m");
    if (tc.body) req.body = base::StringReader(*tc.body);
    req.content_length = tc.declared;
    Collect c;
    RoundTripResult r = t->RoundTrip(req, c);
    ASSERT_TRUE(r.err.ok()) << r.err.message();
    // RoundTrip takes the body out of the request, so the same Request cannot be sent again with
    // its body.
    EXPECT_FALSE(req.body) << "the body is consumed";
    // Copied from the back of the log because the one server collects requests from every case.
    const ServerRequest s = server.requests().back();
    EXPECT_EQ(s.method, tc.method);
    EXPECT_EQ(s.Get("Content-Length"), tc.want_length);
    EXPECT_EQ(s.chunked, tc.want_chunked);
    EXPECT_EQ(s.body, tc.want_body);
    EXPECT_FALSE(s.Has("Content-Type")) << "no content type the caller did not set";
    EXPECT_EQ(c.body, tc.want_body);
  }
}

TEST(CurlTransportWire, HeadGetsHeadersWithoutBody) {
  // The header announces 1234 bytes but nothing follows. The reported length must come from the
  // header, and the exchange must finish without waiting for a body that HEAD never gets.
  HttpTestServer server(
      [](const ServerRequest&, ServerConn& c) { c.Write("HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n"); });
  auto t = NewCurlTransport({});
  Request req = Make("HEAD", server.base_url() + "/");
  Collect c;
  RoundTripResult r = t->RoundTrip(req, c);
  ASSERT_TRUE(r.err.ok()) << r.err.message();
  EXPECT_EQ(server.requests().at(0).method, "HEAD");
  EXPECT_EQ(c.resp.content_length, 1234);
  EXPECT_EQ(c.body, "");
}

// The server answers with the size it received; the check below compares the full body.
TEST(CurlTransportWire, LargePostGoesOutAtOnceWithoutExpect) {
  HttpTestServer server([](const ServerRequest& r, ServerConn& c) {
    c.Write(HttpResponse(200, "OK", {}, std::to_string(r.body.size())));
  });
  auto t = NewCurlTransport({});
  std::string data(1 << 20, '\0');
  // Bytes follow i * 131 % 251, for example 0, 131, 11 for i = 0, 1, 2, so a dropped or reordered
  // chunk changes the comparison at the end.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 % 251);
  Request req = Make("POST", server.base_url() + "/big");
  req.header.Set("Content-Type", "application/octet-stream");
  req.body = base::StringReader(data);
  req.content_length = static_cast<int64_t>(data.size());
  Collect c;
  RoundTripResult r = t->RoundTrip(req, c);
  ASSERT_TRUE(r.err.ok()) << r.err.message();
  const ServerRequest s = server.requests().at(0);
  // With no Expect header the transport cannot hold the body back waiting for a 100 Continue; the
  // megabyte goes out with the request.
  EXPECT_FALSE(s.Has("Expect"));
  EXPECT_EQ(s.Get("Content-Type"), "application/octet-stream");
  // EXPECT_TRUE rather than EXPECT_EQ keeps a mismatch from printing both megabyte strings.
  EXPECT_TRUE(s.body == data) << "body corrupted in transit";
}

// Runs once with a declared length of 5000, more than the 1000 bytes the reader gives, and once
// with -1 for chunked. In both cases the reader's own error must come back as r.err, the reader
// must be closed, and no response may reach the handler.
TEST(CurlTransportWire, BodyReadErrorIsTheExchangeError) {
  HttpTestServer server(Ok);
  auto t = NewCurlTransport({});
  base::Error disk = base::Error::New("disk read failed");
  for (int64_t declared : {int64_t{5000}, int64_t{-1}}) {
    bool closed = false;
    Request req = Make("POST", server.base_url() + "/");
    req.body = std::make_unique<FailingReader>(disk, &closed);
    req.content_length = declared;
    Collect c;
    RoundTripResult r = t->RoundTrip(req, c);
    EXPECT_TRUE(r.err == disk) << r.err.message();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(r.got_response);
    EXPECT_EQ(c.responses, 0);
  }
}

// The reader yields 5 bytes against a declared 10, and the error message must name the shortfall
// as "5 of 10".
TEST(CurlTransportWire, BodyShorterThanDeclaredFails) {
  HttpTestServer server(Ok);
  auto t = NewCurlTransport({});
  Request req = Make("PUT", server.base_url() + "/");
  req.body = base::StringReader("short");
  req.content_length = 10;
  Collect c;
  RoundTripResult r = t->RoundTrip(req, c);
  ASSERT_TRUE(r.err.failed());
  EXPECT_NE(r.err.message().find("5 of 10"), std::string::npos) << r.err.message();
}

// ---------------------------------------------------------------------------
// Responses.

TEST(CurlTransportResponse, StatusHeadersAndLength) {
  struct Case {
    std::string raw_head;  // status line and header lines, without the blank line
    std::string body;
    std::string want_status;
    int want_code;
    int64_t want_length;
  };
  // A 404 without a reason phrase is reported with the standard one. Chunked bodies and HTTP/1.0
  // bodies that end at close report -1 for unknown length, while 204 reports 0 although it carries
  // no Content-Length.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 2", "ok", "200 OK", 200, 2},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 0", "", "404 Not Found", 404, 0},
      {"HTTP/1.1 404\r\nContent-Length: 0", "", "404 Not Found", 404, 0},  // no reason: the standard one
      {"HTTP/1.1 579 Custom Reason Here\r\nContent-Length: 0", "", "579 Custom Reason Here", 579, 0},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked", "3\r\nabc\r\n0\r\n\r\n", "200 OK", 200, -1},
      {"HTTP/1.1 204 No Content", "", "204 No Content", 204, 0},
      {"HTTP/1.0 200 OK", "until close", "200 OK", 200, -1},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.raw_head);
    // A fresh server per case, capturing tc by reference. Every response carries X-Log twice with
    // differently cased names, and both values are expected under one name, in order. CloseAfter
    // ends the connection, which is what terminates the HTTP/1.0 body.
    HttpTestServer server([&](const ServerRequest&, ServerConn& c) {
      c.Write(tc.raw_head + "\r\nX-Log: first\r\nx-log: second\r\n\r\n" + tc.body);
      c.CloseAfter();
    });
    auto t = NewCurlTransport({});
    Request req = Make("GET", server.base_url() + "/");
    Collect c;
    RoundTripResult r = t->RoundTrip(req, c);
    ASSERT_TRUE(r.err.ok()) << r.err.message();
    EXPECT_TRUE(r.got_response);
    EXPECT_EQ(c.responses, 1);
    EXPECT_EQ(c.resp.status, tc.want_status);
    EXPECT_EQ(c.resp.status_code, tc.want_code);
    EXPECT_EQ(c.resp.content_length, tc.want_length);
    EXPECT_EQ(c.resp.header.Values("X-Log"), (std::vector<std::string>{"first", "second"}));
  }
}

TEST(CurlTransportResponse, GzipOnlyWhenTheTransportAsksForIt) {
  const std::string text(20000, 'z');
  const std::string packed = Gzip(text);
  // Compresses only when the request asked for gzip, so the body the handler sees shows whether
  // the transport asked and whether it inflated.
  HttpTestServer server([&](const ServerRequest& r, ServerConn& c) {
    if (r.Get("Accept-Encoding").find("gzip") != std::string::npos)
      c.Write(HttpResponse(200, "OK", {{"Content-Encoding", "gzip"}}, packed));
    else
      c.Write(HttpResponse(200, "OK", {}, text));
  });
  struct Case {
    const char* what;
    bool transparent;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string want_sent;  // Accept-Encoding on the wire
    bool want_text;         // body delivered as the plain text
    int64_t want_length;
  };
  // The transport asks for gzip and inflates, reporting -1 because the decoded size is not known
  // up front. A Range request never asks, so the plain 20000 bytes arrive. When the caller sets
  // Accept-Encoding itself, the packed bytes are delivered untouched with their wire length.
  // Turned off, nothing is asked.
  const Case cases[] = {
      {"transport asks and inflates", true, {}, "gzip", true, -1},
      {"a Range request never asks", true, {{"Range", "bytes=0-"}}, "", true, 20000},
      {"the caller's own Accept-Encoding: no inflating",
       true,
       {{"Accept-Encoding", "gzip"}},
       "gzip",
       false,
       static_cast<int64_t>(packed.size())},
      {"switched off", false, {}, "", true, 20000},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    TransportOptions o;
    o.transparent_gzip = tc.transparent;
    auto t = NewCurlTransport(o);
    Request req = Make("GET", server.base_url() + "/");
    for (const auto& [n, v] : tc.headers) req.header.Set(n, v);
    Collect c;
    RoundTripResult r = t->RoundTrip(req, c);
    ASSERT_TRUE(r.err.ok()) << r.err.message();
    EXPECT_EQ(server.requests().back().Get("Accept-Encoding"), tc.want_sent);
    EXPECT_EQ(c.body == text, tc.want_text);
    if (!tc.want_text) {
      EXPECT_EQ(c.body, packed);
    }
    EXPECT_EQ(c.resp.content_length, tc.want_length);
  }
}

TEST(CurlTransportResponse, RedirectsFollowedWithinTheLimit) {
  // Targets look like "/hop/N"; substr(5) skips "/hop/" and leaves N.
  HttpTestServer server([](const ServerRequest& r, ServerConn& c) {
    // /hop/N redirects to /hop/N-1; /hop/0 is the page.
    int n = std::stoi(r.target.substr(5));
    if (n == 0)
      c.Write(HttpResponse(200, "OK", {{"X-Page", "final"}}, "page"));
    else
      c.Write(HttpResponse(302, "Found", {{"Location", "/hop/" + std::to_string(n - 1)}}, "moved"));
  });
  struct Case {
    long max_redirects;
    int hops;
    bool want_ok;
    int want_code;
    std::string want_body;
  };
  // A limit of 3 with 3 hops succeeds, so the limit counts redirects followed. A limit of 2 fails
  // with an error mentioning "redirect" and delivers no response. A limit of 0 follows nothing,
  // and the first 302 with its body "moved" becomes the response.
  const Case cases[] = {
      {10, 3, true, 200, "page"},
      {3, 3, true, 200, "page"},
      {2, 3, false, 0, ""},
      {0, 3, true, 302, "moved"},  // nothing followed: the redirect is the response
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE("limit " + std::to_string(tc.max_redirects));
    TransportOptions o;
    o.max_redirects = tc.max_redirects;
    auto t = NewCurlTransport(o);
    Request req = Make("GET", server.base_url() + "/hop/" + std::to_string(tc.hops));
    Collect c;
    RoundTripResult r = t->RoundTrip(req, c);
    EXPECT_EQ(r.err.ok(), tc.want_ok) << r.err.message();
    EXPECT_EQ(r.got_response, tc.want_ok);
    EXPECT_EQ(c.responses, tc.want_ok ? 1 : 0);
    EXPECT_EQ(c.resp.status_code, tc.want_code);
    EXPECT_EQ(c.body, tc.want_body);
    if (!tc.want_ok) {
      EXPECT_NE(r.err.message().find("redirect"), std::string::npos) << r.err.message();
    }
  }
}

// Notes each connection hook with the requests its server had seen by then,
// between the redirects and the response.
class ConnectLog final : public ResponseHandler {
 public:
  // seen_ maps a port to the number of requests that server has logged so far, which shows whether
  // the hook ran before the request went out.
  explicit ConnectLog(std::function<size_t(int port)> seen) : seen_(std::move(seen)) {}
  // throw_in_hook makes the hook throw, so a test can check that the transport turns the exception
  // into a failed exchange.
  void OnConnected(const std::string& ip, int port) override {
    if (throw_in_hook) throw std::runtime_error("hook");
    events.push_back(ip + ":" + std::to_string(port) + " seen " + std::to_string(seen_(port)));
  }
  void OnRedirect(const Response& r) override { events.push_back("redirect " + std::to_string(r.status_code)); }
  void OnResponse(const Response& r) override { events.push_back("response " + std::to_string(r.status_code)); }
  base::Error OnBody(std::string_view) override { return {}; }
  std::vector<std::string> events;
  bool throw_in_hook = false;

 private:
  std::function<size_t(int port)> seen_;
};

TEST(CurlTransportResponse, ConnectionHookNamesEachConnectionBeforeItsRequest) {
  // b redirects /hop to its own /end; a, below, redirects everything to b's /hop, so one round
  // trip crosses both servers.
  HttpTestServer b([](const ServerRequest& r, ServerConn& c) {
    if (r.target == "/hop")
      c.Write(HttpResponse(302, "Found", {{"Location", "/end"}}, "moved"));
    else
      c.Write(HttpResponse(200, "OK", {}, "page"));
  });
  HttpTestServer a([&](const ServerRequest&, ServerConn& c) {
    c.Write(HttpResponse(302, "Found", {{"Location", b.base_url() + "/hop"}}, "moved"));
  });
  // Only two ports are in play, so anything that is not a's port is b's.
  auto seen = [&](int port) { return port == a.port() ? a.requests().size() : b.requests().size(); };
  const std::string at_a = "127.0.0.1:" + std::to_string(a.port());
  const std::string at_b = "127.0.0.1:" + std::to_string(b.port());
  auto t = NewCurlTransport({});

  // A new connection to a, one to b, and b's kept one for its redirect;
  // none of the requests had reached its server when the hook ran.
  Request req = Make("GET", a.base_url() + "/start");
  ConnectLog log(seen);
  RoundTripResult r = t->RoundTrip(req, log);
  ASSERT_TRUE(r.err.ok()) << r.err.message();
  // The hook runs even for the kept connection to b ("seen 1"). As the expected list shows, each
  // redirect is reported after the hook for the connection that carries the following request.
  // b.connections() of 1 confirms that /end went out over the connection /hop used.
  EXPECT_EQ(log.events, (std::vector<std::string>{at_a + " seen 0", at_b + " seen 0", "redirect 302", at_b + " seen 1",
                                                  "redirect 302", "response 200"}));
  EXPECT_EQ(b.connections(), 1);

  // The next exchange over the kept connection is named too.
  Request again = Make("GET", b.base_url() + "/end");
  ConnectLog log2(seen);
  ASSERT_TRUE(t->RoundTrip(again, log2).err.ok());
  // "seen 2": b had answered /hop and /end when this third request's hook ran.
  EXPECT_EQ(log2.events, (std::vector<std::string>{at_b + " seen 2", "response 200"}));

  // A hook that fails ends the exchange before its request goes out.
  Request refused = Make("GET", b.base_url() + "/end");
  ConnectLog failing(seen);
  failing.throw_in_hook = true;
  RoundTripResult f = t->RoundTrip(refused, failing);
  EXPECT_TRUE(f.err.failed());
  EXPECT_FALSE(f.got_response);
  // Still 3: the request whose hook threw never reached b.
  EXPECT_EQ(b.requests().size(), 3u);
}

TEST(CurlTransportResponse, InterimResponsesAreSkipped) {
  HttpTestServer server([](const ServerRequest&, ServerConn& c) {
    // Two interim responses precede the final one; only the 201 may reach the handler, and the
    // 103's Link header must not leak into it.
    c.Write("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n");
    c.Write(HttpResponse(201, "Created", {{"X-Final", "yes"}}, "made"));
  });
  auto t = NewCurlTransport({});
  Request req = Make("POST", server.base_url() + "/");
  req.body = base::StringReader("x");
  req.content_length = 1;
  Collect c;
  RoundTripResult r = t->RoundTrip(req, c);
  ASSERT_TRUE(r.err.ok()) << r.err.message();
  EXPECT_EQ(c.responses, 1);
  EXPECT_EQ(c.resp.status, "201 Created");
  EXPECT_EQ(c.resp.header.Get("X-Final"), "yes");
  EXPECT_FALSE(c.resp.header.Has("Link"));
  EXPECT_EQ(c.body, "made");
}

TEST(CurlTransportResponse, HandlerErrorAbortsTheBody) {
  // A megabyte body gives the abort room to cut the transfer short, which the size check below
  // shows.
  HttpTestServer server(
      [](const ServerRequest&, ServerConn& c) { c.Write(HttpResponse(200, "OK", {}, std::string(1 << 20, 'b'))); });
  auto t = NewCurlTransport({});
  Request req = Make("GET", server.base_url() + "/");
  Collect c;
  c.body_error = base::Error::New("disk full");
  RoundTripResult r = t->RoundTrip(req, c);
  // The handler's own error is the result. got_response stays true because the headers had been
  // delivered before the body failed.
  EXPECT_TRUE(r.err == c.body_error) << r.err.message();
  EXPECT_TRUE(r.got_response);
  EXPECT_LT(c.body.size(), size_t{1} << 20);
}

TEST(CurlTransportResponse, BufferedBodyWithLimit) {
  HttpTestServer server([](const ServerRequest& r, ServerConn& c) {
    c.Write(HttpResponse(200, "OK", {}, std::string(r.target == "/big" ? 5000 : 100, 'j')));
  });
  auto t = NewCurlTransport({});
  Request small = Make("GET", server.base_url() + "/small");
  // The limit of 1000 admits the 100-byte body. The 5000-byte one must fail with a message naming
  // the limit.
  auto ok = RoundTripBuffered(*t, small, 1000);
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok->resp.status_code, 200);
  EXPECT_EQ(ok->body, std::string(100, 'j'));

  Request big = Make("GET", server.base_url() + "/big");
  auto too_big = RoundTripBuffered(*t, big, 1000);
  ASSERT_FALSE(too_big.ok());
  EXPECT_NE(too_big.error().message().find("1000"), std::string::npos) << too_big.error().message();
}

// ---------------------------------------------------------------------------
// Time limits and connection failures.

TEST(CurlTransportTimeouts, NoResponseHeadersWithinTheLimit) {
  // The server sleeps without answering, so only the 300 ms header limit can end the exchange.
  // Both a bare GET and a POST with a body must fail as kTimeout with the same message.
  HttpTestServer server([](const ServerRequest&, ServerConn& c) { c.Sleep(5s); });
  TransportOptions o;
  o.response_header_timeout = 300ms;
  auto t = NewCurlTransport(o);
  for (bool with_body : {false, true}) {
    Request req = Make(with_body ? "POST" : "GET", server.base_url() + "/");
    if (with_body) {
      req.body = base::StringReader("payload");
      req.content_length = 7;
    }
    Collect c;
    RoundTripResult r = t->RoundTrip(req, c);
    ASSERT_TRUE(r.err.failed());
    EXPECT_NE(r.err.message().find("timeout awaiting response headers"), std::string::npos) << r.err.message();
    EXPECT_FALSE(r.got_response);
    EXPECT_EQ(r.failure, RoundTripResult::Failure::kTimeout);
  }
}

TEST(CurlTransportTimeouts, TlsHandshakeUnansweredWithinTheConnectLimit) {
  // The kernel completes the TCP handshake for a listener that never
  // accepts; the ClientHello then goes unanswered.
  int fd = testing_support::OpenTcpSocket();
  // A zero port makes bind pick a free one, which getsockname then reads back into a.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;  // ws2tcpip.h declares it on Windows too
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The backlog lets the kernel finish the TCP handshake, so the 300 ms connect limit expires
  // during TLS, and the failure is expected as kTls rather than a connect timeout.
  ASSERT_EQ(::listen(fd, 8), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  auto t = NewCurlTransport({.connect_timeout = 300ms});
  Request req = Make("GET", "https://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/");
  Collect c;
  RoundTripResult r = t->RoundTrip(req, c);
  // Closed only after the round trip so the listener exists for the whole attempt.
  testing_support::CloseSocket(fd);
  ASSERT_TRUE(r.err.failed());
  EXPECT_FALSE(r.got_response);
  EXPECT_EQ(r.failure, RoundTripResult::Failure::kTls) << r.err.message();
}

TEST(CurlTransportResponse, RedirectLoopIsNamedAndEveryRedirectReported) {
  // Every request is redirected to /b, forever. With a limit of 4, OnRedirect must see four
  // redirects, all to /b, and then the exchange fails as kRedirectLoop without any OnResponse.
  HttpTestServer server([](const ServerRequest& r, ServerConn& c) {
    // /a -> /b -> /b -> ...
    c.Write(HttpResponse(302, "Found", {{"Location", "/b"}}));
    (void)r;
  });
  class Redirects final : public ResponseHandler {
   public:
    void OnResponse(const Response&) override { ++responses; }
    base::Error OnBody(std::string_view) override { return {}; }
    void OnRedirect(const Response& r) override { locations.push_back(std::string(r.header.Get("Location"))); }
    int responses = 0;
    std::vector<std::string> locations;
  };
  TransportOptions o;
  o.max_redirects = 4;
  auto t = NewCurlTransport(o);
  Request req = Make("GET", server.base_url() + "/a");
  Redirects h;
  RoundTripResult r = t->RoundTrip(req, h);
  ASSERT_TRUE(r.err.failed());
  EXPECT_FALSE(r.got_response);
  EXPECT_EQ(h.responses, 0);
  EXPECT_EQ(r.failure, RoundTripResult::Failure::kRedirectLoop);
  EXPECT_EQ(h.locations, (std::vector<std::string>{"/b", "/b", "/b", "/b"}));
}

TEST(CurlTransportTimeouts, SlowBodyIsNotLimited) {
  HttpTestServer server([](const ServerRequest&, ServerConn& c) {
    // The body is split by a 900 ms pause, three times the header limit; the check that it still
    // completes shows the limit stops applying once headers have arrived.
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab");
    c.Sleep(900ms);
    c.Write("cd");
  });
  TransportOptions o;
  o.response_header_timeout = 300ms;
  auto t = NewCurlTransport(o);
  Request req = Make("GET", server.base_url() + "/");
  Collect c;
  RoundTripResult r = t->RoundTrip(req, c);
  ASSERT_TRUE(r.err.ok()) << r.err.message();
  EXPECT_EQ(c.body, "abcd");
}

TEST(CurlTransportTimeouts, TotalLimitEndsASlowBody) {
  HttpTestServer server([](const ServerRequest&, ServerConn& c) {
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab");
    c.Sleep(5s);
    c.Write("cd");
  });
  TransportOptions o;
  // total_timeout cuts the exchange off after the headers and "ab" were delivered, so got_response
  // is true while the call still fails.
  o.total_timeout = 300ms;
  auto t = NewCurlTransport(o);
  Request req = Make("GET", server.base_url() + "/");
  Collect c;
  RoundTripResult r = t->RoundTrip(req, c);
  ASSERT_TRUE(r.err.failed());
  EXPECT_TRUE(r.got_response);
  EXPECT_EQ(c.body, "ab");
}

TEST(CurlTransportTimeouts, ConnectionRefused) {
  auto t = NewCurlTransport({.connect_timeout = 2s});
  // Nothing listens on this port, so the connect is refused rather than timing out.
  const std::string port = std::to_string(testing_support::UnusedPort());
  Request req = Make("GET", "http://localhost:" + port + "/");
  Collect c;
  RoundTripResult r = t->RoundTrip(req, c);
  ASSERT_TRUE(r.err.failed());
  EXPECT_FALSE(r.got_response);
  EXPECT_EQ(r.failure, RoundTripResult::Failure::kRefused);
  // libcurl's text, then the detail naming the address.
  EXPECT_TRUE(r.err.message().starts_with("Couldn't connect to server: ")) << r.err.message();
  EXPECT_NE(r.err.message().find("localhost"), std::string::npos) << r.err.message();
  // The address tried, which libcurl's words do not name for a host name.
  EXPECT_TRUE(r.tried_address == "127.0.0.1:" + port || r.tried_address == "[::1]:" + port) << r.tried_address;
}

TEST(CurlTransportTimeouts, BadUrlsFailBeforeSending) {
  auto t = NewCurlTransport({});
  // An unsupported scheme, a missing scheme, a missing host and a blank inside the host.
  for (const char* url : {"ftp://127.0.0.1/x", "127.0.0.1/x", "http://", "http://a b/"}) {
    Request req = Make("GET", url);
    Collect c;
    RoundTripResult r = t->RoundTrip(req, c);
    EXPECT_TRUE(r.err.failed()) << url;
  }
}

// ---------------------------------------------------------------------------
// Connections.

TEST(CurlTransportConnections, ReusedOnlyWhenAllowed) {
  HttpTestServer server(Ok);
  for (bool reuse : {true, false}) {
    TransportOptions o;
    o.reuse_connections = reuse;
    auto t = NewCurlTransport(o);
    // The server is shared by both passes, so connections are counted from a snapshot: 3 requests
    // need 1 connection with reuse and 3 without.
    int before = server.connections();
    for (int i = 0; i < 3; ++i) {
      Request req = Make("GET", server.base_url() + "/");
      Collect c;
      RoundTripResult r = t->RoundTrip(req, c);
      ASSERT_TRUE(r.err.ok()) << r.err.message();
    }
    EXPECT_EQ(server.connections() - before, reuse ? 1 : 3);
  }
}

TEST(CurlTransportConnections, UsableAfterEveryKindOfFailure) {
  HttpTestServer server([](const ServerRequest& r, ServerConn& c) {
    if (r.target == "/stall") {
      c.Sleep(2s);
    } else if (r.target == "/loop") {
      c.Write(HttpResponse(302, "Found", {{"Location", "/loop"}}));
    } else if (r.target == "/big") {
      c.Write(HttpResponse(200, "OK", {}, std::string(1 << 20, 'b')));
    } else {
      c.Write(HttpResponse(200, "OK", {}, "fine"));
    }
  });
  TransportOptions o;
  o.response_header_timeout = 300ms;
  o.max_redirects = 3;
  auto t = NewCurlTransport(o);
  // Nothing listens on this port, so this case fails with a refused connection.
  const std::string refused = "http://127.0.0.1:" + std::to_string(testing_support::UnusedPort()) + "/";
  struct Case {
    const char* what;
    std::string url;
    bool fail_body;
    bool fail_handler;
  };
  // Every bad request is a POST; only the body-error case gets a reader, declared at 4000 while it
  // hands out 1000. Each failure is followed by a plain GET on the same transport that must
  // succeed and read "fine".
  const Case cases[] = {
      {"refused", refused, false, false},
      {"header timeout", server.base_url() + "/stall", false, false},
      {"redirect limit", server.base_url() + "/loop", false, false},
      {"handler abort", server.base_url() + "/big", false, true},
      {"body read error", server.base_url() + "/post", true, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    Request bad = Make("POST", tc.url);
    bool closed = false;
    if (tc.fail_body) {
      bad.body = std::make_unique<FailingReader>(base::Error::New("broken"), &closed);
      bad.content_length = 4000;
    }
    Collect c1;
    if (tc.fail_handler) c1.body_error = base::Error::New("stop");
    RoundTripResult r1 = t->RoundTrip(bad, c1);
    ASSERT_TRUE(r1.err.failed());

    Request good = Make("GET", server.base_url() + "/ok");
    Collect c2;
    RoundTripResult r2 = t->RoundTrip(good, c2);
    ASSERT_TRUE(r2.err.ok()) << r2.err.message();
    EXPECT_EQ(c2.body, "fine");
  }
}

TEST(CurlTransportConnections, SeveralThreadsOnOneTransport) {
  HttpTestServer server([](const ServerRequest& r, ServerConn& c) {
    c.Sleep(5ms);  // let the requests overlap
    c.Write(HttpResponse(200, "OK", {}, r.body));
  });
  auto t = NewCurlTransport({});
  // Four threads each post eight distinct payloads to an echo server and check that they get their
  // own payload back.
  constexpr int kThreads = 4, kEach = 8;
  // Each thread writes only its own slot, so no locking is needed; the slots are read only after
  // join.
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int j = 0; j < kEach; ++j) {
        std::string payload = "thread " + std::to_string(i) + " request " + std::to_string(j);
        Request req = Make("POST", server.base_url() + "/");
        req.body = base::StringReader(payload);
        req.content_length = static_cast<int64_t>(payload.size());
        Collect c;
        RoundTripResult r = t->RoundTrip(req, c);
        if (r.err.failed())
          failures[i] += r.err.message() + "; ";
        else if (c.body != payload)
          failures[i] += "got " + c.body + " for " + payload + "; ";
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
  EXPECT_EQ(server.requests().size(), size_t{kThreads * kEach});
  // Requests overlap, so up to one connection per thread may be opened but no more.
  EXPECT_LE(server.connections(), kThreads) << "connections are kept between requests";
}

TEST(CurlTransportConnections, ProxyOnlyFromTheEnvironmentWhenAsked) {
  HttpTestServer origin([](const ServerRequest&, ServerConn& c) { c.Write(HttpResponse(200, "OK", {}, "origin")); });
  HttpTestServer proxy([](const ServerRequest&, ServerConn& c) { c.Write(HttpResponse(200, "OK", {}, "proxy")); });
  // http_proxy points at the proxy server, and both spellings of no_proxy are cleared so no
  // exemption can skip the proxy.
  ScopedEnv http_proxy("http_proxy", proxy.base_url().c_str());
  ScopedEnv no_proxy("no_proxy", nullptr);
  ScopedEnv no_proxy_upper("NO_PROXY", nullptr);
  for (bool from_env : {false, true}) {
    TransportOptions o;
    o.proxy_from_environment = from_env;
    auto t = NewCurlTransport(o);
    Request req = Make("GET", origin.base_url() + "/x");
    Collect c;
    RoundTripResult r = t->RoundTrip(req, c);
    ASSERT_TRUE(r.err.ok()) << r.err.message();
    EXPECT_EQ(c.body, from_env ? "proxy" : "origin");
  }
  // Only the pass that read the environment used the proxy. It received the absolute URL as its
  // target, the form a request to a proxy takes.
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].target, origin.base_url() + "/x");
}

// ---------------------------------------------------------------------------
// TLS.

class CurlTransportTls : public ::testing::Test {
 protected:
  // Two separate certificate authorities are created once per suite: "trusted", whose CA file the
  // tests name in SSL_CERT_FILE, and "rogue", which is never named there. The raw pointers are
  // freed in TearDownTestSuite.
  static void SetUpTestSuite() {
    pki_ = new testing_support::TestPki("trusted");
    rogue_ = new testing_support::TestPki("rogue");
  }
  static void TearDownTestSuite() {
    delete pki_;
    delete rogue_;
  }
  static testing_support::TestPki* pki_;
  static testing_support::TestPki* rogue_;
};
testing_support::TestPki* CurlTransportTls::pki_ = nullptr;
testing_support::TestPki* CurlTransportTls::rogue_ = nullptr;

TEST_F(CurlTransportTls, CertificateNamesAndOverride) {
  ScopedEnv ca("SSL_CERT_FILE", pki_->ca_file().c_str());
  struct Case {
    const char* what;
    std::vector<std::string> cert_names;
    bool rogue_ca;
    std::string url_host;  // host of the URL; the port is the server's
    std::string override_host;
    bool accept_override;
    bool want_ok;
  };
  // Covers names in the certificate against the URL host and the Host override. The override is
  // accepted only when accept_override_name is set, and its port is ignored in the name check. The
  // URL's own name or address stays valid alongside an override, wildcards match, and a
  // certificate from the rogue CA fails whatever names it carries.
  const Case cases[] = {
      {"name of the URL", {"localhost"}, false, "localhost", "", false, true},
      {"address of the URL", {"127.0.0.1"}, false, "127.0.0.1", "", false, true},
      {"wrong name", {"other.test"}, false, "localhost", "", false, false},
      {"override name not accepted unless asked",
       {"cdn.example.test"},
       false,
       "localhost",
       "cdn.example.test",
       false,
       false},
      {"override name accepted", {"cdn.example.test"}, false, "localhost", "cdn.example.test", true, true},
      {"override with a port", {"cdn.example.test"}, false, "127.0.0.1", "cdn.example.test:8443", true, true},
      {"URL name still accepted with override", {"localhost"}, false, "localhost", "cdn.example.test", true, true},
      {"URL address still accepted with override", {"127.0.0.1"}, false, "127.0.0.1", "cdn.example.test", true, true},
      {"neither name", {"other.test"}, false, "localhost", "cdn.example.test", true, false},
      {"override name, untrusted CA", {"cdn.example.test"}, true, "localhost", "cdn.example.test", true, false},
      {"URL name, untrusted CA", {"localhost"}, true, "localhost", "", false, false},
      {"wildcard for the override", {"*.example.test"}, false, "localhost", "cdn.example.test", true, true},
  };
  int n = 0;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    // n gives each issued leaf its own label.
    auto files = (tc.rogue_ca ? rogue_ : pki_)->Issue(tc.cert_names, "leaf" + std::to_string(n++));
    HttpTestServer server(Ok, files.cert, files.key);
    TransportOptions o;
    o.accept_override_name = tc.accept_override;
    auto t = NewCurlTransport(o);
    Request req = Make("GET", "https://" + tc.url_host + ":" + std::to_string(server.port()) + "/");
    req.host = tc.override_host;
    Collect c;
    RoundTripResult r = t->RoundTrip(req, c);
    EXPECT_EQ(r.err.ok(), tc.want_ok) << r.err.message();
    if (tc.want_ok) {
      EXPECT_EQ(c.body, "ok");
      // A successful https exchange must report a nonzero handshake time. When an override is set,
      // the Host header carries it as given, port included.
      EXPECT_GT(r.timings.tls_handshake.count(), 0);
      if (!tc.override_host.empty()) {
        EXPECT_EQ(server.requests().at(0).Get("Host"), tc.override_host);
      }
    } else {
      // Failures must mention SSL and leave the server with no request, since the handshake failed
      // before anything was sent.
      EXPECT_NE(r.err.message().find("SSL"), std::string::npos) << r.err.message();
      EXPECT_TRUE(server.requests().empty());
    }
  }
}

// The certificate names only cdn.example.test, served behind a localhost URL. Requests go out in
// order: cdn, evil.test, no override, then cdn again. Only the two cdn requests may succeed, so a
// connection checked for one override name must not carry a request for a different name or for
// none.
TEST_F(CurlTransportTls, ConnectionCheckedForOneOverrideServesNoOther) {
  ScopedEnv ca("SSL_CERT_FILE", pki_->ca_file().c_str());
  auto files = pki_->Issue({"cdn.example.test"}, "shared");
  HttpTestServer server(Ok, files.cert, files.key);
  TransportOptions o;
  o.accept_override_name = true;
  auto t = NewCurlTransport(o);
  std::string url = "https://localhost:" + std::to_string(server.port()) + "/";
  for (const char* host : {"cdn.example.test", "evil.test", "", "cdn.example.test"}) {
    SCOPED_TRACE(host);
    Request req = Make("GET", url);
    req.host = host;
    Collect c;
    RoundTripResult r = t->RoundTrip(req, c);
    EXPECT_EQ(r.err.ok(), std::string(host) == "cdn.example.test") << r.err.message();
  }
  // Two requests arrived: the two cdn.example.test ones.
  EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
}  // namespace net

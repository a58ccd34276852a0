// Both RPC generations over a real HTTP exchange: the libcurl transport
// against a small HTTP server on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "rpc/v1/rpc_client.h"
#include "rpc/v1/transport.h"
#include "rpc/v2/rpc_client.h"
#include "rpc/v2/transport.h"
#include "testing/env.h"
#include "testing/http_stub_server.h"

namespace rpc {
namespace {

using testing_support::HttpStubServer;
using testing_support::StubRequest;

// The reply table, chosen by the request path.
std::string Answer(const StubRequest& r) {
  // The query is cut off before matching, so /ok?x=1 is answered like /ok.
  const std::string p = r.target.substr(0, r.target.find('?'));
  if (p == "/ok") return HttpStubServer::Reply(200, {"Content-Type: application/json"}, R"({"hash":"h","key":"k"})");
  if (p == "/empty") return HttpStubServer::Reply(200, {"Content-Type: application/json"}, "");
  // A hand-written status line and headers, with no body and no Content-Type.
  if (p == "/nocontent") return "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
  if (p == "/created") return HttpStubServer::Reply(201, {"Content-Type: application/json"}, R"({"hash":"c"})");
  if (p == "/bad")
    return HttpStubServer::Reply(400, {"Content-Type: application/json; charset=utf-8", "X-Reqid: srv-9"},
                                 R"({"error":"invalid argument"})");
  if (p == "/bad-noerror") return HttpStubServer::Reply(400, {"Content-Type: application/json"}, R"({"m":1})");
  if (p == "/boom") return HttpStubServer::Reply(500, {"Content-Type: text/plain"}, "boom");
  if (p == "/unauth") return HttpStubServer::Reply(401, {"Content-Type: application/json"}, "");
  if (p == "/odd") return HttpStubServer::Reply(579, {"Content-Type: text/plain"}, "odd");
  if (p == "/logs")
    return HttpStubServer::Reply(200, {"X-Log: UP:1", "X-Log: RS:2;MQ", "Content-Type: application/json"}, "{}");
  // Any unknown path, such as /missing, gets an HTML 404.
  return HttpStubServer::Reply(404, {"Content-Type: text/html"}, "<h1>no</h1>");
}

// Only the connect limit is set; every other option keeps its default.
std::shared_ptr<net::Transport> LoopbackTransport() {
  net::TransportOptions o;
  o.connect_timeout = std::chrono::seconds(5);
  return net::NewCurlTransport(o);
}

struct Ret {
  std::string hash;
};
void from_json(const nlohmann::json& j, Ret& r) {
  // A missing hash leaves the field untouched, so a preset "-" shows whether a reply body was
  // decoded at all.
  if (auto it = j.find("hash"); it != j.end()) it->get_to(r.hash);
}

class V1Logger final : public v1::Logger {
 public:
  // The atomic counter gives each concurrent call a distinct id: rq0, rq1, and so on.
  std::string ReqId() override { return "rq" + std::to_string(next_++); }
  void Xput(const std::vector<std::string>& logs) override {
    // Xput may be called from several threads at once, so the appends are serialised.
    std::lock_guard<std::mutex> lock(mu_);
    got.push_back(logs);
  }
  std::atomic<int> next_{0};
  std::mutex mu_;
  std::vector<std::vector<std::string>> got;
};

TEST(RpcWire, V1ReplyTable) {
  HttpStubServer srv(Answer);
  v1::Client c(LoopbackTransport());
  const struct {
    std::string path;
    bool ok;
    int64_t code;
    std::string text;
    std::string hash;
  } cases[] = {
      {"/ok", true, 0, "", "h"},
      {"/empty", true, 0, "", "-"},
      {"/nocontent", true, 0, "", "-"},
      {"/created", false, 201, "Created", "c"},
      {"/bad", false, 400, "invalid argument", "-"},
      {"/boom", false, 500, "Internal Server Error", "-"},
      {"/unauth", false, 401, "Unauthorized", "-"},
      {"/odd", false, 579, "", "-"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    // Preset to "-" so that rows whose reply was not decoded keep it. /created fails yet still
    // yields "c", because its 2xx body is decoded before the status is judged.
    Ret ret{"-"};
    base::Error err = c.Call(nullptr, &ret, srv.Url(k.path));
    EXPECT_EQ(err.ok(), k.ok) << err.message();
    if (k.code) {
      ASSERT_NE(err.As<v1::ErrorInfo>(), nullptr) << err.message();
      EXPECT_EQ(err.As<v1::ErrorInfo>()->Code, k.code);
      // The message is the JSON error text when there is one, else the status text, which is empty
      // for the unnamed 579.
      EXPECT_EQ(err.message(), k.text);
    }
    EXPECT_EQ(ret.hash, k.hash);
  }
  // Reqid comes from the server's X-Reqid reply header.
  base::Error bad = c.GetCall(nullptr, nullptr, srv.Url("/bad"));
  ASSERT_NE(bad.As<v1::ErrorInfo>(), nullptr);
  EXPECT_EQ(bad.As<v1::ErrorInfo>()->Reqid, "srv-9");
}

TEST(RpcWire, V1RequestsOnTheWire) {
  HttpStubServer srv(Answer);
  v1::Client c(LoopbackTransport());
  V1Logger l;
  // Call sends POST with a form content type and an empty body; the two X-Log reply headers reach
  // the logger as one batch.
  ASSERT_TRUE(c.Call(&l, nullptr, srv.Url("/logs")).ok());
  ASSERT_TRUE(c.GetCallWithForm(nullptr, nullptr, srv.Url("/ok"), {{"b", {"2"}}, {"a", {"1"}}}).ok());
  ASSERT_TRUE(c.GetCallWithForm(nullptr, nullptr, srv.Url("/ok?x=1"), {{"a", {"1"}}}).ok());
  ASSERT_TRUE(c.CallWith(&l, nullptr, srv.Url("/ok"), "application/octet-stream", base::StringReader("0123456789"), 10)
                  .ok());
  net::Request own;
  own.method = "POST";
  own.url = srv.Url("/ok");
  own.header.Set("User-Agent", "caller/2");
  ASSERT_TRUE(c.Do(&l, own).ok());

  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].header.Get("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(reqs[0].body, "");
  EXPECT_EQ(reqs[0].header.Get("X-Reqid"), "rq0");
  EXPECT_EQ(reqs[0].header.Get("User-Agent"), v1::UserAgent());
  ASSERT_EQ(l.got.size(), 1u);
  EXPECT_EQ(l.got[0], (std::vector<std::string>{"UP:1", "RS:2;MQ"}));

  // Form keys come out sorted, and when ?x=1 is already present they are appended after it.
  EXPECT_EQ(reqs[1].target, "/ok?a=1&b=2");
  // GetCallWithForm without a logger sends no request id.
  EXPECT_FALSE(reqs[1].header.Has("X-Reqid"));
  EXPECT_EQ(reqs[2].target, "/ok?x=1&a=1");
  EXPECT_EQ(reqs[3].body, "0123456789");
  EXPECT_EQ(reqs[3].header.Get("Content-Length"), "10");
  // A User-Agent set by the caller on Do is kept, not replaced with v1's.
  EXPECT_EQ(reqs[4].header.Get("User-Agent"), "caller/2");
}

TEST(RpcWire, V1ConcurrentCallsShareOneClientAndLogger) {
  HttpStubServer srv(Answer);
  const v1::Client c(LoopbackTransport());
  V1Logger l;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // 4 threads times 15 calls gives 60 requests; 60 distinct X-Reqid values and 60 logger batches
  // show that no id was reused and no Xput was lost.
  constexpr int kThreads = 4, kCalls = 15;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) {
        Ret ret;
        if (c.CallWith(&l, &ret, srv.Url("/logs"), "text/plain", base::StringReader("x"), 1).failed()) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::set<std::string> ids;
  for (const auto& r : srv.requests()) ids.insert(r.header.Get("X-Reqid"));
  EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kCalls));
  EXPECT_EQ(l.got.size(), static_cast<size_t>(kThreads * kCalls));
}

TEST(RpcWire, V1ConnectionFailureIsTheTransportError) {
  int port;
  {
    // The server is destroyed at the end of this block, leaving a port whose listener is closed.
    HttpStubServer gone(Answer);
    port = gone.port();
  }
  v1::Client c(LoopbackTransport());
  V1Logger l;
  base::Error err = c.Call(&l, nullptr, "http://127.0.0.1:" + std::to_string(port) + "/ok");
  EXPECT_TRUE(err.failed());
  // A failed connection yields the transport's error, not an ErrorInfo, and the logger is never
  // handed any logs.
  EXPECT_EQ(err.As<v1::ErrorInfo>(), nullptr);
  EXPECT_TRUE(l.got.empty());
}

TEST(RpcWire, V2FormsAndCall) {
  HttpStubServer srv(Answer);
  v2::Client c(LoopbackTransport());
  const Form form{{"ip", {"10.0.0.1"}}, {"a", {"x y"}}};
  ASSERT_TRUE(c.CallWithForm(nullptr, nullptr, "GET", srv.Url("/ok"), form).ok());
  ASSERT_TRUE(c.CallWithForm(nullptr, nullptr, "POST", srv.Url("/ok?q=1"), form).ok());
  // Lower-case get sends the form as a body, not in the query.
  ASSERT_TRUE(c.CallWithForm(nullptr, nullptr, "get", srv.Url("/ok"), form).ok());
  nlohmann::json ret;
  // ret is a json object, so the whole reply is kept, including key.
  ASSERT_TRUE(c.Call(nullptr, &ret, "GET", srv.Url("/ok")).ok());
  EXPECT_EQ(ret["key"], "k");

  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 4u);
  // The space is encoded as '+' and the keys are sorted: a comes before ip.
  EXPECT_EQ(reqs[0].target, "/ok?a=x+y&ip=10.0.0.1");
  EXPECT_EQ(reqs[0].body, "");
  // For POST the existing query is left alone and the form goes only into the body.
  EXPECT_EQ(reqs[1].target, "/ok?q=1");
  EXPECT_EQ(reqs[1].body, "a=x+y&ip=10.0.0.1");
  EXPECT_EQ(reqs[2].method, "get");
  EXPECT_EQ(reqs[2].body, "a=x+y&ip=10.0.0.1");
  EXPECT_EQ(reqs[3].method, "GET");
  EXPECT_EQ(reqs[3].header.Get("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(reqs[3].body, "");
  EXPECT_EQ(reqs[3].header.Get("User-Agent"), v2::UserAgent());
  EXPECT_FALSE(reqs[3].header.Has("X-Reqid"));

  base::Error err = c.Call(nullptr, nullptr, "GET", srv.Url("/bad-noerror"));
  ASSERT_NE(err.As<v2::ErrorInfo>(), nullptr);
  // The body has no string error member, so Err is the whole body text.
  EXPECT_EQ(err.As<v2::ErrorInfo>()->Err, R"({"m":1})");
  err = c.Call(nullptr, nullptr, "GET", srv.Url("/missing"));
  // An unknown path gets the HTML 404, so the message is the status text.
  EXPECT_EQ(err.message(), "Not Found");
}

TEST(RpcWire, DefaultClientsReachLoopback) {
  // The defaults take their proxy from the environment; keep loopback direct.
  testing_support::SetEnv("no_proxy", "127.0.0.1,localhost");
  HttpStubServer srv(Answer);
  Ret r1, r2;
  // Each default client is built on its first call here and reused for the rest of the process.
  EXPECT_TRUE(v1::DefaultClient().Call(nullptr, &r1, srv.Url("/ok")).ok());
  EXPECT_TRUE(v2::DefaultClient().Call(nullptr, &r2, "GET", srv.Url("/ok")).ok());
  EXPECT_EQ(r1.hash, "h");
  EXPECT_EQ(r2.hash, "h");
  // v1's default client sits on the very transport object that DefaultTransport returns.
  EXPECT_EQ(v1::DefaultClient().transport(), v1::DefaultTransport());
}

}  // namespace
}  // namespace rpc

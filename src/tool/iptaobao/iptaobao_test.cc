/*
 * Tests the IP-location lookup against scripted and real HTTP replies. The scripted tests cover
 * how a reply turns into location text or an error, and which reply Date comes back with a lookup.
 * The stub-server tests cover the request on the wire and the time bound. A gated transport holds
 * exchanges open to show that abandoned exchanges keep their in-flight slots.
 */
#include "iptaobao/iptaobao.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "rpc/v2/rpc_client.h"
#include "testing/http_stub_server.h"
#include "testing/scripted_transport.h"

namespace iptaobao {
namespace {

using testing_support::HttpStubServer;
using testing_support::ScriptedReply;
using testing_support::ScriptedTransport;

// Builds a scripted reply with a JSON content type; `content_length` is passed through unchanged,
// and the cases with an empty body give 0.
ScriptedReply Json(int status, std::string body, int64_t content_length = -2) {
  ScriptedReply r;
  r.status = status;
  r.headers.push_back({"Content-Type", "application/json"});
  r.body = std::move(body);
  r.content_length = content_length;
  return r;
}

// Each case runs through a fresh Locator whose transport answers only that reply. In `err`, ""
// means the lookup must succeed and "*" means any error other than the code-not-0 message. The
// "data not an object, code 1" case shows that a decoding error is reported rather than the code
// failure.
TEST(IpTaobao, ReplyDecodingTable) {
  const struct {
    const char* name;
    ScriptedReply reply;
    std::string info;
    std::string err;  // "" for none, "*" for any error
  } cases[] = {
      {"full",
       Json(200, R"({"code":0,"data":{"ip":"1.2.3.4","country":"中国","region":"浙江","city":"杭州","isp":"电信"}})"),
       "浙江 杭州 电信", ""},
      {"country fallback", Json(200, R"({"code":0,"data":{"country":"美国","region":"","city":"","isp":""}})"), "美国",
       ""},
      {"city empty: two blanks", Json(200, R"({"code":0,"data":{"region":"R","city":"","isp":"I"}})"), "R  I", ""},
      {"region only keeps its blanks", Json(200, R"({"code":0,"data":{"region":"R"}})"), "R  ", ""},
      {"all empty", Json(200, R"({"code":0,"data":{"country":"","region":"","city":"","isp":""}})"), "", ""},
      {"keys in any case, extra members", Json(200, R"({"CODE":0,"Data":{"REGION":"a","City":"b","iSp":"c","x":1}})"),
       "a b c", ""},
      {"code not 0", Json(200, R"({"code":1,"data":{"region":"R","city":"C","isp":"I"}})"), "",
       "get ip location from taobao failed:1.2.3.4"},
      {"data not an object", Json(200, R"({"code":0,"data":"invalid ip"})"), "", "*"},
      {"data not an object, code 1", Json(200, R"({"code":1,"data":"invalid ip"})"), "", "*"},
      {"204", Json(204, "", 0), "", ""},
      {"200 empty", Json(200, "", 0), "", ""},
      {"404", Json(404, R"({"error":"gone"})"), "", "gone"},
      {"not json", Json(200, "<html>"), "", "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The 30-second bound lies far beyond a scripted answer, so the bound never decides these
    // cases.
    Locator loc(rpc::v2::Client(std::make_shared<ScriptedTransport>(c.reply)), "loc.example", std::chrono::seconds(30));
    IpLocResult r = loc.IpLoc("1.2.3.4");
    EXPECT_EQ(r.info, c.info);
    if (c.err.empty()) {
      EXPECT_TRUE(r.err.ok()) << r.err.message();
    } else {
      ASSERT_TRUE(r.err.failed());
      if (c.err != "*") {
        EXPECT_EQ(r.err.message(), c.err);
      } else {
        // A "*" case must fail in decoding, not through the code check, so its message must differ
        // from the code-not-0 text.
        EXPECT_NE(r.err.message(), "get ip location from taobao failed:1.2.3.4");
      }
    }
  }
}

// Loc hands back the whole decoded record, including Area and County, which LocationText never
// uses.
TEST(IpTaobao, LocKeepsTheRecordOrEmptiesIt) {
  Locator ok(rpc::v2::Client(std::make_shared<ScriptedTransport>(
                 Json(200, R"({"code":0,"data":{"ip":"9.9.9.9","area":"A","county":"K"}})"))),
             "loc.example", std::chrono::seconds(30));
  auto r = ok.Loc("9.9.9.9");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Ip, "9.9.9.9");
  EXPECT_EQ(r->Area, "A");
  EXPECT_EQ(r->County, "K");
}

// The reply's Date comes back with the lookup, also when the reply held no
// location; a reply without one, or no reply, brings none.
TEST(IpTaobao, LookupBringsTheDateOfTheReply) {
  // A fixed wall clock, so the `received` stamp of every Date can be compared exactly.
  const record::Time at{std::chrono::seconds(1803893400)};
  auto dated = [](ScriptedReply r, std::string date) {
    r.headers.push_back({"Date", std::move(date)});
    return r;
  };
  ScriptedReply unreachable;
  // A transport failure with no reply at all, so there is no header to take a Date from.
  unreachable.fail = "connection refused";
  const struct {
    const char* name;
    ScriptedReply reply;
    bool found;
    std::optional<std::string> date;
  } cases[] = {
      {"found", dated(Json(200, R"({"code":0,"data":{"country":"X"}})"), "Mon, 01 Mar 2027 09:30:00 GMT"), true,
       "Mon, 01 Mar 2027 09:30:00 GMT"},
      {"refused with a forged line", dated(Json(404, R"({"error":"gone"})"), "Mon\n[ > X < ]"), false,
       "Mon\\x0a[ > X < ]"},
      {"undated", Json(200, R"({"code":0,"data":{"country":"X"}})"), true, std::nullopt},
      {"no reply", unreachable, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The host with its port, "loc.example:81", is what the recorded Date names as its server.
    Locator loc(rpc::v2::Client(std::make_shared<ScriptedTransport>(c.reply)), "loc.example:81",
                std::chrono::seconds(30), Locator::kMaxInFlight, [&] { return at; });
    const Located got = loc.Lookup("1.2.3.4");
    // The 404 case expects no location but still a Date, because the Date is kept whenever a dated
    // reply arrived. Its newline comes back as the four characters \x0a.
    EXPECT_EQ(got.info.ok(), c.found);
    ASSERT_EQ(got.date.has_value(), c.date.has_value());
    if (!got.date) continue;
    EXPECT_EQ(got.date->server, "loc.example:81");
    EXPECT_EQ(got.date->date, *c.date);
    EXPECT_EQ(got.date->received, at);
  }
}

// A real stub server behind the curl transport, checking the exact GET that goes out.
TEST(IpTaobao, QueryOnTheWire) {
  HttpStubServer srv([](const testing_support::StubRequest&) {
    return HttpStubServer::Reply(200, {"Content-Type: application/json"}, R"({"code":0,"data":{"country":"X"}})");
  });
  net::TransportOptions o;
  o.connect_timeout = std::chrono::seconds(5);
  Locator loc(rpc::v2::Client(net::NewCurlTransport(o)), "127.0.0.1:" + std::to_string(srv.port()),
              std::chrono::seconds(30));
  EXPECT_EQ(loc.IpLoc("10.0.0.1").info, "X");
  // An address with blanks, ':', '%', a newline and '&' must still arrive as one escaped query
  // value.
  EXPECT_EQ(loc.IpLoc(" fe80::1%eth0 \n&").info, "X");

  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/service/getIpInfo.php?ip=10.0.0.1");
  // The form Content-Type goes out even though the body is empty.
  EXPECT_EQ(reqs[0].header.Get("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(reqs[0].header.Get("User-Agent"), rpc::v2::UserAgent());
  EXPECT_FALSE(reqs[0].header.Has("X-Reqid"));
  EXPECT_EQ(reqs[0].body, "");
  // Blanks become '+' and the other characters become %XX. The escaped '&' cannot start a second
  // query parameter.
  EXPECT_EQ(reqs[1].target, "/service/getIpInfo.php?ip=+fe80%3A%3A1%25eth0+%0A%26");
}

// The stub returns nothing for each request, so no answer ever comes. Only the 300 ms bound ends
// the lookup.
TEST(IpTaobao, SilentServiceEndsAtTheBound) {
  HttpStubServer silent([](const testing_support::StubRequest&) { return std::string(); });
  net::TransportOptions o;
  o.connect_timeout = std::chrono::seconds(5);
  // The transport's own limit lies far beyond the lookup's bound, so only
  // the bound can end this lookup with its own error.
  o.response_header_timeout = std::chrono::seconds(120);
  Locator loc(rpc::v2::Client(net::NewCurlTransport(o)), "127.0.0.1:" + std::to_string(silent.port()),
              std::chrono::milliseconds(300));
  IpLocResult r = loc.IpLoc("10.0.0.1");
  EXPECT_EQ(r.info, "");
  EXPECT_EQ(r.err.message(), "get ip location: no answer in time for 10.0.0.1");

  // A deadline already spent sends nothing.
  size_t sent = silent.requests().size();
  // The deadline lies one second in the past, so the lookup fails before any request is sent; the
  // stub's request count stays unchanged.
  r = loc.IpLoc("10.0.0.2", Clock::now() - std::chrono::seconds(1));
  EXPECT_TRUE(r.err.failed());
  EXPECT_EQ(silent.requests().size(), sent);
}

// A transport whose exchanges wait at a gate until the test opens it; it
// counts the exchanges that reached it.
class GatedTransport : public net::Transport {
 public:
  // Counts each exchange that arrives and wakes any waiter. It then blocks until Open, and always
  // ends with the same error.
  net::RoundTripResult RoundTrip(net::Request&, net::ResponseHandler&) override {
    std::unique_lock<std::mutex> lock(mu_);
    ++entered_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
    net::RoundTripResult r;
    r.err = base::Error::New("gate closed the exchange");
    return r;
  }
  // The exchanges run on their own threads and may reach the gate after their lookup has already
  // given up, so the test waits for them here.
  void WaitForEntered(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return entered_ >= n; });
  }
  int entered() {
    std::lock_guard<std::mutex> lock(mu_);
    return entered_;
  }
  // Releases every exchange held at the gate; after this, later exchanges pass the gate at once.
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int entered_ = 0;
  bool open_ = false;
};

// Eight lookups time out while their exchanges stay blocked at the gate, so all eight in-flight
// slots stay taken.
TEST(IpTaobao, AtMostEightExchangesAtATimeAbandonedOnesIncluded) {
  auto gate = std::make_shared<GatedTransport>();
  Locator loc(rpc::v2::Client(gate), "loc.example", std::chrono::milliseconds(300));
  // Each lookup gives up at its bound; its exchange still holds the gate.
  for (int i = 0; i < Locator::kMaxInFlight; ++i) {
    EXPECT_EQ(loc.IpLoc("10.0.0." + std::to_string(i)).err.message(),
              "get ip location: no answer in time for 10.0.0." + std::to_string(i));
  }
  gate->WaitForEntered(Locator::kMaxInFlight);
  // A ninth finds no free exchange within its bound and sends nothing.
  EXPECT_EQ(loc.IpLoc("10.0.0.9").err.message(), "get ip location: no answer in time for 10.0.0.9");
  // The count is still eight, which shows the ninth lookup never reached the transport.
  EXPECT_EQ(gate->entered(), Locator::kMaxInFlight);
  // Once the abandoned exchanges end, lookups go out again.
  gate->Open();
  // Once the gate opens, the abandoned exchanges end and free their slots. The tenth lookup goes
  // out and gets the gate's error, so nine exchanges have entered.
  EXPECT_EQ(loc.IpLoc("10.0.0.10").err.message(), "gate closed the exchange");
  EXPECT_EQ(gate->entered(), Locator::kMaxInFlight + 1);
}

}  // namespace
}  // namespace iptaobao

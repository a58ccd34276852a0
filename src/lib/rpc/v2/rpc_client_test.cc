/*
 * Exercises the v2 client against a ScriptedTransport, which answers each request with one canned
 * reply and records what was sent. The cases cover how parseError picks an error text and how each
 * reply status becomes success or an ErrorInfo. They also check where forms go for each method,
 * that v1's user-agent setter leaves the v2 user agent alone, and how a Logger's hooks feed the
 * X-Reqid header and the X-Log details.
 */
#include "rpc/v2/rpc_client.h"

#include <gtest/gtest.h>

#include "rpc/v1/rpc_client.h"
#include "testing/scoped_restore.h"
#include "testing/scripted_transport.h"

namespace rpc::v2 {
namespace {

using testing_support::Reply;
using testing_support::ScriptedReply;
using testing_support::ScriptedTransport;

TEST(RpcV2ParseError, ErrorTextOrWholeBody) {
  const struct {
    std::string body, want;
  } cases[] = {
      {R"({"error":"no such ip"})", "no such ip"},
      {R"({"code":1})", R"({"code":1})"},
      {R"({"error":12})", R"({"error":12})"},
      {R"({"error":{"m":"x"}})", R"({"error":{"m":"x"}})"},
      {"<html>bad gateway</html>", "<html>bad gateway</html>"},
      {R"(["error"])", R"(["error"])"},
      {R"({"error":"a"} tail)", R"({"error":"a"} tail)"},  // not one JSON object
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(parseError(c.body), c.want) << c.body;
}

TEST(RpcV2Client, CallOutcomeByReply) {
  const struct {
    const char* name;
    ScriptedReply reply;
    bool ok;
    int64_t code;
    std::string err_field;
    std::string err_text;
  } cases[] = {
      {"200", Reply(200, "application/json", R"({"n":1})"), true, 0, "", ""},
      {"204", Reply(204, "", "", 0), true, 0, "", ""},
      {"201", Reply(201, "application/json", R"({"n":2})"), false, 201, "", "Created"},
      {"400 error text", Reply(400, "application/json", R"({"error":"bad ip"})"), false, 400, "bad ip", "bad ip"},
      {"400 no error member", Reply(400, "application/json; charset=utf-8", R"({"msg":"x"})"), false, 400,
       R"({"msg":"x"})", R"({"msg":"x"})"},
      {"400 numeric error", Reply(400, "application/json", R"({"error":3})"), false, 400, R"({"error":3})",
       R"({"error":3})"},
      {"502 json type, not json", Reply(502, "application/json", "upstream gone"), false, 502, "upstream gone",
       "upstream gone"},
      {"404 html", Reply(404, "text/html", "<h1>nope</h1>"), false, 404, "", "Not Found"},
      {"401 json no body", Reply(401, "application/json", "", 0), false, 401, "", "Unauthorized"},
      {"579", Reply(579, "text/plain", "x"), false, 579, "", ""},
  };
  // Each row gets a fresh client and transport, so requests from different rows never mix.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(std::make_shared<ScriptedTransport>(c.reply));
    nlohmann::json ret;
    base::Error err = client.Call(nullptr, &ret, "GET", "http://loc.example/q");
    EXPECT_EQ(err.ok(), c.ok) << err.message();
    // A code of 0 marks the success rows; every failing row here, including 201 and 579, must
    // carry a v2 ErrorInfo.
    if (c.code != 0) {
      const ErrorInfo* info = err.As<ErrorInfo>();
      ASSERT_NE(info, nullptr);
      EXPECT_EQ(info->Code, c.code);
      // Err is filled only for JSON-typed replies that have a body and a status above 299. The 201
      // JSON row, the HTML 404 and the empty 401 leave it empty, and the message then falls back
      // to the status text, which is empty for 579.
      EXPECT_EQ(info->Err, c.err_field);
      EXPECT_EQ(err.message(), c.err_text);
      EXPECT_EQ(err.As<rpc::v1::ErrorInfo>(), nullptr);  // the generations' records are distinct
    }
  }
}

TEST(RpcV2Client, FormGoesToQueryOnlyForExactBodylessMethods) {
  // One scripted 200 reply serves all eight calls, and the transport records each request in
  // order.
  auto t = std::make_shared<ScriptedTransport>(Reply(200, "", "", 0));
  Client c(t);
  const Form form{{"b", {"2"}}, {"a", {"1 2"}}};
  const std::string u = "http://svc.example/p";
  ASSERT_TRUE(c.CallWithForm(nullptr, nullptr, "GET", u, form).ok());
  ASSERT_TRUE(c.CallWithForm(nullptr, nullptr, "DELETE", u + "?x=y", form).ok());
  ASSERT_TRUE(c.CallWithForm(nullptr, nullptr, "HEAD", u, {}).ok());
  ASSERT_TRUE(c.CallWithForm(nullptr, nullptr, "POST", u, form).ok());
  // Lower-case get is not matched, so it sends the form as a body.
  ASSERT_TRUE(c.CallWithForm(nullptr, nullptr, "get", u, form).ok());
  ASSERT_TRUE(c.Call(nullptr, nullptr, "GET", u).ok());
  ASSERT_TRUE(c.CallWithJson(nullptr, nullptr, "PUT", u, nlohmann::json{{"a", 1}}).ok());
  ASSERT_TRUE(c.CallWith(nullptr, nullptr, "PATCH", u, "text/plain", base::StringReader("xy"), 2).ok());

  const struct {
    std::string method, url, content_type, body;
    bool has_body;
  } want[] = {
      {"GET", u + "?a=1+2&b=2", "", "", false},
      {"DELETE", u + "?x=y&a=1+2&b=2", "", "", false},
      {"HEAD", u + "?", "", "", false},
      {"POST", u, "application/x-www-form-urlencoded", "a=1+2&b=2", true},
      {"get", u, "application/x-www-form-urlencoded", "a=1+2&b=2", true},
      {"GET", u, "application/x-www-form-urlencoded", "", false},
      {"PUT", u, "application/json", R"({"a":1})", true},
      {"PATCH", u, "text/plain", "xy", true},
  };
  // Requests are compared by position, so the want rows must stay in the same order as the calls
  // above.
  auto reqs = t->requests();
  ASSERT_EQ(reqs.size(), std::size(want));
  for (size_t i = 0; i < reqs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reqs[i].method, want[i].method);
    EXPECT_EQ(reqs[i].url, want[i].url);
    EXPECT_EQ(reqs[i].header.Get("Content-Type"), want[i].content_type);
    EXPECT_EQ(reqs[i].has_body, want[i].has_body);
    EXPECT_EQ(reqs[i].body, want[i].body);
    // No logger was passed, so no request id header is added.
    EXPECT_FALSE(reqs[i].header.Has("X-Reqid"));
  }
}

TEST(RpcV2Client, UserAgentStaysItsOwnAfterV1IsReplaced) {
  auto t = std::make_shared<ScriptedTransport>(Reply(200, "", "", 0));
  Client c(t);
  // Saved before the change so the scope guard can restore it even if an assertion returns early.
  const std::string v1_before = rpc::v1::UserAgent();
  {
    testing_support::OnScopeExit restore([&v1_before] { rpc::v1::SetUserAgent(v1_before); });
    rpc::v1::SetUserAgent("Korvanix/6.0.6 (linux; amd64; korvanix-20140630) C++");
    ASSERT_TRUE(c.Call(nullptr, nullptr, "GET", "http://svc.example/").ok());
  }
  // The header that was sent must be v2's own text, not the value set through v1 during the call.
  EXPECT_EQ(t->requests().at(0).header.Get("User-Agent"), UserAgent());
  EXPECT_EQ(UserAgent(), v1_before);  // both start from the same text
}

// Returns a fixed id and keeps the last batch of X-Log values it was given.
class TestLogger final : public Logger {
 public:
  std::string ReqId() override { return "id-7"; }
  void Xput(const std::vector<std::string>& logs) override { got = logs; }
  std::vector<std::string> got;
};

TEST(RpcV2Client, LoggerHooksAndFailures) {
  ScriptedReply r = Reply(500, "text/plain", "x");
  // Two headers with the same name; both must reach Xput and Details, in order.
  r.headers.push_back({"X-Log", "a"});
  r.headers.push_back({"X-Log", "b"});
  auto t = std::make_shared<ScriptedTransport>(r);
  Client c(t);
  TestLogger l;
  base::Error err = c.Call(&l, nullptr, "POST", "http://svc.example/");
  EXPECT_EQ(t->requests().at(0).header.Get("X-Reqid"), "id-7");
  EXPECT_EQ(l.got, (std::vector<std::string>{"a", "b"}));
  ASSERT_NE(err.As<ErrorInfo>(), nullptr);
  EXPECT_EQ(err.As<ErrorInfo>()->Details, (std::vector<std::string>{"a", "b"}));

  // An unparsable URL fails before sending, so the transport still holds only the first request.
  EXPECT_TRUE(c.Call(&l, nullptr, "GET", "::bad::").failed());
  EXPECT_EQ(t->requests().size(), 1u);
}

}  // namespace
}  // namespace rpc::v2

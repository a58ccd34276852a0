/*
 * Tests the v1 client against a ScriptedTransport that answers with one prepared reply and records
 * each request it receives, so checks can look at both a call's outcome and what was sent. Tables
 * cover form encoding, ErrorInfo texts, the outcome of a call for each kind of reply and the
 * request each operation builds. Other tests follow reply headers into the error and the logger,
 * and cover the user agent and failures before or during sending. CountingLogger counts the
 * request ids it hands out and records every Xput. The user agent is process-wide, so the test
 * that changes it restores it on scope exit.
 */
#include "rpc/v1/rpc_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "testing/scoped_restore.h"
#include "testing/scripted_transport.h"

namespace rpc::v1 {
namespace {

using testing_support::RecordedRequest;
using testing_support::Reply;
using testing_support::ScriptedReply;
using testing_support::ScriptedTransport;

// A target record that tests preset to "-" so they can tell a filled field from an untouched one.
struct PutRet {
  std::string hash;
  std::string key;
};
// Reads only the fields present; get_to throws a type error for a non-string "hash", which Decode
// turns into a plain error.
void from_json(const nlohmann::json& j, PutRet& r) {
  if (auto it = j.find("hash"); it != j.end()) it->get_to(r.hash);
  if (auto it = j.find("key"); it != j.end()) it->get_to(r.key);
}

class CountingLogger final : public Logger {
 public:
  // The atomic increment yields req-1, req-2, ... in call order, and ids_ also counts how many ids
  // were asked for.
  std::string ReqId() override { return "req-" + std::to_string(++ids_); }
  void Xput(const std::vector<std::string>& logs) override {
    // Guarded by mu_ because the Logger contract allows concurrent calls.
    std::lock_guard<std::mutex> lock(mu_);
    xputs.push_back(logs);
  }
  std::atomic<int> ids_{0};
  std::mutex mu_;
  std::vector<std::vector<std::string>> xputs;
};

// The map orders keys bytewise, so "A" comes before "k". A key with an empty list gives no pair,
// while an empty value gives "e=". A blank becomes "+", "&" and "=" are percent-escaped, and a
// multibyte UTF-8 character becomes its escaped bytes.
TEST(RpcForm, KeysAscendingOnePairPerValueEscaped) {
  const struct {
    Form form;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{{"b", {"2"}}, {"a", {"1"}}}, "a=1&b=2"},
      {{{"k", {"x", "y"}}, {"A", {"z"}}}, "A=z&k=x&k=y"},
      {{{"a b", {"c&d=e"}}, {"u", {"中"}}}, "a+b=c%26d%3De&u=%E4%B8%AD"},
      {{{"empty", {}}, {"e", {""}}}, "e="},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeForm(c.form), c.want);
}

// Error() prefers Err; when Err is empty it falls back to the phrase of Code, which is empty for
// 579 and 701.
TEST(RpcV1ErrorInfo, ErrorTextAndDetail) {
  const struct {
    std::string err;
    int64_t code;
    std::string want;
  } cases[] = {
      {"bad token", 401, "bad token"},    {"", 404, "Not Found"}, {"", 201, "Created"},
      {"", 500, "Internal Server Error"}, {"", 579, ""},          {"", 701, ""},
  };
  for (const auto& c : cases) {
    ErrorInfo e;
    e.Err = c.err;
    e.Code = c.code;
    EXPECT_EQ(e.Error(), c.want) << c.code;
    EXPECT_EQ(e.HttpCode(), c.code);
  }

  ErrorInfo e;
  e.Err = "x";
  e.Reqid = "r1";
  e.Details = {"a", "b"};
  e.Code = 400;
  // The expected text also fixes the key order that ordered_json keeps.
  EXPECT_EQ(e.ErrorDetail(), R"({"error":"x","reqid":"r1","details":["a","b"],"code":400})");
  e.Err = "\xff\xfe";  // not UTF-8: cannot be encoded
  EXPECT_EQ(e.ErrorDetail(), "");
}

// The outcome of a call for each kind of reply.
TEST(RpcV1Client, CallOutcomeByReply) {
  // Each case runs Call with ret preset to "-". Together they pin down that text after the JSON
  // value is ignored, that a Content-Length 0 body or a null leaves ret untouched, and that a 201
  // fills ret yet fails with its ErrorInfo. Err comes only from an "application/json" media type,
  // compared case-sensitively after the cut at ";" and trimming. An undecodable body or a
  // non-string error falls back to the reason phrase.
  const struct {
    const char* name;
    ScriptedReply reply;
    bool ok;
    int64_t code;  // of the ErrorInfo; 0 when the error is not one
    std::string err_text;
    std::string filled_hash;  // "-" when the target must stay untouched
  } cases[] = {
      {"200 body", Reply(200, "application/json", R"({"hash":"h1","key":"k1"})"), true, 0, "", "h1"},
      {"200 trailing text after value", Reply(200, "application/json", R"({"hash":"h2"} junk)"), true, 0, "", "h2"},
      {"200 empty", Reply(200, "application/json", "", 0), true, 0, "", "-"},
      {"200 null", Reply(200, "application/json", "null"), true, 0, "", "-"},
      {"204", Reply(204, "", "", 0), true, 0, "", "-"},
      {"201 body", Reply(201, "application/json", R"({"hash":"h3"})"), false, 201, "Created", "h3"},
      {"206 empty", Reply(206, "", "", 0), false, 206, "Partial Content", "-"},
      {"400 json charset", Reply(400, "application/json; charset=utf-8", R"({"error":"bad arg","x":1})"), false, 400,
       "bad arg", "-"},
      {"400 json padded type", Reply(400, " application/json ;x", R"({"error":"e2"})"), false, 400, "e2", "-"},
      {"400 json type other case", Reply(400, "Application/JSON", R"({"error":"e3"})"), false, 400, "Bad Request", "-"},
      {"400 json undecodable", Reply(400, "application/json", "{oops"), false, 400, "Bad Request", "-"},
      {"400 json numeric error", Reply(400, "application/json", R"({"error":5})"), false, 400, "Bad Request", "-"},
      {"500 text", Reply(500, "text/plain", "boom"), false, 500, "Internal Server Error", "-"},
      {"401 json no body", Reply(401, "application/json", "", 0), false, 401, "Unauthorized", "-"},
      {"579 no phrase", Reply(579, "text/plain", "x"), false, 579, "", "-"},
      {"301", Reply(301, "", "", 0), false, 301, "Moved Permanently", "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(std::make_shared<ScriptedTransport>(c.reply));
    PutRet ret{"-", "-"};
    // Call sends a POST with no body; the script answers the same way whatever the request.
    base::Error err = client.Call(nullptr, &ret, "http://up.example/x");
    EXPECT_EQ(err.ok(), c.ok) << err.message();
    if (c.code != 0) {
      const ErrorInfo* info = err.As<ErrorInfo>();
      ASSERT_NE(info, nullptr) << err.message();
      EXPECT_EQ(info->Code, c.code);
      EXPECT_EQ(err.message(), c.err_text);
    }
    EXPECT_EQ(ret.hash, c.filled_hash);
  }
}

// Failures to decode a 2xx body are not ErrorInfo, so As<ErrorInfo>() is null. The third reply
// declares Content-Length -1, so MayHaveBody holds and the empty body is decoded, which gives
// ErrEOF.
TEST(RpcV1Client, UndecodableSuccessIsTheDecoderError) {
  const ScriptedReply replies[] = {
      Reply(200, "application/json", "{not json"), Reply(200, "application/json", R"({"hash":5})"),  // wrong shape
      Reply(200, "text/plain", "", -1),  // undeclared and empty
  };
  for (const auto& r : replies) {
    Client client(std::make_shared<ScriptedTransport>(r));
    PutRet ret;
    base::Error err = client.GetCall(nullptr, &ret, "http://up.example/x");
    EXPECT_TRUE(err.failed());
    EXPECT_EQ(err.As<ErrorInfo>(), nullptr) << err.message();
  }
  // Without a target, the body is not looked at.
  Client client(std::make_shared<ScriptedTransport>(Reply(200, "application/json", "{not json")));
  EXPECT_TRUE(client.GetCall(nullptr, nullptr, "http://up.example/x").ok());
}

// Header names match in any case, so X-Log and x-log both land in Details in order; of the two
// X-Reqid values only the first is kept.
TEST(RpcV1Client, ReplyHeadersReachErrorAndLogger) {
  ScriptedReply r = Reply(400, "application/json", R"({"error":"quota"})");
  r.headers.push_back({"X-Log", "UP:3"});
  r.headers.push_back({"x-log", "RS:1;MQ"});
  r.headers.push_back({"X-Reqid", "srv-id"});
  r.headers.push_back({"X-Reqid", "second"});
  Client client(std::make_shared<ScriptedTransport>(r));
  CountingLogger l;
  // The logger gets the X-Log lines once, from SendLogged, before FinishCall builds the error.
  base::Error err = client.CallWithForm(&l, nullptr, "http://up.example/x", {{"a", {"1"}}});
  const ErrorInfo* info = err.As<ErrorInfo>();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->Details, (std::vector<std::string>{"UP:3", "RS:1;MQ"}));
  EXPECT_EQ(info->Reqid, "srv-id");
  EXPECT_EQ(info->Err, "quota");
  ASSERT_EQ(l.xputs.size(), 1u);
  EXPECT_EQ(l.xputs[0], (std::vector<std::string>{"UP:3", "RS:1;MQ"}));

  // A reply without X-Log calls nothing.
  Client quiet(std::make_shared<ScriptedTransport>(Reply(200, "", "", 0)));
  CountingLogger l2;
  EXPECT_TRUE(quiet.Call(&l2, nullptr, "http://up.example/x").ok());
  EXPECT_TRUE(l2.xputs.empty());
}

// The logger's id replaces the caller's own X-Reqid, leaving one value, while a caller's
// User-Agent is kept. Without a logger no X-Reqid is sent.
TEST(RpcV1Client, RequestIdAndUserAgent) {
  auto t = std::make_shared<ScriptedTransport>(Reply(200, "", "", 0));
  Client client(t);
  CountingLogger l;

  net::Request own;
  own.method = "PUT";
  own.url = "http://up.example/own";
  own.header.Set("X-Reqid", "caller");
  own.header.Set("User-Agent", "mine/1.0");
  ASSERT_TRUE(client.Do(&l, own).ok());
  ASSERT_TRUE(client.Get(nullptr, "http://up.example/plain").ok());

  auto reqs = t->requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header.Values("X-Reqid"), std::vector<std::string>{"req-1"});
  EXPECT_EQ(reqs[0].header.Get("User-Agent"), "mine/1.0");
  EXPECT_FALSE(reqs[1].header.Has("X-Reqid"));
  EXPECT_EQ(reqs[1].header.Get("User-Agent"), UserAgent());

  // Registered before the change, so the previous user agent comes back even when an assertion
  // below returns early; DefaultUserAgentIsThreeWords depends on that.
  testing_support::OnScopeExit restore([before = UserAgent()] { SetUserAgent(before); });
  SetUserAgent("Korvanix/6.0.6 (linux; amd64; ) C++/test");
  ASSERT_TRUE(client.Get(nullptr, "http://up.example/after").ok());
  EXPECT_EQ(t->requests().back().header.Get("User-Agent"), "Korvanix/6.0.6 (linux; amd64; ) C++/test");
}

// Holds only while no test has left a changed user agent behind; two blanks means three words.
TEST(RpcV1Client, DefaultUserAgentIsThreeWords) {
  std::string ua = UserAgent();
  EXPECT_NE(ua.find(" zarvo/rpc package"), std::string::npos) << ua;
  EXPECT_EQ(std::count(ua.begin(), ua.end(), ' '), 2) << ua;
}

// Requests are recorded in send order, so the want table lines up one for one with the calls
// above.
TEST(RpcV1Client, EachOperationShapesItsRequest) {
  auto t = std::make_shared<ScriptedTransport>(Reply(200, "", "", 0));
  Client c(t);
  const std::string u = "http://up.example/p";
  ASSERT_TRUE(c.Head(nullptr, u).ok());
  ASSERT_TRUE(c.Delete(nullptr, u).ok());
  ASSERT_TRUE(c.PostEx(nullptr, u).ok());
  ASSERT_TRUE(c.PostWith(nullptr, u, "application/octet-stream", base::StringReader("abc"), 3).ok());
  ASSERT_TRUE(c.PostWith64(nullptr, u, "text/plain", base::StringReader("defg"), int64_t{4}).ok());
  ASSERT_TRUE(c.PostWithForm(nullptr, u, {{"z", {"1"}}, {"a", {"x y"}}}).ok());
  ASSERT_TRUE(c.PostWithJson(nullptr, u, nlohmann::json{{"k", "v"}}).ok());
  ASSERT_TRUE(c.Call(nullptr, nullptr, u).ok());
  ASSERT_TRUE(c.GetCallWithForm(nullptr, nullptr, u, {{"b", {"2"}}, {"a", {"1"}}}).ok());
  ASSERT_TRUE(c.GetCallWithForm(nullptr, nullptr, u + "?x=1", {{"a", {"1"}}}).ok());
  ASSERT_TRUE(c.GetCallWithForm(nullptr, nullptr, u, {}).ok());
  ASSERT_TRUE(c.DeleteCall(nullptr, nullptr, u).ok());
  ASSERT_TRUE(c.CallWithJson(nullptr, nullptr, u, nlohmann::json::array({1, 2})).ok());

  // Worked values: {z:[1], a:["x y"]} encodes to "a=x+y&z=1", 9 bytes, and {"k":"v"} dumps
  // compactly, also 9. Call's null body gives has_body false with the form content type, and
  // GetCallWithForm with an empty form ends the URL in "?".
  const struct {
    std::string method, url, content_type, body;
    bool has_body;
    int64_t length;
  } want[] = {
      {"HEAD", u, "", "", false, 0},
      {"DELETE", u, "", "", false, 0},
      {"POST", u, "", "", false, 0},
      {"POST", u, "application/octet-stream", "abc", true, 3},
      {"POST", u, "text/plain", "defg", true, 4},
      {"POST", u, "application/x-www-form-urlencoded", "a=x+y&z=1", true, 9},
      {"POST", u, "application/json", R"({"k":"v"})", true, 9},
      {"POST", u, "application/x-www-form-urlencoded", "", false, 0},
      {"GET", u + "?a=1&b=2", "", "", false, 0},
      {"GET", u + "?x=1&a=1", "", "", false, 0},
      {"GET", u + "?", "", "", false, 0},
      {"DELETE", u, "", "", false, 0},
      {"POST", u, "application/json", "[1,2]", true, 5},
  };
  auto reqs = t->requests();
  ASSERT_EQ(reqs.size(), std::size(want));
  for (size_t i = 0; i < reqs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reqs[i].method, want[i].method);
    EXPECT_EQ(reqs[i].url, want[i].url);
    EXPECT_EQ(reqs[i].header.Get("Content-Type"), want[i].content_type);
    EXPECT_EQ(reqs[i].has_body, want[i].has_body);
    EXPECT_EQ(reqs[i].body, want[i].body);
    EXPECT_EQ(reqs[i].content_length, want[i].length);
  }
}

TEST(RpcV1Client, BuildingErrorsSendNothing) {
  auto t = std::make_shared<ScriptedTransport>(Reply(200, "", "", 0));
  Client c(t);
  CountingLogger l;
  // Each of these stops before Do: an unparsable URL, a path with no scheme or host, and a JSON
  // string holding a byte that is not UTF-8.
  EXPECT_TRUE(c.Call(&l, nullptr, "not a url").failed());
  EXPECT_TRUE(c.GetCall(&l, nullptr, "/relative/only").failed());
  EXPECT_TRUE(c.CallWithJson(&l, nullptr, "http://up.example/x", nlohmann::json("\xff")).failed());
  // Nothing reaches the transport and the logger is never asked for an id.
  EXPECT_TRUE(t->requests().empty());
  EXPECT_EQ(l.ids_.load(), 0);
}

TEST(RpcV1Client, SendFailureIsReturnedUnchanged) {
  ScriptedReply r;
  r.fail = "Couldn't connect to server";
  Client c(std::make_shared<ScriptedTransport>(r));
  CountingLogger l;
  PutRet ret{"-", "-"};
  // A transport failure comes back as the transport's own error, not an ErrorInfo; the logger gets
  // no lines and ret keeps its preset value.
  base::Error err =
      c.CallWith64(&l, &ret, "http://up.example/x", "application/octet-stream", base::StringReader("data"), 4);
  EXPECT_EQ(err.message(), "Couldn't connect to server");
  EXPECT_EQ(err.As<ErrorInfo>(), nullptr);
  EXPECT_TRUE(l.xputs.empty());
  EXPECT_EQ(ret.hash, "-");
}

// JsonTarget accepts any type nlohmann can convert into: both a json value and a map of json
// values are filled.
TEST(RpcV1Client, JsonTargetAcceptsGenericJson) {
  Client c(std::make_shared<ScriptedTransport>(Reply(200, "application/json", R"({"ctx":"abc","offset":4})")));
  nlohmann::json j;
  ASSERT_TRUE(c.Call(nullptr, &j, "http://up.example/x").ok());
  EXPECT_EQ(j["ctx"], "abc");
  std::map<std::string, nlohmann::json> m;
  ASSERT_TRUE(c.Call(nullptr, &m, "http://up.example/x").ok());
  EXPECT_EQ(m["offset"], 4);
}

}  // namespace
}  // namespace rpc::v1

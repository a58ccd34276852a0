/*
 * Tests the upload helpers against a scripted transport instead of a network: the encoder, the
 * token-setting Transport, the make-file URL and reply decoding, and BlkputRet's JSON decoding.
 * Tests that build URLs swap the global api::conf::UP_HOST under a ScopedRestore, so it is put
 * back when the test ends. Case tables are looped, and the input is streamed into the failure
 * message so a failing row names itself.
 */
#include "api/resumable/io/up_api.h"

#include <gtest/gtest.h>

#include "api/conf/conf.h"
#include "api/io/io_api.h"
#include "rpc/common.h"
#include "testing/scripted_transport.h"
#include "testing/scoped_restore.h"

namespace api::resumable::io {
namespace {

// The cases cover empty input, which gives empty output, inputs whose length needs "=" padding,
// and a three-byte input, which needs none.
TEST(ResumableEncode, UrlSafeAlphabetWithPadding) {
  const struct {
    std::string raw, want;
  } cases[] = {
      {"", ""}, {"f", "Zg=="}, {"\xfb\xff", "-_8="}, {"a/b?c~\xff", "YS9iP2N-_w=="}, {"v?>", "dj8-"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode(c.raw), c.want) << c.raw;
}

TEST(ResumableTransport, SetsTokenReplacingAnyAuthorization) {
  // A default ScriptedReply succeeds. The transport records every request it is given, and
  // requests() returns them afterwards.
  auto inner = std::make_shared<testing_support::ScriptedTransport>(testing_support::ScriptedReply{});
  Transport t("UpToken abc:def", inner);
  EXPECT_EQ(t.NestedObject(), inner);

  net::Request req;
  req.method = "POST";
  req.url = "http://up.test/mkblk/1";
  // Two prior Authorization values check that Set replaces all of them, not only the first.
  // X-Other checks that other headers pass through untouched.
  req.header.Add("Authorization", "Basic old");
  req.header.Add("Authorization", "Basic older");
  req.header.Set("X-Other", "kept");
  struct Ignore final : net::ResponseHandler {
    void OnResponse(const net::Response&) override {}
    base::Error OnBody(std::string_view) override { return base::Error(); }
  } h;
  ASSERT_TRUE(t.RoundTrip(req, h).err.ok());

  auto sent = inner->requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header.Values("Authorization"), std::vector<std::string>{"UpToken abc:def"});
  EXPECT_EQ(sent[0].header.Get("X-Other"), "kept");
}

TEST(ResumableTransport, PassesFailureThrough) {
  testing_support::ScriptedReply refuse;
  // With fail set, the inner transport reports an error without a response. The wrapper must
  // return both the error text and got_response == false as they are.
  refuse.fail = "connection refused";
  Transport t("UpToken x", std::make_shared<testing_support::ScriptedTransport>(refuse));
  net::Request req;
  req.url = "http://up.test/";
  struct Ignore final : net::ResponseHandler {
    void OnResponse(const net::Response&) override {}
    base::Error OnBody(std::string_view) override { return base::Error(); }
  } h;
  net::RoundTripResult r = t.RoundTrip(req, h);
  EXPECT_EQ(r.err.message(), "connection refused");
  EXPECT_FALSE(r.got_response);
}

TEST(ResumableMkfile, UrlSegments) {
  testing_support::ScopedRestore restore(api::conf::UP_HOST);
  api::conf::UP_HOST = "http://up.test";
  const struct {
    std::string mime;
    std::string key;
    bool hasKey;
    int64_t fsize;
    std::map<std::string, std::string> params;
    std::string want;
  } cases[] = {
      {"", "k", true, 5, {}, "http://up.test/mkfile/5/key/aw=="},
      {"application/octet-stream",
       "k",
       true,
       0,
       {},
       "http://up.test/mkfile/0/mimeType/YXBwbGljYXRpb24vb2N0ZXQtc3RyZWFt/key/aw=="},
      {"text/plain", "k", false, 17, {}, "http://up.test/mkfile/17/mimeType/dGV4dC9wbGFpbg=="},
      {"", "a/b?c~\xff", true, 4194305, {}, "http://up.test/mkfile/4194305/key/YS9iP2N-_w=="},
      {"", "", true, 1, {}, "http://up.test/mkfile/1/key/"},
      {"", "k", false, 3, {{"x:a", "v?>"}, {"x:b", "f"}}, "http://up.test/mkfile/3/x:a/dj8-/x:b/Zg=="},
  };
  // In these rows, an empty MimeType drops its segment, and hasKey false drops the key even when
  // it is non-empty. An empty key with hasKey true still adds "/key/". Params follow std::map
  // order, with names raw and values encoded.
  for (const auto& c : cases) {
    PutExtra extra;
    extra.MimeType = c.mime;
    extra.Params = c.params;
    EXPECT_EQ(mkfileUrl(c.key, c.hasKey, c.fsize, extra), c.want);
  }
}

TEST(ResumableMkfile, ReplyOfTheWrongShapeIsTheDecodersError) {
  testing_support::ScopedRestore restore(api::conf::UP_HOST);
  api::conf::UP_HOST = "http://up.test";
  const struct {
    const char* body;
    std::string err;
  } cases[] = {
      {R"({"hash":"H","key":"k"})", ""},
      {R"([1,2])", "cannot decode array into the upload result"},
      {R"({"hash":123})", "cannot decode number into the \"hash\" text"},
  };
  for (const auto& c : cases) {
    auto t = std::make_shared<testing_support::ScriptedTransport>(testing_support::ScriptedReply{
        .status = 200, .headers = {{"Content-Type", "application/json"}}, .body = c.body});
    api::io::PutRet ret;
    // PutExtra{} has no Progresses, so the body is empty. Whatever the decoder reports becomes
    // Mkfile's error, and an empty message means success.
    EXPECT_EQ(Mkfile(rpc::v1::Client(t), nullptr, &ret, "k", true, 0, PutExtra{}).message(), c.err) << c.body;
  }
}

TEST(ResumableBlkputRet, DecodingKeepsAbsentFields) {
  BlkputRet r{"old", "sum", 7, 9, "http://h"};
  // from_json overwrites only the keys present in the reply, so Crc32, Checksum and Host keep
  // their earlier values.
  from_json(nlohmann::json::parse(R"({"ctx":"new","offset":10})"), r);
  EXPECT_EQ(r.Ctx, "new");
  EXPECT_EQ(r.Offset, 10u);
  EXPECT_EQ(r.Crc32, 7u);
  EXPECT_EQ(r.Host, "http://h");
  nlohmann::json j = r;
  // All five fields are written, and keys come out sorted because nlohmann::json stores objects in
  // key order.
  EXPECT_EQ(j.dump(), R"({"checksum":"sum","crc32":7,"ctx":"new","host":"http://h","offset":10})");
}

// A service's numbers land in unsigned 32-bit fields: anything but an
// integer in range is refused, never wrapped or converted out of range.
TEST(ResumableBlkputRet, NumbersOutOfRangeAreDecodingErrors) {
  const struct {
    const char* reply;
    bool ok;
    uint32_t offset;
  } cases[] = {
      {R"({"offset":4294967295})", true, 4294967295u},
      {R"({"offset":null,"ctx":null})", true, 9},  // null: kept, like absent
      {R"({"offset":4294967296})", false, 9},
      {R"({"offset":-1})", false, 9},
      {R"({"offset":1e300})", false, 9},
      {R"({"offset":2.5})", false, 9},
      {R"({"crc32":-7})", false, 9},
      {R"({"offset":"10"})", false, 9},
  };
  for (const auto& c : cases) {
    // Each row starts from Offset 9 and Ctx "old". 4294967295 is the largest value accepted, and a
    // null leaves both fields as they were.
    BlkputRet r{"old", "sum", 7, 9, "http://h"};
    base::Error err = rpc::JsonTarget(&r).Decode(c.reply);
    EXPECT_EQ(err.ok(), c.ok) << c.reply << ": " << err.message();
    if (c.ok) {
      EXPECT_EQ(r.Offset, c.offset) << c.reply;
      EXPECT_EQ(r.Ctx, "old") << c.reply;
    }
  }
}

}  // namespace
}  // namespace api::resumable::io

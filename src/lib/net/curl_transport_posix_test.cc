/*
 * Checks that a connect attempt the server never answers ends as a connect timeout with no
 * response, for both http and https URLs, using a 300 ms connect limit against the listener from
 * the test support code.
 */
#include <gtest/gtest.h>

#include <string>

#include "net/transport.h"
#include "testing/full_listener_posix.h"

namespace net {
namespace {

using namespace std::chrono_literals;

// Ignores everything delivered, since only the round trip's result is checked.
class Discard final : public ResponseHandler {
 public:
  void OnResponse(const Response&) override {}
  base::Error OnBody(std::string_view) override { return {}; }
};

TEST(CurlTransportFailures, UnansweredConnectIsAConnectTimeout) {
  testing_support::FullListener server;
  ASSERT_NE(server.port(), 0);
  for (const char* scheme : {"http", "https"}) {
    SCOPED_TRACE(scheme);
    auto t = NewCurlTransport({.connect_timeout = 300ms});
    Request req;
    req.url = std::string(scheme) + "://" + server.host_port() + "/";
    Discard h;
    RoundTripResult r = t->RoundTrip(req, h);
    ASSERT_TRUE(r.err.failed());
    EXPECT_FALSE(r.got_response);
    EXPECT_EQ(r.failure, RoundTripResult::Failure::kConnectTimeout) << r.err.message();
  }
}

}  // namespace
}  // namespace net

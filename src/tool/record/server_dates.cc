/*
 * Wraps a transport so that final responses report their Date header. RoundTrip copies the request
 * URL, wraps the caller's handler in a Watcher, and passes both to the inner transport. The
 * Watcher forwards every callback unchanged, except that OnResponse first hands a ServerDate to
 * `seen`. The Watcher holds only references, so it lives no longer than the RoundTrip call that
 * made it.
 */
#include "record/server_dates.h"

#include "base/server_text.h"
#include "net/url.h"

namespace record {
namespace {

// Hands everything on to the caller's handler; tells the Date of the final
// response first.
class Watcher final : public net::ResponseHandler {
 public:
  Watcher(net::ResponseHandler& inner, const std::string& url, const WallClock& now,
          const DateWatchingTransport::Seen& seen)
      : inner_(inner), url_(url), now_(now), seen_(seen) {}

  void OnResponse(const net::Response& resp) override {
    // An absent or empty Date records nothing, and the entry is passed on before the inner handler
    // sees the response; redirects pass through OnRedirect and are never recorded.
    if (const std::string date = resp.header.Get("Date"); !date.empty()) seen_(ServerDateOf(url_, date, now_()));
    inner_.OnResponse(resp);
  }
  base::Error OnBody(std::string_view chunk) override { return inner_.OnBody(chunk); }
  void OnRedirect(const net::Response& resp) override { inner_.OnRedirect(resp); }
  void OnWireProgress(int64_t wire_bytes) override { inner_.OnWireProgress(wire_bytes); }
  void OnConnected(const std::string& ip, int port) override { inner_.OnConnected(ip, port); }

 private:
  net::ResponseHandler& inner_;
  const std::string& url_;
  const WallClock& now_;
  const DateWatchingTransport::Seen& seen_;
};

}  // namespace

ServerDate ServerDateOf(std::string_view url, std::string_view date, Time received) {
  base::Result<net::Url> u = net::ParseUrl(url);
  // A URL that does not parse is kept whole as the server name, and both texts go through
  // SanitizeServerText.
  const std::string server = u.ok() ? u->HostPort() : std::string(url);
  return ServerDate{base::SanitizeServerText(server), base::SanitizeServerText(date), received};
}

net::RoundTripResult DateWatchingTransport::RoundTrip(net::Request& req, net::ResponseHandler& h) {
  const std::string url = req.url;  // the request is consumed on the way
  Watcher w(h, url, now_, seen_);
  return inner_->RoundTrip(req, w);
}

}  // namespace record

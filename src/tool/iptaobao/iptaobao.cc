#include "iptaobao/iptaobao.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/strings.h"
#include "net/url.h"
#include "record/server_dates.h"

namespace iptaobao {
namespace {

bool KeyIs(std::string_view key, std::string_view want) {
  if (key.size() != want.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != want[i]) return false;
  }
  return true;
}

struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void Text(const nlohmann::json& v, std::string& field) {
  if (v.is_null()) return;
  if (!v.is_string()) throw DecodeError("cannot decode " + std::string(v.type_name()) + " into a location text");
  field = v.get<std::string>();
}

// Shared between a lookup and the thread that runs its exchange, which may
// outlive the lookup when the bound has passed.
struct Pending {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;  // guarded by mu
  Located result;     // guarded by mu
};

base::Result<IpInfo> Query(const rpc::v2::Client& client, const std::string& url, const std::string& ip) {
  RetInfo ret;
  if (base::Error err = client.Call(nullptr, &ret, "GET", url); err.failed()) return err;
  if (ret.Code != 0) return base::Error::New("get ip location from taobao failed:" + ip);
  return ret.Data;
}

}  // namespace

// The exchanges that may run at once: a lookup takes one before it starts
// its exchange, and the exchange's thread gives it back when it ends, even
// after the lookup has given up on it.
struct Locator::Slots {
  std::mutex mu;
  std::condition_variable cv;
  int free;  // guarded by mu

  explicit Slots(int n) : free(n) {}

  bool Take(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mu);
    if (!cv.wait_until(lock, deadline, [&] { return free > 0; })) return false;
    --free;
    return true;
  }
  void Give() {
    std::lock_guard<std::mutex> lock(mu);
    ++free;
    cv.notify_one();
  }
};

void from_json(const nlohmann::json& j, IpInfo& info) {
  if (!j.is_object()) throw DecodeError("cannot decode " + std::string(j.type_name()) + " into the location record");
  for (const auto& [key, v] : j.items()) {
    if (KeyIs(key, "ip"))
      Text(v, info.Ip);
    else if (KeyIs(key, "country"))
      Text(v, info.Country);
    else if (KeyIs(key, "area"))
      Text(v, info.Area);
    else if (KeyIs(key, "region"))
      Text(v, info.Region);
    else if (KeyIs(key, "city"))
      Text(v, info.City);
    else if (KeyIs(key, "county"))
      Text(v, info.County);
    else if (KeyIs(key, "isp"))
      Text(v, info.Isp);
  }
}

void from_json(const nlohmann::json& j, RetInfo& ret) {
  if (!j.is_object()) throw DecodeError("cannot decode " + std::string(j.type_name()) + " into the location reply");
  for (const auto& [key, v] : j.items()) {
    if (KeyIs(key, "code")) {
      if (v.is_null()) continue;
      if (!v.is_number_integer()) {
        throw DecodeError("cannot decode " + v.dump() + " into the reply code");
      }
      ret.Code = v.get<int64_t>();
    } else if (KeyIs(key, "data")) {
      if (!v.is_null()) from_json(v, ret.Data);
    }
  }
}

std::string LocationText(const IpInfo& info) {
  std::string s = info.Region + " " + info.City + " " + info.Isp;
  if (base::TrimSpace(s).empty()) return info.Country;
  return s;
}

Locator::Locator(rpc::v2::Client client, std::string host, std::chrono::milliseconds bound, int max_in_flight,
                 WallClock now)
    : client_(std::move(client)),
      host_(std::move(host)),
      bound_(bound),
      slots_(std::make_shared<Slots>(max_in_flight)),
      now_(now ? std::move(now) : WallClock([] { return std::chrono::system_clock::now(); })) {}

std::string Locator::QueryUrl(std::string_view ip) const {
  return "http://" + host_ + "/service/getIpInfo.php?ip=" + net::QueryEscape(ip);
}

base::Result<IpInfo> Locator::Loc(std::string_view ip, Clock::time_point deadline) const {
  return Lookup(ip, deadline).info;
}

Located Locator::Lookup(std::string_view ip, Clock::time_point deadline) const {
  const Clock::time_point now = Clock::now();
  if (deadline <= now) return {base::Error::New("get ip location: no time left for " + std::string(ip)), {}};
  if (deadline - now > bound_) deadline = now + bound_;

  // The exchange runs on a thread of its own so that a reply that trickles
  // in past the bound cannot hold the caller; everything it touches is
  // owned by that thread or shared through `pending`.
  if (!slots_->Take(deadline)) {
    return {base::Error::New("get ip location: no answer in time for " + std::string(ip)), {}};
  }
  auto pending = std::make_shared<Pending>();
  std::thread([pending, slots = slots_, client = client_, now = now_, url = QueryUrl(ip), ip = std::string(ip)] {
    // The reply's Date is caught on its way through this exchange's own
    // wrapper of the shared transport.
    std::optional<record::ServerDate> date;
    const rpc::v2::Client watched(std::make_shared<record::DateWatchingTransport>(
        client.transport(), now, [&date](record::ServerDate d) { date = std::move(d); }));
    base::Result<IpInfo> r = Query(watched, url, ip);
    slots->Give();
    std::lock_guard<std::mutex> lock(pending->mu);
    pending->result = Located{std::move(r), std::move(date)};
    pending->done = true;
    pending->cv.notify_all();
  }).detach();

  std::unique_lock<std::mutex> lock(pending->mu);
  if (!pending->cv.wait_until(lock, deadline, [&] { return pending->done; })) {
    return {base::Error::New("get ip location: no answer in time for " + std::string(ip)), {}};
  }
  return std::move(pending->result);
}

IpLocResult Locator::IpLoc(std::string_view ip, Clock::time_point deadline) const {
  auto loc = Loc(ip, deadline);
  if (!loc.ok()) return {LocationText(IpInfo{}), loc.error()};
  return {LocationText(*loc), base::Error()};
}

Locator ServiceLocator(const std::string& host) {
  net::TransportOptions o;
  o.connect_timeout = std::chrono::seconds(5);
  o.total_timeout = std::chrono::seconds(10);
  o.tcp_keepalive = std::chrono::seconds(30);
  o.proxy_from_environment = true;
  return Locator(rpc::v2::Client(net::NewCurlTransport(o)), host, std::chrono::seconds(10));
}

}  // namespace iptaobao

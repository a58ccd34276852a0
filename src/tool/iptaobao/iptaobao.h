// The IP-location lookup: asks the location service where an address is
// ("http://HOST/service/getIpInfo.php?ip=ADDR") and makes one short text of
// the answer, "Region City Isp" or else the country.
//
// Every lookup is bounded: it ends 10 s after it starts, body included, so
// that report finishing never hangs on a silent or trickling service; and at
// most 8 exchanges with the service run at a time, since the public service
// limits request rates.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "record/record.h"
#include "rpc/v2/rpc_client.h"

namespace iptaobao {

// The location of one address. Empty fields: the reply did not say.
struct IpInfo {
  std::string Ip;
  std::string Country;
  std::string Area;
  std::string Region;
  std::string City;
  std::string County;
  std::string Isp;
};

// The service's reply: Code 0 for success.
struct RetInfo {
  int64_t Code = 0;
  IpInfo Data;
};

// Keys match without regard to letter case; members not named here are
// ignored; a missing member leaves its field as it was. A member of the
// wrong kind ("data" that is not an object, a "code" that is not an
// integer) is a decoding error.
void from_json(const nlohmann::json& j, IpInfo& info);
void from_json(const nlohmann::json& j, RetInfo& ret);

struct IpLocResult {
  std::string info;  // empty when nothing was found
  base::Error err;
};

using Clock = std::chrono::steady_clock;
using WallClock = std::function<record::Time()>;

// What one lookup got: the location, and the Date header of the service's
// reply (made safe, stamped with the wall clock when the reply came) when a
// reply with one came in time, whether or not it held a location.
struct Located {
  base::Result<IpInfo> info{IpInfo{}};
  std::optional<record::ServerDate> date;
};

// A lookup through one client and one service host. A lookup that has not
// finished after `bound` (or by the caller's deadline, if earlier) fails
// with a time-out error; the abandoned exchange ends in the background.
// At most `max_in_flight` exchanges run at a time, abandoned ones included;
// a lookup waits for a free one within its own bound.
class Locator {
 public:
  static constexpr int kMaxInFlight = 8;

  // `now` stamps the Date of each reply (the system clock when not given).
  Locator(rpc::v2::Client client, std::string host, std::chrono::milliseconds bound, int max_in_flight = kMaxInFlight,
          WallClock now = nullptr);

  // The query URL of `ip`.
  std::string QueryUrl(std::string_view ip) const;

  Located Lookup(std::string_view ip, Clock::time_point deadline = Clock::time_point::max()) const;
  // Lookup's location alone.
  base::Result<IpInfo> Loc(std::string_view ip, Clock::time_point deadline = Clock::time_point::max()) const;
  IpLocResult IpLoc(std::string_view ip, Clock::time_point deadline = Clock::time_point::max()) const;

 private:
  struct Slots;

  rpc::v2::Client client_;
  std::string host_;
  std::chrono::milliseconds bound_;
  std::shared_ptr<Slots> slots_;  // shared with the exchanges' threads
  WallClock now_;
};

// Region, blank, City, blank, Isp (empty parts kept, so blanks may double),
// or Country when that text is only white space.
std::string LocationText(const IpInfo& info);

// The locator of a run: the service at `host`, its own transport (proxy
// from the environment, connect limit 5 s, the whole exchange 10 s) and a
// bound of 10 s per lookup.
Locator ServiceLocator(const std::string& host);

}  // namespace iptaobao

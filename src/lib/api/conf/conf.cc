/*
 * Keeps the process-wide credentials and upload base URL and builds the user agent that rpc::v1
 * sends. SetUser checks a user name against a character pattern and installs formatUserAgent's
 * text only on a match, so a rejected name leaves the previous agent in place. Init sets UP_HOST
 * when given a host and then does the same with an empty user.
 */
#include "api/conf/conf.h"

#include <re2/re2.h>

#include "platform/os.h"
#include "rpc/v1/rpc_client.h"

namespace api::conf {

std::string ACCESS_KEY;
std::string SECRET_KEY;
std::string UP_HOST;

namespace {

const RE2& userPattern() {
  // Allocated once and never deleted, so it outlives static destruction; the * quantifier lets the
  // empty user match.
  static const RE2* re = new RE2("^[a-zA-Z0-9_.-]*$");
  return *re;
}

#if defined(__clang__)
constexpr char kToolchain[] = "clang/" __clang_version__;
#elif defined(__GNUC__)
constexpr char kToolchain[] = "GCC/" __VERSION__;
#elif defined(_MSC_VER)
#define KORVANIX_STR2(x) #x
#define KORVANIX_STR(x) KORVANIX_STR2(x)
constexpr char kToolchain[] = "MSVC/" KORVANIX_STR(_MSC_FULL_VER);
#else
constexpr char kToolchain[] = "unknown";
#endif

}  // namespace

void Init(std::string_view upload_host) {
  if (!upload_host.empty()) UP_HOST = "http://" + std::string(upload_host);
  (void)SetUser("");
}

base::Error SetUser(std::string_view user) {
  if (!RE2::FullMatch(re2::StringPiece(user.data(), user.size()), userPattern())) {
    return base::Error::New("invalid user format");
  }
  rpc::v1::SetUserAgent(formatUserAgent(user));
  return base::Error();
}

std::string formatUserAgent(std::string_view user) {
  std::string ua = "ZarvoCxx/";
  ua.append(version);
  ua.append(" (").append(platform::kOsName).append("; ").append(platform::kArchName).append("; ");
  ua.append(user).append(") ").append(kToolchain);
  return ua;
}

}  // namespace api::conf

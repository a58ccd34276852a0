/*
 * Defines the configuration strings, all starting empty, with Init doing nothing, SetUser
 * returning an empty Error and formatUserAgent an empty string.
 */
#include "api/conf/conf.h"
namespace api::conf {
std::string ACCESS_KEY;
std::string SECRET_KEY;
std::string UP_HOST;
void Init() {}
base::Error SetUser(std::string_view) { return base::Error(); }
std::string formatUserAgent(std::string_view) { return {}; }
}  // namespace api::conf

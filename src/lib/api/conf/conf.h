// The storage client's process-wide configuration: credentials, upload base
// URL and user agent.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace api::conf {

// Plain process-wide values: written at start-up and by the upload test on
// the main flow before the uploads that read them.
extern std::string ACCESS_KEY;
extern std::string SECRET_KEY;
extern std::string UP_HOST;  // "http://" + upload host, set by Init

inline constexpr std::string_view version = "6.0.6";

// Sets UP_HOST to "http://" + `upload_host` (unchanged when it is empty) and
// runs SetUser(""). The program that uses the library says which host.
void Init(std::string_view upload_host = {});

// Checks `user` against ^[a-zA-Z0-9_.-]*$ and, when it matches, makes
// formatUserAgent(user) the user agent of rpc::v1; else "invalid user format".
base::Error SetUser(std::string_view user);
std::string formatUserAgent(std::string_view user);

}  // namespace api::conf

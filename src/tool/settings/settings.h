// Deployment settings: host names, the mail account and the built-in storage
// credentials. Read once at start-up from korvanix.conf (see Load) into the
// run context, then read-only.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace settings {

struct Settings {
  std::string public_ip_host = "ip.echo.korvanix.net";
  std::string resolver_echo_domain = "resolver.korvanix.net";
  std::string ip_location_host = "ip.taobao.com";
  std::string origin_download_host = "src.zarvo.com";
  std::string public_ping_host = "www.baidu.com";
  std::string upload_host = "up.zarvo.com";
  std::string default_access_key;
  std::string default_secret_key;
  std::string smtp_server = "smtp.korvanix.net";
  std::string smtp_port = "25";
  std::string smtp_user = "report@korvanix.net";
  std::string smtp_password;
  std::string mail_to = "support@zarvo.com";
};

// Parses settings text. `source` names the file in error messages, which
// read "<source>:<line>: <problem>".
base::Result<Settings> Parse(std::string_view text, std::string_view source);

// Finds and reads the settings: the file named by $KORVANIX_CONFIG when set
// (it must be readable), else korvanix.conf in `exe_dir` when it exists,
// else the built-in defaults.
base::Result<Settings> Load(const std::string& exe_dir);

}  // namespace settings

// The settings file. A file that parses must parse to the same settings when
// written back as "key = value" lines; a refused one names the file and line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "settings/settings.h"

namespace {

std::string Write(const settings::Settings& s) {
  std::string out;
  auto line = [&out](std::string_view key, const std::string& value) {
    out.append(key).append(" = ").append(value).append("\n");
  };
  line("public_ip_host", s.public_ip_host);
  line("resolver_echo_domain", s.resolver_echo_domain);
  line("ip_location_host", s.ip_location_host);
  line("origin_download_host", s.origin_download_host);
  line("public_ping_host", s.public_ping_host);
  line("upload_host", s.upload_host);
  line("default_access_key", s.default_access_key);
  line("default_secret_key", s.default_secret_key);
  line("smtp_server", s.smtp_server);
  line("smtp_port", s.smtp_port);
  line("smtp_user", s.smtp_user);
  line("smtp_password", s.smtp_password);
  line("mail_to", s.mail_to);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto r = settings::Parse(in, "fuzz.conf");
  if (!r.ok()) {
    const std::string msg = r.error().message();
    FUZZ_CHECK(msg.rfind("fuzz.conf:", 0) == 0);
    return 0;
  }
  const std::string text = Write(*r);
  auto again = settings::Parse(text, "again.conf");
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(Write(*again) == text);
  return 0;
}

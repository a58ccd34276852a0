/*
 * Reads settings text line by line into a Settings whose fields start at built-in defaults. Each
 * line that is neither blank nor a comment must be "key = value" with a known key, and the first
 * bad line stops parsing with an error naming the source and line number. Load picks the path and
 * decides whether a missing file is an error.
 */
#include "settings/settings.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

namespace settings {
namespace {

std::string_view Trim(std::string_view s) {
  // Newline is left out because lines are already split on it; the "\r" of a CRLF line is trimmed
  // here.
  const char* ws = " \t\r\f\v";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// Maps a key to the matching string member of `s` through a table of member pointers; nullptr for
// any unknown key, the empty key included.
std::string* Field(Settings& s, std::string_view key) {
  struct Entry {
    std::string_view key;
    std::string Settings::*field;
  };
  static constexpr Entry kFields[] = {
      {"public_ip_host", &Settings::public_ip_host},
      {"resolver_echo_domain", &Settings::resolver_echo_domain},
      {"ip_location_host", &Settings::ip_location_host},
      {"origin_download_host", &Settings::origin_download_host},
      {"public_ping_host", &Settings::public_ping_host},
      {"upload_host", &Settings::upload_host},
      {"default_access_key", &Settings::default_access_key},
      {"default_secret_key", &Settings::default_secret_key},
      {"smtp_server", &Settings::smtp_server},
      {"smtp_port", &Settings::smtp_port},
      {"smtp_user", &Settings::smtp_user},
      {"smtp_password", &Settings::smtp_password},
      {"mail_to", &Settings::mail_to},
  };
  for (const Entry& e : kFields)
    if (e.key == key) return &(s.*e.field);
  return nullptr;
}

}  // namespace

base::Result<Settings> Parse(std::string_view text, std::string_view source) {
  Settings s;
  size_t line_no = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // With no newline left, the rest is the last line and the loop ends after it; a trailing
    // newline leaves `text` empty, so no empty extra line is counted.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++line_no;
    std::string_view t = Trim(line);
    if (t.empty() || t.front() == '#') continue;
    auto where = [&] { return std::string(source) + ":" + std::to_string(line_no) + ": "; };
    // Only the first "=" splits, so a value may hold "=": "mail_to=a@b = c" gives "a@b = c".
    size_t eq = t.find('=');
    if (eq == std::string_view::npos)
      return base::Error::New(where() + "expected \"key = value\", found \"" + std::string(t) + "\"");
    std::string_view key = Trim(t.substr(0, eq));
    std::string* field = Field(s, key);
    if (field == nullptr) return base::Error::New(where() + "unknown key \"" + std::string(key) + "\"");
    *field = std::string(Trim(t.substr(eq + 1)));
    // Host values reach the diagnostic commands as their last word; one that
    // begins with "-" would be read as an option, and no host name does.
    if (key.ends_with("_host") || key == "resolver_echo_domain" || key == "smtp_server") {
      // The bracketed form catches an address like "[-x]" as well.
      if (field->starts_with("-") || field->starts_with("[-"))
        return base::Error::New(where() + "the host of \"" + std::string(key) + "\" begins with \"-\"");
    }
  }
  return s;
}

base::Result<Settings> Load(const std::string& exe_dir) {
  std::string path;
  bool must_exist = false;
  if (const char* env = std::getenv("KORVANIX_CONFIG"); env != nullptr) {
    path = env;
    must_exist = true;
  } else {
    path = (exe_dir.empty() ? std::string(".") : exe_dir) + "/korvanix.conf";
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (must_exist) return base::Error::New(path + ": cannot read the settings file (KORVANIX_CONFIG)");
    return Settings{};
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return base::Error::New(path + ": cannot read the settings file");
  return Parse(text.str(), path);
}

}  // namespace settings

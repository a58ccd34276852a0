#include "net/curl_handle.h"

#include <string>

namespace net {

base::Error CurlError(CURLcode code, std::string_view detail) {
  if (code == CURLE_OK) return {};
  std::string text = curl_easy_strerror(code);
  // The error buffer ends its detail with a line break now and then.
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.remove_suffix(1);
  if (!detail.empty() && detail != text) {
    text += ": ";
    text += detail;
  }
  return base::Error::New(std::move(text));
}

}  // namespace net

// HTTP header store: canonical names ("content-type" -> "Content-Type"),
// several values per name, names kept in the order first set.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

// First letter and every letter after "-" upper case, the rest lower case.
// Names holding a blank or a control character are returned unchanged, as
// they are not valid tokens.
std::string CanonicalHeaderKey(std::string_view name);

class Headers {
 public:
  using Entry = std::pair<std::string, std::vector<std::string>>;

  // Replaces every value under the name.
  void Set(std::string_view name, std::string value);
  // Adds a value under the name.
  void Add(std::string_view name, std::string value);
  void Del(std::string_view name);
  // The first value, or "" when there is none.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // All values under the name (empty when none).
  const std::vector<std::string>& Values(std::string_view name) const;

  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

 private:
  Entry* Find(std::string_view canonical);
  const Entry* Find(std::string_view canonical) const;

  std::vector<Entry> entries_;
};

}  // namespace net

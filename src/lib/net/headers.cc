/*
 * Keeps header fields as an ordered list of canonical-name entries, each holding its values, and
 * searches them by linear scan. Every public call canonicalizes the name first, so lookups ignore
 * ASCII case. Set replaces all values, Add appends, and Get returns only the first value.
 */
#include "net/headers.h"

#include <algorithm>

namespace net {

std::string CanonicalHeaderKey(std::string_view name) {
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    // A name containing a space, control byte or DEL is returned unchanged, so it matches only
    // byte-for-byte.
    if (u <= ' ' || u == 0x7f) return std::string(name);
  }
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // The letter after each hyphen is uppercased and the rest lowercased, so "content-TYPE"
    // becomes "Content-Type".
    upper = c == '-';
  }
  return out;
}

Headers::Entry* Headers::Find(std::string_view canonical) {
  for (auto& e : entries_)
    if (e.first == canonical) return &e;
  return nullptr;
}

const Headers::Entry* Headers::Find(std::string_view canonical) const {
  for (const auto& e : entries_)
    if (e.first == canonical) return &e;
  return nullptr;
}

void Headers::Set(std::string_view name, std::string value) {
  std::string key = CanonicalHeaderKey(name);
  if (Entry* e = Find(key)) {
    e->second.assign(1, std::move(value));
    return;
  }
  entries_.emplace_back(std::move(key), std::vector<std::string>{std::move(value)});
}

void Headers::Add(std::string_view name, std::string value) {
  std::string key = CanonicalHeaderKey(name);
  if (Entry* e = Find(key)) {
    e->second.push_back(std::move(value));
    return;
  }
  entries_.emplace_back(std::move(key), std::vector<std::string>{std::move(value)});
}

void Headers::Del(std::string_view name) {
  std::string key = CanonicalHeaderKey(name);
  std::erase_if(entries_, [&](const Entry& e) { return e.first == key; });
}

std::string Headers::Get(std::string_view name) const {
  const Entry* e = Find(CanonicalHeaderKey(name));
  return e && !e->second.empty() ? e->second.front() : std::string();
}

bool Headers::Has(std::string_view name) const { return Find(CanonicalHeaderKey(name)) != nullptr; }

const std::vector<std::string>& Headers::Values(std::string_view name) const {
  // A static empty vector lets a missing name return a reference that stays valid after the call.
  static const std::vector<std::string> kNone;
  const Entry* e = Find(CanonicalHeaderKey(name));
  return e ? e->second : kNone;
}

}  // namespace net

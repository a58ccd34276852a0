// Base64 (RFC 4648, standard and URL-safe alphabets) and the crypto-strength
// random source.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace base {

// Standard alphabet ("+", "/"), "=" padding.
std::string Base64Std(std::string_view data);
// URL- and filename-safe alphabet ("-", "_"), "=" padding.
std::string Base64Url(std::string_view data);
// URL-safe alphabet without padding.
std::string Base64UrlNoPad(std::string_view data);

// Fills `out` from the operating system's cryptographically secure source.
// Bytes the source cannot deliver stay as they were (callers zero them first).
void CryptoRandom(std::span<unsigned char> out);

// Lower-case hexadecimal digits of `data`.
std::string HexLower(std::string_view data);

}  // namespace base

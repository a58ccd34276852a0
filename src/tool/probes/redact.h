// Masking of the credentials a user hands over on the command line: the
// report is written to disk and mailed, so passwords, the secret key and
// authorisation headers appear in it as six asterisks, while the requests
// themselves carry them unchanged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace probes {

inline constexpr std::string_view kMask = "******";

// Replaces the password of every "scheme://user:password@host" in `text`
// with kMask. The authority ends at "/", "?", "#", a blank, a quote or the
// end; the user info runs to its last "@", so a password holding a bare
// "@" is masked whole. Text without "://" is returned unchanged.
std::string MaskUrlPasswords(std::string_view text);

// The same for one URL, which may lack its scheme ("user:pw@host/x", the
// way the download test reads the -s value). Its authority ends only where
// the URL parser ends it, at "/", "?" or "#": a quote or blank in the user
// info is part of the password that goes out, so it is masked with it.
std::string MaskUrlPassword(std::string_view url);

// Whether a request header of this name carries credentials:
// Authorization, Proxy-Authorization or Cookie, in any letter case and with
// blanks around the name ignored.
bool IsSecretHeader(std::string_view name);

// The -H text with the value of each secret header piece replaced by kMask
// (its leading blanks kept); other pieces unchanged.
std::string MaskHeaderOption(std::string_view text);

// The command line, words joined by single blanks, with the value of -sk
// (in every option form) as kMask, secret header values of -H masked, and
// URL passwords masked.
std::string MaskedCommandLine(const std::vector<std::string>& argv);

}  // namespace probes

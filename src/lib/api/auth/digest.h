// Signing with the account's key pair: HMAC-SHA1 written in the URL-safe
// base64 alphabet, with the access key in clear in front.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "net/request.h"

namespace api::auth::digest {

// A key pair. The secret key is the HMAC key; it never leaves the process
// and is never written anywhere.
struct Mac {
  std::string AccessKey;
  std::string SecretKey;

  // AccessKey ":" and the URL-safe base64 of HMAC-SHA1(SecretKey, data)
  // without its pad: 27 characters.
  std::string Sign(std::string_view data) const;

  // AccessKey ":" sig ":" E, where E is the padded URL-safe base64 of `b`
  // and sig the padded (28-character) URL-safe base64 of HMAC-SHA1 over E.
  std::string SignWithData(std::string_view b) const;

  // Signs an outgoing request: the URL's path (percent-decoded), "?" and
  // the raw query when there is one, "\n", then with `incbody` the body.
  // The body is made re-readable first, so the request still sends it whole;
  // when that fails ("no body", "too large body") the error is returned.
  base::Result<std::string> SignRequest(net::Request& req, bool incbody) const;
};

// SignWithData with `mac`, or, when it is null, with the key pair
// api::conf::ACCESS_KEY / SECRET_KEY as they are at the moment of the call.
std::string SignWithData(const Mac* mac, std::string_view data);

}  // namespace api::auth::digest

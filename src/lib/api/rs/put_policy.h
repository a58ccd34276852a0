// The upload policy and the upload token made from it.
#pragma once

#include <cstdint>
#include <string>

#include "api/auth/digest.h"

namespace api::rs {

// What an upload may do. Written as JSON in exactly this field order; the
// numeric fields other than Scope/Expires are left out when 0, the texts
// when empty. The client gives the fields no meaning beyond Expires.
struct PutPolicy {
  std::string Scope;                // "scope"
  uint32_t Expires = 0;             // "deadline": lifetime in seconds (0: 3600)
  uint16_t InsertOnly = 0;          // "exclusive"
  uint16_t DetectMime = 0;          // "detectMime"
  int64_t FsizeLimit = 0;           // "fsizeLimit"
  std::string SaveKey;              // "saveKey"
  std::string CallbackUrl;          // "callbackUrl"
  std::string CallbackBody;         // "callbackBody"
  std::string ReturnUrl;            // "returnUrl"
  std::string ReturnBody;           // "returnBody"
  std::string PersistentOps;        // "persistentOps"
  std::string PersistentNotifyUrl;  // "persistentNotifyUrl"
  std::string PersistentPipeline;   // "persistentPipeline"
  std::string EndUser;              // "endUser"
  int64_t DeleteAfterDays = 0;      // "deleteAfterDays"
  std::string NotifyQueue;          // "notifyQueue"
  std::string NotifyMessage;        // "notifyMessage"

  // The upload token: access key ":" signature ":" URL-safe base64 of the
  // policy JSON, whose "deadline" is now + lifetime. `mac` null signs with
  // the api::conf credentials. The policy itself is not changed.
  std::string Token(const auth::digest::Mac* mac) const;
};

// The compact policy JSON as Token signs it, with Expires taken as the
// absolute deadline. Exposed for tests.
std::string policyJson(const PutPolicy& p);

// Token at the given time (seconds since 1970, cut to 32 bits): the
// deadline is now + lifetime in unsigned 32-bit arithmetic.
std::string tokenAt(const PutPolicy& p, const auth::digest::Mac* mac, uint32_t now);

}  // namespace api::rs

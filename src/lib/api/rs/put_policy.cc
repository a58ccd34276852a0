#include "api/rs/put_policy.h"

#include <ctime>
#include <nlohmann/json.hpp>

namespace api::rs {

std::string policyJson(const PutPolicy& p) {
  nlohmann::ordered_json j;
  j["scope"] = p.Scope;
  j["deadline"] = p.Expires;
  auto num = [&j](const char* key, auto v) {
    if (v != 0) j[key] = v;
  };
  auto text = [&j](const char* key, const std::string& v) {
    if (!v.empty()) j[key] = v;
  };
  num("exclusive", p.InsertOnly);
  num("detectMime", p.DetectMime);
  num("fsizeLimit", p.FsizeLimit);
  text("saveKey", p.SaveKey);
  text("callbackUrl", p.CallbackUrl);
  text("callbackBody", p.CallbackBody);
  text("returnUrl", p.ReturnUrl);
  text("returnBody", p.ReturnBody);
  text("persistentOps", p.PersistentOps);
  text("persistentNotifyUrl", p.PersistentNotifyUrl);
  text("persistentPipeline", p.PersistentPipeline);
  text("endUser", p.EndUser);
  num("deleteAfterDays", p.DeleteAfterDays);
  text("notifyQueue", p.NotifyQueue);
  text("notifyMessage", p.NotifyMessage);
  // A text that is not valid UTF-8 (a bucket name typed in another code
  // page, say) is written with replacement characters rather than throwing:
  // making a token has no failure path, and the service decides.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string tokenAt(const PutPolicy& p, const auth::digest::Mac* mac, uint32_t now) {
  PutPolicy copy = p;
  if (copy.Expires == 0) copy.Expires = 3600;
  copy.Expires = static_cast<uint32_t>(now + copy.Expires);  // wraps like the service's 32-bit clock
  return auth::digest::SignWithData(mac, policyJson(copy));
}

std::string PutPolicy::Token(const auth::digest::Mac* mac) const {
  return tokenAt(*this, mac, static_cast<uint32_t>(std::time(nullptr)));
}

}  // namespace api::rs

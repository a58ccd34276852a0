/*
 * Keeps a registry of render callbacks keyed by an ever-increasing id; because the map orders by
 * id, PendingTextLocked concatenates them oldest first.
 */
#include "report/pending_text.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace report {
namespace {

struct Registry {
  std::mutex mu;
  uint64_t next_id = 0;                                    // guarded by mu
  std::map<uint64_t, std::function<std::string()>> texts;  // guarded by mu
};

Registry& Pending() {
  static Registry* r = new Registry();  // used by threads that outlive main's statics
  return *r;
}

}  // namespace

PendingText::PendingText(std::function<std::string()> render) {
  Registry& r = Pending();
  std::lock_guard<std::mutex> lock(r.mu);
  id_ = r.next_id++;
  r.texts.emplace(id_, std::move(render));
}

PendingText::~PendingText() {
  Registry& r = Pending();
  std::lock_guard<std::mutex> lock(r.mu);
  r.texts.erase(id_);
}

std::string PendingTextLocked() {
  Registry& r = Pending();
  std::lock_guard<std::mutex> lock(r.mu);
  std::string out;
  // Each render runs with the registry mutex held, so it must not create or destroy a PendingText.
  for (auto& [id, render] : r.texts) out += render();
  return out;
}

}  // namespace report

#include "platform/partial_outputs.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace platform {
namespace {

// Process-wide because the interrupt handler and the watchdog remove these
// files from their own threads while the download that made them runs on.
std::mutex g_mu;
std::vector<std::string> g_temps;  // guarded by g_mu
bool g_removed = false;            // guarded by g_mu

}  // namespace

base::Error TrackPartialOutput(const std::string& temp) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_removed) return base::Error::New("the run is ending");
  g_temps.push_back(temp);
  return {};
}

base::Error FinishPartialOutput(const std::string& temp, const std::function<base::Error()>& finish) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_removed) return base::Error::New("the run is ending");
  base::Error err = finish();
  if (err.ok()) g_temps.erase(std::remove(g_temps.begin(), g_temps.end(), temp), g_temps.end());
  return err;
}

void ForgetPartialOutput(const std::string& temp) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_temps.erase(std::remove(g_temps.begin(), g_temps.end(), temp), g_temps.end());
}

void RemovePartialOutputs() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_removed = true;
  for (const std::string& t : g_temps) RemoveFileQuietly(t);
  g_temps.clear();
}

}  // namespace platform

/*
 * Holds the run's Windows flag atomically, so any thread reads the driver's setting.
 */
#include "platform/os.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<bool> g_win_os{false};
}

bool winOS() { return g_win_os.load(std::memory_order_acquire); }
void setWinOS(bool on) { g_win_os.store(on, std::memory_order_release); }

}  // namespace platform

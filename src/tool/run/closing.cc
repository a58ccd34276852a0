#include "run/closing.h"

#include <atomic>

#include "platform/console.h"
#include "platform/console_window.h"

namespace run {
namespace {

std::atomic<bool> g_waiting{false};
std::atomic<bool> g_window_closing{false};

}  // namespace

void WaitBeforeClosing(const std::string& report_path) {
  if (!platform::ConsoleIsOwnWindow() || g_window_closing.load()) return;
  // A transfer that a time-out cut short may still be drawing its progress
  // line; the closing lines must stay readable.
  platform::EndProgressLines();
  std::string text = "\n";
  if (!report_path.empty()) text += "Report file (报告文件): " + report_path + "\n";
  text += "Press Enter to close this window.\n按回车键关闭此窗口。\n";
  platform::Out(text);
  g_waiting.store(true);
  (void)platform::ReadInputLine();
}

bool WaitingToClose() { return g_waiting.load(); }

void WindowClosing() { g_window_closing.store(true); }

}  // namespace run

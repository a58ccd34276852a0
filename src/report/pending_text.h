// Report text that the main flow holds back: the sections of commands that
// run side by side are written in their documented order, so a section that
// is ready waits for the ones before it. A run that ends early (watchdog,
// interrupt) takes that text in before its closing line, so the report still
// names every command that was started and keeps every result that came in.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace report {

// Registers `render` for the lifetime of the object. `render` returns the
// held-back text as it stands; it is called with the report buffer's lock
// held, so it must not append to the buffer itself.
class PendingText {
 public:
  explicit PendingText(std::function<std::string()> render);
  ~PendingText();
  PendingText(const PendingText&) = delete;
  PendingText& operator=(const PendingText&) = delete;

 private:
  uint64_t id_;
};

// For the holder of Buffer::Lock(): the text of every registration, oldest
// first.
std::string PendingTextLocked();

}  // namespace report

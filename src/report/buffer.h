// The report buffer: the one process-wide, append-only text that every probe
// writes its findings into, and that report finishing turns into the report
// file and mail.
//
// Two flows write it: the main flow and the run-time watchdog (or the signal
// handler thread). One mutex serialises every append and the whole of report
// finishing: a finisher takes Buffer::Lock() and keeps it to the end, so that
// nothing slips in after the report was taken.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace report {

class Buffer {
 public:
  // Appends the whole text. Blocks while a finisher holds the lock.
  void Append(std::string_view text);
  // The whole content (a copy).
  std::string Text() const;
  size_t Size() const;

  // Held for the whole of report finishing; see FinishGuard.
  std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(mu_); }
  // Append/Text for the holder of Lock().
  void AppendLocked(std::string_view text) { text_.append(text); }
  const std::string& TextLocked() const { return text_; }

 private:
  mutable std::mutex mu_;
  std::string text_;  // guarded by mu_
};

// The process-wide report buffer, made on first use and never destroyed.
Buffer& buf();

// Appends the banner of a section: "\n\n[ >", n blanks, the banner, n blanks,
// "< ]\n" with n = (70 - bytes of banner) / 2, none when n <= 0.
void printBanner(std::string_view banner);
// The banner text alone (what printBanner appends).
std::string Banner(std::string_view banner);

// A fresh identifier: 12 random bytes in URL-safe base64, 16 characters.
std::string makeId();

}  // namespace report

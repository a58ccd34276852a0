/*
 * Formats and writes log records. Logger::Output builds each record under the logger's mutex into
 * the reused buffer buf_, then passes the whole record to the Writer in a single Write call. The
 * variadic logging methods in the header turn their operands into text through Plain, Line or
 * VFormat before calling Output. FdWriterImpl writes records to a file descriptor, SystemLocalTime
 * supplies the default time stamps, and Std lazily creates the shared standard-error logger.
 */
#include "logext/logext.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>

#include "logext/sys.h"

namespace logext {

// Tags are indexed by level number. The header appends them with no trailing blank, so the text
// after them follows directly, as in "[WARN]m".
const std::string_view levels[kLevelCount] = {"[DEBUG]", "[INFO]", "[WARN]", "[ERROR]", "[PANIC]", "[FATAL]"};

namespace {

constexpr size_t kMaxStack = 1 << 20;

class FdWriterImpl final : public Writer {
 public:
  explicit FdWriterImpl(int fd) : fd_(fd) {}
  base::Error Write(std::string_view record) override {
    // A short write only removes what was written, and the loop continues until the whole record
    // is out.
    while (!record.empty()) {
      ssize_t n = ::write(fd_, record.data(), record.size());
      if (n < 0) {
        // A write interrupted by a signal is retried. Any other failure returns at once, so part
        // of the record may already have been written.
        if (errno == EINTR) continue;
        return base::ErrnoError("write", errno);
      }
      record.remove_prefix(static_cast<size_t>(n));
    }
    return base::Error();
  }

 private:
  int fd_;
};

// Decimal digits of i, zero-padded to at least `wid` digits (at most 32).
void itoa(std::string& buf, int64_t i, int wid) {
  // Negative values print as zeros. Widths above 32 are cut to the size of the local buffer.
  if (i < 0) i = 0;
  if (wid > 32) wid = 32;
  char b[32];
  size_t bp = sizeof b;
  // The do-while emits at least one digit and pads with zeros until wid digits are written. Digits
  // beyond wid still print: 12345 with wid 4 gives "12345".
  do {
    b[--bp] = static_cast<char>('0' + i % 10);
    i /= 10;
    --wid;
  } while (i > 0 || wid > 0);
  buf.append(b + bp, sizeof b - bp);
}

std::string_view shortFile(std::string_view file, int flag) {
  // The search uses the last separator. For ".../src/vendor/src/api/x.cc" with FlagSrcRelative
  // this gives "api/x.cc". A path without the separator comes back whole.
  std::string_view sep = (flag & FlagSrcRelative) ? "/src/" : "/";
  size_t pos = file.rfind(sep);
  if (pos == std::string_view::npos) return file;
  return file.substr(pos + sep.size());
}

}  // namespace

std::shared_ptr<Writer> FdWriter(int fd) { return std::make_shared<FdWriterImpl>(fd); }

LocalTime SystemLocalTime() {
  auto now = std::chrono::system_clock::now();
  auto since = now.time_since_epoch();
  // Flooring to seconds leaves the sub-second remainder in since - secs, which becomes
  // microsecond.
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  std::time_t t = static_cast<std::time_t>(secs.count());
  const std::tm tm = sys::LocalTm(t);
  LocalTime lt;
  lt.year = tm.tm_year + 1900;
  lt.month = tm.tm_mon + 1;
  lt.day = tm.tm_mday;
  lt.hour = tm.tm_hour;
  lt.minute = tm.tm_min;
  lt.second = tm.tm_sec;
  lt.microsecond = static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(since - secs).count());
  return lt;
}

namespace internal {

std::string Plain(std::span<const Piece> pieces) {
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    // A blank goes only between two neighbouring non-string pieces. For "a", 1, 2, "b" this gives
    // "a1 2b".
    if (i > 0 && !pieces[i].is_string && !pieces[i - 1].is_string) out.push_back(' ');
    pieces[i].format(out, pieces[i].value);
  }
  return out;
}

std::string Line(std::span<const Piece> pieces) {
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out.push_back(' ');
    pieces[i].format(out, pieces[i].value);
  }
  out.push_back('\n');
  return out;
}

std::string VFormat(const char* fmt, ...) {
  if (fmt == nullptr) return std::string();
  va_list ap;
  va_start(ap, fmt);
  va_list again;
  // The first vsnprintf consumes ap, so the copy is kept for a second pass when 256 bytes are not
  // enough.
  va_copy(again, ap);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  std::string out;
  if (n < 0) {
    va_end(again);
    return out;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    out.assign(small, static_cast<size_t>(n));
  } else {
    // One extra byte is allocated for vsnprintf's terminator, and the resize below drops it. A
    // 5002-character result needs 5003 bytes here.
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, again);
    out.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return out;
}

}  // namespace internal

Logger::Logger(std::shared_ptr<Writer> out, std::string prefix, int flag, Clock clock)
    : clock_(std::move(clock)), level_(LevelInfo), prefix_(std::move(prefix)), flag_(flag), out_(std::move(out)) {}

int Logger::Flags() const {
  std::lock_guard<std::mutex> lock(mu_);
  return flag_;
}

void Logger::SetFlags(int flag) {
  std::lock_guard<std::mutex> lock(mu_);
  flag_ = flag;
}

std::string Logger::Prefix() const {
  std::lock_guard<std::mutex> lock(mu_);
  return prefix_;
}

void Logger::SetPrefix(std::string prefix) {
  std::lock_guard<std::mutex> lock(mu_);
  prefix_ = std::move(prefix);
}

std::array<int64_t, kLevelCount> Logger::Stat() const {
  std::lock_guard<std::mutex> lock(mu_);
  return level_stats_;
}

base::Error Logger::Output(std::string_view reqId, int lvl, const CallSite& where, std::string_view s) {
  // Out-of-range levels are refused before the level test, so they never touch the counters or the
  // writer.
  if (lvl < 0 || lvl >= kLevelCount) return base::ErrInvalidArgument();
  if (lvl < OutputLevel()) return base::Error();
  // The time is taken before the lock, so records may reach the stream a
  // little out of time order under contention.
  LocalTime now = clock_();

  std::lock_guard<std::mutex> lock(mu_);
  std::string_view file;
  int64_t line = 0;
  // The file and line are only looked up when a file flag is set. The file is printed only for
  // FlagShortFile or FlagLongFile.
  if (flag_ & (FlagLongFile | FlagShortFile | FlagSrcRelative)) {
    if (where.file.empty()) {
      file = "???";
    } else {
      file = where.file;
      line = where.line;
    }
  }
  // The count goes up before the write, so a record counts even when Write fails.
  ++level_stats_[lvl];

  buf_.clear();
  buf_.append(prefix_);
  if (flag_ & FlagDate) {
    itoa(buf_, now.year, 4);
    buf_.push_back('/');
    itoa(buf_, now.month, 2);
    buf_.push_back('/');
    itoa(buf_, now.day, 2);
    buf_.push_back(' ');
  }
  if (flag_ & (FlagTime | FlagMicroseconds)) {
    itoa(buf_, now.hour, 2);
    buf_.push_back(':');
    itoa(buf_, now.minute, 2);
    buf_.push_back(':');
    itoa(buf_, now.second, 2);
    if (flag_ & FlagMicroseconds) {
      buf_.push_back('.');
      itoa(buf_, now.microsecond, 6);
    }
    buf_.push_back(' ');
  }
  if (!reqId.empty()) {
    buf_.push_back('[');
    buf_.append(reqId);
    buf_.push_back(']');
  }
  if (flag_ & FlagLevel) buf_.append(levels[lvl]);
  if (flag_ & (FlagShortFile | FlagLongFile)) {
    if (flag_ & FlagShortFile) file = shortFile(file, flag_);
    buf_.push_back(' ');
    buf_.append(file);
    buf_.push_back(':');
    itoa(buf_, line, 1);
    buf_.append(": ");
  }
  buf_.append(s);
  // An empty message gets no line break, and a message already ending in '\n' gets no second one.
  if (!s.empty() && s.back() != '\n') buf_.push_back('\n');
  // The write happens while the lock is still held, which keeps Writer calls serialised and buf_
  // unchanged during them.
  return out_->Write(buf_);
}

void Logger::Exit() {
  // Ends like a fatal error should: buffered console output goes out, but
  // no destructors run under the feet of worker threads.
  std::cout.flush();
  // A null argument flushes every C output stream.
  std::fflush(nullptr);
  // _Exit skips atexit handlers and static destructors.
  std::_Exit(1);
}

std::string Logger::StackTrace() { return sys::StackTrace(kMaxStack); }

std::unique_ptr<Logger> New(std::shared_ptr<Writer> out, std::string prefix, int flag) {
  return std::make_unique<Logger>(std::move(out), std::move(prefix), flag);
}

Logger& Std() {
  // Never destroyed: worker threads may still log while the process exits.
  static Logger* const std_logger = new Logger(FdWriter(STDERR_FILENO), "", StdFlags);
  return *std_logger;
}

}  // namespace logext

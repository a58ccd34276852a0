// A levelled logger: one record per call, written to an output stream with a
// header (prefix, date, time, microseconds, request id, level tag, source
// file and line, each switched on by a flag bit) before the message.
//
// Records below the logger's level are dropped before anything is formatted;
// the records written are counted per level. Fatal records end the process
// with exit status 1, Panic records throw PanicError.
//
// Call sites come from std::source_location: every logging method takes it
// as a defaulted trailing argument (through Operand / Format for the
// variadic forms), so the site reported is the caller of the method.
//
// Thread-safety: any thread may log through the same Logger. One mutex
// serialises composing and writing the records, the counters and the
// setters and getters; the level is atomic so that the early level tests
// need no lock.
#pragma once

#include <array>
#include <atomic>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <source_location>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/error.h"

namespace logext {

// Levels, indexing the tag table `levels`.
inline constexpr int LevelDebug = 0;
inline constexpr int LevelInfo = 1;
inline constexpr int LevelWarn = 2;
inline constexpr int LevelError = 3;
inline constexpr int LevelPanic = 4;
inline constexpr int LevelFatal = 5;
inline constexpr int kLevelCount = 6;

extern const std::string_view levels[kLevelCount];  // "[DEBUG]" ... "[FATAL]"

// Flag bits of the record header.
inline constexpr int FlagDate = 1;          // 2009/01/23
inline constexpr int FlagTime = 2;          // 01:23:23
inline constexpr int FlagMicroseconds = 4;  // 01:23:23.123123 (implies FlagTime)
inline constexpr int FlagLongFile = 8;      // /a/b/c/d.cc:23
inline constexpr int FlagShortFile = 16;    // d.cc:23, wins over FlagLongFile
inline constexpr int FlagSrcRelative = 32;  // with FlagShortFile: path after the last "/src/"
inline constexpr int FlagLevel = 64;        // [INFO]
inline constexpr int StdFlags = FlagDate | FlagTime | FlagMicroseconds | FlagShortFile | FlagSrcRelative | FlagLevel;

// Where records go. Each record arrives in one Write call, under the
// logger's lock.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual base::Error Write(std::string_view record) = 0;
};

// A Writer on a file descriptor that it does not own (standard error, say).
std::shared_ptr<Writer> FdWriter(int fd);

// The broken-down local time of a record.
struct LocalTime {
  int year = 0, month = 0, day = 0;  // month and day from 1
  int hour = 0, minute = 0, second = 0;
  int microsecond = 0;
};
using Clock = std::function<LocalTime()>;
// The system clock in the local time zone.
LocalTime SystemLocalTime();

// Thrown by the Panic methods; what() is the message text.
class PanicError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------
// Operand formatting. Plain form: operands one after another, a blank between
// two of them only where neither is a string. Line form: a blank between
// every two operands and a line break at the end. Values print as an ostream
// prints them, booleans as true/false, errors as their message.

namespace internal {

template <class T>
inline constexpr bool kIsString = std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                                  std::is_same_v<T, const char*> || std::is_same_v<T, char*>;
template <class T>
inline constexpr bool kIsStringOperand = kIsString<std::decay_t<T>>;

template <class T>
void FormatValue(std::string& out, const T& v) {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
    const char* s = v;  // an array operand decays here
    out.append(s ? s : "(null)");
  } else if constexpr (kIsString<D>) {
    out.append(v);
  } else if constexpr (std::is_same_v<D, bool>) {
    out.append(v ? "true" : "false");
  } else if constexpr (std::is_same_v<D, char>) {
    out.push_back(v);
  } else if constexpr (std::is_same_v<D, base::Error>) {
    out.append(v.message());
  } else if constexpr (std::is_arithmetic_v<D>) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
  } else if constexpr (std::is_enum_v<D>) {
    FormatValue(out, static_cast<std::underlying_type_t<D>>(v));
  } else {
    std::ostringstream os;
    os << v;
    out.append(os.str());
  }
}

// One operand, type-erased: formatting happens only when a record passes
// the level test.
struct Piece {
  const void* value;
  void (*format)(std::string& out, const void* value);
  bool is_string;
};

template <class T>
Piece MakePiece(const T& v) {
  return Piece{&v, [](std::string& out, const void* p) { FormatValue(out, *static_cast<const T*>(p)); },
               kIsStringOperand<T>};
}

std::string Plain(std::span<const Piece> pieces);
std::string Line(std::span<const Piece> pieces);

// printf-style formatting (vsnprintf). Arguments reach the C formatter as
// arithmetic values, pointers, or C strings: std::string, std::string_view
// and errors are turned into C strings first.
std::string VFormat(const char* fmt, ...);

template <class T>
auto Hold(const T& v) {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, std::string_view>) {
    return std::string(v);
  } else if constexpr (std::is_same_v<D, base::Error>) {
    return v.message();
  } else if constexpr (std::is_enum_v<D>) {
    return static_cast<std::underlying_type_t<D>>(v);
  } else {
    static_assert(
        std::is_same_v<D, std::string> || std::is_arithmetic_v<D> || std::is_pointer_v<D> || std::is_null_pointer_v<D>,
        "printf-style operands must be numbers, pointers or strings");
    return D(v);
  }
}

template <class T>
auto Pass(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return v.c_str();
  } else {
    return v;
  }
}

template <class... Args>
std::string Sprintf(const char* fmt, const Args&... args) {
  auto held = std::make_tuple(Hold(args)...);
  return std::apply([fmt](const auto&... h) { return VFormat(fmt, Pass(h)...); }, held);
}

}  // namespace internal

// The source position of a logging call. An empty file means the position
// is unknown; it prints as "???" line 0.
struct CallSite {
  std::string_view file;
  uint_least32_t line = 0;
  CallSite() = default;
  CallSite(std::string_view f, uint_least32_t l) : file(f), line(l) {}
  CallSite(const std::source_location& loc)  // NOLINT: implicit on purpose
      : file(loc.file_name() ? loc.file_name() : ""), line(loc.line()) {}
};

// The first operand of a plain or line form, carrying the call site.
class Operand {
 public:
  template <class T>
  Operand(const T& v, std::source_location where = std::source_location::current())  // NOLINT: implicit
      : piece(internal::MakePiece(v)), where(where) {}
  internal::Piece piece;
  std::source_location where;
};

// The format text of a printf-style form, carrying the call site.
class Format {
 public:
  Format(const char* f, std::source_location where = std::source_location::current())  // NOLINT: implicit
      : fmt(f), where(where) {}
  Format(const std::string& f, std::source_location where = std::source_location::current())  // NOLINT
      : fmt(f.c_str()), where(where) {}
  const char* fmt;
  std::source_location where;
};

class Logger {
 public:
  // Level starts at LevelInfo, the counters at zero. `clock` gives the time
  // stamp of each record (tests fix it).
  Logger(std::shared_ptr<Writer> out, std::string prefix, int flag, Clock clock = SystemLocalTime);
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  int Flags() const;
  void SetFlags(int flag);
  std::string Prefix() const;
  void SetPrefix(std::string prefix);
  void SetOutputLevel(int lvl) { level_.store(lvl, std::memory_order_relaxed); }
  int OutputLevel() const { return level_.load(std::memory_order_relaxed); }
  // The records written so far, per level number.
  std::array<int64_t, kLevelCount> Stat() const;

  // Writes one record of level `lvl` (0..5) for the call site `where` and
  // returns the write's error; a record below the level is dropped and
  // returns no error. A level outside 0..5 is refused with
  // base::ErrInvalidArgument().
  base::Error Output(std::string_view reqId, int lvl, const CallSite& where, std::string_view s);

  // The logging methods. Their write errors are discarded.
  template <class... A>
  void Printf(Format f, const A&... a) {
    Emit(LevelInfo, f.where, internal::Sprintf(f.fmt, a...));
  }
  template <class... A>
  void Print(Operand first, const A&... rest) {
    Emit(LevelInfo, first.where, PlainOf(first, rest...));
  }
  template <class... A>
  void Println(Operand first, const A&... rest) {
    Emit(LevelInfo, first.where, LineOf(first, rest...));
  }
  template <class... A>
  void Debugf(Format f, const A&... a) {
    if (OutputLevel() < LevelInfo) Emit(LevelDebug, f.where, internal::Sprintf(f.fmt, a...));
  }
  template <class... A>
  void Debug(Operand first, const A&... rest) {
    if (OutputLevel() < LevelInfo) Emit(LevelDebug, first.where, LineOf(first, rest...));
  }
  template <class... A>
  void Infof(Format f, const A&... a) {
    if (OutputLevel() < LevelWarn) Emit(LevelInfo, f.where, internal::Sprintf(f.fmt, a...));
  }
  template <class... A>
  void Info(Operand first, const A&... rest) {
    if (OutputLevel() < LevelWarn) Emit(LevelInfo, first.where, LineOf(first, rest...));
  }
  template <class... A>
  void Warnf(Format f, const A&... a) {
    Emit(LevelWarn, f.where, internal::Sprintf(f.fmt, a...));
  }
  template <class... A>
  void Warn(Operand first, const A&... rest) {
    Emit(LevelWarn, first.where, LineOf(first, rest...));
  }
  template <class... A>
  void Errorf(Format f, const A&... a) {
    Emit(LevelError, f.where, internal::Sprintf(f.fmt, a...));
  }
  template <class... A>
  void Error(Operand first, const A&... rest) {
    Emit(LevelError, first.where, LineOf(first, rest...));
  }
  template <class... A>
  [[noreturn]] void Fatal(Operand first, const A&... rest) {
    Emit(LevelFatal, first.where, PlainOf(first, rest...));
    Exit();
  }
  template <class... A>
  [[noreturn]] void Fatalf(Format f, const A&... a) {
    Emit(LevelFatal, f.where, internal::Sprintf(f.fmt, a...));
    Exit();
  }
  template <class... A>
  [[noreturn]] void Fatalln(Operand first, const A&... rest) {
    Emit(LevelFatal, first.where, LineOf(first, rest...));
    Exit();
  }
  template <class... A>
  [[noreturn]] void Panic(Operand first, const A&... rest) {
    Raise(LevelPanic, first.where, PlainOf(first, rest...));
  }
  template <class... A>
  [[noreturn]] void Panicf(Format f, const A&... a) {
    Raise(LevelPanic, f.where, internal::Sprintf(f.fmt, a...));
  }
  template <class... A>
  [[noreturn]] void Panicln(Operand first, const A&... rest) {
    Raise(LevelPanic, first.where, LineOf(first, rest...));
  }
  // An error record: the operands, a line break, the stack trace of the
  // calling thread (at most 1 MiB) and a line break. Stack is SingleStack:
  // the traces of other threads are not reachable from here.
  template <class... A>
  void Stack(Operand first, const A&... rest) {
    Emit(LevelError, first.where, PlainOf(first, rest...) + "\n" + StackTrace() + "\n");
  }
  template <class... A>
  void SingleStack(Operand first, const A&... rest) {
    Emit(LevelError, first.where, PlainOf(first, rest...) + "\n" + StackTrace() + "\n");
  }

 private:
  template <class... A>
  static std::string PlainOf(const Operand& first, const A&... rest) {
    const internal::Piece pieces[] = {first.piece, internal::MakePiece(rest)...};
    return internal::Plain(pieces);
  }
  template <class... A>
  static std::string LineOf(const Operand& first, const A&... rest) {
    const internal::Piece pieces[] = {first.piece, internal::MakePiece(rest)...};
    return internal::Line(pieces);
  }
  void Emit(int lvl, const CallSite& where, std::string_view s) { (void)Output("", lvl, where, s); }
  [[noreturn]] void Raise(int lvl, const CallSite& where, std::string s) {
    Emit(lvl, where, s);
    throw PanicError(s);
  }
  [[noreturn]] static void Exit();
  static std::string StackTrace();

  const Clock clock_;
  std::atomic<int> level_;

  mutable std::mutex mu_;  // guards every member below
  std::string prefix_;
  int flag_;
  std::shared_ptr<Writer> out_;
  std::string buf_;  // reused for composing each record
  std::array<int64_t, kLevelCount> level_stats_{};
};

std::unique_ptr<Logger> New(std::shared_ptr<Writer> out, std::string prefix, int flag);

// The process-wide logger on standard error: no prefix, StdFlags (119),
// level LevelInfo. Made on first use, never destroyed.
Logger& Std();

// Line-form records on Std(), reporting the caller's call site. Info is
// skipped, operands unformatted, when Std()'s level is LevelWarn or above.
template <class... A>
void Info(Operand first, const A&... rest) {
  Logger& l = Std();
  if (l.OutputLevel() < LevelWarn) l.Info(first, rest...);
}
template <class... A>
void Warn(Operand first, const A&... rest) {
  Std().Warn(first, rest...);
}

}  // namespace logext

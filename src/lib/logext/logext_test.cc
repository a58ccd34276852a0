/*
 * Tests for Logger. RecordWriter stores each Write as one record and returns a chosen error, and
 * FixedTime pins the time stamp. Together they let the tests compare exact output for header
 * flags, line breaks, level filtering, counters, operand forms, call sites, Panic and Fatal, stack
 * records, settings and concurrent use. The last test runs the process-wide Std() logger against
 * real standard error.
 */
#include "logext/logext.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "testing/stderr_capture.h"

namespace logext {
namespace {

// Keeps every Write as one record. Not locked on purpose: the logger must
// serialise its writes, and a race here shows up under the thread sanitizer.
class RecordWriter final : public Writer {
 public:
  base::Error Write(std::string_view record) override {
    records.emplace_back(record);
    return err;
  }
  std::vector<std::string> records;
  base::Error err;
};

// The microsecond value 4 prints as "000004", which checks the six-digit padding.
LocalTime FixedTime() { return LocalTime{2014, 3, 5, 9, 7, 3, 4}; }

struct Fixture {
  // The logger starts at LevelInfo, so any case that needs debug records has to lower the level
  // first.
  explicit Fixture(int flag, std::string prefix = "")
      : out(std::make_shared<RecordWriter>()), log(out, std::move(prefix), flag, FixedTime) {}
  std::shared_ptr<RecordWriter> out;
  Logger log;
};

TEST(LoggerOutput, HeaderByFlags) {
  // The path contains "/src/" twice. This shows that FlagSrcRelative keeps only what follows the
  // last occurrence.
  const CallSite deep("/home/u/work/src/vendor/src/api/resumable/resumable_api.cc", 42);
  const CallSite plain("/opt/build/lib/up.cc", 7);
  const struct {
    int flag;
    std::string prefix;
    std::string reqId;
    int lvl;
    CallSite site;
    std::string want;
  } cases[] = {
      {StdFlags, "", "", LevelWarn, deep, "2014/03/05 09:07:03.000004 [WARN] api/resumable/resumable_api.cc:42: m\n"},
      {0, "", "", LevelWarn, deep, "m\n"},
      {FlagDate, "", "", LevelInfo, deep, "2014/03/05 m\n"},
      {FlagTime, "", "", LevelInfo, deep, "09:07:03 m\n"},
      {FlagMicroseconds, "", "", LevelInfo, deep, "09:07:03.000004 m\n"},
      {FlagLevel, "", "", LevelError, deep, "[ERROR]m\n"},
      {FlagLevel, "pfx ", "r1", LevelDebug, deep, "pfx [r1][DEBUG]m\n"},
      {FlagTime | FlagLevel, "", "id", LevelInfo, deep, "09:07:03 [id][INFO]m\n"},
      {FlagLongFile, "", "", LevelInfo, deep, " /home/u/work/src/vendor/src/api/resumable/resumable_api.cc:42: m\n"},
      {FlagShortFile, "", "", LevelInfo, deep, " resumable_api.cc:42: m\n"},
      {FlagShortFile | FlagLongFile, "", "", LevelInfo, deep, " resumable_api.cc:42: m\n"},
      {FlagShortFile | FlagSrcRelative, "", "", LevelInfo, plain, " /opt/build/lib/up.cc:7: m\n"},
      {FlagShortFile, "", "", LevelInfo, CallSite("up.cc", 9), " up.cc:9: m\n"},
      {FlagShortFile, "", "", LevelInfo, CallSite(), " ???:0: m\n"},
      {FlagLongFile, "", "", LevelInfo, CallSite("/x/y.cc", 0), " /x/y.cc:0: m\n"},
      // Looked up but not shown: the source-relative bit alone prints no file.
      {FlagSrcRelative | FlagLevel, "", "", LevelInfo, deep, "[INFO]m\n"},
  };
  for (const auto& c : cases) {
    Fixture f(c.flag, c.prefix);
    // Debug is set so that the LevelDebug case is written like the others.
    f.log.SetOutputLevel(LevelDebug);
    ASSERT_TRUE(f.log.Output(c.reqId, c.lvl, c.site, "m").ok());
    ASSERT_EQ(f.out->records.size(), 1u) << c.want;
    EXPECT_EQ(f.out->records[0], c.want);
  }
}

// The year is padded to four digits but not cut: 12 prints as "0012" and 12345 prints in full.
TEST(LoggerOutput, DatePartsPadAndWiden) {
  const struct {
    LocalTime t;
    std::string want;
  } cases[] = {
      {{2014, 3, 5, 9, 7, 3, 4}, "2014/03/05 09:07:03.000004 m\n"},
      {{12, 12, 31, 23, 59, 59, 999999}, "0012/12/31 23:59:59.999999 m\n"},
      {{12345, 1, 1, 0, 0, 0, 0}, "12345/01/01 00:00:00.000000 m\n"},
  };
  for (const auto& c : cases) {
    auto out = std::make_shared<RecordWriter>();
    Logger log(out, "", FlagDate | FlagMicroseconds, [t = c.t] { return t; });
    ASSERT_TRUE(log.Output("", LevelInfo, CallSite(), "m").ok());
    EXPECT_EQ(out->records.at(0), c.want);
  }
}

// Only non-empty messages without a final '\n' get one added. The empty message yields just the
// header.
TEST(LoggerOutput, LineBreakRule) {
  const struct {
    std::string msg, want;
  } cases[] = {
      {"a", "[INFO]a\n"}, {"a\n", "[INFO]a\n"}, {"", "[INFO]"}, {"a\nb", "[INFO]a\nb\n"}, {"\n\n", "[INFO]\n\n"},
  };
  for (const auto& c : cases) {
    Fixture f(FlagLevel);
    ASSERT_TRUE(f.log.Output("", LevelInfo, CallSite(), c.msg).ok());
    EXPECT_EQ(f.out->records.at(0), c.want) << c.msg;
  }
}

TEST(LoggerOutput, WriteErrorReturnedAndBadLevelRefused) {
  Fixture f(0);
  f.out->err = base::Error::New("disk full");
  EXPECT_EQ(f.log.Output("", LevelWarn, CallSite(), "m"), f.out->err);
  // Levels 6 and -1 are refused without a write, so only the first Output reaches the writer.
  EXPECT_EQ(f.log.Output("", 6, CallSite(), "m"), base::ErrInvalidArgument());
  EXPECT_EQ(f.log.Output("", -1, CallSite(), "m"), base::ErrInvalidArgument());
  EXPECT_EQ(f.out->records.size(), 1u);
  // A dropped record reports no error, even from a failing stream.
  EXPECT_TRUE(f.log.Output("", LevelDebug, CallSite(), "m").ok());
}

TEST(LoggerLevels, FilteringAndCounters) {
  Fixture f(FlagLevel);
  // At the default LevelInfo both debug forms are dropped before formatting.
  f.log.Debug("d");
  f.log.Debugf("%d", 1);
  EXPECT_TRUE(f.out->records.empty());
  f.log.Info("i");
  f.log.Warn("w1");
  f.log.Warnf("w%d", 2);
  f.log.Error("e");
  // The expected counts are one Info, two Warn and one Error, with nothing counted for the dropped
  // debug records.
  EXPECT_EQ(f.log.Stat(), (std::array<int64_t, 6>{0, 1, 2, 1, 0, 0}));
  EXPECT_EQ(f.out->records, (std::vector<std::string>{"[INFO]i\n", "[WARN]w1\n", "[WARN]w2\n", "[ERROR]e\n"}));

  f.log.SetOutputLevel(LevelError);
  f.log.Info("i");
  f.log.Infof("i");
  f.log.Print("p");
  f.log.Warn("w");
  f.log.Error("e");
  // At LevelError only Error gets through. Print emits at LevelInfo, so it is dropped together
  // with Info, Infof and Warn.
  EXPECT_EQ(f.log.Stat(), (std::array<int64_t, 6>{0, 1, 2, 2, 0, 0}));

  f.log.SetOutputLevel(LevelDebug);
  f.log.Debug("d");
  EXPECT_EQ(f.log.Stat()[LevelDebug], 1);
}

struct Counted {
  int* formatted;
};
std::ostream& operator<<(std::ostream& os, const Counted& c) {
  ++*c.formatted;
  return os << "counted";
}

// Operands are stored as type-erased pointers, and operator<< runs only when a record passes. The
// counter shows Debug and Info do no work when filtered.
TEST(LoggerLevels, ExcludedRecordsFormatNothing) {
  int formatted = 0;
  Fixture f(0);
  f.log.Debug("x", Counted{&formatted});
  f.log.Debug(Counted{&formatted});
  f.log.SetOutputLevel(LevelWarn);
  f.log.Info(Counted{&formatted});
  EXPECT_EQ(formatted, 0);
  f.log.Warn(Counted{&formatted});
  EXPECT_EQ(formatted, 1);
  EXPECT_EQ(f.out->records.at(0), "counted\n");
}

TEST(LoggerForms, PlainLineAndFormat) {
  Fixture f(0);
  const std::string s = "s";
  // Strings, including s, the string_view and "b", take no blank next to their neighbours. The
  // char 'c' is not a string, so a blank separates it from -7.
  f.log.Print("a", 1, 2, "b", 3.5, true, s, std::string_view("v"), 'c', -7);
  f.log.Println("a", 1, 2, "b", 3.5, true);
  // The std::string and string_view are held as std::string and passed as C strings. The error is
  // passed as its message, and 1 << 40 prints as 1099511627776.
  f.log.Printf("%s=%d %.2f %s [%s] %lld", s, 42, 1.5, std::string_view("view"), base::Error::New("bad"),
               static_cast<long long>(1) << 40);
  // An error is not a string operand, so blanks surround it. Doubles print in their shortest form,
  // 0.1 and 1e+21.
  f.log.Print(base::Error::New("boom"), 0.1, 1e21);
  EXPECT_EQ(f.out->records, (std::vector<std::string>{"a1 2b3.5 truesvc -7\n", "a 1 2 b 3.5 true\n",
                                                      "s=42 1.50 view [bad] 1099511627776\n", "boom 0.1 1e+21\n"}));
}

TEST(LoggerForms, LongFormattedMessageIsWhole) {
  Fixture f(0);
  std::string big(5000, 'x');
  // 5002 characters exceed VFormat's 256-byte stack buffer, which forces the second formatting
  // pass.
  f.log.Printf("<%s>", big);
  EXPECT_EQ(f.out->records.at(0), "<" + big + ">\n");
}

TEST(LoggerCallSite, IsTheCallerOfTheMethod) {
  Fixture f(FlagShortFile);
  // The expected line is computed before the call so it matches the source_location captured by
  // the Operand and Format defaults.
  const int line = __LINE__ + 1;
  f.log.Warn("here");
  f.log.Warnf("fmt");
  EXPECT_EQ(f.out->records.at(0), " logext_test.cc:" + std::to_string(line) + ": here\n");
  EXPECT_EQ(f.out->records.at(1), " logext_test.cc:" + std::to_string(line + 1) + ": fmt\n");
}

TEST(LoggerPanic, ThrowsWithMessageWhetherOrNotWritten) {
  Fixture f(FlagLevel);
  try {
    // what() holds only the message, without the header.
    f.log.Panicf("bad %d", 7);
    FAIL() << "no exception";
  } catch (const PanicError& e) {
    EXPECT_STREQ(e.what(), "bad 7");
  }
  // Panicln ends the message with '\n', so the record gets no second line break.
  EXPECT_THROW(f.log.Panicln("a", 1), PanicError);
  EXPECT_EQ(f.out->records, (std::vector<std::string>{"[PANIC]bad 7\n", "[PANIC]a 1\n"}));
  f.log.SetOutputLevel(LevelFatal);
  // At LevelFatal the panic record is dropped, but the exception is still thrown.
  EXPECT_THROW(f.log.Panic("quiet"), PanicError);
  EXPECT_EQ(f.out->records.size(), 2u);
}

TEST(LoggerFatalDeathTest, EndsWithStatusOne) {
  // The threadsafe style runs the child process from the start, which avoids forking a process
  // that has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto fatal = [] {
    Logger log(FdWriter(STDERR_FILENO), "", FlagLevel);
    log.Fatalf("gone %d", 3);
  };
  EXPECT_EXIT(fatal(), testing::ExitedWithCode(1), "\\[FATAL\\]gone 3");
  auto quiet = [] {
    Logger log(FdWriter(STDERR_FILENO), "", FlagLevel);
    // Level 6 is above every level, so the record is dropped. The process still exits with status
    // 1, and standard error stays empty.
    log.SetOutputLevel(6);
    log.Fatal("unseen");
  };
  EXPECT_EXIT(quiet(), testing::ExitedWithCode(1), "^$");
}

TEST(LoggerStack, TraceFollowsMessage) {
  Fixture f(FlagLevel);
  f.log.SingleStack("where", 1, 2);
  f.log.Stack("all");
  ASSERT_EQ(f.out->records.size(), 2u);
  const std::string& r = f.out->records[0];
  // "where", 1, 2 forms "where1 2" in the plain form. The trace follows after a line break.
  ASSERT_EQ(r.rfind("[ERROR]where1 2\n", 0), 0u) << r;
  EXPECT_GT(r.size(), std::string("[ERROR]where1 2\n\n").size());
  EXPECT_EQ(r.back(), '\n');
  // This bounds the record at the 1 MiB trace cap plus the header and message.
  EXPECT_LE(r.size(), (1u << 20) + 64);
  EXPECT_EQ(f.log.Stat()[LevelError], 2);
}

TEST(LoggerSettings, GettersSeeSetters) {
  Fixture f(FlagDate, "a");
  EXPECT_EQ(f.log.Flags(), FlagDate);
  EXPECT_EQ(f.log.Prefix(), "a");
  f.log.SetFlags(FlagLevel);
  f.log.SetPrefix("b:");
  EXPECT_EQ(f.log.Flags(), FlagLevel);
  EXPECT_EQ(f.log.Prefix(), "b:");
  f.log.Warn("w");
  EXPECT_EQ(f.out->records.at(0), "b:[WARN]w\n");
}

TEST(LoggerConcurrency, RecordsNeverInterleave) {
  Fixture f(FlagLevel);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&f, t] {
      for (int i = 0; i < 500; ++i) {
        // Four threads each send 500 Warn records. The level is switched between LevelInfo and
        // LevelDebug, both below LevelWarn, so all 2000 are kept.
        f.log.Warn("thread", t, "record", i);
        if (i % 50 == 0) f.log.SetOutputLevel(i % 100 == 0 ? LevelInfo : LevelDebug);
      }
    });
  for (auto& th : threads) th.join();
  ASSERT_EQ(f.out->records.size(), 2000u);
  std::regex shape("\\[WARN\\]thread [0-3] record [0-9]+\n");
  // Every record must match the whole shape, which would fail if two records were interleaved.
  for (const auto& r : f.out->records) ASSERT_TRUE(std::regex_match(r, shape)) << r;
  EXPECT_EQ(f.log.Stat()[LevelWarn], 2000);
}

TEST(StdLogger, WritesInfoAndWarnOnStandardError) {
  Logger& std_log = Std();
  // 119 is StdFlags: 1 + 2 + 4 + 16 + 32 + 64.
  EXPECT_EQ(std_log.Flags(), 119);
  EXPECT_EQ(std_log.Prefix(), "");
  auto before = std_log.Stat();
  testing_support::StderrCapture cap;
  std_log.Debug("dropped");
  const int line = __LINE__ + 1;
  // The real clock varies, so the regex checks only the digit layout. FlagSrcRelative reduces the
  // path to "lib/logext/logext_test.cc".
  Warn("resumable.Put", 3, "failed:", base::Error::New("boom"));
  Info("retrying ...");
  std::string text = cap.Finish();
  auto after = std_log.Stat();

  std::string l = std::to_string(line);
  std::regex want("\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{6} \\[WARN\\] lib/logext/logext_test\\.cc:" + l +
                  ": resumable\\.Put 3 failed: boom\n"
                  "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{6} \\[INFO\\] lib/logext/logext_test\\.cc:" +
                  std::to_string(line + 1) + ": retrying \\.\\.\\.\n");
  EXPECT_TRUE(std::regex_match(text, want)) << text;
  // The dropped Debug call leaves its counter unchanged, while Warn and Info each add one.
  EXPECT_EQ(after[LevelDebug], before[LevelDebug]);
  EXPECT_EQ(after[LevelWarn], before[LevelWarn] + 1);
  EXPECT_EQ(after[LevelInfo], before[LevelInfo] + 1);
}

}  // namespace
}  // namespace logext

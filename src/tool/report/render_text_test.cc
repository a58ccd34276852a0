/*
 * Pins the text report byte for byte: the banner padding rule, the latency lines, and what
 * RenderText writes for a record at each stage of a run. The stages run from an empty record to a
 * finished one, along with upload sections before and after they end. Expected strings are built
 * from Banner itself, so each case states only what follows the banner.
 */
#include "report/render_text.h"

#include <gtest/gtest.h>

namespace report {
namespace {

// Each side gets (70 - bytes) / 2 blanks: "Base Info" has 9 bytes and gets 30, "PING" gets 33, the
// two-character text is 6 bytes in UTF-8 and gets 32; 70 or more bytes get none.
TEST(Banner, BlanksByByteLength) {
  const struct {
    std::string text;
    size_t blanks;
  } cases[] = {
      {"Base Info", 30},          {"PING", 33}, {std::string(70, 'x'), 0}, {std::string(71, 'x'), 0},
      {std::string(200, 'x'), 0}, {"中文", 32},  // 6 bytes
  };
  for (const auto& c : cases) {
    std::string pad(c.blanks, ' ');
    EXPECT_EQ(Banner(c.text), "\n\n[ >" + pad + c.text + pad + "< ]\n") << c.text;
  }
  // 5 + 30 + 9 + 30 + 4 = 78 characters, less the three line breaks, leaves 75.
  EXPECT_EQ(Banner("Base Info").size() - 3, 75u);  // the banner line, without its line breaks
}

TEST(LatencyLines, WholeMillisecondsEachMedianThatWasMeasured) {
  EXPECT_EQ(LatencyLines(12.9, 250.0), (std::vector<std::string>{"> Latency Idle: 12 ms", "> Latency Loaded: 250 ms"}));
  EXPECT_EQ(LatencyLines(0.4, std::nullopt), std::vector<std::string>{"> Latency Idle: 0 ms"});
  EXPECT_TRUE(LatencyLines(std::nullopt, std::nullopt).empty());
}

// A ping command; only a finished one carries an error and output.
record::Command Ping(bool done) {
  record::Command c;
  c.section = record::Section::kPing;
  c.program = "ping";
  c.args = {"-c", "5", "h"};
  c.done = done;
  if (done) {
    c.error = "exit status 1";
    c.output = "no reply";
  }
  return c;
}

// What a report taken at each moment of a run shows: a section in flight
// shows what was known, an early end adds its closing line.
TEST(RenderText, EveryMomentOfARun) {
  const std::string base_banner = Banner("Base Info");
  const std::string ping = Banner("PING") + "\nCommand => ping -c 5 h";
  record::BaseInfo asking{"http://h/x", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  record::BaseInfo whole{"", record::Answer{"1.2.3.4\n", ""}, record::Answer{"", "timeout"}, "linux_amd64",
                         "korvanix -d"};
  // In "base done" the local address keeps its trailing line break, hence the blank line, and the
  // empty test URL is left out; in "command done" the output gets a line break before it and
  // "\n\n" after it.
  const struct {
    std::string name;
    record::Record r;
    std::string text;
  } cases[] = {
      {"nothing yet", {}, ""},
      {"asking the echo", {.base = asking}, base_banner + "\nTest Url: http://h/x"},
      {"base done",
       {.base = whole},
       base_banner + "\nLocal addr: 1.2.3.4\n\nGet dns resolver failed => timeout\nOperating System: linux_amd64"
                     "\nTesting command: korvanix -d"},
      {"command running, time up",
       {.entries = {Ping(false)}, .ending = record::Ending{record::Ending::Kind::kTimeLimit, {}, -1}},
       ping + "\n\nOops..progress timeout!"},
      {"command done, interrupted",
       {.entries = {Ping(true)}, .ending = record::Ending{record::Ending::Kind::kInterrupted, {}, 130}},
       ping + "\nCommand Failed => exit status 1\nno reply\n\n\n\nOops..progress interrupted!"},
      {"completed", {.entries = {record::Note{"\nx"}}, .ending = record::Ending{}}, "\nx"},
  };
  for (const auto& c : cases) EXPECT_EQ(RenderText(c.r), c.text) << c.name;
}

TEST(RenderText, UploadSections) {
  record::Upload u;
  u.title = "UP TO h";
  EXPECT_EQ(RenderText({.entries = {u}}), Banner("UP TO h"));
  u.done = true;
  u.elapsed_us = 1500000;
  u.error = "bad token";
  EXPECT_EQ(RenderText({.entries = {u}}),
            Banner("UP TO h") + "\n\nUpload Error => bad token\n\n[ Statistics ]\nTime Elapesed: 1500 ms");
  u.ok = true;
  u.reply = R"({"hash":"H","key":"K"})";
  // 3145728 bytes in 1500000 µs: 3145728 × 1000000 / 1500000 / 1024 = 2048 KB/s, shown only now
  // that the upload is ok.
  u.size = 3 << 20;
  EXPECT_EQ(RenderText({.entries = {u}}), Banner("UP TO h") + "\n\nUpload OK: " + u.reply +
                                              "\n\n[ Statistics ]\nTime Elapesed: 1500 ms"
                                              "\nUpload Size: 3145728 bytes\nAverage Speed: 2048 KB/s");
}

}  // namespace
}  // namespace report

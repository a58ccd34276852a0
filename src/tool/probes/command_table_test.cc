/*
 * Checks every form CommandTable produces on both systems by building a Linux table and a Windows
 * table directly, so no command is run. Each row pairs what a method returned with the spec it
 * should equal. The loop compares the section, the program name, the argument list and the family
 * separately, so a mismatch names the field that differs.
 */
#include "probes/command_table.h"

#include <gtest/gtest.h>

namespace probes {
namespace {

TEST(CommandTable, EachSystemsFormsOfTheThreeCommands) {
  struct Row {
    bool windows;
    CmdSpec got;
    CmdSpec want;
  };
  const CommandTable linux_table(false), windows_table(true);
  const std::vector<Row> rows = {
      {false, linux_table.Ping("h"), {record::Section::kPing, "ping", {"-c", "5", "h"}}},
      {true, windows_table.Ping("h"), {record::Section::kPing, "ping", {"-n", "5", "h"}}},
      {false, linux_table.PingOver("h", false), {record::Section::kPing, "ping", {"-4", "-c", "5", "h"}, "ipv4"}},
      {false, linux_table.PingOver("h", true), {record::Section::kPing, "ping", {"-6", "-c", "5", "h"}, "ipv6"}},
      {true, windows_table.PingOver("h", false), {record::Section::kPing, "ping", {"-4", "-n", "5", "h"}, "ipv4"}},
      {true, windows_table.PingOver("h", true), {record::Section::kPing, "ping", {"-6", "-n", "5", "h"}, "ipv6"}},
      {false,
       linux_table.Route("h"),
       {record::Section::kTraceroute, "traceroute", {"-n", "-w", "3", "-m", "20", "-q", "4", "h"}}},
      {true, windows_table.Route("h"), {record::Section::kTracert, "tracert", {"-d", "-w", "3", "-h", "20", "h"}}},
      {false, linux_table.Lookup("h"), {record::Section::kDig, "dig", {"h"}}},
      {true, windows_table.Lookup("h"), {record::Section::kNslookup, "nslookup", {"h"}}},
  };
  for (const Row& r : rows) {
    // The trace names both the section and the system, so a failing row can be told apart from the
    // others that share a section, such as the six ping rows.
    SCOPED_TRACE(record::SectionTitle(r.want.section) + (r.windows ? " windows" : " linux"));
    EXPECT_EQ(r.got.section, r.want.section);
    EXPECT_EQ(r.got.cmdname, r.want.cmdname);
    EXPECT_EQ(r.got.arg, r.want.arg);
    // Plain Ping and the Route and Lookup rows give no family in their expected spec, so they
    // check that those methods set none.
    EXPECT_EQ(r.got.family, r.want.family);
  }
}

}  // namespace
}  // namespace probes

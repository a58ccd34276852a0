// The folder page: one row per report of a folder, and above them the count
// of first codes by client provider and by client region, so that many
// reports of one kind from one provider or region stand out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/twin_reader.h"

namespace view {

// What the folder page shows of one report: small, so that a folder of any
// size is summed up without holding its twins.
struct FolderRow {
  std::string twin_name;  // the twin's file name in the folder
  std::string page_name;  // its page's file name, beside it
  bool broken = false;
  std::string reason;  // why a broken twin does not decode
  std::string id;
  std::string started;  // as the twin wrote it
  std::optional<int64_t> started_ms;
  std::string client_address;
  std::string client_place;  // the location answer of the client's address
  std::string provider;      // its provider (isp); empty when unknown
  std::string region;        // its region; empty when unknown
  std::string node;          // the address the main download came from
  std::string node_place;
  std::string first_code;  // the verdict's first code
  std::string first_severity;
  std::optional<int64_t> speed_kib_per_s;  // the main download's average speed
};

// The row of a decoded twin.
FolderRow Summarize(const report::Twin& twin, std::string twin_name, std::string page_name);

// The row of a twin that did not decode.
FolderRow BrokenRow(std::string twin_name, std::string reason);

// The page for `rows` (in the order to show them); `folder` names the folder
// in the title, escaped like all else.
std::string FolderPage(const std::vector<FolderRow>& rows, std::string_view folder);

}  // namespace view

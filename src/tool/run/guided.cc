/*
 * Asks the two questions of a guided run through the caller's output and line-reading callbacks,
 * then turns the answers into the option words a command line would carry.
 */
#include "run/guided.h"

#include "base/strings.h"
#include "cli/options.h"

namespace run {
namespace {

bool IsYes(std::string_view answer) {
  std::string lower;
  // Only ASCII letters are lowered, so "YES" matches, while "是" is compared unchanged.
  for (char c : answer) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  return lower == "y" || lower == "yes" || answer == "是";
}

}  // namespace

std::vector<std::string> AskForRun(const std::function<void(const std::string&)>& out,
                                   const std::function<std::optional<std::string>()>& read_line) {
  out(std::string(cli::kVersionLine) +
      "\n"
      "This tool tests your network towards the storage service and sends the report to support.\n"
      "本工具测试您到存储服务的网络，并把测试报告发送给技术支持。\n"
      "\n"
      "Problem URL (the address that downloads badly; press Enter to skip the download test):\n"
      "出问题的下载地址 URL（直接按回车跳过下载测试）：\n"
      "> ");
  // When the input has ended, the answer counts as empty, which skips the download test.
  const std::string url{base::TrimSpace(read_line().value_or(""))};
  out("Test the upload too? (y/N)\n"
      "是否同时测试上传？(y/N)\n"
      "> ");
  const bool upload = IsYes(base::TrimSpace(read_line().value_or("")));
  out("\n");

  std::vector<std::string> words;
  if (!url.empty()) words = {"-download", "-s", url};
  if (upload) words.push_back("-upload");
  return words;
}

}  // namespace run

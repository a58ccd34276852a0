#include "run/guided.h"

#include <gtest/gtest.h>

#include <deque>

namespace run {
namespace {

struct Asked {
  std::string shown;
  std::vector<std::string> words;
};

// Runs the questions with `answers` typed in order; nothing once they run out.
Asked Ask(std::deque<std::optional<std::string>> answers) {
  Asked a;
  a.words = AskForRun([&](const std::string& text) { a.shown += text; },
                      [&]() -> std::optional<std::string> {
                        if (answers.empty()) return std::nullopt;
                        auto v = answers.front();
                        answers.pop_front();
                        return v;
                      });
  return a;
}

TEST(AskForRun, AnswersBecomeTheOptionsOfTheSameRun) {
  const std::string url = "http://cdn.example.com/a b/文件.bin?x=1";
  using Words = std::vector<std::string>;
  const struct {
    std::deque<std::optional<std::string>> answers;
    Words want;
  } cases[] = {
      {{url, "y"}, {"-download", "-s", url, "-upload"}},
      {{"  " + url + " \t", "N"}, {"-download", "-s", url}},  // blanks around a pasted URL
      {{url, ""}, {"-download", "-s", url}},                  // the default is no upload
      {{"", "YES"}, {"-upload"}},                             // empty URL: no download test
      {{"", " 是 "}, {"-upload"}},
      {{"", "n"}, {}},
      {{url, "yep"}, {"-download", "-s", url}},  // only a clear yes
      {{url}, {"-download", "-s", url}},         // the input ended: no upload
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Ask(c.answers).words, c.want) << c.want.size();
}

TEST(AskForRun, GreetsAndAsksInBothLanguages) {
  const std::string shown = Ask({"", ""}).shown;
  for (const char* text : {"Korvanix v1.2(20140630)\n", "Problem URL", "下载地址", "Test the upload too? (y/N)\n",
                           "是否同时测试上传？(y/N)\n"}) {
    EXPECT_NE(shown.find(text), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace run

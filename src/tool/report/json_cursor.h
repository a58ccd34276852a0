// A pull reader of JSON text, for reading a twin straight into its model
// without a document in between (a support folder holds thousands of them).
//
// Strict about the syntax (RFC 8259: UTF-8, no trailing commas, no comments,
// no lone surrogates, nesting at most kMaxDepth deep); lenient about types:
// each typed read takes the next value when it is of that type and otherwise
// skips it and answers nullopt, which is how a twin's reader treats a member
// it does not expect. After the first syntax error every call does nothing
// and failed() stays true.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace report {

class JsonCursor {
 public:
  static constexpr int kMaxDepth = 256;

  explicit JsonCursor(std::string_view text) : s_(text) {}

  bool failed() const { return failed_; }
  // True when the text held one value and nothing after it but blanks.
  bool AtCleanEnd();

  // The next value's kind by its first character: '{', '[', '"', 't'/'f'
  // (a boolean), 'n' (null), '-' or a digit (a number); '\0' at the end.
  char Peek();

  // Reads an object: `member` is called with each key and must read (or
  // skip) that member's value. Skips the value and returns false when it is
  // not an object.
  template <class F>
  bool Object(F&& member) {
    if (Peek() != '{') {
      Skip();
      return false;
    }
    if (++depth_ > kMaxDepth) return Fail();
    ++at_;
    std::string key;
    if (Peek() == '}') {
      ++at_;
      --depth_;
      return true;
    }
    while (!failed_) {
      if (Peek() != '"' || !ReadString(key)) return Fail();
      if (Peek() != ':') return Fail();
      ++at_;
      member(std::string_view(key));
      const char c = Peek();
      if (failed_) return false;
      ++at_;
      if (c == '}') break;
      if (c != ',') return Fail();
    }
    --depth_;
    return !failed_;
  }

  // Reads an array: `element` must read or skip each element.
  template <class F>
  bool Array(F&& element) {
    if (Peek() != '[') {
      Skip();
      return false;
    }
    if (++depth_ > kMaxDepth) return Fail();
    ++at_;
    if (Peek() == ']') {
      ++at_;
      --depth_;
      return true;
    }
    while (!failed_) {
      element();
      const char c = Peek();
      if (failed_) return false;
      ++at_;
      if (c == ']') break;
      if (c != ',') return Fail();
    }
    --depth_;
    return !failed_;
  }

  std::optional<std::string> String();
  std::optional<int64_t> Int();  // a number with a fraction or exponent: truncated
  std::optional<double> Double();
  std::optional<bool> Bool();
  void Skip();

 private:
  void SkipBlanks();
  bool Fail();
  bool ReadString(std::string& out);
  bool ScanNumber(std::string_view& number, bool& integral);

  std::string_view s_;
  size_t at_ = 0;
  int depth_ = 0;
  bool failed_ = false;
};

}  // namespace report

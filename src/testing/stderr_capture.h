// Captures what the process writes to standard error (file descriptor 2)
// between construction and Finish(), for tests of console diagnostics.
// Other threads' writes to standard error meanwhile are captured too.
#pragma once

#include <string>

namespace testing_support {

class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Restores standard error and returns what was written meanwhile.
  std::string Finish();

 private:
  int fd_ = -1;     // the temporary file receiving the output
  int saved_ = -1;  // the original standard error
};

}  // namespace testing_support

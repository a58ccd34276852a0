/*
 * Redirects descriptor 2 into an unlinked temporary file until Finish restores it and reads the
 * file back; the destructor calls Finish, so a later call returns empty.
 */
#include "testing/stderr_capture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace testing_support {

StderrCapture::StderrCapture() {
  std::fflush(stderr);
  char path[] = "/tmp/korvanix_stderr_XXXXXX";
  fd_ = ::mkstemp(path);
  // On mkstemp failure nothing is redirected and Finish returns empty.
  if (fd_ < 0) return;
  ::unlink(path);
  saved_ = ::dup(STDERR_FILENO);
  ::dup2(fd_, STDERR_FILENO);
}

StderrCapture::~StderrCapture() { (void)Finish(); }

std::string StderrCapture::Finish() {
  std::string text;
  if (fd_ < 0) return text;
  std::fflush(stderr);
  if (saved_ >= 0) {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  char buf[4096];
  ssize_t n;
  ::lseek(fd_, 0, SEEK_SET);
  while ((n = ::read(fd_, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(fd_);
  fd_ = -1;
  return text;
}

}  // namespace testing_support

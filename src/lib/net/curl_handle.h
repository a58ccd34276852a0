// Move-only owners of libcurl handles, and the one place where a libcurl
// result code becomes an Error.
#pragma once

#include <curl/curl.h>

#include <string_view>
#include <utility>

#include "base/error.h"

namespace net {

// Owns one easy handle. Not thread-safe: one thread uses it at a time.
class EasyHandle {
 public:
  EasyHandle() = default;
  // Makes a fresh handle; get() is null when libcurl is out of memory.
  static EasyHandle Make() { return EasyHandle(curl_easy_init()); }

  EasyHandle(EasyHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  EasyHandle& operator=(EasyHandle&& o) noexcept {
    if (this != &o) {
      Reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;
  ~EasyHandle() { Reset(); }

  CURL* get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  explicit EasyHandle(CURL* h) : h_(h) {}
  void Reset() {
    if (h_ != nullptr) curl_easy_cleanup(h_);
    h_ = nullptr;
  }
  CURL* h_ = nullptr;
};

// Owns one multi handle, which holds the connections its transfers leave
// open.
class MultiHandle {
 public:
  MultiHandle() = default;
  static MultiHandle Make() { return MultiHandle(curl_multi_init()); }

  MultiHandle(MultiHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  MultiHandle& operator=(MultiHandle&& o) noexcept {
    if (this != &o) {
      if (h_ != nullptr) curl_multi_cleanup(h_);
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  MultiHandle(const MultiHandle&) = delete;
  MultiHandle& operator=(const MultiHandle&) = delete;
  ~MultiHandle() {
    if (h_ != nullptr) curl_multi_cleanup(h_);
  }

  CURLM* get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  explicit MultiHandle(CURLM* h) : h_(h) {}
  CURLM* h_ = nullptr;
};

// Owns a header list built line by line.
class SList {
 public:
  SList() = default;
  SList(SList&& o) noexcept : head_(std::exchange(o.head_, nullptr)) {}
  SList& operator=(SList&& o) noexcept {
    if (this != &o) {
      curl_slist_free_all(head_);
      head_ = std::exchange(o.head_, nullptr);
    }
    return *this;
  }
  SList(const SList&) = delete;
  SList& operator=(const SList&) = delete;
  ~SList() { curl_slist_free_all(head_); }

  // Appends a copy of `line`; false when libcurl is out of memory.
  [[nodiscard]] bool Append(const char* line) {
    curl_slist* next = curl_slist_append(head_, line);
    if (next == nullptr) return false;
    head_ = next;
    return true;
  }
  curl_slist* get() const { return head_; }

 private:
  curl_slist* head_ = nullptr;
};

// "libcurl's text for code: detail" where the error buffer holds a detail
// that adds something, else libcurl's text alone. Success gives no error.
base::Error CurlError(CURLcode code, std::string_view detail);

}  // namespace net

#pragma once
// One owner for each libcurl handle, and the one place where CURLcode becomes text.

#include <memory>
#include <string>
#include <string_view>

#include <curl/curl.h>

namespace lirn::platform::http {

struct EasyDeleter {
  void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct MultiDeleter {
  void operator()(CURLM* m) const noexcept { curl_multi_cleanup(m); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};

/// A header list; append() keeps ownership in one place even when curl_slist_append fails.
class HeaderList {
 public:
  bool append(const std::string& line) {
    curl_slist* next = curl_slist_append(list_.get(), line.c_str());
    if (!next) return false;
    list_.release();
    list_.reset(next);
    return true;
  }
  curl_slist* get() const noexcept { return list_.get(); }

 private:
  std::unique_ptr<curl_slist, SlistDeleter> list_;
};

/// Initialises libcurl once per process (thread-safe).
void ensure_curl_global();

/// The sentence for a failed transfer: what went wrong at `url`, with libcurl's detail.
std::string transfer_error_text(CURLcode code, std::string_view detail, std::string_view url);

}  // namespace lirn::platform::http

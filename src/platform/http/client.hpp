#pragma once
// HTTP requests over libcurl easy transfers, run on the runtime's blocking pool. Redirects
// are followed (bounded), every request has a connect and an overall time-out, bodies are
// capped, a body can be streamed to a file or a callback instead of memory, and a transfer
// whose task is cancelled stops.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"
#include "platform/runtime.hpp"

namespace lirn::platform::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response {
  long status = 0;
  Headers headers;     // of the final response; names as the server sent them
  std::string body;    // empty when the body went to a file or a callback
  std::string url;     // the address that answered, after redirects

  /// The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;  // sent as is; set a Content-Type header with it
  /// Zero means no limit of our own.
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds timeout = std::chrono::minutes(5);
  long max_redirects = 10;  // 0: redirects are answered, not followed
  /// The most body bytes accepted; a longer body fails the request.
  std::uint64_t max_body_bytes = 64ull << 20;
  /// Also accept a file:// address (a local mirror); redirects stay http and https only.
  bool allow_file = false;
  /// Called once, when the final response's head has arrived (before any of its body), with
  /// its status and headers; an error stops the transfer and becomes the request's error.
  std::function<Status(const Response& head)> on_body_start;
};


/// Receives the body piece by piece on a blocking-pool thread; an error stops the transfer
/// and becomes the request's error.
using BodySink = std::function<Status(std::string_view chunk)>;

/// "The server at <url> answered <status> <reason>." for a status from 400 to 599.
Status check_status(const Response& response);

/// `url` with any user:password part cut, for messages and logs.
std::string redact_url(std::string_view url);

class Client {
 public:
  explicit Client(Runtime& runtime);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  /// Collects the body in memory. Transport failures are errors; any status is an answer.
  /// Each transfer honours cancellation of the awaiting task: it stops within about a second,
  /// however stalled the server, and answers "The transfer from <url> was cancelled.".
  Task<Result<Response>> send(Request request);
  /// Streams the body into `path` (created or truncated; removed when the transfer fails).
  Task<Result<Response>> send_to_file(Request request, std::filesystem::path path);
  Task<Result<Response>> send_to_sink(Request request, BodySink sink);

  Runtime& runtime() const noexcept { return runtime_; }

  /// The same on the calling thread, for code already on the blocking pool; the transfer
  /// stops once `stop` reads true.
  Result<Response> perform(const Request& request, const BodySink* sink = nullptr,
                           const std::atomic<bool>* stop = nullptr);

 private:
  struct Pool;
  Runtime& runtime_;
  std::unique_ptr<Pool> pool_;  // idle easy handles, kept for connection reuse
};

}  // namespace lirn::platform::http

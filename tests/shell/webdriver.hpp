#pragma once
// A small W3C WebDriver client for driving lirn through WebKitWebDriver.

#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace lirn_test {

using Json = nlohmann::json;

// One connection serves every request: WebKitWebDriver keeps each connection a client closed
// open, so a connection per request runs it out of descriptors within a long session, and from
// then on it accepts nothing.
class WebDriver {
 public:
  explicit WebDriver(int port);
  ~WebDriver();
  WebDriver(const WebDriver&) = delete;
  WebDriver& operator=(const WebDriver&) = delete;

  /// The driver's answer ("value" of the body), or the transport's or the driver's error.
  lirn::platform::Result<Json> request(const std::string& method, const std::string& path,
                                       const Json& body = nullptr,
                                       std::chrono::seconds timeout = std::chrono::seconds(30));

  /// Polls /status until the driver answers, for at most `deadline`.
  bool wait_until_ready(std::chrono::seconds deadline);

  /// Creates a session on `binary` started with `args`; the session creation has a deadline
  /// because a binary that does not allow automation makes it hang.
  lirn::platform::Status start_session(const std::string& binary, const Json& args,
                                       std::chrono::seconds deadline);
  void end_session();
  const std::string& session_id() const { return session_; }

  /// Session-relative requests.
  lirn::platform::Result<Json> get(const std::string& path);
  lirn::platform::Result<Json> post(const std::string& path, const Json& body);
  /// Runs an asynchronous script; the script calls `arguments[arguments.length - 1]` once.
  lirn::platform::Result<Json> execute_async(const std::string& script,
                                             const Json& args = Json::array());
  lirn::platform::Result<Json> execute(const std::string& script, const Json& args = Json::array());

 private:
  struct Handle;
  std::string base_;
  std::string session_;
  std::unique_ptr<Handle> handle_;
};

}  // namespace lirn_test

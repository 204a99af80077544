#pragma once
// Transport-neutral request and response, so the gateway's logic is testable without sockets.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lirn::gateway {

struct HttpRequest {
  std::string method;  // as sent, e.g. "GET"
  std::string target;  // path and query, undecoded
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-case
  std::string body;

  /// The values of one header joined with ", " (empty when absent).
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  std::vector<std::string> all(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string role;  // for the request log line only

  void set(std::string name, std::string value);
};

}  // namespace lirn::gateway

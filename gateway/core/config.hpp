#pragma once
// The gateway's whole configuration: six environment variables, all required.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lirn::gateway {

enum class LogLevel { crit = 0, error = 1, warn = 2, info = 3, debug = 4 };

struct Config {
  std::string db_uri;
  std::string anon_role;
  std::vector<std::string> schemas;  // the first is the default
  std::string jwt_secret;
  LogLevel log_level = LogLevel::error;
  std::uint16_t port = 0;
  /// The longest wait for the database's answer to one request's statements: far beyond any
  /// healthy request (bodies are at most 8 MiB), while a wedged server is answered with 503
  /// instead of holding the request and its connection for ever.
  std::chrono::milliseconds statement_timeout{std::chrono::seconds(60)};
  /// A request body must arrive at `body_min_rate` bytes a second on average once
  /// `body_grace` has passed, so a client trickling its bytes cannot hold a connection and
  /// its part of the bodies' budget for long; on loopback a real client is far faster.
  std::chrono::milliseconds body_grace{std::chrono::seconds(5)};
  std::size_t body_min_rate = 32 * 1024;
  /// Origins whose pages may read answers: the application's own, unless
  /// PGRST_SERVER_CORS_ALLOWED_ORIGINS names others (the application names its development
  /// server's there while development mode runs). Any local program can serve a page on some
  /// port, so no such origin is trusted by default.
  std::vector<std::string> cors_origins{"app://localhost"};
};

struct ConfigResult {
  std::optional<Config> config;
  std::string error;  // names the variable at fault, never its value when secret
};

/// `get` returns a variable's value, or nullopt when it is not set.
ConfigResult load_config(const std::function<std::optional<std::string>(const char*)>& get);

}  // namespace lirn::gateway

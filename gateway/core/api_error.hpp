#pragma once
// The one error shape every refusal takes: an HTTP status and the JSON body
// {"code","details","hint","message"}.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lirn::gateway {

struct ApiError {
  int status = 500;
  std::string code;
  std::string message;
  std::optional<std::string> details;
  std::optional<std::string> hint;
  std::vector<std::pair<std::string, std::string>> headers;

  std::string body() const;
};

/// A gateway-made error: the status follows from its PGRST code.
ApiError pgrst(std::string code, std::string message,
               std::optional<std::string> details = std::nullopt,
               std::optional<std::string> hint = std::nullopt);

/// HTTP status of a PGRST code.
int pgrst_status(std::string_view code);

/// HTTP status of a database error; `authenticated` is whether the request carried a token.
int sqlstate_status(std::string_view sqlstate, bool authenticated);

/// Grammar errors share one code.
inline ApiError parse_error(std::string message, std::optional<std::string> details = std::nullopt) {
  return pgrst("PGRST100", std::move(message), std::move(details));
}

}  // namespace lirn::gateway

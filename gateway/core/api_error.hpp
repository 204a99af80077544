#pragma once
// The one error shape every refusal takes: an HTTP status and the JSON body
// {"code","details","hint","message"}.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.hpp"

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

}  // namespace lirn::gateway

template <>
inline constexpr bool lirn::platform::kErrorText<lirn::gateway::ApiError> = true;

namespace lirn::gateway {

/// What a step of a request answers: its value, or the refusal the client gets.
template <class T>
using ApiResult = platform::Result<T, ApiError>;

/// A gateway-made error: the status follows from its PGRST code.
ApiError pgrst(std::string code, std::string message,
               std::optional<std::string> details = std::nullopt,
               std::optional<std::string> hint = std::nullopt);

/// HTTP status of a PGRST code.
int pgrst_status(std::string_view code);

/// HTTP status of a database error; `authenticated` is whether the request carried a token.
int sqlstate_status(std::string_view sqlstate, bool authenticated);

/// Where a database error arose: switching to the token's role answers 401 for a role that
/// does not exist and 403 for one the authenticator may not become.
enum class DbPhase { role_switch, statement };

/// A database error as the API answers it, the one place that maps SQLSTATEs onto answers;
/// an error without a SQLSTATE (the connection failed) is PGRST001.
ApiError from_database(std::string sqlstate, std::string message, std::optional<std::string> detail,
                       std::optional<std::string> hint, bool authenticated,
                       DbPhase phase = DbPhase::statement);

/// Grammar errors share one code.
inline ApiError parse_error(std::string message, std::optional<std::string> details = std::nullopt) {
  return pgrst("PGRST100", std::move(message), std::move(details));
}

}  // namespace lirn::gateway

#pragma once
// Database errors as values. The message is the server's primary message (or libpq's text for
// a connection failure), which is what the user sees; the kind comes from the SQLSTATE.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "platform/result.hpp"

namespace lirn::platform::db {

enum class ErrorKind {
  connection,             // could not connect, or the connection broke
  pool_timeout,           // no connection became free in time
  pool_closed,
  unique_violation,
  foreign_key_violation,
  check_violation,
  not_null_violation,
  raised,                 // RAISE EXCEPTION in a function or trigger (P0001)
  insufficient_privilege,
  undefined_object,       // missing table, column, function, role...
  duplicate_object,       // database, table, role... already exists
  syntax,
  serialization,          // serialization failure or deadlock; worth a retry
  canceled,               // statement time-out or cancel request
  other,
};

/// A duration as error texts give it: "30 s", "1.5 s".
std::string seconds_text(std::chrono::milliseconds d);

/// Maps a five-character SQLSTATE onto an ErrorKind; unknown codes are `other`.
ErrorKind classify_sqlstate(std::string_view sqlstate) noexcept;

struct DbError {
  ErrorKind kind = ErrorKind::other;
  std::string sqlstate;  // empty for client-side errors
  std::string message;
  std::optional<std::string> detail;  // the server's DETAIL and HINT, when it sent them
  std::optional<std::string> hint;

  Error to_error() const& { return Error{message}; }
  Error to_error() && { return Error{std::move(message)}; }
  // Where only the text matters (a command's answer, a log line) it is an Error.
  operator Error() const& { return to_error(); }             // NOLINT: implicit by design
  operator Error() && { return std::move(*this).to_error(); }  // NOLINT
  operator const std::string&() const noexcept { return message; }  // NOLINT
  operator std::string_view() const noexcept { return message; }    // NOLINT
};

// Read as its text, like Error (found by argument-dependent lookup).
using platform::operator==;
using platform::operator+;
using platform::operator<<;

}  // namespace lirn::platform::db

template <>
inline constexpr bool lirn::platform::kErrorText<lirn::platform::db::DbError> = true;

namespace lirn::platform::db {

// Result<T, DbError> converts to a plain Result<T>, so the LIRN_TRY macros work in functions
// returning Result<T>.
using platform::Result;

/// The value side of an operation that yields nothing.
struct Done {};
using DbStatus = Result<Done, DbError>;

}  // namespace lirn::platform::db

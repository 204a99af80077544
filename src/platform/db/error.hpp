#pragma once
// Database errors as values. The message is the server's primary message (or libpq's text for
// a connection failure), which is what the user sees; the kind comes from the SQLSTATE.

#include <chrono>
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

  Error to_error() const& { return Error{message}; }
  Error to_error() && { return Error{std::move(message)}; }
};

/// A Result whose error side also tells the kind; `take_error()` yields a plain Error, so the
/// LIRN_TRY macros work in functions returning Result<T>.
template <class T>
class [[nodiscard]] DbResult {
 public:
  DbResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  DbResult(DbError e) : v_(std::in_place_index<1>, std::move(e)) {}     // NOLINT

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(v_).message; }
  const DbError& db_error() const { return std::get<1>(v_); }
  ErrorKind kind() const { return std::get<1>(v_).kind; }
  Error take_error() && { return std::get<1>(std::move(v_)).to_error(); }
  DbError take_db_error() && { return std::get<1>(std::move(v_)); }

  /// A plain Result, dropping the kind.
  Result<T> to_result() && {
    if (ok()) return std::move(*this).value();
    return std::move(*this).take_error();
  }

 private:
  std::variant<T, DbError> v_;
};

/// The value side of an operation that yields nothing.
struct Done {};
using DbStatus = DbResult<Done>;

}  // namespace lirn::platform::db

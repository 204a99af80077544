#pragma once
// The rows of one statement's result, owning its PGresult. Values arrive in text format.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <libpq-fe.h>
#include <nlohmann/json.hpp>

namespace lirn::platform::db {

struct ResultDeleter {
  void operator()(PGresult* r) const noexcept { PQclear(r); }
};
using ResultHandle = std::unique_ptr<PGresult, ResultDeleter>;

class Rows {
 public:
  Rows() = default;
  explicit Rows(ResultHandle r) : r_(std::move(r)) {}

  int size() const noexcept { return r_ ? PQntuples(r_.get()) : 0; }
  bool empty() const noexcept { return size() == 0; }
  int columns() const noexcept { return r_ ? PQnfields(r_.get()) : 0; }
  std::string column_name(int col) const;
  /// Index of the named column, or -1.
  int column(std::string_view name) const;
  /// Rows touched by INSERT, UPDATE, DELETE... (0 when the command reports none).
  std::int64_t affected() const;

  bool is_null(int row, int col) const { return PQgetisnull(r_.get(), row, col) != 0; }
  /// The text of a value; empty for NULL.
  std::string_view text(int row, int col) const;
  std::optional<std::string> opt_text(int row, int col) const;
  std::int64_t int64(int row, int col) const;  // 0 for NULL
  std::optional<std::int64_t> opt_int64(int row, int col) const;
  bool boolean(int row, int col) const;  // false for NULL
  std::optional<bool> opt_boolean(int row, int col) const;
  double float64(int row, int col) const;
  /// A json/jsonb value parsed; null JSON for SQL NULL or unreadable text.
  nlohmann::json json(int row, int col) const;
  /// A bytea value decoded from its hex form.
  std::string bytes(int row, int col) const;

  PGresult* native() const noexcept { return r_.get(); }

 private:
  ResultHandle r_;
};

}  // namespace lirn::platform::db

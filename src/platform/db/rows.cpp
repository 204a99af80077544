/*
 * Typed readers over one libpq result in text format: each accessor takes the value's text from
 * PQgetvalue and converts it, with SQL NULL mapped to a fixed default in the plain readers or to
 * an empty optional in the opt_ ones.
 */
#include "platform/db/rows.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace lirn::platform::db {

std::string Rows::column_name(int col) const {
  const char* n = PQfname(r_.get(), col);
  return n ? n : "";
}

// A linear search by exact name, so when names repeat the first column wins; if columns 0 and 2
// are both named id, the answer is 0.
int Rows::column(std::string_view name) const {
  for (int c = 0; c < columns(); ++c)
    if (column_name(c) == name) return c;
  return -1;
}

std::int64_t Rows::affected() const {
  if (!r_) return 0;
  const char* n = PQcmdTuples(r_.get());
  // An empty or missing count string, as from a command that reports none, gives 0.
  return (n && *n) ? std::strtoll(n, nullptr, 10) : 0;
}

std::string_view Rows::text(int row, int col) const {
  return {PQgetvalue(r_.get(), row, col),
          static_cast<std::size_t>(PQgetlength(r_.get(), row, col))};
}

std::optional<std::string> Rows::opt_text(int row, int col) const {
  if (is_null(row, col)) return std::nullopt;
  return std::string(text(row, col));
}

std::int64_t Rows::int64(int row, int col) const {
  if (is_null(row, col)) return 0;
  return std::strtoll(PQgetvalue(r_.get(), row, col), nullptr, 10);
}

std::optional<std::int64_t> Rows::opt_int64(int row, int col) const {
  if (is_null(row, col)) return std::nullopt;
  return int64(row, col);
}

bool Rows::boolean(int row, int col) const {
  // PostgreSQL writes a boolean as t or f in text form, so only the first byte is read.
  return !is_null(row, col) && PQgetvalue(r_.get(), row, col)[0] == 't';
}

std::optional<bool> Rows::opt_boolean(int row, int col) const {
  if (is_null(row, col)) return std::nullopt;
  return boolean(row, col);
}

double Rows::float64(int row, int col) const {
  if (is_null(row, col)) return std::nan("");
  std::string_view t = text(row, col);
  // PostgreSQL spells non-finite floats NaN, Infinity and -Infinity; they are matched before
  // strtod reads finite text.
  if (t == "NaN") return std::nan("");
  if (t == "Infinity") return INFINITY;
  if (t == "-Infinity") return -INFINITY;
  return std::strtod(PQgetvalue(r_.get(), row, col), nullptr);
}

nlohmann::json Rows::json(int row, int col) const {
  if (is_null(row, col)) return nullptr;
  // The non-throwing parse marks bad text as discarded, which becomes a null JSON value instead of
  // an exception.
  auto parsed = nlohmann::json::parse(text(row, col), nullptr, false);
  return parsed.is_discarded() ? nlohmann::json() : parsed;
}

std::string Rows::bytes(int row, int col) const {
  if (is_null(row, col)) return {};
  std::size_t len = 0;
  unsigned char* raw =
      PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(r_.get(), row, col)), &len);
  if (!raw) return {};
  std::string out(reinterpret_cast<char*>(raw), len);
  PQfreemem(raw);
  return out;
}

}  // namespace lirn::platform::db

#pragma once
// Turns a parsed request into one statement. Identifiers come only from the schema cache and
// are quoted; every value is a bound parameter of unknown type, so PostgreSQL infers it.
//
// The statement yields one row: total (bigint, null unless counted), rows (bigint),
// body (text, null when not wanted), location (text: the first row's key as JSON, or null)
// and, for upserts only, inserted (boolean: whether any row was new rather than merged).

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/api_error.hpp"
#include "core/body.hpp"
#include "core/query.hpp"
#include "core/schema_cache.hpp"

namespace lirn::gateway {

// Text values of unknown type: the server infers each from its use.
using Params = std::vector<std::optional<std::string>>;

enum class Verb { read, insert, update, remove };

struct StatementInput {
  Verb verb = Verb::read;
  const Table* table = nullptr;
  const QueryParams* query = nullptr;
  Shape shape = Shape::array;
  bool want_body = true;       // reads that are not HEAD; writes with return=representation
  bool want_location = false;  // inserts with return=headers-only
  bool count = false;          // reads: count the whole filtered set
  Resolution resolution = Resolution::none;
  bool missing_default = false;  // inserts: a listed key that a row lacks takes the default
  std::optional<std::int64_t> limit;
  std::int64_t offset = 0;
  const nlohmann::json* body = nullptr;  // writes: the body's outline (see body.hpp)
  const KeyTally* tally = nullptr;       // inserts that fill defaults, when some row lacks a key
  std::string_view raw_body;
};

struct Statement {
  std::string sql;
  Params params;
};

ApiResult<Statement> build_statement(const StatementInput& in);

}  // namespace lirn::gateway

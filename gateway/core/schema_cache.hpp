#pragma once
// Tables and columns of the exposed schemas, read once and on reload. Every identifier the
// gateway writes into SQL is one of these names.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/rows.hpp"

namespace lirn::gateway {

struct Column {
  std::string name;
  std::string type;
  /// What DEFAULT gives a row, as SQL that reads the same under any search path (the column's
  /// default, its identity's next value or its domain's default); empty for NULL, and for a
  /// generated column, which takes no value.
  std::string default_expr;
};

struct Table {
  std::string schema;
  std::string name;
  std::vector<Column> columns;
  std::vector<std::string> primary_key;  // in key order
  // Whether the anonymous role may write it at all, so a tokenless write is refused before
  // its body is read.
  bool anon_inserts = true;
  bool anon_updates = true;
  // Whether its rows can be read again by their address (ctid, tableoid) by whoever may read
  // them: a table, not a view, and no column with grants of its own, where reading a row's
  // address would need more than reading the columns asked for.
  bool addressable = false;

  const Column* find(std::string_view column) const;
};

struct SchemaCache {
  std::map<std::string, std::map<std::string, Table, std::less<>>, std::less<>> schemas;
  std::uint64_t generation = 0;

  const Table* find(std::string_view schema, std::string_view table) const;
};

/// The catalogue query and its first parameter (the exposed schemas as a text[] literal); the
/// second is the anonymous role's name. It must run with `kCatalogueSearchPath` as the search
/// path, so that the default expressions it prints name every object outside pg_catalog in full.
const char* catalogue_query();
inline constexpr const char* kCatalogueSearchPath = "pg_catalog";
std::string catalogue_param(const std::vector<std::string>& schemas);
/// Fills the cache from the catalogue query's result.
void read_schema_cache(const platform::db::Rows& rows, const std::vector<std::string>& schemas,
                       SchemaCache& out);

/// Quotes an identifier, doubling embedded quotes.
std::string quote_ident(std::string_view name);

}  // namespace lirn::gateway

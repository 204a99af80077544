/*
 * Builds an in-memory catalogue of the exposed schemas from one catalogue query. `catalogue_query`
 * and `catalogue_param` supply the SQL and its first parameter. `read_schema_cache` turns the
 * result, one row per column, into tables keyed by schema and name. Primary key columns are
 * collected by key position and put in key order once every row has been read. Lookups then go
 * schema, then table, then column.
 */
#include "core/schema_cache.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

namespace lirn::gateway {
namespace {

// Returns one row per live column of the schemas in $1, ordered by schema, table and attribute
// number, so columns arrive in table order. The fields are: the default as text (NULL for
// generated columns), the 1-based primary key position (0 when outside the key), the insert and
// update privileges of role $2 (NULL when no such role exists), and whether the relation is
// addressable.
constexpr const char* kCatalogueQuery = R"SQL(
SELECT n.nspname, c.relname, a.attname, format_type(a.atttypid, a.atttypmod),
       CASE WHEN a.attgenerated <> '' THEN NULL
            WHEN a.attidentity <> '' THEN
              format('nextval(%L::regclass)', pg_get_serial_sequence(c.oid::regclass::text, a.attname))
            ELSE coalesce((SELECT pg_get_expr(d.adbin, d.adrelid) FROM pg_attrdef d
                           WHERE d.adrelid = c.oid AND d.adnum = a.attnum),
                          (SELECT pg_get_expr(t.typdefaultbin, 0) FROM pg_type t
                           WHERE t.oid = a.atttypid AND t.typtype = 'd')) END,
       coalesce((SELECT k.n FROM pg_index i, unnest(i.indkey) WITH ORDINALITY k(attnum, n)
                 WHERE i.indrelid = c.oid AND i.indisprimary AND k.attnum = a.attnum), 0),
       CASE WHEN EXISTS (SELECT FROM pg_roles WHERE rolname = $2)
            THEN has_any_column_privilege($2, c.oid, 'INSERT') END,
       CASE WHEN EXISTS (SELECT FROM pg_roles WHERE rolname = $2)
            THEN has_any_column_privilege($2, c.oid, 'UPDATE') END,
       c.relkind IN ('r', 'p', 'm') AND NOT EXISTS (
         SELECT FROM pg_attribute g WHERE g.attrelid = c.oid AND g.attacl IS NOT NULL)
FROM pg_class c
JOIN pg_namespace n ON n.oid = c.relnamespace
JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped
WHERE n.nspname = ANY($1::text[]) AND c.relkind IN ('r', 'v', 'm', 'f', 'p')
ORDER BY n.nspname, c.relname, a.attnum
)SQL";

// A text[] literal of the schema names, each element quoted.
std::string array_literal(const std::vector<std::string>& items) {
  // Each element is double-quoted with quotes and backslashes backslash-escaped, so {a, b"c}
  // becomes {"a","b\"c"}; an empty list gives {}.
  std::string out = "{";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += '"';
    for (char c : items[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

}  // namespace

// Linear scan that returns the first column with that name, or nullptr.
const Column* Table::find(std::string_view column) const {
  for (auto& c : columns)
    if (c.name == column) return &c;
  return nullptr;
}

// Returns nullptr when either the schema or the table is absent; the std::less<> maps let a
// string_view look up without building a string.
const Table* SchemaCache::find(std::string_view schema, std::string_view table) const {
  auto s = schemas.find(schema);
  if (s == schemas.end()) return nullptr;
  auto t = s->second.find(table);
  return t == s->second.end() ? nullptr : &t->second;
}

const char* catalogue_query() { return kCatalogueQuery; }

std::string catalogue_param(const std::vector<std::string>& schemas) { return array_literal(schemas); }

void read_schema_cache(const platform::db::Rows& rows, const std::vector<std::string>& schemas,
                       SchemaCache& out) {
  out.schemas.clear();
  // Creates an empty entry for each configured schema, so a schema with no tables still exists in
  // the cache.
  for (auto& s : schemas) out.schemas[s];
  std::map<std::pair<std::string, std::string>, std::vector<std::pair<std::int64_t, std::string>>> keys;
  for (int i = 0, n = rows.size(); i < n; ++i) {
    std::string schema(rows.text(i, 0));
    std::string name(rows.text(i, 1));
    // operator[] creates the table on its first row; the table-level fields below are rewritten by
    // every row of the same table.
    Table& t = out.schemas[schema][name];
    t.schema = schema;
    t.name = name;
    Column c;
    c.name = rows.text(i, 2);
    c.type = rows.text(i, 3);
    c.default_expr = rows.text(i, 4);
    const std::int64_t key_pos = rows.int64(i, 5);
    // Unknown (no such role) counts as allowed: the database then gives the answer.
    t.anon_inserts = rows.opt_boolean(i, 6).value_or(true);
    t.anon_updates = rows.opt_boolean(i, 7).value_or(true);
    t.addressable = rows.boolean(i, 8);
    // Key columns are gathered per table with their key position, to be ordered after all rows are
    // read.
    if (key_pos > 0) keys[{schema, name}].emplace_back(key_pos, c.name);
    t.columns.push_back(std::move(c));
  }
  for (auto& [schema, tables] : out.schemas)
    for (auto& [name, t] : tables) {
      auto it = keys.find({schema, name});
      if (it == keys.end()) continue;
      // Sorting the pairs orders them by key position, so a key declared on (b, a) yields b then a
      // whatever their column order.
      std::sort(it->second.begin(), it->second.end());
      for (auto& [pos, col] : it->second) t.primary_key.push_back(col);
    }
}

// Wraps the name in double quotes and doubles any embedded quote, so my"t becomes "my""t".
std::string quote_ident(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace lirn::gateway

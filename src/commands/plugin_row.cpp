/*
 * Turns result rows of table plugins into Plugin values. The Rows overload copies each column's
 * name, type oid and text into RowColumn entries, then hands them to the vector overload. That
 * overload looks up each wanted column by name, checks its oid and whether NULL is allowed, and
 * parses meta as JSON. fetch_plugin selects one row by id through this reader, to_json gives the
 * answer form, and default_collection_of reads lirn.defaultCollection from meta.
 */
#include "commands/plugin_row.hpp"

#include <libpq-fe.h>

#include "platform/db/pool.hpp"
#include "platform/db/rows.hpp"

namespace lirn_lib::commands {
namespace {

using lirn::platform::errorf;
using lirn::platform::Result;

// Used only to name a column's actual type in error messages.
const char* type_name(unsigned oid) {
  switch (oid) {
    case kUuidOid: return "uuid";
    case kTextOid: return "text";
    case kVarcharOid: return "varchar";
    case kJsonOid: return "json";
    case kJsonbOid: return "jsonb";
    default: return "another type";
  }
}

// One column request: its name, the type wording used in errors, the oids accepted, and whether
// NULL is allowed.
struct Want {
  const char* column;
  const char* expected;
  std::initializer_list<unsigned> oids;
  bool nullable;
};

// The column's text, or nullopt for NULL in a nullable column.
Result<std::optional<std::string>> fetch(const std::vector<RowColumn>& row, const Want& want) {
  // Scans linearly and stops at the first column with the name, so with duplicate names the first
  // one wins.
  for (const auto& c : row) {
    if (c.name != want.column) continue;
    bool type_ok = false;
    for (unsigned oid : want.oids) type_ok = type_ok || oid == c.type_oid;
    if (!type_ok)
      return errorf("cannot read column \"{}\" of type {} (oid {}) as {}", want.column,
                    type_name(c.type_oid), c.type_oid, want.expected);
    if (!c.text && !want.nullable)
      return errorf("unexpected NULL in column \"{}\"", want.column);
    // Reaching here with nullopt means NULL in a nullable column.
    return c.text;
  }
  return errorf("column \"{}\" not found in the row", want.column);
}

}  // namespace

// The columns are read in this order and the first failure is returned; "type" is the only column
// that may be NULL.
Result<Plugin> read_plugin(const std::vector<RowColumn>& row) {
  LIRN_TRY(id, fetch(row, {"id", "uuid", {kUuidOid}, false}));
  LIRN_TRY(name, fetch(row, {"name", "text", {kTextOid, kVarcharOid}, false}));
  LIRN_TRY(entry, fetch(row, {"entry_file", "text", {kTextOid, kVarcharOid}, false}));
  LIRN_TRY(type, fetch(row, {"type", "text", {kTextOid, kVarcharOid}, true}));
  LIRN_TRY(meta_text, fetch(row, {"meta", "json or jsonb", {kJsonOid, kJsonbOid}, false}));
  // Parses without throwing; invalid text yields a discarded value.
  auto meta = nlohmann::json::parse(*meta_text, nullptr, false);
  if (meta.is_discarded()) return errorf("column \"meta\" does not hold valid JSON");
  return Plugin{*id, *name, *entry, type, std::move(meta)};
}

Result<Plugin> read_plugin(const lirn::platform::db::Rows& rows, int row) {
  // Guards the row index before any cell is touched.
  if (row < 0 || row >= rows.size()) return errorf("the result has no row {}", row);
  std::vector<RowColumn> cols;
  for (int c = 0; c < rows.columns(); ++c) {
    // The type oid comes from libpq's PQftype on the native result handle.
    cols.push_back({rows.column_name(c), static_cast<unsigned>(PQftype(rows.native(), c)),
                    rows.opt_text(row, c)});
  }
  return read_plugin(cols);
}

nlohmann::json to_json(const Plugin& p) {
  return {{"id", p.id},
          {"name", p.name},
          {"entry_file", p.entry_file},
          {"type", p.type ? nlohmann::json(*p.type) : nlohmann::json(nullptr)},
          {"meta", p.meta}};
}

lirn::platform::Task<Result<Plugin>> fetch_plugin(lirn::platform::db::Pool& pool, std::string id) {
  namespace db = lirn::platform::db;
  std::vector<db::Param> params{db::uuid(std::move(id))};
  auto rows = co_await pool.execute(
      R"(SELECT id, name, entry_file, type AS "type", meta FROM plugins WHERE id = $1)",
      std::move(params));
  if (!rows) co_return std::move(rows).take_error();
  // A missing row fails with this fixed message rather than an empty value.
  if (rows->empty())
    co_return lirn::platform::error(
        "no rows returned by a query that expected to return at least one row");
  co_return read_plugin(*rows, 0);
}

// Each missing or wrongly shaped step yields nullopt. So does a defaultCollection that fails to
// read, which therefore counts as no default collection.
std::optional<plugins::DefaultCollectionConfig> default_collection_of(const nlohmann::json& meta) {
  if (!meta.is_object()) return std::nullopt;
  auto lirn = meta.find("lirn");
  if (lirn == meta.end() || !lirn->is_object()) return std::nullopt;
  auto value = lirn->find("defaultCollection");
  if (value == lirn->end()) return std::nullopt;
  auto config = plugins::read_default_collection(*value);
  if (!config) return std::nullopt;
  return std::move(*config);
}

}  // namespace lirn_lib::commands

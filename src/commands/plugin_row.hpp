#pragma once
// `Plugin`: one row of table `plugins`, read by column name with the columns' types checked.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"
#include "platform/runtime.hpp"
#include "plugins/manifest.hpp"

namespace lirn::platform::db {
class Pool;
class Rows;
}

namespace lirn_lib::commands {

struct Plugin {
  std::string id;  // UUID, lowercase hyphenated
  std::string name;
  std::string entry_file;
  std::optional<std::string> type;
  nlohmann::json meta;
  bool operator==(const Plugin&) const = default;
};

/// One column of a result row as the database hands it over: name, type and text form
/// (absent for NULL).
struct RowColumn {
  std::string name;
  unsigned type_oid = 0;
  std::optional<std::string> text;
};

/// The type oids the reader accepts.
inline constexpr unsigned kUuidOid = 2950;
inline constexpr unsigned kTextOid = 25;
inline constexpr unsigned kVarcharOid = 1043;
inline constexpr unsigned kJsonOid = 114;
inline constexpr unsigned kJsonbOid = 3802;

/// Reads the columns "id", "name", "entry_file", "type" and "meta"; a missing column, a
/// column of another type or a NULL anywhere but in "type" fails with the reason.
lirn::platform::Result<Plugin> read_plugin(const std::vector<RowColumn>& row);
lirn::platform::Result<Plugin> read_plugin(const lirn::platform::db::Rows& rows, int row);

/// The row with this id; a missing row is the database client's no-row error.
lirn::platform::Task<lirn::platform::Result<Plugin>> fetch_plugin(lirn::platform::db::Pool& pool,
                                                                  std::string id);

/// The product block's default collection in a row's meta; missing or unreadable means none.
std::optional<plugins::DefaultCollectionConfig> default_collection_of(const nlohmann::json& meta);

/// The row's answer form: {"id", "name", "entry_file", "type", "meta"}.
nlohmann::json to_json(const Plugin& p);

}  // namespace lirn_lib::commands

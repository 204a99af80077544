// The commands that install plugins into `<data dir>/plugins/<id>` and their rows, and the
// one that refreshes an installed plugin from its source.
#include <filesystem>

#include "commands/args.hpp"
#include "commands/commands.hpp"
#include "commands/copy_recursively.hpp"
#include "commands/deno_command.hpp"
#include "commands/plugin_row.hpp"
#include "lib/prelude.hpp"
#include "platform/db/pool.hpp"
#include "platform/fs/file.hpp"
#include "platform/json_record/record.hpp"
#include "platform/log.hpp"
#include "plugins/manifest.hpp"
#include "plugins/plugin_source.hpp"

namespace lirn_lib::commands {
namespace {

// Log target under which the install and update commands report success.
constexpr std::string_view kTarget = "lirn_lib::commands";
// Appended to the INSERT and the UPDATE so the database hands back the written row with exactly
// the columns that one_plugin_row reads by name.
constexpr char kReturning[] = R"( RETURNING id, name, entry_file, type AS "type", meta)";

// Built once, on the first call. Reading a request against it fails when name or url is missing or
// is not text; entry_file, plugin_type and meta may be absent.
const jr::Schema& add_plugin_request_schema() {
  static const jr::Schema s{"AddPluginRequest",
                            {{"name", jr::text()},
                             {"url", jr::text()},
                             {"entry_file", jr::optional(jr::text())},
                             {"plugin_type", jr::optional(jr::text())},
                             {"meta", jr::optional(jr::any())}}};
  return s;
}

using PoolHandle = std::shared_ptr<db::Pool>;

// Copies the shared pool handle out while the state lock is held. The guard is dropped on return,
// so later queries run without the lock. It fails both when the slot is empty and when it holds a
// null pointer.
Task<Result<PoolHandle>> take_pool(const SharedAppState& state) {
  LIRN_CO_TRY(guard, co_await utils::lock_state(state));
  if (!guard->db_pool || !*guard->db_pool) co_return error("No database pool found");
  co_return *guard->db_pool;
}

// Copies data_dir under the lock; every plugin path here is built as data_dir/plugins/<id>.
Task<Result<std::string>> take_data_dir(const SharedAppState& state) {
  LIRN_CO_TRY(guard, co_await utils::lock_state(state));
  co_return guard->data_dir;
}

// Runs f on the runtime's blocking executor and returns an awaitable of f's result; each
// filesystem step in this file goes through it.
template <class F>
auto blocking(F f) {
  return lirn::platform::Runtime::current().blocking(std::move(f));
}

// Turns a query result into one Plugin. A database error passes through unchanged. Any row count
// other than one fails and names the count (0 or 2, say). Otherwise row 0 is read by column name.
Result<Plugin> one_plugin_row(Result<db::Rows, db::DbError> rows) {
  if (!rows) return std::move(rows).take_error();
  if (rows->size() != 1)
    return lirn::platform::errorf("query returned {} rows where exactly one was expected", rows->size());
  return read_plugin(*rows, 0);
}

// An absent value becomes a NULL typed as text, so the parameter list keeps the same five typed
// entries either way.
db::Param opt_text_param(const std::optional<std::string>& v) {
  return v ? db::text(*v) : db::null(db::Type::text);
}

// Inserts the row and returns it as the database read it back through RETURNING; a failed insert
// comes back as the database's error.
Task<Result<Plugin>> insert_plugin(db::Pool& pool, const std::string& id, const std::string& name,
                                   const std::string& entry_file, const std::optional<std::string>& type,
                                   const Json& meta) {
  std::string sql =
      std::string("INSERT INTO plugins (id, name, entry_file, type, meta) VALUES ($1, $2, $3, $4, $5)") +
      kReturning;
  std::vector<db::Param> params{db::uuid(id), db::text(name), db::text(entry_file), opt_text_param(type),
                                db::jsonb(meta)};
  auto rows = co_await pool.execute(std::move(sql), std::move(params));
  co_return one_plugin_row(std::move(rows));
}

// Checks a local source folder and copies it; `replace` removes the old directory first.
Status copy_local_source(const std::string& source, const fs::path& plugin_dir, bool replace) {
  std::error_code ec;
  // Passing ec means filesystem errors do not throw; a failing check reads as "does not exist" or
  // "not a directory".
  if (!fs::exists(source, ec)) return lirn::platform::errorf("Source directory {} does not exist", source);
  if (!fs::is_directory(source, ec)) return lirn::platform::errorf("Source path {} is not a directory", source);
  // Replacing deletes the old directory first: a source inside it (or holding it) would be
  // lost before the copy could begin.
  if (replace && (path_within(source, plugin_dir) || path_within(plugin_dir, source)))
    return lirn::platform::errorf("The source folder {} and the plugin directory {} overlap",
                                  source, plugin_dir.string());
  // A refused folder must not cost the plugin its installed copy.
  if (replace) {
    // Runs only on the replace path, before anything is removed.
    auto links = check_folder_links(source);
    if (!links) return lirn::platform::errorf("Failed to copy directory: {}", links.error());
  }
  // symlink_status also sees a dangling link at plugin_dir; remove_all then removes the link
  // itself.
  if (replace && fs::exists(fs::symlink_status(plugin_dir, ec))) {
    fs::remove_all(plugin_dir, ec);
    if (ec) return error(ec.message());
  }
  // Without replace, the copy goes into the directory that add_plugin has just created for a fresh
  // id.
  auto copied = copy_recursively(source, plugin_dir);
  if (!copied) return lirn::platform::errorf("Failed to copy directory: {}", copied.error());
  return {};
}

// The manifest's bytes; its reader judges the text.
Result<std::string> read_manifest(const fs::path& path) { return lirn::platform::fs::read_file(path); }

}  // namespace

Task<Answer> add_plugin(SharedAppState state, Json request_value) {
  // Rejects a missing or wrongly typed field before any state is read or any file is written; the
  // error names the command and the field.
  auto request_read = jr::read_value(jr::record(add_plugin_request_schema()), request_value);
  if (!request_read)
    co_return error(invalid_argument_error("add_plugin", "request", request_read.error()));
  const Json request = std::move(request_read).value();
  const std::string name = request["name"];
  const std::string url = request["url"];
  // An absent entry_file defaults to "index.ts".
  const std::string entry_file = request["entry_file"].is_null() ? "index.ts" : request["entry_file"].get<std::string>();
  std::optional<std::string> type;
  if (!request["plugin_type"].is_null()) type = request["plugin_type"].get<std::string>();

  // Taken before anything is written, so a missing pool fails with nothing left on disk.
  LIRN_CO_TRY(pool, co_await take_pool(state));
  // Only an object meta holding "lirn" has its hosts checked. A meta of any other JSON type is
  // stored as it came, and only an object receives the url.
  if (request["meta"].is_object() && request["meta"].contains("lirn"))
    LIRN_CO_CHECK(check_network_hosts(request["meta"]["lirn"]));
  // The fresh id names both the plugin directory and the row's key.
  const std::string id = plugins::new_plugin_id();
  LIRN_CO_TRY(data_dir, co_await take_data_dir(state));
  const fs::path plugin_dir = fs::path(data_dir) / "plugins" / id;
  // The entry name is checked before the directory exists, so a refused entry leaves nothing
  // behind.
  auto entry_check = [plugin_dir, entry_file] { return check_entry_file(plugin_dir, entry_file); };
  LIRN_CO_CHECK(co_await blocking(std::move(entry_check)));

  // create_directories also makes data_dir/plugins on the first install and does not fail when the
  // directory already exists.
  auto make_dir = [plugin_dir]() -> Status {
    std::error_code ec;
    fs::create_directories(plugin_dir, ec);
    if (ec) return error(ec.message());
    return {};
  };
  LIRN_CO_CHECK(co_await blocking(std::move(make_dir)));

  // The URL form picks the path. An http source is fetched as text and written with the plugin's
  // name and entry file. Anything else is treated as a local folder and copied without replacing.
  if (plugins::is_http_source(url)) {
    lirn::platform::http::Client client(lirn::platform::Runtime::current());
    LIRN_CO_TRY(text, co_await plugins::fetch_source_text(client, url));
    auto store = [plugin_dir, text, name, entry_file] {
      return plugins::store_source_text(plugin_dir, text, name, entry_file);
    };
    LIRN_CO_CHECK(co_await blocking(std::move(store)));
  } else {
    auto copy = [url, plugin_dir] { return copy_local_source(url, plugin_dir, false); };
    LIRN_CO_CHECK(co_await blocking(std::move(copy)));
  }

  // A null meta becomes {} so that the source can be recorded. update_plugin later reads
  // meta["url"] to fetch again; for example {"lirn":{…}} is stored as {"lirn":{…},"url":url}.
  Json meta = request["meta"].is_null() ? Json::object() : request["meta"];
  if (meta.is_object()) meta["url"] = url;
  // The row is written only after the files are in place.
  LIRN_CO_TRY(row, co_await insert_plugin(*pool, id, name, entry_file, type, meta));
  // Name and id are escaped before they reach the log.
  lirn::log::info(kTarget, "Added new plugin {} with ID {}", lirn::log::escaped(name), lirn::log::escaped(id));
  co_return to_json(row);
}

Task<Answer> add_local_plugin(SharedAppState state, std::string folder_path) {
  LIRN_CO_TRY(pool, co_await take_pool(state));

  struct Checked {
    std::string name;
    std::optional<std::string> type;
    std::optional<Json> block;
  };
  // All checks run in one blocking step, in this order: missing folder, not a directory, no
  // package.json, no index.ts, unreadable manifest, invalid JSON, no string "name". The first
  // failure is the answer.
  auto check = [folder_path]() -> Result<Checked> {
    std::error_code ec;
    fs::path folder(folder_path);
    if (!fs::exists(folder, ec)) return lirn::platform::errorf("Folder {} does not exist", folder_path);
    if (!fs::is_directory(folder, ec)) return lirn::platform::errorf("Path {} is not a directory", folder_path);
    if (!fs::exists(folder / "package.json", ec))
      return error("Selected folder does not contain a package.json file");
    if (!fs::exists(folder / "index.ts", ec)) return error("Selected folder does not contain an index.ts file");
    auto text = read_manifest(folder / "package.json");
    if (!text) return lirn::platform::errorf("Failed to read package.json: {}", text.error());
    auto parsed = jr::parse_json(*text);
    if (!parsed) return lirn::platform::errorf("Invalid package.json format: {}", parsed.error());
    Json manifest = std::move(parsed).value();
    if (!manifest.is_object() || !manifest.contains("name") || !manifest["name"].is_string())
      return error("package.json must contain a 'name' field");
    // The name comes from package.json, not from the folder. A type is set only when "lirn" is an
    // object with a string "type": {"lirn":{"type":"enhance"}} gives "enhance", while
    // {"lirn":{"type":3}} gives none.
    Checked out{manifest["name"], std::nullopt, std::nullopt};
    if (manifest.contains("lirn")) {
      out.block = manifest["lirn"];
      if (out.block->is_object() && out.block->contains("type") && (*out.block)["type"].is_string())
        out.type = (*out.block)["type"].get<std::string>();
      // LIRN_CHECK returns from the lambda, so a refused host list stops the command before
      // anything is copied.
      LIRN_CHECK(check_network_hosts(*out.block));
    }
    return out;
  };
  LIRN_CO_TRY(checked, co_await blocking(std::move(check)));

  const std::string id = plugins::new_plugin_id();
  LIRN_CO_TRY(data_dir, co_await take_data_dir(state));
  const fs::path plugin_dir = fs::path(data_dir) / "plugins" / id;
  auto copy = [folder_path, plugin_dir]() -> Status {
    auto copied = copy_recursively(folder_path, plugin_dir);
    if (!copied) return lirn::platform::errorf("Failed to copy directory: {}", copied.error());
    return {};
  };
  LIRN_CO_CHECK(co_await blocking(std::move(copy)));

  // The meta records the folder under source_path and has no "url". update_plugin therefore
  // answers "Plugin URL not found in metadata" for such a row.
  Json meta{{"is_local", true}, {"source_path", folder_path}};
  if (checked.block) meta["lirn"] = *checked.block;
  // The entry file is always "index.ts", the file the check required.
  LIRN_CO_TRY(row, co_await insert_plugin(*pool, id, checked.name, "index.ts", checked.type, meta));
  lirn::log::info(kTarget, "Added new local plugin {} with ID {}", lirn::log::escaped(checked.name), lirn::log::escaped(id));
  co_return to_json(row);
}

Task<Answer> update_plugin(SharedAppState state, std::string plugin_id) {
  LIRN_CO_TRY(pool, co_await take_pool(state));
  LIRN_CO_TRY(uuid, plugins::parse_uuid(plugin_id));
  std::vector<db::Param> select_params{db::uuid(uuid)};
  auto selected = co_await pool->execute(
      R"(SELECT id, name, entry_file, type AS "type", meta FROM plugins WHERE id = $1)", std::move(select_params));
  // An empty result gets its own message naming the id; any other outcome goes through
  // one_plugin_row.
  if (selected && selected->empty())
    co_return lirn::platform::errorf("no plugin with id {}", uuid);
  LIRN_CO_TRY(old, one_plugin_row(std::move(selected)));

  // The directory keeps the name the caller used, as the front end sends the stored form.
  LIRN_CO_TRY(data_dir, co_await take_data_dir(state));
  const fs::path plugin_dir = fs::path(data_dir) / "plugins" / plugin_id;
  if (!old.meta.is_object() || !old.meta.contains("url") || !old.meta["url"].is_string())
    co_return error("Plugin URL not found in metadata");
  // The stored source decides the path below, as in add_plugin.
  const std::string source = old.meta["url"];
  bool keep_type = false;

  if (plugins::is_http_source(source)) {
    lirn::platform::http::Client client(lirn::platform::Runtime::current());
    LIRN_CO_TRY(text, co_await plugins::fetch_source_text(client, source));
    // A served script carries no manifest of its own, so nothing it holds can say the type.
    keep_type = !plugins::is_manifest_text(text);
    // The directory is created in case it is missing. The fetched files are written into it with
    // no removal first.
    auto store = [plugin_dir, text, name = old.name, entry = old.entry_file]() -> Status {
      std::error_code ec;
      fs::create_directories(plugin_dir, ec);
      if (ec) return error(ec.message());
      return plugins::store_source_text(plugin_dir, text, name, entry);
    };
    LIRN_CO_CHECK(co_await blocking(std::move(store)));
  } else {
    // With replace, the overlap and link checks run, and the old directory is removed before the
    // copy.
    auto copy = [source, plugin_dir] { return copy_local_source(source, plugin_dir, true); };
    LIRN_CO_CHECK(co_await blocking(std::move(copy)));
  }

  // In both paths the manifest is read from the freshly installed directory, not from the source.
  auto read = [plugin_dir]() -> Result<plugins::PluginMetadata> {
    auto text = read_manifest(plugin_dir / "package.json");
    if (!text) return lirn::platform::errorf("Failed to read package.json: {}", text.error());
    auto manifest = plugins::read_plugin_metadata(*text);
    if (!manifest) return lirn::platform::errorf("Failed to parse package.json: {}", manifest.error());
    return manifest;
  };
  LIRN_CO_TRY(manifest, co_await blocking(std::move(read)));

  // Starts from the old meta, so url and any other keys survive. "lirn" is replaced only when the
  // new manifest has a block; otherwise the old block stays.
  Json meta = old.meta;
  if (manifest.lirn) {
    Json block = plugins::to_json(*manifest.lirn);
    LIRN_CO_CHECK(check_network_hosts(block));
    meta["lirn"] = std::move(block);
  }
  // The block's name, when there is a block, wins over the package name.
  const std::string name = manifest.lirn ? manifest.lirn->name : manifest.name;
  // The entry comes from the manifest's "main", defaulting to "index.ts". It is checked only now
  // that the files are in place.
  const std::string entry = manifest.main.value_or("index.ts");
  auto entry_check = [plugin_dir, entry] { return check_entry_file(plugin_dir, entry); };
  LIRN_CO_CHECK(co_await blocking(std::move(entry_check)));
  std::optional<std::string> type;
  // The type is the block's type when there is a block. Otherwise the old type is kept only for a
  // served plain script; a local folder without a block ends with a NULL type.
  if (manifest.lirn) type = manifest.lirn->plugin_type;
  else if (keep_type) type = old.type;

  // updated_at takes the database's clock.
  std::string update_sql =
      std::string("UPDATE plugins SET name = $1, entry_file = $2, type = $3, meta = $4, updated_at = NOW() "
                  "WHERE id = $5") +
      kReturning;
  std::vector<db::Param> update_params{db::text(name), db::text(entry), opt_text_param(type), db::jsonb(meta),
                                       db::uuid(uuid)};
  auto updated = co_await pool->execute(std::move(update_sql), std::move(update_params));
  // Covers a row removed between the SELECT and the UPDATE.
  if (updated && updated->empty()) co_return lirn::platform::errorf("no plugin with id {}", uuid);
  LIRN_CO_TRY(row, one_plugin_row(std::move(updated)));
  lirn::log::info(kTarget, "Updated plugin {} with ID {}", lirn::log::escaped(row.name), lirn::log::escaped(plugin_id));
  co_return to_json(row);
}

}  // namespace lirn_lib::commands

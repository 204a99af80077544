/*
 * Maps Run records to and from rows of the runs table, and holds the collection and child-item
 * helpers used when run output is processed. read_run decodes a row by column name and is shared
 * by save, get_by_id and running, so a SELECT of extra columns still decodes. save writes the
 * whole record, while update_state and update_status_message change single columns. A database
 * failure is returned as the call's result.
 */
#include "runs/run.hpp"

#include "lib/prelude.hpp"
#include "platform/log.hpp"

namespace lirn_lib::runs {
namespace {

constexpr std::string_view kTarget = "lirn_lib::runs";

// A negative index means the result holds no column of that name.
Result<int> column(const db::Rows& rows, std::string_view name) {
  int c = rows.column(name);
  if (c < 0) return lirn::platform::errorf("no column found for name: {}", name);
  return c;
}

// A null value is an error; the text is copied out of the row.
Result<std::string> required_text(const db::Rows& rows, int row, std::string_view name) {
  LIRN_TRY(c, column(rows, name));
  if (rows.is_null(row, c))
    return lirn::platform::errorf("error occurred while decoding column \"{}\": unexpected null",
                                  name);
  return std::string(rows.text(row, c));
}

}  // namespace

Result<Run> read_run(const db::Rows& rows, int row) {
  Run r;
  LIRN_TRY(id, required_text(rows, row, "id"));
  // An id that does not parse as a UUID fails the whole row, as does plugin_id below.
  LIRN_TRY(uid, Uuid::parse(id));
  r.id = uid;
  LIRN_TRY(pid_text, required_text(rows, row, "plugin_id"));
  LIRN_TRY(plugin, Uuid::parse(pid_text));
  r.plugin_id = plugin;
  LIRN_TRY(state, required_text(rows, row, "state"));
  r.state = std::move(state);
  LIRN_TRY(pc, column(rows, "process_id"));
  // Null leaves process_id empty; a value is read as 64-bit and narrowed to 32.
  if (auto v = rows.opt_int64(row, pc)) r.process_id = static_cast<std::int32_t>(*v);
  LIRN_TRY(sc, column(rows, "process_start_time"));
  r.process_start_time = rows.opt_int64(row, sc);
  LIRN_TRY(started, required_text(rows, row, "started_at"));
  // Timestamps are read as text and parsed, so both must be non-null.
  LIRN_TRY(started_t, lirn::platform::parse_timestamptz(started));
  r.started_at = started_t;
  LIRN_TRY(updated, required_text(rows, row, "updated_at"));
  LIRN_TRY(updated_t, lirn::platform::parse_timestamptz(updated));
  r.updated_at = updated_t;
  LIRN_TRY(meta, required_text(rows, row, "meta"));
  // Parsing without exceptions yields a discarded value on bad JSON, which is turned into an error
  // below.
  r.meta = nlohmann::json::parse(meta, nullptr, false);
  if (r.meta.is_discarded())
    return lirn::platform::error("error occurred while decoding column \"meta\": invalid JSON");
  return r;
}

Run Run::create(Uuid plugin_id, std::optional<std::int32_t> process_id,
                std::optional<std::int64_t> process_start_time) {
  Run r;
  r.id = Uuid::v4();
  r.plugin_id = plugin_id;
  r.state = kCreated;
  r.process_id = process_id;
  r.process_start_time = process_start_time;
  // started_at and updated_at come from two clock reads and can differ slightly.
  r.started_at = lirn::platform::utc_now();
  r.updated_at = lirn::platform::utc_now();
  return r;
}

std::filesystem::path Run::get_log_file_path(const std::filesystem::path& base) const {
  return base / "runs" / id.str() / "run.log";
}

Task<Result<Run>> Run::save(Pool& pool) const {
  // Every column is replaced on conflict, and RETURNING reads the stored row back so the answer
  // shows what the database kept.
  std::string sql = std::string("INSERT INTO runs (") + kRunColumns +
                    ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8) "
                    "ON CONFLICT (id) DO UPDATE SET plugin_id = EXCLUDED.plugin_id, "
                    "state = EXCLUDED.state, process_id = EXCLUDED.process_id, "
                    "process_start_time = EXCLUDED.process_start_time, "
                    "started_at = EXCLUDED.started_at, updated_at = EXCLUDED.updated_at, "
                    "meta = EXCLUDED.meta RETURNING " +
                    kRunColumns;
  // Bound in kRunColumns order, $1 to $8.
  std::vector<db::Param> params{
      db::uuid(id.str()),
      db::uuid(plugin_id.str()),
      db::text(state),
      process_id ? db::integer(*process_id) : db::null(db::Type::integer),
      process_start_time ? db::bigint(*process_start_time) : db::null(db::Type::bigint),
      db::timestamptz(lirn::platform::format_rfc3339(started_at)),
      db::timestamptz(lirn::platform::format_rfc3339(updated_at)),
      db::jsonb(meta),
  };
  auto rows = co_await pool.execute(std::move(sql), std::move(params));
  if (!rows) co_return std::move(rows).take_error();
  if (rows->empty()) co_return lirn::platform::error("no rows returned by a query that expected to return at least one row");
  co_return read_run(*rows, 0);
}

Task<Status> Run::update_state(Pool& pool, std::string new_state) {
  // The record changes before the query, so after a failed update it already shows the new state.
  // Any state but running clears process_id: update_state(pool, kProcessed) writes a null process
  // id.
  state = new_state;
  if (state != kRunning) process_id.reset();
  // This local clock read is not what the row gets; the row takes CURRENT_TIMESTAMP, so the two
  // can differ.
  updated_at = lirn::platform::utc_now();
  std::vector<db::Param> params{
      db::text(state), process_id ? db::integer(*process_id) : db::null(db::Type::integer),
      db::uuid(id.str())};
  auto rows = co_await pool.execute(
      "UPDATE runs SET state = $1, updated_at = CURRENT_TIMESTAMP, process_id = $2 WHERE id = $3",
      std::move(params));
  // An id with no row updates nothing and still succeeds.
  if (!rows) co_return std::move(rows).take_error();
  lirn::log::info(kTarget, "Updated run {} state to {}", id.str(), state);
  co_return Status{};
}

// Only the status key of meta is replaced; the message is stored as a JSON string, and a missing
// run id is not an error.
Task<Status> Run::update_status_message(Pool& pool, Uuid run_id, std::string message) {
  std::vector<db::Param> params{db::text(message), db::uuid(run_id.str())};
  auto rows = co_await pool.execute(
      "UPDATE runs SET meta = meta || jsonb_build_object('status', $1::text), "
      "updated_at = CURRENT_TIMESTAMP WHERE id = $2",
      std::move(params));
  if (!rows) co_return std::move(rows).take_error();
  lirn::log::info(kTarget, "Updated run {} status message", run_id.str());
  co_return Status{};
}

Task<Result<std::optional<Run>>> Run::get_by_id(Pool& pool, Uuid id) {
  std::vector<db::Param> params{db::uuid(id.str())};
  auto rows = co_await pool.execute(std::string("SELECT ") + kRunColumns + " FROM runs WHERE id = $1",
                                    std::move(params));
  if (!rows) co_return std::move(rows).take_error();
  // No row gives an empty optional; a row that fails to decode gives an error.
  if (rows->empty()) co_return std::optional<Run>{};
  auto run = read_run(*rows, 0);
  if (!run) co_return std::move(run).take_error();
  co_return std::optional<Run>(std::move(*run));
}

Task<Result<std::vector<Run>>> Run::running(Pool& pool) {
  // SELECT * still decodes because read_run reads by name; one undecodable row fails the whole
  // call.
  auto rows = co_await pool.execute("SELECT * FROM runs WHERE state = 'running'");
  if (!rows) co_return std::move(rows).take_error();
  std::vector<Run> out;
  for (int i = 0; i < rows->size(); ++i) {
    auto run = read_run(*rows, i);
    if (!run) co_return std::move(run).take_error();
    out.push_back(std::move(*run));
  }
  co_return out;
}

Task<Result<Uuid>> Run::ensure_collection_exists(Pool& pool, std::string name) {
  std::vector<db::Param> by_name{db::text(name)};
  auto found = co_await pool.execute("SELECT id FROM collections WHERE name = $1", std::move(by_name));
  if (!found) co_return std::move(found).take_error();
  // If several rows match, the first one returned is used, and its UUID parse result is answered
  // as it is.
  if (!found->empty()) co_return Uuid::parse(found->text(0, 0));
  // A missing name is inserted with a new random id and logged.
  Uuid id = Uuid::v4();
  std::vector<db::Param> row{db::uuid(id.str()), db::text(name)};
  auto inserted = co_await pool.execute(
      "INSERT INTO collections (id, name, created_at, updated_at) "
      "VALUES ($1, $2, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)",
      std::move(row));
  if (!inserted) co_return std::move(inserted).take_error();
  lirn::log::info(kTarget, "Created new collection: {} with ID {}", lirn::log::escaped(name), id.str());
  co_return id;
}

Task<Result<Uuid>> Run::create_child_item(Pool& pool, Uuid parent_id, Uuid collection_id,
                                          std::string kind, std::string value) {
  // The item and its parent link are two separate statements; if the link fails, the item row
  // already inserted remains without a parent.
  Uuid child = Uuid::v4();
  nlohmann::json meta = nlohmann::json::object();
  meta["type"] = kind;
  meta["source"] = "plugin_extraction";
  // For kind "url" and value "v", meta is {"type": "url", "source": "plugin_extraction", "url":
  // "v"}, and the value is also the content.
  meta[kind] = value;
  std::vector<db::Param> item_row{db::uuid(child.str()), db::uuid(collection_id.str()),
                                  db::text(value), db::jsonb(meta)};
  auto item = co_await pool.execute(
      "INSERT INTO items (id, collection_id, content, meta, created_at, updated_at) "
      "VALUES ($1, $2, $3, $4, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)",
      std::move(item_row));
  if (!item) co_return std::move(item).take_error();
  std::vector<db::Param> link_row{db::uuid(parent_id.str()), db::uuid(child.str())};
  auto link = co_await pool.execute("INSERT INTO item_to_item (parent_id, child_id) VALUES ($1, $2)",
                                    std::move(link_row));
  if (!link) co_return std::move(link).take_error();
  lirn::log::info(kTarget, "Created {} child item: {} -> {}", kind, parent_id.str(), child.str());
  co_return child;
}

}  // namespace lirn_lib::runs

// Runs a prepared request: one transaction, switched to the request's role, on a pooled
// connection, and turns the outcome into the response.
#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/gateway.hpp"
#include "core/log.hpp"

namespace lirn::gateway {
namespace db = platform::db;
namespace {

constexpr const char* kSetConfig =
    "SELECT set_config('search_path', $1, true), set_config('role', $2, true), "
    "set_config('request.jwt.claims', $3, true), set_config('request.method', $4, true), "
    "set_config('request.path', $5, true), set_config('request.headers', $6, true), "
    "set_config('request.cookies', $7, true)";

ApiError from_db(const db::DbError& e, bool authenticated, DbPhase phase = DbPhase::statement) {
  return from_database(e.sqlstate, e.message, e.detail, e.hint, authenticated, phase);
}

// How pg_stat_activity names the gateway's sessions.
constexpr std::string_view kApplicationName = "lirn-gateway";

// The gateway's values have no type of their own: the server infers each from its use.
std::vector<db::Param> untyped(Params values) {
  std::vector<db::Param> out;
  out.reserve(values.size());
  for (auto& v : values) out.push_back(db::Param{db::Type::unknown, std::move(v)});
  return out;
}

db::PoolOptions pool_options(const Config& config) {
  db::PoolOptions o;
  o.max_connections = kPoolSize;
  o.acquire_timeout = kAcquireTimeout;
  o.statement_timeout = config.statement_timeout;
  o.application_name = kApplicationName;
  return o;
}

std::string content_range(std::int64_t offset, std::int64_t rows, std::optional<std::int64_t> total) {
  std::string t = total ? std::to_string(*total) : "*";
  if (rows <= 0) return "*/" + t;
  return std::to_string(offset) + "-" + std::to_string(offset + rows - 1) + "/" + t;
}

std::string location_of(const Job& job, const std::string& key_json) {
  auto key = nlohmann::json::parse(key_json, nullptr, false);
  std::string out = "/" + percent_encode(job.table);
  char sep = '?';
  if (key.is_object())
    for (auto it = key.begin(); it != key.end(); ++it) {
      std::string v = it->is_string() ? it->get<std::string>() : it->dump();
      out += sep + percent_encode(it.key()) + "=eq." + percent_encode(v);
      sep = '&';
    }
  return out;
}

}  // namespace

Gateway::Gateway(Config config, Workers& workers)
    : config_(std::move(config)),
      workers_(workers),
      pool_(db::Pool::create(workers.runtime(), config_.db_uri, pool_options(config_))) {}

Gateway::~Gateway() { stop_watcher(); }

std::shared_ptr<const SchemaCache> Gateway::cache() const {
  std::lock_guard lk(cache_mutex_);
  return cache_;
}

bool Gateway::schema_loaded() const { return cache() != nullptr; }

std::uint64_t Gateway::reloads() const {
  std::lock_guard lk(cache_mutex_);
  return loads_;
}

Gateway::Miss Gateway::on_miss(std::chrono::steady_clock::time_point arrived) {
  auto now = std::chrono::steady_clock::now();
  std::lock_guard lk(cache_mutex_);
  if (loaded_at_ >= arrived) return Miss::answer;  // read after this request came: it is not there
  if (!reloading_ && now - reload_started_ >= kMissReloadGap) {
    reloading_ = true;
    reload_started_ = now;
    return Miss::reload;
  }
  // A flood of misses (a page guessing names) must not become a flood of catalogue reads:
  // this one is answered now, and one read follows.
  if (!reload_due_) reload_due_ = reload_started_ + kMissReloadGap;
  return Miss::answer;
}

void Gateway::reload_done() {
  std::lock_guard lk(cache_mutex_);
  reloading_ = false;
}

HttpResponse Gateway::missing_table(const Job& job) const {
  auto res = error_response(pgrst("PGRST205", "Could not find the table '" + job.schema + "." + job.table +
                                                  "' in the schema cache"));
  res.role = job.identity.role;
  return res;
}

void Gateway::install(std::shared_ptr<SchemaCache> fresh, std::chrono::steady_clock::time_point started) {
  std::size_t tables = 0;
  for (auto& [s, t] : fresh->schemas) tables += t.size();
  {
    std::lock_guard lk(cache_mutex_);
    // The watcher and a request may read the catalogue at the same time: the later read wins.
    if (cache_ && started < loaded_at_) return;
    fresh->generation = ++generation_;
    cache_ = std::move(fresh);
    loaded_at_ = started;
    ++loads_;
  }
  glog::at(LogLevel::info, "Schema cache loaded: {} relations", tables);
}

Task<bool> Gateway::reload_schema(db::Connection& conn) {
  auto started = std::chrono::steady_clock::now();
  std::vector<db::Step> steps;
  steps.push_back({"BEGIN ISOLATION LEVEL READ COMMITTED READ ONLY", {}, false});
  steps.push_back({"SELECT set_config('search_path', $1, true)", untyped({kCatalogueSearchPath}), false});
  steps.push_back({catalogue_query(), untyped({catalogue_param(config_.schemas), config_.anon_role}), false});
  steps.push_back({"COMMIT", {}, false});
  auto outcome = co_await conn.run_steps(steps);
  if (outcome.error) {
    glog::at(LogLevel::error, "Failed to load the schema cache: {}", outcome.error->message);
    co_await conn.ensure_idle();
    co_return false;
  }
  auto fresh = std::make_shared<SchemaCache>();
  read_schema_cache(outcome.results.at(2), config_.schemas, *fresh);
  install(std::move(fresh), started);
  co_return true;
}

Task<const Table*> Gateway::lookup(db::Connection& conn, const Job& job,
                                   std::shared_ptr<const SchemaCache>& c, ReloadSlot& slot) {
  // A notice's read may have brought the table while this request waited for its connection.
  const Table* t = c->find(job.schema, job.table);
  if (t || !slot.held()) {
    slot.release();
    co_return t;
  }
  // Tables appear after start-up (the queue worker creates its own). A read that failed on a
  // dead connection keeps the slot for the next try on another one.
  if (co_await reload_schema(conn)) slot.release();
  c = cache();
  co_return c ? c->find(job.schema, job.table) : nullptr;
}

Task<HttpResponse> Gateway::execute(Job& job) {
  ReloadSlot slot;
  // A miss answered from the cache needs no connection: misses cannot take the pool from
  // requests for tables that exist.
  if (auto c = cache(); c && !c->find(job.schema, job.table)) {
    if (on_miss(job.arrived) == Miss::answer) {
      if (!job.identity.authenticated) {
        // A tokenless client guessing names (a page the user visits) waits a little for each
        // answer, so a flood of them cannot take the loops from the application's requests.
        asio::steady_timer pause(co_await asio::this_coro::executor, kTokenlessMissPause);
        (void)co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      }
      co_return missing_table(job);
    }
    slot.take(*this);
  }
  // A request that found its connection dead before any of it took effect (a backend
  // terminated while idle, a restarted server) goes out again on another one: as many tries
  // as the pool holds connections, and one more for a fresh one.
  for (std::size_t attempt = 0;; ++attempt) {
    auto lease = co_await pool_->acquire();
    if (!lease) {
      const db::DbError& e = lease.error();
      auto res = error_response(
          e.kind == db::ErrorKind::pool_timeout
              ? pgrst("PGRST003", "Timed out acquiring connection from connection pool.")
              : pgrst("PGRST001", "Database client error. Retrying the connection.", e.message));
      res.role = job.identity.role;
      co_return res;
    }
    db::Connection& conn = **lease;
    HttpResponse res = co_await run(job, conn, slot);
    if (conn.failed_unsent() && attempt < kPoolSize) {
      lease->discard();
      continue;
    }
    co_await conn.ensure_idle();
    // libpq keeps its send buffer at the largest statement sent: a connection that carried a
    // large body goes, rather than keep megabytes for good.
    if (job.raw_body.size() >= kLargeBody) lease->discard();
    co_return res;
  }
}

Task<HttpResponse> Gateway::run(Job& job, db::Connection& conn, ReloadSlot& slot) {
  auto fail = [&](const ApiError& e) {
    auto res = error_response(e);
    res.role = job.identity.role;
    return res;
  };
  auto c = cache();
  if (!c) {
    auto guard = co_await reload_lock_.lock();
    if (!(c = cache())) (void)co_await reload_schema(conn);
    c = cache();
    if (!c) co_return fail(pgrst("PGRST002", "Could not query the database for the schema cache. Retrying."));
  }
  const Table* table = co_await lookup(conn, job, c, slot);
  if (!table) co_return missing_table(job);
  co_await conn.sync_prepared(c->generation);

  const bool write = job.verb != Verb::read;
  const ReturnPref ret = job.prefs.ret.value_or(ReturnPref::minimal);
  StatementInput in;
  in.verb = job.verb;
  in.table = table;
  in.query = &job.query;
  in.shape = job.shape;
  in.want_body = write ? ret == ReturnPref::representation : !job.head;
  in.want_location = job.verb == Verb::insert && ret == ReturnPref::headers_only;
  in.count = job.prefs.count && !write;
  in.resolution = job.prefs.resolution;
  in.missing_default = job.prefs.missing_default;
  in.limit = job.limit;
  in.offset = job.offset;
  in.body = &job.body;
  in.tally = job.tally ? &*job.tally : nullptr;
  in.raw_body = job.raw_body;
  auto built = build_statement(in);
  if (!built) co_return fail(built.error());
  Statement st = std::move(*built);

  // A singular write must be able to roll back after its rows are counted.
  const bool decide_after = write && job.shape == Shape::object;
  std::string search_path = quote_ident(job.schema);
  if (job.schema != "public") search_path += ", " + quote_ident("public");
  std::vector<db::Step> steps;
  steps.reserve(4);
  steps.push_back({write ? "BEGIN ISOLATION LEVEL READ COMMITTED READ WRITE"
                         : "BEGIN ISOLATION LEVEL READ COMMITTED READ ONLY",
                   {}, false});
  steps.push_back({kSetConfig,
                   untyped({search_path, job.identity.role, job.identity.claims_json, job.method,
                            job.path, job.headers_json, job.cookies_json}),
                   true});
  steps.push_back({std::move(st.sql), untyped(std::move(st.params)), true});
  if (!decide_after) steps.push_back({"COMMIT", {}, false});

  auto outcome = co_await conn.run_steps(steps);
  if (outcome.error) {
    const db::DbError& e = *outcome.error;
    if (e.sqlstate.empty()) glog::at(LogLevel::error, "Database connection lost: {}", e.message);
    if (outcome.failed_step == 1) co_return fail(from_db(e, true, DbPhase::role_switch));
    co_return fail(from_db(e, job.identity.authenticated));
  }
  const db::Rows& summary = outcome.results.at(2);
  if (summary.size() != 1) co_return fail(pgrst("PGRSTX00", "The statement returned no summary row."));
  std::optional<std::int64_t> total = summary.opt_int64(0, 0);
  const std::int64_t rows = summary.int64(0, 1);
  if (write && job.prefs.count) total = rows;

  if (job.shape == Shape::object && rows != 1) {
    if (decide_after) (void)co_await conn.execute_script("ROLLBACK");
    co_return fail(pgrst("PGRST116", "Cannot coerce the result to a single JSON object",
                      "The result contains " + std::to_string(rows) + " rows"));
  }
  if (decide_after) {
    auto committed = co_await conn.execute_script("COMMIT");
    if (!committed) co_return fail(from_db(committed.error(), job.identity.authenticated));
  }

  HttpResponse res;
  res.role = job.identity.role;
  if (!job.prefs.applied.empty()) {
    std::string applied;
    for (auto& p : job.prefs.applied) applied += (applied.empty() ? "" : ", ") + p;
    res.set("Preference-Applied", applied);
  }
  const char* type = job.shape == Shape::object ? "application/vnd.pgrst.object+json; charset=utf-8"
                                                : "application/json; charset=utf-8";
  if (!write) {
    if (job.prefs.count && total && job.offset > 0 && job.offset >= *total) {
      ApiError e = pgrst("PGRST103", "Requested range not satisfiable",
                         "An offset of " + std::to_string(job.offset) + " was requested, but there are only " +
                             std::to_string(*total) + " rows.");
      e.headers.emplace_back("Content-Range", "*/" + std::to_string(*total));
      co_return fail(e);
    }
    // 206 when a known total is not covered: rows before the offset, or after the last row
    // sent (all of them, with limit=0).
    res.status = total && (job.offset > 0 || job.offset + rows < *total) ? 206 : 200;
    res.set("Content-Range", content_range(job.offset, rows, total));
    res.set("Content-Type", type);
    if (!job.head) res.body = summary.text(0, 2);
    co_return res;
  }
  res.set("Content-Range", content_range(0, rows, total));
  // An upsert that only merged into existing rows created nothing.
  const bool merged_only = job.verb == Verb::insert &&
                           job.prefs.resolution == Resolution::merge_duplicates && rows > 0 &&
                           summary.columns() > 4 && !summary.boolean(0, 4);
  const int created = merged_only ? 200 : 201;
  if (ret == ReturnPref::representation) {
    res.status = job.verb == Verb::insert ? created : 200;
    res.set("Content-Type", type);
    res.body = summary.text(0, 2);
  } else {
    res.status = job.verb == Verb::insert ? created : 204;
    if (auto key = summary.opt_text(0, 3); in.want_location && key) res.set("Location", location_of(job, *key));
  }
  co_return res;
}

void Gateway::start_watcher() {
  stop_ = false;
  auto ended = std::make_shared<std::promise<void>>();
  watcher_ = ended->get_future();
  asio::co_spawn(workers_.runtime().io(), watch(), [ended](std::exception_ptr e) {
    if (e) platform::log_escaped(e);
    ended->set_value();
  });
}

void Gateway::stop_watcher() {
  stop_ = true;
  // It notices within its poll period, or once a connect under way has given up (10 s).
  if (watcher_.valid()) (void)watcher_.wait_for(std::chrono::seconds(15));
  watcher_ = {};
}

Task<void> Gateway::watch() {
  platform::Runtime& rt = workers_.runtime();
  while (!stop_) {
    auto opened = co_await db::Connection::connect(rt, config_.db_uri, kApplicationName);
    if (!opened) {
      glog::at(LogLevel::error, "Cannot reach the database for the schema cache: {}", opened.error().message);
      for (int i = 0; i < 10 && !stop_; ++i) co_await platform::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    db::Connection conn = std::move(opened).value();
    conn.set_statement_timeout(config_.statement_timeout);
    auto listening = co_await conn.execute_script("LISTEN pgrst");
    if (!listening) continue;
    // A reconnect may have missed notifications: read the catalogue afresh.
    (void)co_await reload_schema(conn);
    while (!stop_ && !conn.broken()) {
      // A read the misses asked for, once its time has come and no other read runs.
      int wait_ms = 200;  // the short wait keeps stop_ responsive
      bool due = false;
      {
        std::lock_guard lk(cache_mutex_);
        auto now = std::chrono::steady_clock::now();
        if (reload_due_ && !reloading_) {
          if (*reload_due_ <= now) {
            due = true;
            reload_due_.reset();
            reloading_ = true;
            reload_started_ = now;
          } else {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*reload_due_ - now).count();
            wait_ms = static_cast<int>(std::clamp<long long>(left + 1, 1, 200));
          }
        }
      }
      if (due) {
        (void)co_await reload_schema(conn);
        reload_done();
        continue;
      }
      auto heard = co_await conn.wait_notifications(std::chrono::milliseconds(wait_ms));
      if (!heard) break;
      bool reload = false;
      for (auto& payload : *heard) reload = reload || payload.empty() || payload == "reload schema";
      if (reload) (void)co_await reload_schema(conn);
    }
  }
}

}  // namespace lirn::gateway

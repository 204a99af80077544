/*
 * Starts the database server and its gateway, then hands the application a ready connection pool.
 * create_db_pool makes one attempt: it reads the installation settings, connects to the `postgres`
 * database to create `lirn`, opens a pool on `lirn` and applies the migrations. Once the admin
 * pool is open, it is closed on every path. wait_for_postgres_and_create_pool repeats that attempt
 * while the server comes up. start_processes orders the whole start: processes on the data
 * directory killed, the server run, the pool made, the gateway's role password set, the gateway
 * run, the pool stored in the shared state, search preparation spawned, then fix_runs.
 */
#include "commands/start_processes.hpp"

#include <chrono>

#include "commands/commands.hpp"
#include "commands/fix_runs.hpp"
#include "commands/search_statements.hpp"
#include "lib/prelude.hpp"
#include "platform/db/migrations.hpp"
#include "platform/db/roles.hpp"
#include "platform/log.hpp"
#include "utils/install_settings.hpp"
#include "utils/kill_data_processes.hpp"
#include "utils/services.hpp"

namespace lirn_lib {
using PoolPtr = std::shared_ptr<db::Pool>;

namespace {
constexpr std::string_view kTarget = "lirn_lib::commands";
// With one second between attempts, the server gets roughly half a minute, plus each attempt's own
// time, to accept connections.
constexpr int kAttempts = 30;
}  // namespace

Task<Result<PoolPtr>> utils::create_db_pool(std::string data_dir) {
  auto settings = install_settings(data_dir);
  if (!settings) co_return std::move(settings).take_error();
  auto& rt = lirn::platform::Runtime::current();
  auto admin = co_await db::Pool::open(rt, database_url("postgres", settings->db_password, "postgres"));
  if (!admin) co_return std::move(admin).take_error();
  // Fails harmlessly once the database exists.
  (void)co_await (*admin)->execute_script("CREATE DATABASE lirn;");
  auto app_pool = co_await db::Pool::open(rt, database_url("postgres", settings->db_password, "lirn"));
  if (!app_pool) {
    (*admin)->close();
    co_return std::move(app_pool).take_error();
  }
  // Every pool this attempt opened is closed before its error is returned, so a failed attempt
  // leaves no pool behind for the next one.
  auto applied = co_await db::apply_migrations(**app_pool, db::migration_set());
  (*admin)->close();
  if (!applied) {
    (*app_pool)->close();
    co_return std::move(applied).take_error();
  }
  // On success the caller owns the open app pool; only the admin pool has been closed.
  co_return *app_pool;
}

Task<Result<PoolPtr>> commands::wait_for_postgres_and_create_pool(std::string data_dir) {
  // Attempts count from 1, so the logged number is the tries made; the 30th failure returns
  // without sleeping.
  for (int attempt = 1;; ++attempt) {
    auto pool = co_await utils::create_db_pool(data_dir);
    if (pool) {
      lirn::log::info(kTarget, "PostgreSQL is ready after {} attempts", attempt);
      co_return pool;
    }
    if (attempt == kAttempts)
      co_return lirn::platform::errorf("PostgreSQL failed to start after {} attempts: {}", kAttempts,
                                       pool.error());
    lirn::log::info(kTarget, "PostgreSQL not ready (attempt {}/{}): {}", attempt, kAttempts,
                    lirn::log::escaped(pool.error()));
    co_await lirn::platform::sleep_for(std::chrono::seconds(1));
  }
}

Task<commands::Answer> commands::start_processes(App&, SharedAppState state) {
  std::string data_dir;
  {
    // The state lock is held only to copy data_dir, not across the blocking work and server start
    // below.
    LIRN_CO_TRY(guard, co_await utils::lock_state(state));
    data_dir = guard->data_dir;
  }
  auto kill = [data_dir] { utils::kill_data_processes(data_dir); };
  // Runs on the blocking pool so the runtime thread is not held while the kill works.
  co_await lirn::platform::Runtime::current().blocking(std::move(kill));

  // The URL answered here is what run_postgrest is given further down.
  auto gateway_url = co_await utils::run_postgres(data_dir);
  if (!gateway_url) co_return std::move(gateway_url).take_error();
  lirn::log::info(kTarget, "Waiting for PostgreSQL to be ready...");
  auto pool = co_await wait_for_postgres_and_create_pool(data_dir);
  if (!pool) co_return std::move(pool).take_error();

  auto settings = utils::install_settings(data_dir);
  if (!settings) co_return std::move(settings).take_error();
  // Sent as a verifier computed here: the clear text reaches no statement or server log.
  auto password_set = co_await db::set_role_password(**pool, "authenticator", settings->db_password);
  if (!password_set) {
    (*pool)->close();
    co_return std::move(password_set).take_error();
  }
  auto gateway = utils::run_postgrest(data_dir, *gateway_url, settings->jwt_secret);
  if (!gateway) {
    (*pool)->close();
    co_return std::move(gateway).take_error();
  }
  // The gateway keeps running on its own; nothing waits for it.
  {
    // Moved into a local that ends at the closing brace; the process itself is not waited on.
    auto dropped = std::move(*gateway);
  }
  {
    LIRN_CO_TRY(guard, co_await utils::lock_state(state));
    // The pool is published only after the password is set and the gateway runs, so an earlier
    // failure never leaves a pool in the state.
    guard->db_pool = *pool;
  }
  // Searches rank the items themselves until these are ready, so nothing waits for them.
  lirn::platform::Runtime::current().spawn(prepare_search(*pool));
  // fix_runs gets the state with the pool already installed.
  auto fixed = co_await fix_runs(state);
  if (!fixed) co_return std::move(fixed).take_error();
  co_return Json("Started");
}

}  // namespace lirn_lib

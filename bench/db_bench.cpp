// Database benchmark: the migration runner beside psql applying the same 13 texts, and a
// query through the pool (acquire, execute, release) beside a bare libpq round trip on one
// open connection. Both sides run in the same process against the same throwaway cluster,
// started with lirn_test_cluster; run it as the unprivileged user:
//
//   runuser -u lirn -- build/bench/bench_db_bench [path/to/lirn_test_cluster]

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <libpq-fe.h>
#include <nlohmann/json.hpp>

#include "platform/db/migrations.hpp"
#include "platform/db/pool.hpp"
#include "platform/log.hpp"
#include "platform/runtime.hpp"
#include "bench_cluster.hpp"


namespace {

namespace fs = std::filesystem;
namespace pdb = lirn::platform::db;
using Clock = std::chrono::steady_clock;
using lirn::platform::Task;

// With 7 rounds, the median picks the 4th-smallest time (index 3).
constexpr int kMigrationRounds = 7;
constexpr int kQueryRounds = 7;
// Each query round reports a mean in microseconds per query over these 2000 statements.
constexpr int kQueriesPerRound = 2000;

using lirn_bench::Cluster;
using lirn_bench::start_cluster;
using lirn_bench::stop_cluster;

// Connects to the "postgres" database, because CREATE and DROP DATABASE can't target the database
// the session is connected to. It throws with the statement and libpq's error text unless the
// result is COMMAND_OK.
void admin(const Cluster& c, const std::string& sql) {
  PGconn* conn = PQconnectdb(c.uri("postgres").c_str());
  PGresult* r = PQexec(conn, sql.c_str());
  if (PQresultStatus(r) != PGRES_COMMAND_OK)
    throw std::runtime_error(fmt::format("{}: {}", sql, PQerrorMessage(conn)));
  PQclear(r);
  PQfinish(conn);
}

using lirn_bench::run;

// Picks the middle element after sorting: index 3 of 7. For an even count it would be the upper of
// the two middle elements.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The timed span in main covers opening the pool, applying the whole migration set and closing the
// pool. It returns an empty string on success, or the pool or migration error text.
Task<std::string> apply_with_runner(lirn::platform::Runtime& rt, std::string u) {
  auto pool = co_await pdb::Pool::open(rt, u);
  if (!pool) co_return pool.error();
  auto applied = co_await pdb::apply_migrations(**pool, pdb::migration_set());
  (*pool)->close();
  co_return applied ? std::string() : applied.error();
}

// The password reaches psql through PGPASSWORD, appended to a copy of this process's environment.
// -X skips the psqlrc, and ON_ERROR_STOP=1 turns any failing statement into a non-zero exit.
// Output is discarded. It returns psql's exit code, or -1 if the spawn fails or psql does not exit
// normally.
int run_psql(const Cluster& c, const std::string& db, const fs::path& script) {
  std::string target = fmt::format("host=127.0.0.1 port={} user=postgres dbname={}", c.port, db);
  std::string pw = "PGPASSWORD=" + c.password;
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(pw.data());
  env.push_back(nullptr);
  std::string file = script.string();
  const char* argv[] = {"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", target.c_str(), "-f",
                        file.c_str(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (posix_spawnp(&pid, "psql", &fa, nullptr, const_cast<char**>(argv), env.data()) != 0) return -1;
  posix_spawn_file_actions_destroy(&fa);
  int status;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each execute goes through the pool for one statement. A failed query throws inside the
// coroutine, and the exception surfaces from run in main.
Task<double> pool_round(std::shared_ptr<pdb::Pool> pool) {
  auto t0 = Clock::now();
  for (int i = 0; i < kQueriesPerRound; ++i) {
    auto r = co_await pool->execute("SELECT 1");
    if (!r) throw std::runtime_error(r.error());
  }
  co_return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / kQueriesPerRound;
}

// Keeps the single connection open across all 2000 statements, and throws on the first result that
// is not TUPLES_OK.
double bare_round(PGconn* conn) {
  auto t0 = Clock::now();
  for (int i = 0; i < kQueriesPerRound; ++i) {
    PGresult* r = PQexecParams(conn, "SELECT 1", 0, nullptr, nullptr, nullptr, nullptr, 0);
    if (PQresultStatus(r) != PGRES_TUPLES_OK) throw std::runtime_error(PQerrorMessage(conn));
    PQclear(r);
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / kQueriesPerRound;
}

}  // namespace

int main(int argc, char** argv) {
  lirn::log::set_level(lirn::log::Level::warn);
  // By default the cluster binary is found two levels above this executable. For example,
  // build/bench/bench_db_bench resolves to build/tests/lirn_test_cluster.
  std::string exe = argc > 1 ? argv[1]
                             : (fs::read_symlink("/proc/self/exe").parent_path().parent_path() /
                                "tests/lirn_test_cluster")
                                   .string();
  try {
    Cluster c = start_cluster(exe);
    // The cluster comes with a migrated `lirn`; the roles of version 1 need it gone.
    admin(c, "DROP DATABASE lirn WITH (FORCE)");
    lirn::platform::Runtime rt(2, 8);

    // The same texts for psql, one transaction per version as the runner does.
    fs::path dir = fs::temp_directory_path() / fmt::format("lirn-db-bench-{}", getpid());
    // Each migration is written to a zero-padded file such as 03.sql, and all.sql includes each
    // one between BEGIN and COMMIT.
    fs::create_directories(dir);
    std::ofstream script(dir / "all.sql");
    for (const auto& m : pdb::migration_set()) {
      fs::path f = dir / fmt::format("{:02}.sql", m.version);
      std::ofstream(f, std::ios::binary) << m.sql;
      script << "BEGIN;\n\\i " << f.string() << "\nCOMMIT;\n";
    }
    script.close();

    std::vector<double> runner_ms, psql_ms;
    for (int i = 0; i < kMigrationRounds; ++i) {
      // Each side gets a freshly created, empty database per round, dropped afterwards. Elapsed
      // time is recorded before the error check, and the database work done through admin stays
      // outside the timed spans.
      admin(c, "CREATE DATABASE bench_runner");
      auto t0 = Clock::now();
      std::string err = run(rt, apply_with_runner(rt, c.uri("bench_runner")));
      runner_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      if (!err.empty()) throw std::runtime_error(err);
      admin(c, "DROP DATABASE bench_runner WITH (FORCE)");

      admin(c, "CREATE DATABASE bench_psql");
      t0 = Clock::now();
      int rc = run_psql(c, "bench_psql", dir / "all.sql");
      psql_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      if (rc != 0) throw std::runtime_error("psql failed");
      admin(c, "DROP DATABASE bench_psql WITH (FORCE)");
    }
    fs::remove_all(dir);

    // SELECT 1 needs no schema, so the query database is left empty.
    admin(c, "CREATE DATABASE bench_query");
    auto pool = run(rt, pdb::Pool::open(rt, c.uri("bench_query")));
    if (!pool) throw std::runtime_error(pool.error());
    PGconn* bare = PQconnectdb(c.uri("bench_query").c_str());
    std::vector<double> pool_us, bare_us;
    // The order within a round is fixed: bare first, then the pool.
    for (int i = 0; i < kQueryRounds; ++i) {
      bare_us.push_back(bare_round(bare));
      pool_us.push_back(run(rt, pool_round(*pool)));
    }
    PQfinish(bare);
    (*pool)->close();
    // The pool's connections are closed and its last reference dropped, and the runtime stopped,
    // before stop_cluster closes the cluster's standard input.
    pool->reset();
    rt.stop();
    stop_cluster(c);

    double rm = median(runner_ms), pm = median(psql_ms);
    double qp = median(pool_us), qb = median(bare_us);
    // Both lines print ratios, runner/psql and pool/bare, so a value above 1 means lirn's side was
    // slower than the bare baseline.
    std::printf("apply 13 migrations: runner %.1f ms, psql %.1f ms, ratio %.2f (target <= 1.2)\n",
                rm, pm, rm / pm);
    std::printf("SELECT 1: pool %.1f us, bare libpq %.1f us, ratio %.2f (target <= 1.1)\n", qp, qb,
                qp / qb);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "db_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}

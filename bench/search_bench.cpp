// Search and import benchmark: search_fts over 100,000 generated items beside the bare
// search_items_with_highlights call through libpq on one open connection, and add_files over
// 10,000 small files beside sequential single-row INSERTs of the same rows on one connection.
// Both sides run in the same process against the same throwaway cluster, started with
// lirn_test_cluster, on the same database session, and take turns going first; run it as
// the unprivileged user:
//
//   runuser -u lirn -- build/bench/bench_search_bench [path/to/lirn_test_cluster]

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

#include "commands/commands.hpp"
#include "platform/db/pool.hpp"
#include "platform/log.hpp"
#include "platform/runtime.hpp"
#include "bench_cluster.hpp"
#include "seed_items.hpp"
#include "platform/uuid.hpp"
#include "utils/app_state.hpp"


namespace {

namespace fs = std::filesystem;
namespace pdb = lirn::platform::db;
namespace cmd = lirn_lib::commands;
using Clock = std::chrono::steady_clock;
using lirn::platform::Task;

constexpr int kItems = 100000;
constexpr int kFiles = 10000;
constexpr int kImportRounds = 3;  // odd, so the median is a run

using lirn_bench::Cluster;
using lirn_bench::start_cluster;
using lirn_bench::stop_cluster;

void exec(PGconn* conn, const std::string& sql) {
  PGresult* r = PQexec(conn, sql.c_str());
  auto st = PQresultStatus(r);
  PQclear(r);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
    throw std::runtime_error(fmt::format("{}: {}", sql.substr(0, 60), PQerrorMessage(conn)));
}

using lirn_bench::run;

double pct(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

double since_us(Clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

std::atomic<std::size_t> sink{0};

struct Query {
  std::string text;   // what the user types
  std::string terms;  // what search_fts sends
  int rounds;
};

double bare_search(PGconn* conn, const std::string& terms) {
  auto t0 = Clock::now();
  const char* values[] = {terms.c_str(), "10"};
  Oid types[] = {25, 20};
  PGresult* r = PQexecParams(
      conn, "SELECT * FROM search_items_with_highlights($1, NULL) ORDER BY rank DESC LIMIT $2", 2,
      types, values, nullptr, nullptr, 0);
  if (PQresultStatus(r) != PGRES_TUPLES_OK) throw std::runtime_error(PQerrorMessage(conn));
  // Read every value, as the command does.
  std::size_t bytes = 0;
  for (int i = 0; i < PQntuples(r); ++i)
    for (int j = 0; j < PQnfields(r); ++j) bytes += std::strlen(PQgetvalue(r, i, j));
  PQclear(r);
  sink += bytes;
  return since_us(t0);
}

Task<double> pool_search(std::shared_ptr<pdb::Pool> pool, std::string terms) {
  auto t0 = Clock::now();
  std::vector<pdb::Param> params{pdb::text(terms), pdb::bigint(10)};
  auto rows = co_await pool->execute(
      "SELECT * FROM search_items_with_highlights($1, NULL) ORDER BY rank DESC LIMIT $2",
      std::move(params));
  if (!rows) throw std::runtime_error(rows.error());
  co_return since_us(t0);
}

double command_search(lirn::platform::Runtime& rt, lirn_lib::utils::SharedAppState state,
                      const std::string& text) {
  auto t0 = Clock::now();
  auto answer = run(rt, cmd::search_fts(state, text, 10));
  double us = since_us(t0);
  if (!answer) throw std::runtime_error(answer.error());
  return us;
}

// The meta add_files stores for a .txt file.
nlohmann::json file_meta(const fs::path& dir, const std::string& name, const std::string& content) {
  return {{"file_name", name},
          {"file_path", (dir / name).string()},
          {"file_extension", "txt"},
          {"file_size", content.size()},
          {"source", "add_files_command"}};
}

double bare_inserts(PGconn* conn, const fs::path& dir, const std::vector<std::string>& names) {
  auto t0 = Clock::now();
  for (const auto& name : names) {
    std::string content = "line of text for " + name + "\n";
    nlohmann::json meta = file_meta(dir, name, content);
    lirn_bench::insert_file_row(conn, content, meta.dump());
  }
  return since_us(t0) / 1e6;
}

Task<double> pool_inserts(std::shared_ptr<pdb::Pool> pool, fs::path dir,
                          std::vector<std::string> names) {
  auto t0 = Clock::now();
  for (const auto& name : names) {
    std::string content = "line of text for " + name + "\n";
    nlohmann::json meta = file_meta(dir, name, content);
    std::vector<pdb::Param> params{pdb::uuid(lirn::platform::Uuid::v4().str()),
                                   pdb::null(pdb::Type::uuid), pdb::text(content),
                                   pdb::jsonb(meta)};
    auto r = co_await pool->execute(
        "INSERT INTO items (id, collection_id, content, meta, created_at, updated_at) "
        "VALUES ($1, $2, $3, $4, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)",
        std::move(params));
    if (!r) throw std::runtime_error(r.error());
  }
  co_return since_us(t0) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  lirn::log::set_level(lirn::log::Level::warn);
  // An optional second argument shrinks the generated archive for a quick look.
  const int items = argc > 2 ? std::max(1, std::atoi(argv[2])) : kItems;
  std::string exe = argc > 1 ? argv[1]
                             : (fs::read_symlink("/proc/self/exe").parent_path().parent_path() /
                                "tests/lirn_test_cluster")
                                   .string();
  try {
    Cluster c = start_cluster(exe);
    lirn::platform::Runtime rt;  // sized as the application sizes it

    // The archive is written by a session of its own: the backend that generated 100,000
    // rows keeps a grown heap and answers later searches ~20% faster than a fresh one. Both
    // sides then measure on the same backend, the pool's only connection (the bare calls
    // borrow its PGconn between the command's turns), so only the client side differs.
    auto t0 = Clock::now();
    {
      PGconn* loader = PQconnectdb(c.uri().c_str());
      if (PQstatus(loader) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(loader));
      exec(loader, lirn_bench::seed_items_sql(items, "meta",
                                               "jsonb_build_object('n', g, 'source', 'bench')"));
      exec(loader, "ANALYZE items");
      PQfinish(loader);
    }
    std::printf("generated %d items in %.1f s\n", items, since_us(t0) / 1e6);

    auto pool = run(rt, pdb::Pool::open(rt, c.uri()));
    if (!pool) throw std::runtime_error(pool.error());
    // Emptying the table between import rounds goes through a connection of its own.
    PGconn* admin = PQconnectdb(c.uri().c_str());
    if (PQstatus(admin) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(admin));
    // Runs a bare libpq call on the pool's connection, borrowed outside the timed part and
    // given back before the command's turn (libpq's PQexec* block even on a non-blocking
    // connection).
    auto on_pool_conn = [&](auto&& f) {
      auto lent = run(rt, (*pool)->acquire());
      if (!lent) throw std::runtime_error(lent.error());
      return f((*lent)->native());
    };
    auto state = std::make_shared<lirn::platform::AsyncMutex<lirn_lib::utils::AppState>>();
    {
      auto guard = run(rt, state->lock());
      guard->db_pool = *pool;
    }

    std::vector<Query> queries = {
        {"term12345", "term12345:*", 500},
        {"term777 the", "term777:* & the:*", 500},
        {"new york cats", "new:* & york:* & cats:*", 8},
        {"water", "water:*", 8},
    };
    for (const auto& q : queries) {
      std::vector<double> mine, base, pooled;
      for (int i = 0; i < 3; ++i) {  // warm all three
        on_pool_conn([&](PGconn* conn) { return bare_search(conn, q.terms); });
        command_search(rt, state, q.text);
        run(rt, pool_search(*pool, q.terms));
      }
      // The three take turns going first, so none gains from running after another.
      for (int i = 0; i < q.rounds; ++i) {
        for (int k = 0; k < 3; ++k) {
          switch ((i + k) % 3) {
            case 0:
              base.push_back(on_pool_conn([&](PGconn* conn) { return bare_search(conn, q.terms); }));
              break;
            case 1: mine.push_back(command_search(rt, state, q.text)); break;
            default: pooled.push_back(run(rt, pool_search(*pool, q.terms))); break;
          }
        }
      }
      double p50 = pct(mine, 0.5), b50 = pct(base, 0.5);
      double p95 = pct(mine, 0.95), b95 = pct(base, 0.95);
      double p99 = pct(mine, 0.99), b99 = pct(base, 0.99);
      std::printf(
          "search_fts \"%s\" (%d runs): p50 %.0f us p95 %.0f us p99 %.0f us; bare p50 %.0f us "
          "p95 %.0f us p99 %.0f us; ratio p50 %.2f p99 %.2f (target <= 1.2)\n",
          q.text.c_str(), q.rounds, p50, p95, p99, b50, b95, b99, p50 / b50, p99 / b99);
      std::printf("  the same call through the pool alone: p50 %.0f us p99 %.0f us\n",
                  pct(pooled, 0.5), pct(pooled, 0.99));
    }

    fs::path dir = fs::temp_directory_path() / fmt::format("lirn-search-bench-{}", getpid());
    fs::create_directories(dir);
    std::vector<std::string> names;
    for (int i = 0; i < kFiles; ++i) {
      names.push_back(fmt::format("note-{:05}.txt", i));
      std::ofstream(dir / names.back(), std::ios::binary)
          << "line of text for " << names.back() << "\n";
    }
    std::vector<double> import_s, insert_s, pooled_s;
    std::string summary;
    for (int round = 0; round < kImportRounds; ++round) {
      // Each side starts on an empty table and takes its turn going first.
      for (int k = 0; k < 3; ++k) {
        exec(admin, "TRUNCATE items CASCADE");
        switch ((round + k) % 3) {
          case 0:
            insert_s.push_back(
                on_pool_conn([&](PGconn* conn) { return bare_inserts(conn, dir, names); }));
            break;
          case 1: pooled_s.push_back(run(rt, pool_inserts(*pool, dir, names))); break;
          default: {
            auto t1 = Clock::now();
            auto answer = run(rt, cmd::add_files(state, {dir.string()}));
            import_s.push_back(since_us(t1) / 1e6);
            if (!answer) throw std::runtime_error(answer.error());
            summary = answer->get<std::string>();
          }
        }
      }
    }
    exec(admin, "TRUNCATE items CASCADE");
    fs::remove_all(dir);
    std::printf("add_files: %s\n", summary.c_str());
    double imp = kFiles / pct(import_s, 0.5), ins = kFiles / pct(insert_s, 0.5);
    std::printf(
        "add_files %d files (median of %d): %.0f files/s; single-row INSERTs: %.0f rows/s; "
        "ratio %.2f (target >= 0.9)\n",
        kFiles, kImportRounds, imp, ins, imp / ins);
    std::printf("  the same INSERTs through the pool alone: %.0f rows/s\n",
                kFiles / pct(pooled_s, 0.5));

    std::printf("database sessions the pool opened: %zu\n", (*pool)->stats().size);
    PQfinish(admin);
    (*pool)->close();
    {
      auto guard = run(rt, state->lock());
      guard->db_pool.reset();
    }
    pool->reset();
    rt.stop();
    stop_cluster(c);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "search_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}

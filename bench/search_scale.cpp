// Search and import at archive scale, lirn's side of tools/bench-search-scale.sh: against a
// cluster that the script started as the application starts its own (initdb and pg_ctl with
// the application's options), it applies the schema, imports a folder of notes with
// add_files, adds further notes as rows (as a plugin's output lands), and times search_fts.
// Beside each figure stands the plain form of the same work at the same size:
// one INSERT after the other on one connection for the import, and
//   SELECT * FROM search_items_with_highlights($1, NULL) ORDER BY rank DESC LIMIT 10
// for each search. Every figure goes out as one JSON line on stdout.
//
//   bench_search_scale URI import FOLDER              baseline INSERTs, then add_files
//   bench_search_scale URI add FOLDER                 the folder's notes as rows, in bulk
//   bench_search_scale URI search ROUNDS BASE_ROUNDS QUERY...

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <libpq-fe.h>
#include <nlohmann/json.hpp>

#include "bench_cluster.hpp"
#include "commands/commands.hpp"
#include "commands/search_statements.hpp"
#include "platform/db/migrations.hpp"
#include "platform/db/pool.hpp"
#include "platform/log.hpp"
#include "platform/runtime.hpp"
#include "platform/uuid.hpp"
#include "seed_items.hpp"
#include "utils/app_state.hpp"

namespace {

namespace fs = std::filesystem;
namespace pdb = lirn::platform::db;
namespace cmd = lirn_lib::commands;
using Clock = std::chrono::steady_clock;
using lirn_bench::run;

double since_ms(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void emit(const nlohmann::json& line) {
  std::printf("%s\n", line.dump().c_str());
  std::fflush(stdout);
}

PGconn* connect(const std::string& uri) {
  PGconn* c = PQconnectdb(uri.c_str());
  if (PQstatus(c) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(c));
  return c;
}

void exec(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  auto st = PQresultStatus(r);
  std::string err = PQresultErrorMessage(r);
  PQclear(r);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) throw std::runtime_error(err);
}

std::string value(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  if (PQresultStatus(r) != PGRES_TUPLES_OK) {
    std::string err = PQresultErrorMessage(r);
    PQclear(r);
    throw std::runtime_error(err);
  }
  std::string v = PQntuples(r) ? PQgetvalue(r, 0, 0) : "";
  PQclear(r);
  return v;
}

std::vector<fs::path> listing(const fs::path& folder) {
  std::vector<fs::path> out;
  for (auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file()) out.push_back(e.path());
  return out;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The import's baseline: each file read, then its row inserted, one round trip after the
// other on one connection (what add_files did before its inserts were pipelined).
double baseline_import(const std::string& uri, const std::vector<fs::path>& files) {
  PGconn* c = connect(uri);
  auto t0 = Clock::now();
  for (const auto& p : files) {
    std::string content = read_file(p);
    nlohmann::json meta = {{"file_name", p.filename().string()},
                           {"file_path", p.string()},
                           {"file_extension", "txt"},
                           {"file_size", content.size()},
                           {"source", "add_files_command"}};
    lirn_bench::insert_file_row(c, content, meta.dump());
  }
  double ms = since_ms(t0);
  PQfinish(c);
  return ms;
}

int import(lirn::platform::Runtime& rt, lirn_lib::utils::SharedAppState state,
           const std::string& uri, const fs::path& folder) {
  auto files = listing(folder);
  PGconn* admin = connect(uri);
  exec(admin, "TRUNCATE items CASCADE");
  double base = baseline_import(uri, files);
  exec(admin, "TRUNCATE items CASCADE");
  exec(admin, "CHECKPOINT");
  auto t0 = Clock::now();
  auto answer = run(rt, cmd::add_files(state, {folder.string()}));
  double ms = since_ms(t0);
  if (!answer) throw std::runtime_error(answer.error());
  std::string rows = value(admin, "SELECT count(*) FROM items");
  // The statistics autovacuum gathers within a minute of a large import: searches plan on them.
  exec(admin, "VACUUM ANALYZE items");
  PQfinish(admin);
  emit({{"what", "import"},
        {"files", files.size()},
        {"rows", std::stoll(rows)},
        {"summary", answer->get<std::string>()},
        {"seconds", ms / 1e3},
        {"files_per_s", files.size() / (ms / 1e3)},
        {"statement_seconds", base / 1e3},
        {"statement_files_per_s", files.size() / (base / 1e3)}});
  return 0;
}

// The folder's notes as rows, a thousand to a statement on four connections at once.
int add_rows(const std::string& uri, const fs::path& folder) {
  auto files = listing(folder);
  std::sort(files.begin(), files.end());
  auto t0 = Clock::now();
  std::vector<std::thread> workers;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      try {
        PGconn* c = connect(uri);
        for (;;) {
          std::size_t at = next.fetch_add(1000);
          if (at >= files.size()) break;
          std::string joined;
          for (std::size_t i = at; i < std::min(files.size(), at + 1000); ++i) {
            if (!joined.empty()) joined += '\x1f';
            std::string text = read_file(files[i]);
            joined += text;
          }
          const char* values[] = {joined.c_str()};
          PGresult* r = PQexecParams(
              c,
              "INSERT INTO items (content, meta) SELECT t, jsonb_build_object('source', 'bench') "
              "FROM unnest(string_to_array($1, chr(31))) t",
              1, nullptr, values, nullptr, nullptr, 0);
          if (PQresultStatus(r) != PGRES_COMMAND_OK) throw std::runtime_error(PQerrorMessage(c));
          PQclear(r);
        }
        PQfinish(c);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "add: %s\n", e.what());
        failed = true;
      }
    });
  }
  for (auto& t : workers) t.join();
  if (failed) return 1;
  PGconn* admin = connect(uri);
  // What autovacuum does for a grown table, done at once so both sides meet the same table.
  exec(admin, "VACUUM ANALYZE items");
  std::string rows = value(admin, "SELECT count(*) FROM items");
  PQfinish(admin);
  emit({{"what", "add"}, {"files", files.size()}, {"rows", std::stoll(rows)},
        {"seconds", since_ms(t0) / 1e3}});
  return 0;
}

// What search_fts sends for the words of a query.
std::string terms_of(const std::string& query) {
  std::string out, word;
  for (char ch : query + " ") {
    if (ch == ' ') {
      if (!word.empty()) out += (out.empty() ? "" : " & ") + word + ":*";
      word.clear();
    } else {
      word += ch;
    }
  }
  return out;
}

double statement_search(PGconn* c, const std::string& terms, int& hits) {
  auto t0 = Clock::now();
  const char* values[] = {terms.c_str(), "10"};
  Oid types[] = {25, 20};
  PGresult* r = PQexecParams(
      c, "SELECT * FROM search_items_with_highlights($1, NULL) ORDER BY rank DESC LIMIT $2", 2,
      types, values, nullptr, nullptr, 0);
  if (PQresultStatus(r) != PGRES_TUPLES_OK) throw std::runtime_error(PQerrorMessage(c));
  hits = PQntuples(r);
  PQclear(r);
  return since_ms(t0);
}

int search(lirn::platform::Runtime& rt, lirn_lib::utils::SharedAppState state,
           const std::string& uri, int rounds, int base_rounds,
           const std::vector<std::string>& queries) {
  PGconn* c = connect(uri);
  std::string rows = value(c, "SELECT count(*) FROM items");
  for (const auto& q : queries) {
    std::string terms = terms_of(q);
    std::string matches = value(
        c, fmt::format("SELECT count(*) FROM items WHERE content_tsvector @@ "
                       "websearch_to_tsquery('english', '{}')",
                       terms));
    std::vector<double> mine, base;
    std::size_t hits = 0;
    if (!run(rt, cmd::search_fts(state, q, 10))) throw std::runtime_error("search failed");
    for (int i = 0; i < rounds; ++i) {
      auto t0 = Clock::now();
      auto answer = run(rt, cmd::search_fts(state, q, 10));
      mine.push_back(since_ms(t0));
      if (!answer) throw std::runtime_error(answer.error());
      hits = answer->size();
    }
    int base_hits = 0;
    for (int i = 0; i < base_rounds; ++i) base.push_back(statement_search(c, terms, base_hits));
    emit({{"what", "search"},
          {"items", std::stoll(rows)},
          {"query", q},
          {"matches", std::stoll(matches)},
          {"hits", hits},
          {"median_ms", median(mine)},
          {"min_ms", *std::min_element(mine.begin(), mine.end())},
          {"max_ms", *std::max_element(mine.begin(), mine.end())},
          {"runs", rounds},
          {"statement_median_ms", median(base)},
          {"statement_runs", base_rounds}});
  }
  PQfinish(c);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  lirn::log::set_level(lirn::log::Level::warn);
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_search_scale URI import|add|search ...\n");
    return 2;
  }
  std::string uri = argv[1], verb = argv[2];
  try {
    lirn::platform::Runtime rt;  // sized as the application sizes it
    // The application's own pool: its default options, the schema applied through it.
    auto pool = run(rt, pdb::Pool::open(rt, uri));
    if (!pool) throw std::runtime_error(pool.error());
    auto applied = run(rt, pdb::apply_migrations(**pool, pdb::migration_set()));
    if (!applied) throw std::runtime_error(applied.error());
    // What the application builds once it has started its services.
    run(rt, cmd::prepare_search(*pool));
    auto state = std::make_shared<lirn::platform::AsyncMutex<lirn_lib::utils::AppState>>();
    run(rt, state->lock())->db_pool = *pool;
    int rc = 2;
    if (verb == "import") {
      rc = import(rt, state, uri, argv[3]);
    } else if (verb == "add") {
      rc = add_rows(uri, argv[3]);
    } else if (verb == "search" && argc > 5) {
      rc = search(rt, state, uri, std::atoi(argv[3]), std::atoi(argv[4]),
                  std::vector<std::string>(argv + 5, argv + argc));
    }
    run(rt, state->lock())->db_pool.reset();
    (*pool)->close();
    pool->reset();
    rt.stop();
    return rc;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_search_scale: %s\n", e.what());
    return 1;
  }
}

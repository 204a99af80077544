// Plugin run benchmark: a trivial plugin's run from `run_plugin` to "processed" beside a bare
// `deno run` of the same script with the same flags, and the latency of `greet` and
// `get_vectorization_status` while twenty plugins run beside the same calls with nothing
// running. Everything goes through the command dispatcher, as the shell calls it, against a
// throwaway cluster started with lirn_test_cluster; run it as the unprivileged user:
//
//   runuser -u lirn -- build/bench/bench_run_bench [path/to/lirn_test_cluster]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <libpq-fe.h>
#include <nlohmann/json.hpp>

#include "bench_cluster.hpp"
#include "commands/deno_command.hpp"
#include "commands/dispatcher.hpp"
#include "lib/app.hpp"
#include "platform/db/pool.hpp"
#include "platform/log.hpp"
#include "platform/process/child.hpp"
#include "platform/runtime.hpp"
#include "platform/uuid.hpp"
#include "utils/app_state.hpp"

namespace {

namespace fs = std::filesystem;
namespace cmd = lirn_lib::commands;
namespace process = lirn::platform::process;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// Fifteen timed pairs of bare and full runs feed each p50, so the median is the eighth smallest
// value.
constexpr int kRuns = 15;
constexpr int kConcurrent = 20;
// Sequential calls per latency sample; with 300 calls, the p99 index in pct is 297.
constexpr int kCalls = 300;

// The trivial plugin writes one JSON item into out/ under its run directory and exits. bare_run
// creates that out/ directory itself before starting Deno.
constexpr const char* kTrivial =
    "const dir = Deno.env.get(\"LIRN_RUN_DIR\");\n"
    "Deno.writeTextFileSync(dir + \"/out/item.json\", JSON.stringify({ content: \"bench\" }));\n";

// Says "ready", then holds until "go" appears in the run directory (20 s at most).
constexpr const char* kWaiter =
    "const dir = Deno.env.get(\"LIRN_RUN_DIR\");\n"
    "Deno.writeTextFileSync(dir + \"/ready\", \"\");\n"
    "const end = Date.now() + 20000;\n"
    "while (Date.now() < end) {\n"
    "  try { Deno.statSync(dir + \"/go\"); break; } catch { await new Promise((r) => setTimeout(r, 20)); }\n"
    "}\n";

// The percentile is the nearest rank with no interpolation: index floor(p·n), clamped to the last
// element. For n=15 and p=0.5 that is index 7, and for n=300 and p=0.99 it is index 297. The
// vector is taken by value, so sorting leaves the caller's samples in their order.
double pct(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// The fixture state is shared by every step. app must be set before call, and conn before query,
// install or wait_state.
struct Bench {
  lirn::platform::Runtime rt{0, 0};
  fs::path data_dir;
  std::unique_ptr<lirn_lib::App> app;
  PGconn* conn = nullptr;

  // The dispatcher's callback is turned into a blocking wait. The promise sits behind a shared_ptr
  // that the callback copies, so it stays alive if the answer arrives after the 30 s timeout has
  // already thrown.
  cmd::Answer call(const std::string& name, Json args = Json::object()) {
    auto promise = std::make_shared<std::promise<cmd::Answer>>();
    auto fut = promise->get_future();
    cmd::invoke(*app, cmd::Invocation{name, std::move(args),
                                      [promise](cmd::Answer a) { promise->set_value(std::move(a)); }});
    if (fut.wait_for(30s) != std::future_status::ready) throw std::runtime_error(name + " did not answer");
    return fut.get();
  }

  // Returns the first column of the first row, or an empty string for statements that return no
  // rows, such as the INSERT in install.
  std::string query(const std::string& sql) {
    PGresult* r = PQexec(conn, sql.c_str());
    std::string out;
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0) out = PQgetvalue(r, 0, 0);
    else if (PQresultStatus(r) != PGRES_COMMAND_OK)
      throw std::runtime_error(fmt::format("{}: {}", sql.substr(0, 60), PQerrorMessage(conn)));
    PQclear(r);
    return out;
  }

  // The plugin row and its script use the same fresh id, and the script lands at
  // plugins/<id>/index.ts to match entry_file.
  std::string install(const std::string& script) {
    std::string id = lirn::platform::Uuid::v4().str();
    query("INSERT INTO plugins (id, name, entry_file) VALUES ('" + id + "', 'bench', 'index.ts')");
    write(data_dir / "plugins" / id / "index.ts", script);
    return id;
  }

  // Returns the run id from the answer's "id" field. wait_state and the run-directory paths are
  // keyed on that id.
  std::string start(const std::string& plugin) {
    auto answer = call("run_plugin", Json{{"pluginId", plugin}});
    if (!answer) throw std::runtime_error("run_plugin: " + answer.error());
    return (*answer)["id"];
  }

  // Polls the runs table every millisecond for up to 30 s. Each timed full run therefore carries
  // up to about 1 ms plus one query round trip of polling delay.
  void wait_state(const std::string& run, const std::string& state) {
    for (auto end = Clock::now() + 30s; Clock::now() < end; std::this_thread::sleep_for(1ms))
      if (query("SELECT state FROM runs WHERE id = '" + run + "'") == state) return;
    throw std::runtime_error("run " + run + " never reached " + state);
  }

  // The error_code overload makes a failing existence check count as "not yet" instead of
  // throwing.
  void wait_file(const fs::path& p) {
    std::error_code ec;
    for (auto end = Clock::now() + 30s; Clock::now() < end; std::this_thread::sleep_for(1ms))
      if (fs::exists(p, ec)) return;
    throw std::runtime_error(p.string() + " never appeared");
  }

  // The same process the runner starts, waited for directly.
  double bare_run(const fs::path& script, const fs::path& run_dir) {
    // out/ is created here because kTrivial writes into it.
    fs::create_directories(run_dir / "out");
    process::Command c;
    c.program = data_dir / "deno";
    // Network is denied; reads are limited to the run directory and the script's folder, and
    // writes to the run directory alone.
    c.args = {"run", "--allow-env", "--deny-net",
              "--allow-read=" + run_dir.string() + "," + script.parent_path().string(),
              "--allow-write=" + run_dir.string(), script.string()};
    c.set_env("LIRN_RUN_DIR", run_dir.string());
    c.cwd = script.parent_path();
    c.std_out = process::Stdio::pipe;
    c.std_err = process::Stdio::pipe;
    // The clock starts just before spawn, so the figure covers Deno's start-up, the script and its
    // exit.
    auto t0 = Clock::now();
    auto child = process::Child::spawn(c);
    if (!child) throw std::runtime_error("deno: " + child.error());
    auto status = child->wait_blocking();
    if (!status || !status->success()) throw std::runtime_error("the bare run failed");
    return ms_since(t0);
  }

  // Each sample spans dispatch to answer, including the promise hand-off. One error answer aborts
  // the whole benchmark.
  std::vector<double> latencies(const std::string& name) {
    std::vector<double> v;
    for (int i = 0; i < kCalls; ++i) {
      auto t0 = Clock::now();
      auto a = call(name);
      if (!a) throw std::runtime_error(name + ": " + a.error());
      v.push_back(ms_since(t0));
    }
    return v;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::string cluster_exe =
      argc > 1 ? argv[1] : std::string(LIRN_BENCH_BINARY_DIR) + "/tests/lirn_test_cluster";
  lirn::log::set_level(lirn::log::Level::error);
  // Plugin runs start through the sandbox helper, which the build puts beside the application.
  lirn_lib::commands::set_sandbox_helper(fs::path(LIRN_BENCH_BINARY_DIR) / "src/lirn-sandbox");
  // The cluster is stopped only after the inner block has destroyed the app and runtime.
  auto cluster = lirn_bench::start_cluster(cluster_exe);
  int rc = 0;
  {
    Bench b;
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
    char tmpl[] = "/tmp/lirn-run-bench.XXXXXX";
    b.data_dir = mkdtemp(tmpl);
    // bare_run starts data_dir/deno, so this link is what both sides execute.
    fs::create_symlink(fs::path(LIRN_BENCH_BINARY_DIR) / "services/deno", b.data_dir / "deno");
    b.app = std::make_unique<lirn_lib::App>(b.rt, lirn_lib::AppPaths{b.data_dir, {}, {}});
    lirn_lib::utils::AppState initial;
    initial.data_dir = b.data_dir.string();
    // Commands read data_dir and db_pool from this state once the app manages it, so the pool is
    // put in place before any call.
    auto state = std::make_shared<lirn::platform::AsyncMutex<lirn_lib::utils::AppState>>(std::move(initial));
    b.app->manage(state);
    auto pool = lirn_bench::run(b.rt, lirn::platform::db::Pool::open(b.rt, cluster.uri()));
    if (!pool) throw std::runtime_error("pool: " + pool.error());
    lirn_bench::run(b.rt, state->lock())->db_pool = *pool;
    // This libpq connection, separate from the app's pool, serves install and the state polling.
    b.conn = PQconnectdb(cluster.uri().c_str());

    try {
      // A trivial plugin: whole runs, one after the other, alternating with bare runs.
      const std::string trivial = b.install(kTrivial);
      const fs::path script = b.data_dir / "plugins" / trivial / "index.ts";
      // An untimed bare run and an untimed full run warm Deno's cache and the run path before any
      // timing.
      b.bare_run(script, b.data_dir / "bare" / "warm");  // Deno's compile cache
      b.wait_state(b.start(trivial), "processed");
      std::vector<double> bare, full;
      // Bare and full runs alternate, so drift during the benchmark affects both series alike.
      for (int i = 0; i < kRuns; ++i) {
        bare.push_back(b.bare_run(script, b.data_dir / "bare" / std::to_string(i)));
        auto t0 = Clock::now();
        b.wait_state(b.start(trivial), "processed");
        full.push_back(ms_since(t0));
      }
      const double bare_p50 = pct(bare, 0.5), full_p50 = pct(full, 0.5);
      // Example: with a bare p50 of 100 ms the limit is 1.3 × 100 + 50 = 180 ms.
      std::printf("plugin run to \"processed\" p50 %.1f ms; bare deno run p50 %.1f ms; "
                  "limit 1.3 x bare + 50 = %.1f ms (%s)\n",
                  full_p50, bare_p50, 1.3 * bare_p50 + 50, full_p50 <= 1.3 * bare_p50 + 50 ? "met" : "missed");

      // Command latency, idle and with twenty plugins waiting.
      auto idle_greet = b.latencies("greet");
      auto idle_status = b.latencies("get_vectorization_status");
      const std::string waiter = b.install(kWaiter);
      std::vector<std::string> runs;
      // All twenty runs are started before any readiness check, so their start-ups overlap.
      for (int i = 0; i < kConcurrent; ++i) runs.push_back(b.start(waiter));
      // Measured once every plugin is past Deno's start-up and waiting.
      for (const auto& r : runs) b.wait_file(b.data_dir / "runs" / r / "ready");
      auto busy_greet = b.latencies("greet");
      auto busy_status = b.latencies("get_vectorization_status");
      // Counting running runs after the busy samples shows how many plugins were still held while
      // they were taken.
      const std::string still = b.query("SELECT count(*) FROM runs WHERE state = 'running'");
      // The go file ends each waiter's poll loop, and the wait for "processed" keeps live runs
      // from outlasting the benchmark.
      for (const auto& r : runs) write(b.data_dir / "runs" / r / "go", "");
      for (const auto& r : runs) b.wait_state(r, "processed");

      // The tuples hold pointers, so the sample vectors are not copied per row.
      for (auto [name, idle, busy] : {std::tuple{"greet", &idle_greet, &busy_greet},
                                      std::tuple{"get_vectorization_status", &idle_status, &busy_status}}) {
        std::printf("%-26s idle p50 %.2f p99 %.2f ms; with %d plugins running (%s still running "
                    "after) p50 %.2f p99 %.2f ms (target p99 < 20 ms: %s)\n",
                    name, pct(*idle, 0.5), pct(*idle, 0.99), kConcurrent, still.c_str(), pct(*busy, 0.5),
                    pct(*busy, 0.99), pct(*busy, 0.99) < 20 ? "met" : "missed");
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "run bench: %s\n", e.what());
      rc = 1;
    }
    PQfinish(b.conn);
    b.rt.stop();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing during cleanup.
    fs::remove_all(b.data_dir, ec);
  }
  lirn_bench::stop_cluster(cluster);
  return rc;
}

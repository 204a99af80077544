/*
 * Starts the local database server, the gateway and the queue worker from executables in the data
 * directory, and keeps track of the worker afterwards. Ports are read from the environment once
 * and then stay fixed for the process, and every service is reached on 127.0.0.1. run_postgres
 * starts the server through run_pg_ctl and answers an authenticator URL for the gateway, and
 * run_postgrest checks the gateway port before it spawns. run_queue_worker spawns the worker and
 * hands the child to wait_for_queue_worker_exit on the app's runtime, which clears the worker
 * fields of AppState when the worker ends.
 */
#include "utils/services.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "config/grants.hpp"
#include "lib/prelude.hpp"
#include "platform/fs/file.hpp"
#include "platform/log.hpp"
#include "platform/process/output.hpp"
#include "platform/utf8.hpp"
#include "utils/install_settings.hpp"

namespace lirn_lib::utils {

namespace {

constexpr std::string_view kTarget = "lirn_lib::utils";

// An unset or empty variable, trailing text or a value outside 1..65535 all fall back to `fixed`.
// For "6000x", strtol stops at 'x', so *end is not NUL and the fixed port is used. An overflowing
// number gives LONG_MAX, which also falls back.
int port_setting(const char* variable, int fixed) {
  const char* v = std::getenv(variable);
  if (!v || !*v) return fixed;
  char* end = nullptr;
  long p = std::strtol(v, &end, 10);
  return (*end == '\0' && p > 0 && p < 65536) ? static_cast<int>(p) : fixed;
}

// A gateway that meets its port taken ends at once, and every window would then send its token
// to whatever holds the port. Bound as the gateway's own listener is (SO_REUSEADDR), so the
// closing connections of a gateway that just ended do not count.
lirn::platform::Status gateway_port_is_free() {
  const int port = gateway_port();
  auto refused = [port] {
    return lirn::platform::errorf("Cannot listen on 127.0.0.1:{}: {}", port,
                                  lirn::platform::fs::system_error_text(errno));
  };
  // SOCK_CLOEXEC keeps this probe descriptor out of any child spawned while it is open.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return refused();
  int one = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  // The && chain stops at the first failing call, and refused() then reads errno straight after
  // that call, so the message carries that call's error.
  const bool bound = ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
                     ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(fd, 1) == 0;
  auto status = bound ? lirn::platform::Status{} : refused();
  ::close(fd);
  return status;
}

}  // namespace

int postgres_port() {
  // Read on the first call only; later changes to the variable have no effect for the life of the
  // process.
  static const int port = port_setting("LIRN_POSTGRES_PORT", 6543);
  return port;
}

int gateway_port() {
  static const int port = port_setting("LIRN_GATEWAY_PORT", 55000);
  return port;
}

std::string database_url(const std::string& user, const std::string& password,
                         const std::string& database) {
  return fmt::format("postgres://{}:{}@127.0.0.1:{}/{}", user, password, postgres_port(), database);
}

Task<lirn::platform::Status> run_pg_ctl(std::string data_dir, std::vector<std::string> args,
                                        std::string failure_prefix,
                                        std::chrono::milliseconds bound) {
  process::Command cmd;
  cmd.program = data_dir + "/postgres-17/17/bin/pg_ctl";
  cmd.args = std::move(args);
  cmd.inherit_env = true;
  // The start time is what separates a timeout from a program that never started, since both come
  // back as an error.
  const auto started = std::chrono::steady_clock::now();
  auto out = co_await process::output(std::move(cmd), bound);
  if (!out) {
    // A program that cannot start fails at once; one that failed at the bound had started.
    if (std::chrono::steady_clock::now() - started >= bound)
      co_return lirn::platform::errorf("{}pg_ctl timed out after {} s", failure_prefix,
                                       std::chrono::duration_cast<std::chrono::seconds>(bound).count());
    co_return lirn::platform::errorf("Failed to execute command: {}", out.error());
  }
  // The error output is made valid UTF-8 before it goes into the message, because the program's
  // bytes need not be UTF-8.
  if (!out->status.success())
    co_return lirn::platform::error(failure_prefix + lirn::platform::to_valid_utf8(out->err));
  co_return lirn::platform::Status{};
}

// Each quote becomes '\'' (close the quoted run, add an escaped quote, reopen it), so "it's" turns
// into 'it'\''s'.
std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

std::string initdb_options(const std::filesystem::path& password_file) {
  return "-U postgres --auth=scram-sha-256 --pwfile=" + shell_quoted(password_file.string());
}

Task<Result<std::string>> run_postgres(std::string data_dir) {
  // Settings are read first, so missing settings fail before any server is started.
  auto settings = install_settings(data_dir);
  if (!settings) co_return std::move(settings).take_error();
  lirn::log::info(kTarget, "Starting Postgres database... pg_ctl start");
  // Only where the application connects: with "localhost" the server also starts on ::1 alone
  // when another program holds 127.0.0.1, and that program would be sent the password.
  std::vector<std::string> args{"start", "-D", data_dir + "/db", "-l", data_dir + "/logfile", "-o",
                                fmt::format("-p {} -c listen_addresses=127.0.0.1", postgres_port())};
  // Uses the default five-minute bound of run_pg_ctl.
  auto started = co_await run_pg_ctl(data_dir, std::move(args), "Failed to start database: ");
  if (!started) co_return std::move(started).take_error();
  lirn::log::info(kTarget, " - Postgres database started.");
  // The URL names the authenticator role and the lirn database, with the password from the install
  // settings.
  co_return database_url("authenticator", settings->db_password, "lirn");
}

Result<process::Child> run_postgrest(std::string data_dir, std::string db_uri,
                                     std::string jwt_secret) {
  process::Command cmd;
  cmd.program = data_dir + "/postgrest";
  cmd.env = {{"PGRST_DB_URI", std::move(db_uri)},
             {"PGRST_DB_ANON_ROLE", "anon"},
             {"PGRST_DB_SCHEMAS", "public,pgboss"},
             {"PGRST_JWT_SECRET", std::move(jwt_secret)},
             {"PGRST_LOG_LEVEL", "info"},
             {"PGRST_SERVER_PORT", std::to_string(gateway_port())}};
  // The gateway answers the application's origin alone; in development mode the pages come
  // from the development server, whose origin is then named as well.
  if (lirn::config::dev_server_mode())
    cmd.set_env("PGRST_SERVER_CORS_ALLOWED_ORIGINS",
                fmt::format("{},{}", lirn::config::kAppOrigin, lirn::config::kDevServerOrigin));
  cmd.cwd = data_dir;
  cmd.std_in = process::Stdio::inherit;
  // The port is checked immediately before spawning; if it is taken, the error is returned and
  // nothing is started.
  if (auto free = gateway_port_is_free(); !free) return std::move(free).take_error();
  return process::Child::spawn(cmd);
}

Result<std::uint32_t> run_queue_worker(App& app, std::string data_dir) {
  auto settings = install_settings(data_dir);
  if (!settings) return std::move(settings).take_error();
  // This path keeps its trailing separator and goes to the worker as SCRIPTS_PATH, while the
  // script itself is named separately.
  std::filesystem::path scripts = app.resource_dir() / "scripts/";
  std::filesystem::path script = app.resource_dir() / "scripts" / "queue-worker.ts";
  lirn::log::info(kTarget, "Script path: \"{}\"", script.string());
  process::Command cmd;
  cmd.program = std::filesystem::path(data_dir) / "deno";
  cmd.args = {"run", "--allow-net", "--allow-read", "--allow-env", "--allow-run", script.string()};
  // The worker connects as the postgres superuser, unlike the gateway, which uses authenticator.
  cmd.env = {{"DATABASE_URL", database_url("postgres", settings->db_password, "lirn")},
             {"SCRIPTS_PATH", scripts.string()}};
  cmd.cwd = data_dir;
  cmd.std_in = process::Stdio::inherit;
  auto child = process::Child::spawn(cmd);
  if (!child) return lirn::platform::errorf("Failed to spawn queue worker: {}", child.error());
  // The id is taken before the child is moved into the watching task below.
  auto pid = static_cast<std::uint32_t>(child->id());
  lirn::log::info(kTarget, "Queue worker started with PID: {}", pid);
  // The child is owned by the spawned task from here on; this function returns without waiting for
  // it.
  app.runtime().spawn(wait_for_queue_worker_exit(std::move(*child), app));
  return pid;
}

Task<void> wait_for_queue_worker_exit(process::Child child, App& app) {
  auto status = co_await child.wait();
  // Either the exit status or the wait error is logged.
  lirn::log::info(kTarget, "Queue worker process finished with status: {}",
                  status ? status->to_string() : status.error());
  // When the app has no state, nothing is cleared, but the closing line is still logged.
  if (auto state = app.state()) {
    // Both fields are reset under one lock, so no reader sees one cleared without the other.
    auto guard = co_await state->lock();
    guard->queue_worker_pid.reset();
    guard->queue_worker_start_time.reset();
  }
  lirn::log::info(kTarget, "Cleared queue worker tracking info from AppState");
}

}  // namespace lirn_lib::utils

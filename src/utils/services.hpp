#pragma once
// Starting the three local services out of the data directory, and watching the queue worker.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.hpp"
#include "platform/process/child.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"

namespace lirn_lib::utils {

/// Ports of the local services; fixed for the application (tests move them with
/// LIRN_POSTGRES_PORT and LIRN_GATEWAY_PORT so that they can run beside a real installation).
int postgres_port();
int gateway_port();

/// postgres://<user>:<password>@127.0.0.1:<port>/<database>
std::string database_url(const std::string& user, const std::string& password,
                         const std::string& database);

/// Runs the server control program with `args`, inheriting the application's environment, and
/// waits for it. Fails with "Failed to execute command: ..." when it cannot start, and with
/// `failure_prefix` followed by its error output when it exits unsuccessfully, and with
/// `failure_prefix` and "pg_ctl timed out after N s" when it outlives `bound` (it is killed).
/// pg_ctl itself gives up on a server start after a minute: the bound only guards against a
/// program that never ends.
lirn::platform::Task<lirn::platform::Status> run_pg_ctl(
    std::string data_dir, std::vector<std::string> args, std::string failure_prefix,
    std::chrono::milliseconds bound = std::chrono::minutes(5));

/// `text` as one word for /bin/sh, which pg_ctl hands its `-o` options to.
std::string shell_quoted(std::string_view text);
/// The initdb options `initialize` hands through `pg_ctl -o`.
std::string initdb_options(const std::filesystem::path& password_file);

/// `pg_ctl start`; waits until the server accepts connections and answers the gateway's URL.
lirn::platform::Task<lirn::platform::Result<std::string>> run_postgres(std::string data_dir);

/// Starts the gateway with exactly its six variables (in development mode a seventh names the
/// development server's origin); answers as soon as it exists.
lirn::platform::Result<lirn::platform::process::Child> run_postgrest(std::string data_dir,
                                                                     std::string db_uri,
                                                                     std::string jwt_secret);

/// Starts the queue worker and the task that watches it; answers its process id.
lirn::platform::Result<std::uint32_t> run_queue_worker(App& app, std::string data_dir);

/// Waits for the worker to end, then clears the worker fields of AppState.
lirn::platform::Task<void> wait_for_queue_worker_exit(lirn::platform::process::Child child, App& app);

}  // namespace lirn_lib::utils

#pragma once

#include <string>

namespace lirn_lib::utils {

/// Stops, with SIGKILL, every process whose working directory, executable or root directory
/// lies under the (canonical) data directory, and returns once each of them has ended (one
/// bounded wait for all; a zombie counts as ended). The lock files of a database server that
/// ended so are removed, so that the next server can start before the zombie is reaped. The
/// application's own process is never stopped. Blocks: run it on the blocking pool.
void kill_data_processes(const std::string& data_dir);

}  // namespace lirn_lib::utils

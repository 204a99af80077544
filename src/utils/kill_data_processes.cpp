#include "utils/kill_data_processes.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string_view>
#include <thread>

#include "lib/prelude.hpp"
#include "platform/log.hpp"
#include "platform/process/child.hpp"
#include "platform/proctable/proctable.hpp"
#include "utils/paths.hpp"

namespace lirn_lib::utils {
namespace {

namespace proctable = lirn::platform::proctable;
namespace log = lirn::log;

constexpr std::string_view kTarget = "lirn_lib::utils";
// SIGKILL cannot be caught; a process still there after this is stuck in the kernel.
constexpr auto kEndBound = std::chrono::seconds(10);
constexpr auto kPollInterval = std::chrono::milliseconds(10);

// Another parent's process: gone once its id is free or taken by a newer process. A zombie
// still counts: PostgreSQL reads a live id in a left-over postmaster.pid as a running server,
// so a restart has to wait until the parent (usually init) has reaped it.
void wait_until_gone(pid_t pid, std::uint64_t start_ticks) {
  auto deadline = std::chrono::steady_clock::now() + kEndBound;
  for (;;) {
    auto st = proctable::read_stat(pid);
    if (!st || st->start_ticks != start_ticks) return;
    if (std::chrono::steady_clock::now() >= deadline) {
      log::warn(kTarget, "Process {} has not ended {} s after SIGKILL", pid,
                std::chrono::duration_cast<std::chrono::seconds>(kEndBound).count());
      return;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

}  // namespace

void kill_data_processes(const std::string& data_dir) {
  auto entries = proctable::list_processes();
  std::error_code ec;
  fs::path canonical = fs::canonical(data_dir, ec);
  if (ec) return;
  // The file-system root would take in every process of the machine.
  if (canonical == canonical.root_path()) return;
  const pid_t self = ::getpid();

  for (const auto& e : entries) {
    if (e.pid == self || !runs_from(e, canonical)) continue;
    log::info(kTarget, "Killing zombie process; pid={}", e.pid);
    log::debug(kTarget, "{}", proctable::to_debug_string(e));
    if (auto child = process::find_child(e.pid)) {
      // Ours: the reaper collects it and its owner still gets the exit status.
      if (!child->kill(SIGKILL)) continue;
      if (!child->wait_blocking_for(kEndBound)) {
        log::warn(kTarget, "Process {} has not ended after SIGKILL", e.pid);
      }
      continue;
    }
    auto st = proctable::read_stat(e.pid);
    if (!st) continue;
    if (::kill(e.pid, SIGKILL) != 0) continue;
    wait_until_gone(e.pid, st->start_ticks);
  }
}

}  // namespace lirn_lib::utils

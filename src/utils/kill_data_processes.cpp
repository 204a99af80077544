#include "utils/kill_data_processes.hpp"

#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/prelude.hpp"
#include "platform/fs/file.hpp"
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

// A process that has ended but waits for its parent to collect it: nothing of it runs any more.
bool ended(const proctable::ProcessStat& st) { return st.state == 'Z' || st.state == 'X'; }

// Another parent's process: gone once its id is free, taken by a newer process, or a zombie.
// Its new parent (often init) may take seconds to reap it, and nothing waits on that.
bool gone(pid_t pid, std::uint64_t start_ticks) {
  auto st = proctable::read_stat(pid);
  return !st || st->start_ticks != start_ticks || ended(*st);
}

struct Killed {
  pid_t pid;
  std::optional<lirn::platform::process::ChildRef> child;  // ours: the reaper collects it
  std::uint64_t start_ticks = 0;
};

std::string first_line(const fs::path& file) {
  auto text = lirn::platform::fs::read_file(file);
  if (!text) return {};
  std::string t = std::move(text).value();
  return t.substr(0, t.find('\n'));
}

// Whether `pid` is a live process running one of the data directory's server executables.
bool runs_our_server(pid_t pid, const fs::path& data_dir) {
  for (const auto& e : proctable::list_processes())
    if (e.pid == pid) return e.exe && lies_under(*e.exe, data_dir / "postgres-17");
  return false;
}

// A server killed above, or ended by a crash or power cut, leaves its lock files naming its
// process id, and the next server refuses to start on either file while that id answers as a
// live process: a zombie of it, or after a reboot any other process that got the id. Everything
// under the data directory has just been killed, so only a server of ours that is still running
// keeps them.
void clear_lock_files_of_ended_server(const fs::path& data_dir) {
  const fs::path lock = data_dir / "db" / "postmaster.pid";
  auto text = lirn::platform::fs::read_file(lock);
  if (!text) return;
  std::vector<std::string> lines;
  std::string all = std::move(text).value();
  for (std::size_t at = 0; at <= all.size();) {
    auto end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    lines.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  pid_t pid = 0;
  const std::string& first = lines.front();
  auto [end, parsed] = std::from_chars(first.data(), first.data() + first.size(), pid);
  if (parsed != std::errc() || end != first.data() + first.size() || pid <= 0) return;
  if (runs_our_server(pid, data_dir)) return;
  std::error_code ec;
  // Lines 4 and 5: the server's port and its first socket directory.
  if (lines.size() > 4 && !lines[3].empty() && !lines[4].empty()) {
    fs::path socket_lock = fs::path(lines[4]) / (".s.PGSQL." + lines[3] + ".lock");
    if (first_line(socket_lock) == lines[0]) fs::remove(socket_lock, ec);
  }
  fs::remove(lock, ec);
  log::info(kTarget, "Removed the lock files of the ended server process {}", pid);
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

  // Every match is signalled before any is waited for: the waits overlap.
  std::vector<Killed> killed;
  for (const auto& e : entries) {
    if (e.pid == self || !runs_from(e, canonical)) continue;
    log::info(kTarget, "Killing zombie process; pid={}", e.pid);
    log::debug(kTarget, "{}", proctable::to_debug_string(e));
    if (auto child = lirn::platform::process::find_child(e.pid)) {
      if (child->kill(SIGKILL)) killed.push_back({e.pid, std::move(child), 0});
      continue;
    }
    auto st = proctable::read_stat(e.pid);
    if (!st || ended(*st)) continue;
    if (::kill(e.pid, SIGKILL) != 0) continue;
    killed.push_back({e.pid, std::nullopt, st->start_ticks});
  }

  const auto deadline = std::chrono::steady_clock::now() + kEndBound;
  for (const auto& k : killed) {
    if (k.child) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (!k.child->wait_blocking_for(std::max(left, std::chrono::milliseconds(0))))
        log::warn(kTarget, "Process {} has not ended after SIGKILL", k.pid);
      continue;
    }
    while (!gone(k.pid, k.start_ticks)) {
      if (std::chrono::steady_clock::now() >= deadline) {
        log::warn(kTarget, "Process {} has not ended {} s after SIGKILL", k.pid,
                  std::chrono::duration_cast<std::chrono::seconds>(kEndBound).count());
        break;
      }
      std::this_thread::sleep_for(kPollInterval);
    }
  }
  clear_lock_files_of_ended_server(canonical);
}

}  // namespace lirn_lib::utils

#pragma once
// The process table, read from /proc.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lirn::platform::proctable {

/// One process and the paths the system discloses for it (a path we may not read is absent).
struct ProcessEntry {
  pid_t pid = 0;
  std::optional<std::filesystem::path> cwd;
  std::optional<std::filesystem::path> root;
  std::optional<std::filesystem::path> exe;
};

/// `ProcessEntry { pid: 12, cwd: Some("/x"), root: None, exe: Some("/y") }`
std::string to_debug_string(const ProcessEntry& e);

/// Every process in the table, read afresh; processes that have ended (zombies, and those that
/// vanish during the scan) are left out.
std::vector<ProcessEntry> list_processes();

/// The fields of /proc/<pid>/stat that we use.
struct ProcessStat {
  pid_t pid = 0;
  char state = '?';  // 'R', 'S', 'Z', ...
  pid_t ppid = 0;
  std::uint64_t start_ticks = 0;  // clock ticks after boot
};
std::optional<ProcessStat> read_stat(pid_t pid);

/// When `pid` started, in seconds since the Unix epoch; none when there is no such process.
std::optional<std::int64_t> start_time(pid_t pid);

/// This process's command line as it was started, the program name first.
std::vector<std::string> own_arguments();

}  // namespace lirn::platform::proctable

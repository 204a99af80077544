/*
 * Reads the Linux process table from /proc. list_processes walks the numeric directory entries,
 * reads each process's cwd, root and exe links, and keeps the process only if its stat still shows
 * it alive. read_stat and boot_time parse stat files, and start_time combines them into seconds
 * since the epoch. Unreadable files and links become absent values.
 */
#include "platform/proctable/proctable.hpp"

#include <dirent.h>
#include <unistd.h>

#include <charconv>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "platform/fs/file.hpp"

namespace lirn::platform::proctable {
namespace {

std::optional<std::filesystem::path> read_link(const std::string& path) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink(path, ec);
  if (ec) return std::nullopt;
  return target;
}

std::optional<std::string> read_small_file(const std::string& path) {
  auto text = fs::read_file(path);
  if (!text) return std::nullopt;
  return std::move(text).value();
}

std::optional<pid_t> parse_pid(std::string_view name) {
  pid_t pid = 0;
  auto [p, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  // Trailing text and zero are rejected, so entries such as "self" or "12a" are skipped.
  if (ec != std::errc() || p != name.data() + name.size() || pid <= 0) return std::nullopt;
  return pid;
}

std::optional<std::int64_t> boot_time() {
  auto stat = read_small_file("/proc/stat");
  if (!stat) return std::nullopt;
  // Searching with a leading line feed matches btime only at the start of a line; the 7 skipped
  // characters are that feed, "btime" and the space.
  auto at = stat->find("\nbtime ");
  if (at == std::string::npos) return std::nullopt;
  std::int64_t v = 0;
  const char* b = stat->data() + at + 7;
  auto [p, ec] = std::from_chars(b, stat->data() + stat->size(), v);
  if (ec != std::errc()) return std::nullopt;
  return v;
}

struct DirCloser {
  void operator()(DIR* d) const noexcept { ::closedir(d); }
};

std::string debug_path(const std::optional<std::filesystem::path>& p) {
  if (!p) return "None";
  return fmt::format("Some(\"{}\")", p->string());
}

}  // namespace

std::string to_debug_string(const ProcessEntry& e) {
  return fmt::format("ProcessEntry {{ pid: {}, cwd: {}, root: {}, exe: {} }}", e.pid,
                     debug_path(e.cwd), debug_path(e.root), debug_path(e.exe));
}

std::optional<ProcessStat> read_stat(pid_t pid) {
  auto text = read_small_file(fmt::format("/proc/{}/stat", pid));
  if (!text) return std::nullopt;
  // The command name in parentheses may itself hold spaces and parentheses: the fields
  // start after the last ')'.
  auto close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // After ')' the text reads " S 1 ...", so stream extraction skips the whitespace and yields
  // state, then ppid.
  std::istringstream rest(text->substr(close + 1));
  ProcessStat st;
  st.pid = pid;
  rest >> st.state >> st.ppid;
  // Fields 5..21 come before starttime (field 22); state is field 3 and ppid field 4.
  std::string skip;
  for (int field = 5; field <= 21; ++field) rest >> skip;
  rest >> st.start_ticks;
  // Any failed extraction, such as from a truncated file, sets the stream's fail state and yields
  // none.
  if (!rest) return std::nullopt;
  return st;
}

std::optional<std::int64_t> start_time(pid_t pid) {
  auto st = read_stat(pid);
  auto btime = boot_time();
  long ticks = ::sysconf(_SC_CLK_TCK);
  if (!st || !btime || ticks <= 0) return std::nullopt;
  // Integer division truncates: with 100 ticks per second and start_ticks 12345, the process
  // started 123 seconds after btime.
  return *btime + static_cast<std::int64_t>(st->start_ticks / static_cast<std::uint64_t>(ticks));
}

std::vector<ProcessEntry> list_processes() {
  std::vector<ProcessEntry> out;
  std::unique_ptr<DIR, DirCloser> dir(::opendir("/proc"));
  if (!dir) return out;
  while (dirent* d = ::readdir(dir.get())) {
    auto pid = parse_pid(d->d_name);
    if (!pid) continue;
    std::string base = fmt::format("/proc/{}/", *pid);
    ProcessEntry e;
    e.pid = *pid;
    e.cwd = read_link(base + "cwd");
    e.root = read_link(base + "root");
    e.exe = read_link(base + "exe");
    // Read the state last: a process that ended while we read its links is dropped.
    auto st = read_stat(*pid);
    // 'Z' is a zombie and 'X' a dead process; a missing stat means the process has already
    // vanished.
    if (!st || st->state == 'Z' || st->state == 'X') continue;
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<std::string> own_arguments() {
  std::string all = read_small_file("/proc/self/cmdline").value_or("");
  std::vector<std::string> args;
  std::size_t start = 0;
  // cmdline separates arguments with NUL bytes and ends with one, so "a", NUL, "b", NUL gives two
  // arguments and no empty last one; an unreadable file gives none.
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace lirn::platform::proctable

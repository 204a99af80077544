/*
 * Restarts the process in place with execv. The starting executable and its arguments are captured
 * once into a function-local static. Before exec, open descriptors above standard error are marked
 * close-on-exec so that the new image does not inherit them.
 */
#include "platform/updater/relaunch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/fs/file.hpp"
#include "platform/proctable/proctable.hpp"

namespace lirn::platform::updater {
namespace {

struct Started {
  std::filesystem::path exe;
  std::vector<std::string> args;
};

const Started& started() {
  static const Started s = [] {
    Started out;
    std::error_code ec;
    // A failed read leaves exe empty instead of reporting the error.
    out.exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    out.args = proctable::own_arguments();
    return out;
  }();
  return s;
}

void mark_descriptors_cloexec() {
  // Walk /proc/self/fd: close_range's CLOEXEC flag is not in every kernel.
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  const int own = ::dirfd(dir);
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    // Skips "." and ".." (strtol stops at the dot), the three standard descriptors, and the
    // directory's own descriptor, which closedir releases.
    if (*e->d_name == '\0' || *end != '\0' || fd <= 2 || fd == own) continue;
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(dir);
}

}  // namespace

const std::filesystem::path& started_executable() { return started().exe; }
const std::vector<std::string>& started_arguments() { return started().args; }

Status relaunch(const std::filesystem::path& path, const std::vector<std::string>& args) {
  if (args.empty()) return error("no arguments to restart with");
  std::vector<char*> argv;
  // execv takes non-const char pointers and needs the null terminator pushed next; the strings
  // stay owned by args.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  mark_descriptors_cloexec();
  ::execv(path.c_str(), argv.data());
  return errorf("{} could not be started: {}", path.string(), fs::system_error_text(errno));
}

}  // namespace lirn::platform::updater

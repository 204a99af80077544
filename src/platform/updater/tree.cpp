#include "platform/updater/tree.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/fs/file.hpp"
#include "platform/log.hpp"

namespace lirn::platform::updater {
namespace {

namespace stdfs = std::filesystem;
constexpr std::string_view kTarget = "lirn::platform::updater";

// Removes a staging directory unless it was handed over.
class Staging {
 public:
  explicit Staging(stdfs::path p) : path_(std::move(p)) {}
  ~Staging() {
    if (path_.empty()) return;
    std::error_code ec;
    stdfs::remove_all(path_, ec);
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  const stdfs::path& path() const { return path_; }

 private:
  stdfs::path path_;
};

int exchange(const stdfs::path& a, const stdfs::path& b) {
#ifdef SYS_renameat2
  if (::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
    return 0;
  return errno;
#else
  return ENOSYS;
#endif
}

}  // namespace

Status replace_tree(const stdfs::path& archive, archive::Format format, const stdfs::path& tree,
                    std::string_view executable_name) {
  struct stat old_st {};
  if (::lstat(tree.c_str(), &old_st) != 0 || !S_ISDIR(old_st.st_mode))
    return errorf("the application folder {} is missing", tree.string());

  std::string templ = (tree.parent_path() / ("." + tree.filename().string() + ".update-XXXXXX")).string();
  if (!::mkdtemp(templ.data()))
    return errorf("no folder could be made beside {}: {}", tree.string(),
                  fs::system_error_text(errno));
  Staging staging{stdfs::path(templ)};
  ::chmod(staging.path().c_str(), old_st.st_mode & 07777);

  // An application tree unpacks to a few times its compressed size; the bound keeps a hostile
  // archive from filling the disk.
  std::error_code size_ec;
  std::uint64_t packed = stdfs::file_size(archive, size_ec);
  if (size_ec) packed = 0;
  const archive::Limits limits{std::max<std::uint64_t>(packed * 64, 64ull << 20), 100000};
  LIRN_CHECK(archive::extract_file(archive, format, staging.path(), limits));

  const stdfs::path exe = staging.path() / std::string(executable_name);
  struct stat st {};
  if (::lstat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
    return errorf("the archive holds no executable \"{}\" at its top level", executable_name);

  int err = exchange(staging.path(), tree);
  if (err == EINVAL || err == ENOSYS) {
    // A file system without exchange: two renames, the first undone if the second fails.
    const stdfs::path aside = tree.parent_path() / ("." + tree.filename().string() + ".previous");
    std::error_code ec;
    stdfs::remove_all(aside, ec);
    if (::rename(tree.c_str(), aside.c_str()) != 0)
      return errorf("{} could not be moved aside: {}", tree.string(), fs::system_error_text(errno));
    if (::rename(staging.path().c_str(), tree.c_str()) != 0) {
      err = errno;
      ::rename(aside.c_str(), tree.c_str());
      return errorf("the new tree could not take the place of {}: {}", tree.string(),
                    fs::system_error_text(err));
    }
    stdfs::remove_all(aside, ec);
    return {};
  }
  if (err != 0)
    return errorf("the new tree could not take the place of {}: {}", tree.string(),
                  fs::system_error_text(err));
  // The staging path now holds the old tree, which Staging removes. A running process keeps
  // its open files; the next start uses the new tree.
  log::info(kTarget, "replaced the application tree at {}", tree.string());
  return {};
}

}  // namespace lirn::platform::updater

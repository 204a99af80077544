/*
 * Thin POSIX wrappers that turn descriptor and directory calls into Result or Status values
 * carrying the system's errno text. A UniqueFd holds each descriptor, so an early return closes
 * it, while success paths release it and close it themselves so that a failing close is reported.
 * Reads and writes retry on EINTR, and write_all, which loops over short writes, is the one writer
 * the other helpers share.
 */
#include "platform/fs/file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

#include "platform/fs/unique_fd.hpp"
#include "platform/utf8.hpp"

namespace lirn::platform::fs {

Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return error(system_error_text(errno));
    }
    // A short write moves the view forward: with 10 bytes left and 4 written, the next call gets
    // the last 6.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::string> read_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return error(system_error_text(errno));
  std::string text;
  // Reads in 64 KiB pieces until read returns 0 at the end of the file.
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error(system_error_text(errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
  auto text = read_file(path);
  // A read error passes through unchanged; only bytes that were read are checked for UTF-8.
  if (text && !is_valid_utf8(*text)) return error("stream did not contain valid UTF-8");
  return text;
}

Result<DirectoryListing> list_directory(const std::filesystem::path& dir) {
  struct Closer {
    void operator()(DIR* d) const noexcept { ::closedir(d); }
  };
  std::unique_ptr<DIR, Closer> d(::opendir(dir.c_str()));
  if (!d) return error(system_error_text(errno));
  DirectoryListing listing;
  for (;;) {
    // readdir returns null both at the end and on error, so errno is zeroed before each call to
    // tell the two apart.
    errno = 0;
    dirent* ent = ::readdir(d.get());
    if (!ent) {
      if (errno != 0) listing.entry_error = system_error_text(errno);
      break;
    }
    std::string_view name = ent->d_name;
    if (name != "." && name != "..") listing.names.emplace_back(name);
  }
  return listing;
}

Result<File> File::open_for_reading(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return error(system_error_text(errno));
  return File(std::move(fd));
}

Result<File> File::create(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return error(system_error_text(errno));
  return File(std::move(fd));
}

Result<std::size_t> File::read(char* buf, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd_.get(), buf, size);
    // One read that may return fewer bytes than asked; 0 means the end of the file.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return error(system_error_text(errno));
  }
}

Status File::write(std::string_view data) { return write_all(fd_.get(), data); }

Status File::close() {
  // The descriptor is released first, so the UniqueFd never closes it a second time, whatever
  // close returns.
  if (::close(fd_.release()) != 0) return error(system_error_text(errno));
  return {};
}

std::string system_error_text(int err) { return std::generic_category().message(err); }

Status write_file(const std::filesystem::path& path, std::string_view data, mode_t mode) {
  // Created with no permissions at all, so nobody can open it before the mode is set.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0));
  if (!fd) return error(system_error_text(errno));
  if (::fchmod(fd.get(), 0600) != 0) return error(system_error_text(errno));
  LIRN_CHECK(write_all(fd.get(), data));
  // fchmod ignores the umask, so the final mode is exactly `mode`, and it is set only after all
  // the data is written.
  if (::fchmod(fd.get(), mode) != 0) return error(system_error_text(errno));
  if (::close(fd.release()) != 0) return error(system_error_text(errno));
  return {};
}

Status write_file(const std::filesystem::path& path, std::string_view data) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd) return error(system_error_text(errno));
  LIRN_CHECK(write_all(fd.get(), data));
  if (::close(fd.release()) != 0) return error(system_error_text(errno));
  return {};
}

Status append_file(const std::filesystem::path& path, std::string_view data) {
  // Without O_CREAT a missing file fails here with the system's text; O_APPEND puts each write at
  // the current end.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (!fd) return error(system_error_text(errno));
  LIRN_CHECK(write_all(fd.get(), data));
  if (::close(fd.release()) != 0) return error(system_error_text(errno));
  return {};
}

Result<TempFile> TempFile::create(const std::filesystem::path& dir, std::string_view prefix,
                                  std::string_view data, Sync sync) {
  // mkostemp replaces the six X's in place, so `name` holds the final path after the call.
  std::string name = (dir / std::string(prefix)).string() + "XXXXXX";
  // mkostemp creates the file with mode 0600 regardless of the umask.
  UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd) return error(system_error_text(errno));
  // The owner exists before the write, so a failing write, fsync or close returns early and its
  // destructor unlinks the partial file.
  TempFile file{std::filesystem::path(name)};
  LIRN_CHECK(write_all(fd.get(), data));
  if (sync == Sync::yes && ::fsync(fd.get()) != 0) return error(system_error_text(errno));
  if (::close(fd.release()) != 0) return error(system_error_text(errno));
  return file;
}

TempFile::TempFile(TempFile&& o) noexcept : path_(std::exchange(o.path_, {})) {}

TempFile& TempFile::operator=(TempFile&& o) noexcept {
  if (this != &o) {
    // The file this object owned is removed before it takes the other's path; the moved-from side
    // keeps an empty path and removes nothing.
    if (!path_.empty()) ::unlink(path_.c_str());
    path_ = std::exchange(o.path_, {});
  }
  return *this;
}

TempFile::~TempFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace lirn::platform::fs

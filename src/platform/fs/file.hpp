#pragma once
// Small file helpers: whole reads and writes, and new files whose mode matters (secrets,
// executables).

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/unique_fd.hpp"
#include "platform/result.hpp"

namespace lirn::platform::fs {

/// The system's text for an errno value ("No such file or directory"): the one way errno
/// becomes text.
std::string system_error_text(int err);

/// Writes all of `data` to `fd`; errors are the system's error text.
Status write_all(int fd, std::string_view data);

/// The whole of `path` as bytes. Errors are the system's error text ("Is a directory").
Result<std::string> read_file(const std::filesystem::path& path);

/// The whole of `path` as text. Errors are the system's error text, or "stream did not
/// contain valid UTF-8".
Result<std::string> read_text_file(const std::filesystem::path& path);

/// Writes `data` to `path` (created, or emptied when it exists) and sets its mode to exactly
/// `mode`, whatever the umask. A symbolic link at `path` is not followed. Errors are the system's
/// error text.
Status write_file(const std::filesystem::path& path, std::string_view data, mode_t mode);

/// Writes `data` to `path`, created with mode 0666 less the umask or emptied when it exists.
/// A symbolic link at `path` is not followed. Errors are the system's error text.
Status write_file(const std::filesystem::path& path, std::string_view data);

/// Appends `data` to the existing file `path` with one write; a missing file stays missing.
/// Errors are the system's error text.
Status append_file(const std::filesystem::path& path, std::string_view data);

/// The names in a directory, without "." and "..", in the order the system gives them.
struct DirectoryListing {
  std::vector<std::string> names;
  /// Reading an entry failed part-way (the system's error text); `names` holds the entries
  /// read before it.
  std::optional<std::string> entry_error;
};

/// Lists `dir`. Errors (it cannot be opened) are the system's error text.
Result<DirectoryListing> list_directory(const std::filesystem::path& dir);

/// An open file read or written piece by piece, for contents too large to hold at once.
/// Closed when dropped; `close` reports what a close of a written file found.
class File {
 public:
  /// Opens `path` for reading. Errors are the system's error text.
  static Result<File> open_for_reading(const std::filesystem::path& path);
  /// Creates `path` for writing (mode 0666 less the umask), or empties it when it exists.
  /// Errors are the system's error text.
  static Result<File> create(const std::filesystem::path& path);

  /// Reads up to `size` bytes into `buf`; 0 at the end of the file.
  Result<std::size_t> read(char* buf, std::size_t size);
  /// Writes all of `data`.
  Status write(std::string_view data);
  Status close();

 private:
  explicit File(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

/// A file of mode 0600 with a fresh name in `dir`, removed when the owner is dropped.
class TempFile {
 public:
  enum class Sync { no, yes };
  /// Creates `<dir>/<prefix>XXXXXX` holding `data`; with `Sync::yes` the data is on disk
  /// before this answers.
  static Result<TempFile> create(const std::filesystem::path& dir, std::string_view prefix,
                                 std::string_view data, Sync sync = Sync::no);
  TempFile(TempFile&& o) noexcept;
  TempFile& operator=(TempFile&& o) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  explicit TempFile(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path_;
};

}  // namespace lirn::platform::fs

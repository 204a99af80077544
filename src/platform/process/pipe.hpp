#pragma once
// Our ends of a child's pipes, read and written on the runtime without holding a thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/posix/stream_descriptor.hpp>

#include "platform/fs/unique_fd.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"

namespace lirn::platform::process {

/// Reads a pipe line by line. Lines are raw bytes (no UTF-8 check), so the caller sees a line
/// that is not valid text and decides what to do with it. One task reads at a time; dropping
/// the reader closes our end.
class LineReader {
 public:
  static constexpr std::size_t kDefaultMaxLine = 64u << 20;

  LineReader(asio::any_io_executor ex, fs::UniqueFd fd, std::size_t max_line = kDefaultMaxLine);
  LineReader(LineReader&&) noexcept = default;
  LineReader& operator=(LineReader&&) noexcept = default;

  /// The next line with its line feed; the last line may lack one. None at the end of the
  /// stream. A read error, or a line longer than `max_line`, is an error.
  Task<Result<std::optional<std::string>>> next_line();
  /// Everything up to the end of the stream (at most `limit` bytes, else an error).
  Task<Result<std::string>> read_all(std::size_t limit = kDefaultMaxLine);
  /// Closes our end: the writer's further writes fail.
  void close();

 private:
  asio::posix::stream_descriptor sd_;
  std::string buf_;
  std::size_t max_line_;
  bool eof_ = false;
};

/// Writes to a child's standard input. The application must ignore SIGPIPE, or a write to a
/// child that closed its input ends the application.
class PipeWriter {
 public:
  PipeWriter(asio::any_io_executor ex, fs::UniqueFd fd);
  Task<Status> write_all(std::string_view data);
  /// The child sees the end of its input.
  void close();

 private:
  asio::posix::stream_descriptor sd_;
};

}  // namespace lirn::platform::process

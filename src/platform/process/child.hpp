#pragma once
// A started child process. Every child is reaped by a background reaper as soon as it ends,
// whether or not anyone holds its handle, so dropping a Child never blocks and never leaves a
// zombie; the exit status stays available to every holder of the handle.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>

#include "platform/fs/unique_fd.hpp"
#include "platform/process/command.hpp"
#include "platform/process/exit_status.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"

namespace lirn::platform::process {

namespace detail {
struct ChildState;
}

/// A child that someone else may own: enough to signal it and wait for its end.
class ChildRef {
 public:
  pid_t id() const noexcept;
  /// Sends `sig`; fails with the system's text ("No such process") once the child is reaped.
  Status kill(int sig) const;
  /// The outcome if the child has ended (it is reaped now if need be), none while it runs.
  std::optional<Result<ExitStatus>> try_wait() const;
  /// Blocks the calling thread (use the blocking pool) until the child ends or `timeout`
  /// passes; none on time-out.
  std::optional<Result<ExitStatus>> wait_blocking_for(std::chrono::milliseconds timeout) const;
  /// Blocks the calling thread (use the blocking pool) until the child ends.
  Result<ExitStatus> wait_blocking() const;
  /// Waits without holding a thread; cancellable.
  Task<Result<ExitStatus>> wait() const;

 protected:
  explicit ChildRef(std::shared_ptr<detail::ChildState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::ChildState> state_;
  friend std::optional<ChildRef> find_child(pid_t pid);
};

/// The owning handle of a started child and of our ends of its pipes. Needs no executor:
/// wait() runs on whichever executor awaits it. A moved-from Child is empty.
class Child : public ChildRef {
 public:
  /// Starts `cmd`. Fails with the system's error text, for example "No such file or
  /// directory" for a missing program or working directory.
  static Result<Child> spawn(const Command& cmd);

  Child(Child&&) noexcept = default;
  Child& operator=(Child&&) noexcept = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  /// Never waits: the child goes on running and is reaped in the background when it ends.
  ~Child() = default;

  /// Our ends of the pipes (empty when the stream is not a pipe or was taken already).
  fs::UniqueFd take_stdin() noexcept { return std::move(stdin_); }
  fs::UniqueFd take_stdout() noexcept { return std::move(stdout_); }
  fs::UniqueFd take_stderr() noexcept { return std::move(stderr_); }

 private:
  explicit Child(std::shared_ptr<detail::ChildState> s) : ChildRef(std::move(s)) {}
  fs::UniqueFd stdin_, stdout_, stderr_;
};

/// The child of ours with this process id that has not been reaped yet, if any.
std::optional<ChildRef> find_child(pid_t pid);

}  // namespace lirn::platform::process

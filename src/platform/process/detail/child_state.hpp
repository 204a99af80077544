#pragma once
// Shared by the Child handles, the reaper and find_child: one record per unreaped child.

#include <sys/types.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/fs/unique_fd.hpp"
#include "platform/process/exit_status.hpp"
#include "platform/result.hpp"

namespace lirn::platform::process::detail {

struct ChildState {
  pid_t pid = -1;
  fs::UniqueFd pidfd;  // invalid where the kernel has no pidfd_open

  std::mutex mutex;
  std::condition_variable ended;
  std::optional<Result<ExitStatus>> outcome;       // set once, when reaped
  // Asynchronous waiters, each woken through its own eventfd. The reaper touches nothing of
  // the runtime's, so a runtime may go away while its tasks wait.
  std::vector<fs::UniqueFd> waiters;

  /// Reaps the child if it has ended (waitpid with WNOHANG); the outcome if it has.
  std::optional<Result<ExitStatus>> poll();
};

/// Registers a new child and hands it to the background reaper.
void adopt(const std::shared_ptr<ChildState>& state);
/// The registered (unreaped) child with this id.
std::shared_ptr<ChildState> lookup(pid_t pid);

}  // namespace lirn::platform::process::detail

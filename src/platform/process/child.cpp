/*
 * Starts child processes with `posix_spawn` and hands out references through which they can be
 * signalled and waited for. `Child::spawn` checks the command and builds argv and the environment.
 * It then wires each standard stream to the parent's, to `/dev/null` or to a new pipe, resets
 * signal handling, and registers a shared `ChildState` with `detail::adopt`. `ChildRef` reads the
 * outcome the reaper stores in that state, under the state's mutex. Blocking waits sleep on the
 * state's condition variable, and the coroutine wait registers an eventfd in the state's waiters.
 */
#include "platform/process/child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/fs/file.hpp"
#include "platform/process/detail/child_state.hpp"

// The parent's environment, copied when the command inherits it.
extern char** environ;

namespace lirn::platform::process {
namespace {

using detail::ChildState;

// Both return -1 on failure; `spawn` then keeps an invalid pidfd and falls back to the pid.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); }

int pidfd_send_signal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0u));
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// The inherited entries come first, then `cmd.env` overrides them by name in place, with a later
// duplicate overriding an earlier one. Given `PATH=/usr/bin` and `{PATH, /opt}`, one `PATH=/opt`
// entry remains.
Result<std::vector<std::string>> build_env(const Command& cmd) {
  std::vector<std::string> env;
  auto set = [&env](std::string_view name, std::string_view value) {
    // It matches `NAME=` exactly, so `PATHX=...` is not taken for `PATH`.
    auto same = [name](const std::string& e) {
      return e.size() > name.size() && e.compare(0, name.size(), name) == 0 &&
             e[name.size()] == '=';
    };
    std::string entry = std::string(name) + "=" + std::string(value);
    if (auto it = std::find_if(env.begin(), env.end(), same); it != env.end()) {
      *it = std::move(entry);
    } else {
      env.push_back(std::move(entry));
    }
  };
  if (cmd.inherit_env) {
    // A null `environ` yields an empty inherited set.
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  }
  for (const auto& [name, value] : cmd.env) {
    if (name.empty() || name.find('=') != std::string::npos || has_nul(name)) {
      return errorf("Invalid environment variable name \"{}\"", name);
    }
    if (has_nul(value)) return errorf("The value of environment variable {} holds a NUL byte", name);
    set(name, value);
  }
  return env;
}

// posix_spawn's helpers own nothing; these make sure they are destroyed on every path.
struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
};

// A pipe with both ends close-on-exec; the child's end is never one of 0..2 so that the dup2
// onto the standard stream cannot clobber another stream's end.
Result<std::pair<fs::UniqueFd, fs::UniqueFd>> make_pipe() {
  // If a standard stream is closed, `pipe2` can return 0, 1 or 2. The end is then copied to 3 or
  // above, and `reset` closes the low one.
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return error(fs::system_error_text(errno));
  fs::UniqueFd r(p[0]), w(p[1]);
  for (auto* end : {&r, &w}) {
    if (end->get() < 3) {
      int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, 3);
      if (moved < 0) return error(fs::system_error_text(errno));
      end->reset(moved);
    }
  }
  return std::pair{std::move(r), std::move(w)};
}

}  // namespace

pid_t ChildRef::id() const noexcept { return state_->pid; }

// With a pidfd, the signal reaches this process even if its pid has been recycled. An outcome
// already stored answers ESRCH without sending anything.
Status ChildRef::kill(int sig) const {
  std::lock_guard lock(state_->mutex);
  // Holding the lock keeps the reaper off, so the id cannot be reused under us.
  if (state_->outcome) return error(fs::system_error_text(ESRCH));
  int r = state_->pidfd ? pidfd_send_signal(state_->pidfd.get(), sig) : ::kill(state_->pid, sig);
  if (r != 0) return error(fs::system_error_text(errno));
  return {};
}

std::optional<Result<ExitStatus>> ChildRef::try_wait() const { return state_->poll(); }

// Returns the outcome after at most `timeout`, or an empty optional if the process is still
// running.
std::optional<Result<ExitStatus>> ChildRef::wait_blocking_for(
    std::chrono::milliseconds timeout) const {
  if (auto r = state_->poll()) return r;
  std::unique_lock lock(state_->mutex);
  state_->ended.wait_for(lock, timeout, [this] { return state_->outcome.has_value(); });
  return state_->outcome;
}

Result<ExitStatus> ChildRef::wait_blocking() const {
  if (auto r = state_->poll()) return *r;
  std::unique_lock lock(state_->mutex);
  state_->ended.wait(lock, [this] { return state_->outcome.has_value(); });
  return *state_->outcome;
}

// The lambda takes the shared state by value, so the state outlives this `ChildRef` while the
// coroutine is suspended.
Task<Result<ExitStatus>> ChildRef::wait() const {
  return [](std::shared_ptr<ChildState> s) -> Task<Result<ExitStatus>> {
    fs::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) co_return error(fs::system_error_text(errno));
    int registered;
    {
      std::lock_guard lock(s->mutex);
      // An outcome already stored is returned at once, without registering.
      if (s->outcome) co_return *s->outcome;
      fs::UniqueFd theirs(::fcntl(wake.get(), F_DUPFD_CLOEXEC, 0));
      if (!theirs) co_return error(fs::system_error_text(errno));
      registered = theirs.get();
      s->waiters.push_back(std::move(theirs));
    }
    // A read, unlike a readiness wait, is tried at once, so a wake-up that came first is seen.
    asio::posix::stream_descriptor sd(co_await asio::this_coro::executor);
    boost::system::error_code ec;
    // When `assign` fails, the read is skipped and the error from `assign` is returned below. On
    // success the descriptor belongs to `sd`, hence `release`.
    sd.assign(wake.get(), ec);
    if (!ec) {
      wake.release();
      std::uint64_t value = 0;
      auto [read_ec, n] = co_await sd.async_read_some(asio::buffer(&value, sizeof value),
                                                      asio::as_tuple(asio::use_awaitable));
      ec = read_ec;
    }
    std::lock_guard lock(s->mutex);
    if (s->outcome) co_return *s->outcome;
    // Still ours while no outcome is set: only the reaper takes the waiters, and only then.
    std::erase_if(s->waiters, [registered](const fs::UniqueFd& fd) { return fd.get() == registered; });
    // Cancelling the read (for example, by destroying its executor's work) ends here.
    if (ec == asio::error::operation_aborted) {
      co_return errorf("Waiting for process {} was cancelled", s->pid);
    }
    co_return errorf("Failed to wait for process {}: {}", s->pid, ec.message());
  }(state_);
}

// The path is made absolute against the parent's directory, since plain `posix_spawn` searches no
// PATH and a `cwd` change would otherwise shift a relative path. `argv[0]` keeps the command as
// given.
Result<Child> Child::spawn(const Command& cmd) {
  if (cmd.program.empty()) return error("No program to start");
  std::error_code ec;
  std::string program = std::filesystem::absolute(cmd.program, ec).string();
  if (ec) return error(fs::system_error_text(ec.value()));
  if (has_nul(program)) return error("The program path holds a NUL byte");
  std::vector<std::string> argv_s{cmd.program.string()};
  for (const auto& a : cmd.args) {
    if (has_nul(a)) return error("A program argument holds a NUL byte");
    argv_s.push_back(a);
  }
  LIRN_TRY(env_s, build_env(cmd));

  FileActions fa;
  fs::UniqueFd ours[3];    // our ends of the pipes
  fs::UniqueFd theirs[3];  // the child's ends, closed here once it has started
  const Stdio modes[3] = {cmd.std_in, cmd.std_out, cmd.std_err};
  for (int fd = 0; fd < 3; ++fd) {
    switch (modes[fd]) {
      case Stdio::inherit:
        break;
      case Stdio::null:
        posix_spawn_file_actions_addopen(&fa.fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
        break;
      case Stdio::pipe: {
        LIRN_TRY(p, make_pipe());
        auto& [r, w] = p;
        // For stdin the parent keeps the write end and the child reads. For stdout and stderr it
        // is the reverse.
        ours[fd] = std::move(fd == 0 ? w : r);
        theirs[fd] = std::move(fd == 0 ? r : w);
        // `dup2` gives the child a copy without close-on-exec, while the original end closes at
        // exec.
        posix_spawn_file_actions_adddup2(&fa.fa, theirs[fd].get(), fd);
        break;
      }
    }
  }
  // Descriptors the application opened without close-on-exec must not reach the child.
  posix_spawn_file_actions_addclosefrom_np(&fa.fa, 3);
  // The child's directory, set before exec.
  if (cmd.cwd) posix_spawn_file_actions_addchdir_np(&fa.fa, cmd.cwd->c_str());

  // Ignored signals and the signal mask survive exec; the child starts from the defaults.
  SpawnAttr attr;
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  // Every signal goes back to its default action, and the mask is emptied.
  posix_spawnattr_setsigdefault(&attr.attr, &all);
  posix_spawnattr_setsigmask(&attr.attr, &none);
  posix_spawnattr_setflags(&attr.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // These pointers point into `argv_s` and `env_s`, which must stay unchanged until the spawn
  // returns.
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &fa.fa, &attr.attr, argv.data(), envp.data());
  // `posix_spawn` returns its error number instead of setting `errno`.
  if (rc != 0) return error(fs::system_error_text(rc));

  auto state = std::make_shared<ChildState>();
  state->pid = pid;
  state->pidfd.reset(pidfd_open(pid));  // invalid without kernel support: the reaper polls
  // After this the pid is known to the shared registry that `find_child` searches.
  detail::adopt(state);

  // The child's pipe ends in `theirs` close when `spawn` returns, so the parent holds no copy of
  // them, and reading stdout sees end-of-file once the child closes its side.
  Child child(std::move(state));
  child.stdin_ = std::move(ours[0]);
  child.stdout_ = std::move(ours[1]);
  child.stderr_ = std::move(ours[2]);
  return child;
}

// Finds only processes that were started by `spawn` and registered through `detail::adopt`.
std::optional<ChildRef> find_child(pid_t pid) {
  if (auto s = detail::lookup(pid)) return ChildRef(std::move(s));
  return std::nullopt;
}

}  // namespace lirn::platform::process

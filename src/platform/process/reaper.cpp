// The background reaper: one thread watching every unreaped child through its pidfd
// (level-triggered epoll, so no exit is missed), or by polling where pidfds are missing.

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/fs/file.hpp"
#include "platform/process/detail/child_state.hpp"

namespace lirn::platform::process::detail {
namespace {

class Reaper {
 public:
  Reaper() : epoll_(::epoll_create1(EPOLL_CLOEXEC)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeKey;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &ev);
    // Never joined: the reaper lives as long as the process (the singleton is leaked on purpose
    // so nothing it touches is destroyed at exit).
    std::thread([this] { run(); }).detach();
  }

  void add(const std::shared_ptr<ChildState>& s) {
    std::lock_guard lock(mutex_);
    bool watched = false;
    if (s->pidfd && epoll_.valid()) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = ++serial_;
      watched = ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, s->pidfd.get(), &ev) == 0;
    }
    if (watched) {
      watched_.emplace(serial_, s);
    } else {
      polled_.push_back(s);
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
  }

  std::shared_ptr<ChildState> find(pid_t pid) {
    std::lock_guard lock(mutex_);
    // Newest first: after an early reap elsewhere an old record may linger a moment.
    std::shared_ptr<ChildState> found;
    std::uint64_t best = 0;
    for (auto& [serial, s] : watched_) {
      if (s->pid == pid && serial >= best) {
        best = serial;
        found = s;
      }
    }
    for (auto& s : polled_) {
      if (s->pid == pid) found = s;
    }
    return found;
  }

 private:
  static constexpr std::uint64_t kWakeKey = ~std::uint64_t{0};

  void run() {
    epoll_event events[64];
    for (;;) {
      int timeout;
      {
        std::lock_guard lock(mutex_);
        timeout = polled_.empty() ? -1 : 20;
      }
      int n = epoll_.valid() ? ::epoll_wait(epoll_.get(), events, 64, timeout) : 0;
      if (!epoll_.valid()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::vector<std::pair<std::uint64_t, std::shared_ptr<ChildState>>> ready;
      std::size_t polled_count = 0;
      {
        std::lock_guard lock(mutex_);
        for (int i = 0; i < n; ++i) {
          if (events[i].data.u64 == kWakeKey) {
            std::uint64_t v;
            [[maybe_unused]] auto r = ::read(wake_.get(), &v, sizeof v);
            continue;
          }
          auto it = watched_.find(events[i].data.u64);
          if (it != watched_.end()) ready.emplace_back(it->first, it->second);
        }
        polled_count = polled_.size();
        for (auto& s : polled_) ready.emplace_back(0, s);
      }
      std::size_t signalled = ready.size() - polled_count;
      bool pending = false;
      for (std::size_t i = 0; i < ready.size(); ++i) {
        auto& [serial, s] = ready[i];
        if (!s->poll()) {
          pending |= i < signalled;
          continue;
        }
        std::lock_guard lock(mutex_);
        if (i < signalled) {
          ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, s->pidfd.get(), nullptr);
          watched_.erase(serial);
        } else {
          std::erase(polled_, s);
        }
      }
      // A pidfd turns readable when the thread-group leader exits; while other threads still
      // run, waitpid says "not yet" and the level-triggered event repeats: pace it.
      if (pending) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  fs::UniqueFd epoll_;
  fs::UniqueFd wake_;
  std::mutex mutex_;
  std::uint64_t serial_ = 0;
  std::unordered_map<std::uint64_t, std::shared_ptr<ChildState>> watched_;  // by epoll key
  std::vector<std::shared_ptr<ChildState>> polled_;
};

Reaper& reaper() {
  static Reaper* r = new Reaper();
  return *r;
}

}  // namespace

std::optional<Result<ExitStatus>> ChildState::poll() {
  std::vector<fs::UniqueFd> wake;
  {
    std::lock_guard lock(mutex);
    if (outcome) return outcome;
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return std::nullopt;
    if (r == pid) {
      outcome.emplace(ExitStatus{status});
    } else {
      // Someone else reaped it (SIGCHLD ignored, or a waitpid(-1) elsewhere).
      outcome.emplace(error(fs::system_error_text(errno)));
    }
    wake.swap(waiters);
  }
  ended.notify_all();
  for (auto& fd : wake) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd.get(), &one, sizeof one);
  }
  return outcome;
}

void adopt(const std::shared_ptr<ChildState>& state) { reaper().add(state); }

std::shared_ptr<ChildState> lookup(pid_t pid) { return reaper().find(pid); }

}  // namespace lirn::platform::process::detail

#pragma once
// The asynchronous runtime: worker threads running one io_context, and a separate pool for
// blocking work (libpq, file systems, waitpid, libcurl) so no worker thread ever blocks.

#include <chrono>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lirn::platform {

namespace asio = boost::asio;
template <class T>
using Task = asio::awaitable<T>;

/// Logs an exception that escaped a spawned task.
void log_escaped(std::exception_ptr e) noexcept;

class Runtime {
 public:
  /// 0 means one worker per core (at least 2) and a blocking pool of 32 threads.
  explicit Runtime(unsigned workers = 0, unsigned blocking_threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() noexcept { return io_; }
  asio::any_io_executor executor() noexcept { return io_.get_executor(); }
  asio::thread_pool& blocking_pool() noexcept { return pool_; }

  /// Starts a task that nobody waits for. An exception that escapes it is logged, not lost
  /// (nor left to end a worker thread).
  template <class T>
  void spawn(Task<T> task) {
    asio::co_spawn(io_, std::move(task), [](std::exception_ptr e, auto&&...) {
      if (e) log_escaped(e);
    });
  }

  /// Runs `f` on the blocking pool and resumes the caller on its own executor.
  template <class F>
  Task<std::invoke_result_t<F&>> blocking(F f);

  /// Stops the workers and joins every thread; pending tasks are dropped.
  void stop();

  /// The runtime whose worker thread is calling (tasks reach the blocking pool through it).
  static Runtime& current();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool pool_;
  std::vector<std::thread> workers_;
  bool stopped_ = false;
};

/// Sleeps on the caller's executor without holding a thread.
Task<void> sleep_for(std::chrono::steady_clock::duration d);

namespace detail {
template <class T>
Task<std::optional<T>> as_optional(Task<T> task) {
  co_return co_await std::move(task);
}
}  // namespace detail

/// Races `task` against a timer: its value, or nothing once `bound` has passed. The loser is
/// cancelled and awaited, so nothing of the task outlives the call; a task must therefore
/// honour cancellation (socket and timer waits do; work on the blocking pool does not).
template <class T>
Task<std::optional<T>> with_deadline(Task<T> task, std::chrono::steady_clock::duration bound) {
  using namespace asio::experimental::awaitable_operators;
  auto wrapped = detail::as_optional(std::move(task));
  auto timer = sleep_for(bound);
  auto raced = co_await (std::move(wrapped) || std::move(timer));
  if (raced.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(raced));
}

/// The same for a task without a value: whether it finished in time.
Task<bool> with_deadline(Task<void> task, std::chrono::steady_clock::duration bound);

template <class F>
Task<std::invoke_result_t<F&>> Runtime::blocking(F f) {
  using R = std::invoke_result_t<F&>;
  using Slot = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
  // The initiation is a named local: g++ 12 destroys lambda temporaries inside a co_await
  // expression twice.
  auto initiation = [this, f = std::move(f)](auto handler) mutable {
    asio::post(pool_, [f = std::move(f), handler = std::move(handler)]() mutable {
      std::tuple<std::exception_ptr, Slot> out{};
      try {
        if constexpr (std::is_void_v<R>) {
          f();
          std::get<1>(out) = true;
        } else {
          std::get<1>(out).emplace(f());
        }
      } catch (...) {
        std::get<0>(out) = std::current_exception();
      }
      auto ex = asio::get_associated_executor(handler);
      asio::dispatch(ex, [out = std::move(out), handler = std::move(handler)]() mutable {
        std::move(handler)(std::move(out));
      });
    });
  };
  auto [ep, slot] =
      co_await asio::async_initiate<decltype(asio::use_awaitable),
                                    void(std::tuple<std::exception_ptr, Slot>)>(
          std::move(initiation), asio::use_awaitable);
  if (ep) std::rethrow_exception(ep);
  if constexpr (!std::is_void_v<R>) co_return std::move(*slot);
}

}  // namespace lirn::platform

#pragma once
// The gateway's threads: a few event loops, each run by one thread, so a request and its
// database round trip stay on one thread from the first byte to the last (handing work
// between threads cost more than the work itself). Connecting to the database blocks and
// runs on a small separate pool.

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/runtime.hpp"

namespace lirn::gateway {

namespace asio = boost::asio;
using platform::Task;

class Workers {
 public:
  /// 0 loops picks one per two cores, between 1 and 4: the database and the clients need
  /// the other cores. `blocking` threads serve connects, which may all happen at once.
  explicit Workers(unsigned loops = 0, unsigned blocking = 2);
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  std::size_t size() const noexcept { return loops_.size(); }
  asio::io_context& io(std::size_t i) { return loops_[i]->io; }
  /// The loop of the calling thread; only valid on a worker thread.
  static std::size_t current();
  /// The next loop for a new client connection.
  std::size_t next() noexcept { return next_++ % loops_.size(); }

  void start();
  /// Stops the loops and joins every thread; pending work is dropped.
  void stop();

  /// Runs `f` on the blocking pool and resumes the caller on its own loop.
  template <class F>
  Task<std::invoke_result_t<F&>> blocking(F f);

 private:
  struct Loop {
    Loop() : io(1), work(asio::make_work_guard(io)) {}
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::thread thread;
  };
  std::vector<std::unique_ptr<Loop>> loops_;
  asio::thread_pool pool_;
  std::size_t next_ = 0;
  bool stopped_ = false;
};

template <class F>
Task<std::invoke_result_t<F&>> Workers::blocking(F f) {
  using R = std::invoke_result_t<F&>;
  static_assert(!std::is_void_v<R>);
  // A named initiation: g++ 12 destroys lambda temporaries of a co_await expression twice.
  auto initiation = [this, f = std::move(f)](auto handler) mutable {
    asio::post(pool_, [f = std::move(f), handler = std::move(handler)]() mutable {
      std::tuple<std::exception_ptr, std::optional<R>> out{};
      try {
        std::get<1>(out).emplace(f());
      } catch (...) {
        std::get<0>(out) = std::current_exception();
      }
      auto ex = asio::get_associated_executor(handler);
      asio::dispatch(ex, [out = std::move(out), handler = std::move(handler)]() mutable {
        std::move(handler)(std::move(out));
      });
    });
  };
  auto out = co_await asio::async_initiate<decltype(asio::use_awaitable),
                                           void(std::tuple<std::exception_ptr, std::optional<R>>)>(
      std::move(initiation), asio::use_awaitable);
  if (std::get<0>(out)) std::rethrow_exception(std::get<0>(out));
  co_return std::move(*std::get<1>(out));
}

}  // namespace lirn::gateway

/*
 * Runs coroutines on worker threads that all call run on one io_context, and keeps a separate
 * thread pool for blocking calls. Each worker records its Runtime in a thread-local variable so
 * that current can find it. stop shuts down the workers before the blocking pool. sleep_for and
 * with_deadline build timeouts from a steady timer on the caller's executor.
 */
#include "platform/runtime.hpp"

#include <algorithm>
#include <exception>
#include <typeinfo>

#include "platform/log.hpp"

namespace lirn::platform {
namespace {
// Set only on worker threads, so any other thread sees null.
thread_local Runtime* current_runtime = nullptr;
}

Runtime& Runtime::current() {
  if (!current_runtime) std::abort();  // only tasks on a runtime may ask
  return *current_runtime;
}

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : work_(asio::make_work_guard(io_)), pool_(blocking_threads ? blocking_threads : 32) {
  // hardware_concurrency may report 0; the max still gives at least two workers.
  if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
  workers_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i)
    workers_.emplace_back([this] {
      current_runtime = this;
      // The work guard keeps run from returning while the queue is empty, so a worker lives until
      // stop.
      io_.run();
    });
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  // A second call, such as the destructor's after an explicit stop, does nothing.
  if (stopped_) return;
  stopped_ = true;
  work_.reset();
  io_.stop();
  for (auto& t : workers_) t.join();
  pool_.stop();
  pool_.join();
}

Task<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

void log_escaped(std::exception_ptr e) noexcept {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    log::error("lirn::platform", "A background task failed: {}", ex.what());
  } catch (...) {
    log::error("lirn::platform", "A background task failed with an exception that is not std::exception");
  }
}

Task<bool> with_deadline(Task<void> task, std::chrono::steady_clock::duration bound) {
  using namespace asio::experimental::awaitable_operators;
  auto timer = sleep_for(bound);
  // The || operator yields a variant whose index names the operand that finished first; the other
  // is cancelled.
  auto raced = co_await (std::move(task) || std::move(timer));
  co_return raced.index() == 0;
}

}  // namespace lirn::platform

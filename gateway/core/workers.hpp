#pragma once
// The gateway's threads: a few event loops, each run by one thread, so a request and its
// database round trip stay on one thread from the first byte to the last (handing work
// between threads cost more than the work itself). Blocking work (connecting, closing) runs
// on the blocking pool of a runtime of its own, whose single worker runs the background
// tasks (the schema watcher, the pool's reaper).

#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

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
  /// The runtime whose blocking pool serves the loops.
  platform::Runtime& runtime() noexcept { return runtime_; }

  void start();
  /// Stops the loops and joins every thread; pending work is dropped.
  void stop();

 private:
  struct Loop {
    Loop() : io(1), work(asio::make_work_guard(io)) {}
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::thread thread;
  };
  std::vector<std::unique_ptr<Loop>> loops_;
  platform::Runtime runtime_;
  std::size_t next_ = 0;
  bool stopped_ = false;
};

}  // namespace lirn::gateway

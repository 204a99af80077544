#pragma once
// A fixed-size pool of authenticator connections, shared by the event loops. Waiting for a
// slot holds no thread, and waiters are served first come, first served. Idle connections
// are kept per loop and reused last-in first-out, so a loop mostly gets back a connection
// whose socket it already watches, and few sockets stay warm under light load.

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "core/pg.hpp"
#include "core/workers.hpp"

namespace lirn::gateway {

class Pool {
 public:
  Pool(std::string uri, std::size_t size, Workers& workers);

  enum class Fault { none, timeout, connect };
  struct Lease {
    std::unique_ptr<Connection> conn;
    Fault fault = Fault::none;
    std::string error;
  };

  /// Waits up to `timeout` for a free slot, connecting when the slot has no connection. The
  /// connection comes bound to the caller's loop.
  Task<Lease> acquire(std::chrono::milliseconds timeout);
  /// Returns a connection; a broken one (or none) is dropped and its slot passed on.
  void release(std::unique_ptr<Connection> conn);

  const std::string& uri() const noexcept { return uri_; }

 private:
  struct Waiter {
    Waiter(asio::io_context& io, std::chrono::milliseconds timeout) : timer(io, timeout) {}
    asio::steady_timer timer;
    std::size_t loop = 0;
    bool granted = false;
    std::unique_ptr<Connection> conn;
  };
  // With the lock held: takes a slot and, if there is one, an idle connection.
  std::unique_ptr<Connection> take_idle(std::size_t loop);
  // With the lock held: an idle connection for a slot already taken, or none.
  std::unique_ptr<Connection> pop_idle(std::size_t loop);

  std::string uri_;
  std::size_t size_;
  Workers& workers_;
  std::mutex m_;
  std::vector<std::vector<std::unique_ptr<Connection>>> idle_;  // per loop
  std::deque<Waiter*> waiters_;
  std::size_t in_use_ = 0;
};

}  // namespace lirn::gateway

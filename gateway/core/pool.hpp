#pragma once
// A fixed-size pool of authenticator connections. Callers run on the blocking pool, so
// waiting here never holds an event-loop thread. Idle connections are reused last-in
// first-out, which keeps few sockets warm under light load.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/pg.hpp"

namespace lirn::gateway {

class Pool {
 public:
  Pool(std::string uri, std::size_t size) : uri_(std::move(uri)), size_(size) {}

  enum class Fault { none, timeout, connect };
  struct Lease {
    std::unique_ptr<Connection> conn;
    Fault fault = Fault::none;
    std::string error;
  };

  /// Waits up to `timeout` for a free slot, connecting when the slot has no connection.
  Lease acquire(std::chrono::milliseconds timeout);
  /// Returns a connection; a broken one is dropped and its slot freed.
  void release(std::unique_ptr<Connection> conn);

  const std::string& uri() const noexcept { return uri_; }

 private:
  std::string uri_;
  std::size_t size_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::size_t in_use_ = 0;
};

}  // namespace lirn::gateway

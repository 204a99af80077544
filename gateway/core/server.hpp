#pragma once
// HTTP/1.1 on 127.0.0.1: one coroutine per connection, bounded request sizes and deadlines.
// Each connection stays on one event loop, which also runs its requests' database work.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include <boost/asio/ip/tcp.hpp>

#include "core/gateway.hpp"
#include "core/http_head.hpp"
#include "platform/result.hpp"
#include "core/workers.hpp"

namespace lirn::gateway {

/// Request bodies held at once, across all connections, counted as they arrive: a body that
/// cannot grow into it is refused with 503.
inline constexpr std::size_t kBodiesInFlight = 64 * 1024 * 1024;
/// A body's hold grows by this much at a time, and a body no larger holds only from the whole
/// bound; a larger one must leave `kSmallBodiesReserve` of it free, so the application's small
/// writes get in while large bodies fill the rest.
inline constexpr std::size_t kBodyStep = 64 * 1024;
inline constexpr std::size_t kSmallBodiesReserve = 8 * 1024 * 1024;
/// While the database has a body it is held three times: its text, the statement's parameter
/// and the connection's send buffer.
inline constexpr std::size_t kBodyCopies = 3;

/// Bytes of request bodies in flight: taken as a body arrives, given back with its request.
class BodyBudget {
 public:
  explicit BodyBudget(std::size_t bound) : bound_(bound) {}
  /// Takes `n` bytes if `keep_free` bytes of the bound stay free after it.
  bool take(std::size_t n, std::size_t keep_free = 0) noexcept;
  void give(std::size_t n) noexcept;
  std::size_t used() const noexcept { return used_.load(); }

 private:
  const std::size_t bound_;
  std::atomic<std::size_t> used_{0};
};

struct Deadline;
class Session;

class Server {
 public:
  Server(Gateway& gateway, Workers& workers);

  /// Binds 127.0.0.1:`port` (0: any free port) and returns the bound port.
  platform::Result<std::uint16_t> listen(std::uint16_t port);
  void start();
  /// Stops accepting and ends every session (their reads and writes are cancelled), waiting
  /// up to `bound` while the loops still run; a session waiting on the database ends when its
  /// answer comes.
  void stop(std::chrono::milliseconds bound = std::chrono::seconds(5));
  /// Whether every session has ended.
  bool drained();

 private:
  friend class Session;
  platform::Task<void> accept_loop();
  /// Closes the connection that has waited longest for its next request; false when every
  /// open connection is busy with one.
  bool close_oldest_idle();

  Gateway& gateway_;
  Workers& workers_;
  boost::asio::ip::tcp::acceptor acceptor_;
  BodyBudget bodies_{kBodiesInFlight};
  std::size_t max_connections_ = 0;  // from the descriptor limit, at listen
  std::mutex open_mutex_;
  std::list<std::shared_ptr<Deadline>> open_;  // every session's deadline
};

}  // namespace lirn::gateway

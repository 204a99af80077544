#include "core/server.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/log.hpp"
#include "core/session.hpp"

namespace lirn::gateway {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Descriptors kept for the pool, the log and the blocking connects; the rest take clients.
constexpr std::size_t kSpareDescriptors = 32;
constexpr std::size_t kMinConnections = 16;
constexpr std::size_t kMaxConnections = 10000;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

platform::Task<void> serve(Server& server, tcp::socket socket) {
  Session session(server, std::move(socket));
  co_await session.run();
}

bool out_of_room(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

}  // namespace

Server::Server(Gateway& gateway, Workers& workers)
    : gateway_(gateway), workers_(workers), acceptor_(workers.io(0)) {}

bool BodyBudget::take(std::size_t n, std::size_t keep_free) noexcept {
  std::size_t used = used_.load();
  do {
    const std::size_t left = bound_ - std::min(used, bound_);
    if (n > left || left - n < keep_free) return false;
  } while (!used_.compare_exchange_weak(used, used + n));
  return true;
}

void BodyBudget::give(std::size_t n) noexcept { used_.fetch_sub(n); }

platform::Result<std::uint16_t> Server::listen(std::uint16_t port) {
  // Clients get what the descriptor limit leaves, raised to its hard maximum first.
  rlimit nofile{};
  if (::getrlimit(RLIMIT_NOFILE, &nofile) == 0) {
    if (nofile.rlim_cur < nofile.rlim_max) {
      rlimit raised = nofile;
      raised.rlim_cur = std::min<rlim_t>(nofile.rlim_max, 65536);
      if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) nofile = raised;
    }
    std::size_t limit = nofile.rlim_cur == RLIM_INFINITY ? kMaxConnections : static_cast<std::size_t>(nofile.rlim_cur);
    max_connections_ = std::clamp(limit > kSpareDescriptors ? limit - kSpareDescriptors : 0, kMinConnections,
                                  kMaxConnections);
  } else {
    max_connections_ = 1000;
  }
  boost::system::error_code ec;
  tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
  acceptor_.open(ep.protocol(), ec);
  if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(ep, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return platform::errorf("Cannot listen on 127.0.0.1:{}: {}.", port, ec.message());
  return acceptor_.local_endpoint().port();
}

void Server::start() { spawn(workers_.io(0).get_executor(), accept_loop()); }

void Server::stop(std::chrono::milliseconds bound) {
  asio::post(acceptor_.get_executor(), [this] {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
  });
  // Every session ends while the loops still run: one left suspended would be destroyed with
  // its loop, after the server and the gateway it refers to.
  {
    std::lock_guard lk(open_mutex_);
    for (auto& d : open_) {
      asio::post(d->timer.get_executor(), [d] {
        if (d->done) return;
        d->expired = true;
        boost::system::error_code ignored;
        d->socket->cancel(ignored);
        d->timer.cancel();
      });
    }
  }
  const auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    {
      std::lock_guard lk(open_mutex_);
      if (open_.empty()) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool Server::drained() {
  std::lock_guard lk(open_mutex_);
  return open_.empty();
}

bool Server::close_oldest_idle() {
  std::shared_ptr<Deadline> oldest;
  {
    std::lock_guard lk(open_mutex_);
    std::int64_t best = 0;
    for (auto& d : open_) {
      std::int64_t since = d->idle_since.load();
      if (since != 0 && (best == 0 || since < best)) {
        best = since;
        oldest = d;
      }
    }
    if (!oldest) return false;
    oldest->idle_since = 0;  // claimed: no other look picks it
  }
  // Closed on its own loop; a request that arrived meanwhile is served.
  asio::post(oldest->timer.get_executor(), [d = oldest] {
    if (d->done || !d->waiting) return;
    d->expired = true;
    boost::system::error_code ignored;
    d->socket->cancel(ignored);
  });
  return true;
}

platform::Task<void> Server::accept_loop() {
  asio::steady_timer pause(acceptor_.get_executor());
  std::chrono::milliseconds backoff{0};
  for (;;) {
    // Connections are dealt to the loops in turn; each stays on its loop.
    asio::io_context& loop = workers_.io(workers_.next());
    auto [ec, socket] = co_await acceptor_.async_accept(loop, use_tuple);
    if (ec == asio::error::operation_aborted) co_return;
    if (out_of_room(ec)) {
      // Accepting again at once would fail again and spin: make room, then wait a growing while.
      if (backoff.count() == 0)
        glog::at(LogLevel::error, "Cannot accept connections: {}; closing idle ones and retrying", ec.message());
      close_oldest_idle();
      backoff = std::clamp(backoff * 2, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
      pause.expires_after(backoff);
      (void)co_await pause.async_wait(use_tuple);
      continue;
    }
    if (ec) continue;
    backoff = std::chrono::milliseconds(0);
    std::size_t open;
    {
      std::lock_guard lk(open_mutex_);
      open = open_.size();
    }
    // At the cap the connection waiting longest for a request makes room; when all are busy
    // the newcomer is turned away.
    if (open >= max_connections_ && !close_oldest_idle()) {
      boost::system::error_code ignored;
      socket.close(ignored);
      continue;
    }
    // Small responses on kept-alive connections must not wait for delayed acknowledgements.
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    spawn(loop.get_executor(), serve(*this, std::move(socket)));
  }
}

}  // namespace lirn::gateway

#include "core/pool.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>

namespace lirn::gateway {

Pool::Pool(std::string uri, std::size_t size, Workers& workers)
    : uri_(std::move(uri)), size_(size), workers_(workers), idle_(workers.size()) {}

std::unique_ptr<Connection> Pool::take_idle(std::size_t loop) {
  ++in_use_;
  return pop_idle(loop);
}

std::unique_ptr<Connection> Pool::pop_idle(std::size_t loop) {
  auto take = [](std::vector<std::unique_ptr<Connection>>& stack) {
    auto c = std::move(stack.back());
    stack.pop_back();
    return c;
  };
  if (!idle_[loop].empty()) return take(idle_[loop]);
  for (auto& stack : idle_)
    if (!stack.empty()) return take(stack);
  return nullptr;
}

Task<Pool::Lease> Pool::acquire(std::chrono::milliseconds timeout) {
  Lease lease;
  const std::size_t loop = Workers::current();
  bool have_slot = false;
  {
    std::lock_guard lk(m_);
    if (in_use_ < size_ && waiters_.empty()) {
      lease.conn = take_idle(loop);
      have_slot = true;
    }
  }
  if (!have_slot) {
    Waiter w(workers_.io(loop), timeout);
    w.loop = loop;
    // Joining the queue and starting the wait happen under the lock, so a release that
    // grants this waiter always finds its wait to cancel.
    auto initiate = [this, &w](auto handler) {
      std::lock_guard lk(m_);
      if (in_use_ < size_ && waiters_.empty()) {
        w.conn = take_idle(w.loop);
        w.granted = true;
        auto ex = asio::get_associated_executor(handler);
        asio::post(ex, [h = std::move(handler)]() mutable { std::move(h)(boost::system::error_code{}); });
        return;
      }
      waiters_.push_back(&w);
      w.timer.async_wait(std::move(handler));
    };
    auto token = asio::as_tuple(asio::use_awaitable);
    (void)co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(initiate, token);
    {
      std::lock_guard lk(m_);
      if (w.granted) {
        lease.conn = std::move(w.conn);
        have_slot = true;
      } else {
        waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &w));
      }
    }
    if (!have_slot) {
      lease.fault = Fault::timeout;
      co_return lease;
    }
  }
  // A connection the server dropped while it sat idle (pg_terminate_backend, a restart) is
  // found before anything is sent: the request goes to the next one, or a fresh one.
  while (lease.conn && !lease.conn->alive()) {
    lease.conn.reset();
    std::lock_guard lk(m_);
    lease.conn = pop_idle(loop);
  }
  if (!lease.conn) {
    const std::string* uri = &uri_;
    std::string* error = &lease.error;
    auto open = [uri, error]() -> PGconn* { return connect_blocking(*uri, *error).release(); };
    PGconn* raw = co_await workers_.blocking(std::move(open));
    if (raw) lease.conn = std::make_unique<Connection>(PgConnPtr(raw));
    if (!lease.conn || !lease.conn->healthy()) {
      if (lease.error.empty()) lease.error = "The database connection could not be set up.";
      lease.conn.reset();
      release(nullptr);
      lease.fault = Fault::connect;
      co_return lease;
    }
  }
  if (!lease.conn->bind(workers_.io(loop), loop)) {
    lease.conn.reset();
    release(nullptr);
    lease.error = "The database socket could not be watched.";
    lease.fault = Fault::connect;
  }
  co_return lease;
}

void Pool::release(std::unique_ptr<Connection> conn) {
  if (conn && !conn->healthy()) conn.reset();  // closed outside the lock
  std::lock_guard lk(m_);
  if (!waiters_.empty()) {
    // The slot passes straight to the first waiter, with this connection or none.
    Waiter* w = waiters_.front();
    waiters_.pop_front();
    w->granted = true;
    w->conn = std::move(conn);
    w->timer.cancel();
    return;
  }
  --in_use_;
  if (conn) idle_[conn->loop()].push_back(std::move(conn));
}

}  // namespace lirn::gateway

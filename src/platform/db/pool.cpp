/*
 * Keeps a bounded set of connections that callers lease and hand back. size_ counts every
 * connection open or being opened, idle_ holds the returned ones with the time they came back, and
 * waiters_ queues callers in arrival order; all three are guarded by m_. acquire takes an idle
 * connection, reserves a slot to open one, or queues a Waiter; release and failures pass a
 * connection or a free slot straight to the oldest waiter. A PooledConnection returns its
 * connection on destruction, and a reaper timer periodically closes expired idle ones.
 */
#include "platform/db/pool.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <fmt/format.h>

#include "platform/db/conninfo.hpp"
#include "platform/log.hpp"

namespace lirn::platform::db {
namespace {

constexpr std::string_view kTarget = "lirn::platform::db";

DbError closed_error() {
  return DbError{ErrorKind::pool_closed, {}, "The database pool is closed."};
}

}  // namespace

// One queued acquire. Whoever serves it fills the fields below, sets done and cancels the timer to
// wake it; if the wait ends with done unset, it timed out or was cancelled.
struct Pool::Waiter {
  // The timer is only touched under the pool's lock: waits start and hand-overs cancel there.
  explicit Waiter(asio::any_io_executor ex, Connection::Clock::time_point deadline)
      : timer(ex, deadline) {}
  asio::steady_timer timer;
  // Written under the pool's lock by whoever serves this waiter.
  bool done = false;
  bool slot = false;  // may open a connection of its own (already counted in size_)
  bool closed = false;
  std::unique_ptr<Connection> conn;
};

// ---- PooledConnection ----

PooledConnection& PooledConnection::operator=(PooledConnection&& o) noexcept {
  // The connection held so far goes back to its pool before the other's is taken, so none is lost.
  if (this != &o) {
    give_back();
    pool_ = std::move(o.pool_);
    conn_ = std::move(o.conn_);
  }
  return *this;
}

PooledConnection::~PooledConnection() { give_back(); }

void PooledConnection::give_back() {
  // Without a pool the connection is simply destroyed; both members are cleared so a later call
  // does nothing.
  if (pool_ && conn_) pool_->release(std::move(conn_));
  conn_.reset();
  pool_.reset();
}

void PooledConnection::discard() {
  if (conn_) conn_->close();
  give_back();
}

// ---- Pool ----

Pool::Pool(Runtime& rt, std::string conninfo, PoolOptions options)
    : rt_(rt),
      conninfo_(std::move(conninfo)),
      display_(redact_conninfo(conninfo_)),
      options_(options) {
  // At least one connection, so acquire always has a slot to open or a connection to wait for.
  options_.max_connections = std::max<std::size_t>(1, options_.max_connections);
}

Pool::~Pool() {
  close();
  // Cancelling the timer ends reaper_loop's wait with an error, so the loop returns.
  if (reaper_) reaper_->cancel();
}

Task<Result<std::shared_ptr<Pool>>> Pool::open(Runtime& rt, std::string conninfo,
                                               PoolOptions options) {
  std::shared_ptr<Pool> pool(new Pool(rt, std::move(conninfo), options));
  log::debug(kTarget, "Opening a database pool on {}", pool->display_);
  {
    // Opening one connection up front makes a bad connection string or unreachable server fail
    // here; leaving the scope returns that connection to the idle list before the reaper starts.
    auto first = co_await pool->acquire();
    if (!first) co_return std::move(first).take_error();
  }  // back to the idle list
  pool->start_reaper();
  co_return pool;
}

std::shared_ptr<Pool> Pool::create(Runtime& rt, std::string conninfo, PoolOptions options) {
  // Unlike open, connects nothing until the first acquire.
  std::shared_ptr<Pool> pool(new Pool(rt, std::move(conninfo), options));
  pool->start_reaper();
  return pool;
}

bool Pool::expired(const Connection& c, Connection::Clock::time_point idle_since,
                   Connection::Clock::time_point now) const {
  // Either limit is enough: with a 30-minute max_lifetime, a connection created 31 minutes ago is
  // expired even if it was used a second ago.
  return now - c.created_at() >= options_.max_lifetime ||
         now - idle_since >= options_.idle_timeout;
}

Task<Result<std::unique_ptr<Connection>, DbError>> Pool::open_connection() {
  auto c = co_await Connection::connect(rt_, conninfo_, options_.application_name);
  if (!c) co_return std::move(c).take_error();
  co_return std::make_unique<Connection>(std::move(c).value());
}

// Caller holds m_. Passes a freed slot to the oldest waiter by counting it in size_ on the
// waiter's behalf; the waiter then opens its own connection. With no waiters the slot simply stays
// free.
void Pool::hand_slot_locked() {
  if (waiters_.empty()) return;
  auto w = std::move(waiters_.front());
  waiters_.pop_front();
  ++size_;
  w->slot = true;
  w->done = true;
  w->timer.cancel();
}

Task<Result<PooledConnection, DbError>> Pool::acquire() {
  // Holding a shared_ptr keeps the pool alive across the suspensions below.
  auto self = shared_from_this();
  auto ex = co_await asio::this_coro::executor;
  // Read before waiting so that a wake-up can be told apart as cancellation rather than time-out.
  auto cs = co_await asio::this_coro::cancellation_state;
  const auto deadline = Connection::Clock::now() + options_.acquire_timeout;
  std::unique_ptr<Connection> conn;
  Connection::Clock::time_point idle_since{};
  bool open_new = false;
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard lk(m_);
    if (closed_) co_return closed_error();
    // Only when nobody waits: a newcomer must not overtake earlier callers.
    if (waiters_.empty()) {
      if (!idle_.empty()) {
        // The most recently used one on this executor, else the most recently used one.
        auto it = std::find_if(idle_.rbegin(), idle_.rend(),
                               [&](const Idle& i) { return i.conn->executor() == ex; });
        // The reverse search finds the most recently returned connection on this executor, and
        // base() converts back to the same element. With none on this executor it takes the back
        // of the deque, the newest overall.
        auto pick = it == idle_.rend() ? std::prev(idle_.end()) : std::prev(it.base());
        conn = std::move(pick->conn);
        idle_since = pick->since;
        idle_.erase(pick);
      } else if (size_ < options_.max_connections) {
        // The slot is counted under the lock before connecting, so concurrent callers cannot open
        // more than max_connections.
        ++size_;
        open_new = true;
      }
    }
    if (!conn && !open_new) {
      waiter = std::make_shared<Waiter>(ex, deadline);
      waiters_.push_back(waiter);
    }
  }

  if (waiter) {
    // The wait is queued under the pool's lock, the lock that hand-overs take: one that came
    // in between is seen here, and one that comes later finds the wait there to cancel.
    auto park = [this, waiter](auto handler) {
      std::lock_guard lk(m_);
      if (waiter->done) {
        auto hex = asio::get_associated_executor(handler);
        // A hand-over made before this point cancelled a timer that was not yet waited on, which
        // does not wake a later wait, so completion is posted to the handler's executor instead of
        // sleeping until the deadline.
        asio::post(hex, [h = std::move(handler)]() mutable { std::move(h)(boost::system::error_code{}); });
        return;
      }
      waiter->timer.async_wait(std::move(handler));
    };
    auto token = asio::as_tuple(asio::use_awaitable);
    (void)co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(park, token);
    std::lock_guard lk(m_);
    // The timer's error code is ignored: done alone tells a hand-over from a time-out or
    // cancellation. An unserved waiter must leave the queue here, or a later release would hand it
    // a connection nobody takes.
    if (!waiter->done) {
      waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), waiter), waiters_.end());
      if (cs.cancelled() != asio::cancellation_type::none)
        co_return DbError{ErrorKind::canceled, {}, "Waiting for a database connection was cancelled."};
      co_return DbError{ErrorKind::pool_timeout, {},
                        fmt::format("Timed out after {} waiting for a database connection "
                                    "(all {} connections are in use).",
                                    seconds_text(options_.acquire_timeout),
                                    options_.max_connections)};
    }
    if (waiter->closed) co_return closed_error();
    conn = std::move(waiter->conn);
    // A handed-over connection was just in use, so its idle time starts now and only its lifetime
    // can make it stale.
    idle_since = Connection::Clock::now();
    open_new = waiter->slot;
  }

  if (conn) {
    bool stale = expired(*conn, idle_since, Connection::Clock::now());
    // The executor and statement timeout are set on every lease, since the connection may have
    // served another executor before.
    if (!stale && (!options_.test_before_acquire || conn->check_alive())) {
      conn->bind_executor(ex);
      conn->set_statement_timeout(options_.statement_timeout);
      co_return PooledConnection(self, std::move(conn));
    }
    // Replace it in its own slot, keeping this caller's place.
    conn.reset();
    open_new = true;
  }

  auto fresh = co_await open_connection();
  if (!fresh) {
    std::lock_guard lk(m_);
    // The reserved slot is given back and passed to the next waiter, which then tries to open its
    // own connection.
    --size_;
    hand_slot_locked();
    co_return std::move(fresh).take_error();
  }
  fresh.value()->set_statement_timeout(options_.statement_timeout);
  co_return PooledConnection(self, std::move(fresh).value());
}

void Pool::release(std::unique_ptr<Connection> conn) {
  auto now = Connection::Clock::now();
  std::unique_lock lk(m_);
  bool keep = !closed_ && !conn->broken() && !conn->in_transaction() && !conn->in_pipeline() &&
              now - conn->created_at() < options_.max_lifetime;
  // A connection not worth keeping frees its slot for the oldest waiter; the lock is dropped
  // before the connection is destroyed so closing it does not run under m_.
  if (!keep) {
    --size_;
    hand_slot_locked();
    lk.unlock();
    conn.reset();
    return;
  }
  // Handing straight to the oldest waiter keeps arrival order; the idle list only fills when
  // nobody waits.
  if (!waiters_.empty()) {
    auto w = std::move(waiters_.front());
    waiters_.pop_front();
    w->conn = std::move(conn);
    w->done = true;
    w->timer.cancel();
    return;
  }
  idle_.push_back(Idle{std::move(conn), now});
}

// A statement that found its connection dead before any of it was sent goes out again on
// another one; after a server restart every idle connection may be dead, so as many tries
// as the pool holds connections, and one more for a fresh one.
Task<Result<Rows, DbError>> Pool::execute(std::string sql, std::vector<Param> params) {
  // sql and params are copied into each try so they remain for the next one. With max_connections
  // 3, attempts 0 to 3 run, four tries in all, and the dead connection is discarded before each
  // retry.
  for (std::size_t attempt = 0;; ++attempt) {
    auto c = co_await acquire();
    if (!c) co_return std::move(c).take_error();
    auto r = co_await (*c)->execute(sql, params);
    if (r || !(*c)->failed_unsent() || attempt >= options_.max_connections) co_return r;
    c->discard();
  }
}

// Same retry rule and count as execute.
Task<Result<Rows, DbError>> Pool::execute_script(std::string sql) {
  for (std::size_t attempt = 0;; ++attempt) {
    auto c = co_await acquire();
    if (!c) co_return std::move(c).take_error();
    auto r = co_await (*c)->execute_script(sql);
    if (r || !(*c)->failed_unsent() || attempt >= options_.max_connections) co_return r;
    c->discard();
  }
}

// A second call returns at once. Idle connections are taken out under the lock and destroyed after
// it; leased ones stay counted in size_ until release sees closed_ and drops them. Every waiter is
// woken with closed set.
void Pool::close() {
  std::deque<Idle> idle;
  {
    std::lock_guard lk(m_);
    if (closed_) return;
    closed_ = true;
    idle.swap(idle_);
    size_ -= idle.size();
    for (auto& w : waiters_) {
      w->closed = true;
      w->done = true;
      w->timer.cancel();
    }
    waiters_.clear();
  }
  idle.clear();
}

Pool::Stats Pool::stats() const {
  std::lock_guard lk(m_);
  return Stats{size_, idle_.size(), waiters_.size()};
}

void Pool::reap() {
  std::deque<Idle> old;
  auto now = Connection::Clock::now();
  {
    std::lock_guard lk(m_);
    for (auto it = idle_.begin(); it != idle_.end();) {
      // size_ is re-read after each removal, so at least min_connections stay open even when
      // expired. Removed connections are destroyed after the lock is released.
      if (size_ > options_.min_connections && expired(*it->conn, it->since, now)) {
        old.push_back(std::move(*it));
        it = idle_.erase(it);
        --size_;
      } else {
        ++it;
      }
    }
  }
  old.clear();
}

namespace {

// Holds only a weak_ptr, locked for each tick, so the loop does not keep the pool alive between
// ticks; it ends when the timer is cancelled or the pool is gone.
Task<void> reaper_loop(std::weak_ptr<Pool> weak, std::shared_ptr<asio::steady_timer> timer,
                       std::chrono::milliseconds period, void (*tick)(Pool&)) {
  for (;;) {
    timer->expires_after(period);
    auto [ec] = co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    auto pool = weak.lock();
    if (!pool) co_return;
    tick(*pool);
  }
}

}  // namespace

void Pool::start_reaper() {
  // Half the shorter limit, at least 10 ms: idle_timeout 10 min and max_lifetime 30 min give a
  // 5-minute period, so an expired idle connection lingers about that long at most.
  auto period = std::min(options_.idle_timeout, options_.max_lifetime) / 2;
  period = std::max(period, std::chrono::milliseconds(10));
  reaper_ = std::make_shared<asio::steady_timer>(rt_.executor());
  rt_.spawn(reaper_loop(weak_from_this(), reaper_, period, [](Pool& p) { p.reap(); }));
}

}  // namespace lirn::platform::db

#pragma once
// The connection pool. Connections are opened on demand up to a maximum, handed out to
// callers in arrival order, tested before each hand-out, and closed when idle or old.

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/connection.hpp"

namespace lirn::platform::db {

struct PoolOptions {
  std::size_t max_connections = 10;
  /// Connections kept open while idle; none, so an idle application holds no sessions
  /// (idle ones close after `idle_timeout`).
  std::size_t min_connections = 0;
  std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds idle_timeout = std::chrono::minutes(10);
  std::chrono::milliseconds max_lifetime = std::chrono::minutes(30);
  bool test_before_acquire = true;
  /// The longest wait for one statement's answer; no healthy statement of the application
  /// comes near it (index builds of a migration on a large archive take minutes at most),
  /// while a wedged server no longer holds a command for ever.
  std::chrono::milliseconds statement_timeout = std::chrono::minutes(10);
  /// Shown in pg_stat_activity for the pool's sessions; empty keeps the connection string's.
  /// A view of static text: the options stay trivially destructible, which coroutine frames
  /// of g++ 12 need of values passed by copy.
  std::string_view application_name;
};

class Pool;

/// A connection on loan from a pool; it goes back (or is closed) when this is destroyed.
class PooledConnection {
 public:
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&&) noexcept;
  PooledConnection(const PooledConnection&) = delete;
  PooledConnection& operator=(const PooledConnection&) = delete;
  ~PooledConnection();

  Connection& operator*() { return *conn_; }
  Connection* operator->() { return conn_.get(); }
  /// Closes the connection instead of returning it.
  void discard();

 private:
  friend class Pool;
  PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn)
      : pool_(std::move(pool)), conn_(std::move(conn)) {}
  void give_back();

  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Connection> conn_;
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  /// Opens a pool and obtains its first connection at once, so a server that does not
  /// answer fails here. The error is the client's text.
  static Task<Result<std::shared_ptr<Pool>>> open(Runtime& rt, std::string conninfo,
                                                  PoolOptions options = {});
  /// A pool that connects only when asked for a connection, for a caller that must start
  /// while the server is away (it answers each request with the reason instead).
  static std::shared_ptr<Pool> create(Runtime& rt, std::string conninfo, PoolOptions options = {});
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  /// A connection, waiting behind earlier callers at most `acquire_timeout`. Its socket is
  /// watched by the caller's executor; an idle connection already watched there is preferred,
  /// so a caller with event loops of its own mostly gets one without moving it.
  Task<Result<PooledConnection, DbError>> acquire();

  /// Acquire, execute, release.
  Task<Result<Rows, DbError>> execute(std::string sql, std::vector<Param> params = {});
  Task<Result<Rows, DbError>> execute_script(std::string sql);

  /// Closes idle connections, fails every waiter, and refuses further acquires; connections
  /// on loan close when they come back.
  void close();

  struct Stats {
    std::size_t size;     // open or being opened
    std::size_t idle;
    std::size_t waiting;
  };
  Stats stats() const;
  const PoolOptions& options() const noexcept { return options_; }
  /// The connection string with its password cut out.
  const std::string& display_name() const noexcept { return display_; }
  Runtime& runtime() noexcept { return rt_; }

 private:
  struct Idle {
    std::unique_ptr<Connection> conn;
    Connection::Clock::time_point since;
  };
  struct Waiter;
  struct Grant;

  Pool(Runtime& rt, std::string conninfo, PoolOptions options);
  friend class PooledConnection;
  void release(std::unique_ptr<Connection> conn);
  // Called with the lock held when a slot frees up (a connection closed).
  void hand_slot_locked();
  bool expired(const Connection& c, Connection::Clock::time_point idle_since,
               Connection::Clock::time_point now) const;
  Task<Result<std::unique_ptr<Connection>, DbError>> open_connection();
  void start_reaper();
  void reap();

  Runtime& rt_;
  std::string conninfo_;
  std::string display_;
  PoolOptions options_;

  mutable std::mutex m_;
  std::deque<Idle> idle_;
  std::deque<std::shared_ptr<Waiter>> waiters_;
  std::size_t size_ = 0;
  bool closed_ = false;
  std::shared_ptr<asio::steady_timer> reaper_;
};

}  // namespace lirn::platform::db

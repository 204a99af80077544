#pragma once
// One libpq connection. Connecting runs on the runtime's blocking pool; statements then run
// non-blocking on the socket, so waiting for the server holds no thread. A connection serves
// one statement at a time: one task uses it, the pool hands it to the next.

#include <chrono>
#include <memory>
#include <mutex>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <libpq-fe.h>

#include "platform/db/error.hpp"
#include "platform/db/param.hpp"
#include "platform/db/rows.hpp"
#include "platform/runtime.hpp"

namespace lirn::platform::db {

struct ConnDeleter {
  void operator()(PGconn* c) const noexcept { PQfinish(c); }
};
using ConnHandle = std::unique_ptr<PGconn, ConnDeleter>;

/// One statement of a pipelined round trip (`run_steps`).
struct Step {
  std::string sql;
  std::vector<Param> params;
  /// Kept as a named statement on the connection, so the next round trip skips parsing.
  bool prepare = false;
};

struct StepsOutcome {
  std::vector<Rows> results;     // one per step, in order, up to the first failure
  std::optional<DbError> error;  // the first failure
  std::size_t failed_step = 0;
};

class Connection {
 public:
  using Clock = std::chrono::steady_clock;

  /// Connects with a libpq URI or key/value string. A connection time-out of 10 s applies
  /// unless the string sets one. The error is libpq's text (never holding the password).
  static Task<Result<Connection, DbError>> connect(Runtime& rt, std::string conninfo);
  /// The same with the name pg_stat_activity shows (empty: what the string says), which
  /// must outlive the call. The socket is watched by the caller's executor.
  static Task<Result<Connection, DbError>> connect(Runtime& rt, std::string conninfo,
                                                   std::string_view application_name);

  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  /// One statement with typed parameters (extended protocol; `$1`, `$2`... in `sql`).
  Task<Result<Rows, DbError>> execute(std::string sql, std::vector<Param> params = {});
  /// One or more statements without parameters (simple protocol); answers the last
  /// statement's rows, or the first error.
  Task<Result<Rows, DbError>> execute_script(std::string sql);

  /// Pipeline mode: statements go out without waiting for the answers before them, each
  /// followed by a sync, so each runs in its own implicit transaction and a failing one
  /// leaves the others alone. Answers come back in the order the statements were sent.
  /// Only on an idle connection; leave it with `exit_pipeline` once every answer is read.
  DbStatus enter_pipeline();
  /// Queues one statement with typed parameters; it goes out with the next flush.
  DbStatus send_pipelined(const std::string& sql, const std::vector<Param>& params);
  /// Sends everything queued (reading meanwhile, so a server busy answering never stalls us).
  Task<DbStatus> flush_pipeline();
  /// The answer of the oldest statement not yet answered.
  Task<Result<Rows, DbError>> next_pipelined();
  DbStatus exit_pipeline();
  bool in_pipeline() const noexcept;

  /// Every step in one pipeline with one sync at its end: a single round trip, and a single
  /// implicit transaction unless the steps open their own. After the first failure the server
  /// skips the remaining steps; the outcome holds the answers before it and the failure with
  /// its step. A connection lost midway is broken (`failed_unsent` tells whether nothing of it
  /// took effect). Bounded by the statement time-out like any statement.
  Task<StepsOutcome> run_steps(std::span<const Step> steps);
  /// Drops the named statements when what they were prepared against has changed
  /// (`generation` differs from the last one seen).
  Task<void> sync_prepared(std::uint64_t generation);
  /// Rolls back a transaction left open or failed, so the connection can be pooled again;
  /// a connection that cannot be brought back is marked broken.
  Task<void> ensure_idle();

  /// Waits up to `bound` for notifications (LISTEN) and answers their payloads; none when
  /// the bound passed first. An error when the connection was lost.
  Task<Result<std::vector<std::string>, DbError>> wait_notifications(
      std::chrono::milliseconds bound);

  /// Moves the socket's readiness to `ex` (another event loop); only while nothing waits on it.
  void bind_executor(const asio::any_io_executor& ex);
  asio::any_io_executor executor() const;

  /// Whether the connection still looks usable, without a round trip: libpq's state, no
  /// transaction or pipeline left open, and no end-of-stream or error waiting on the socket.
  bool check_alive();
  bool in_transaction() const;
  /// Whether the last statement failed because the connection was dead before the statement
  /// could take effect (gone before it was sent, or a session the server was stopping):
  /// sending it again elsewhere cannot apply it twice.
  bool failed_unsent() const noexcept { return failed_unsent_; }
  bool broken() const noexcept { return broken_ || !conn_ || PQstatus(conn_.get()) != CONNECTION_OK; }

  /// The literal `value` quoted for this connection's encoding, for statements that take no
  /// parameters (ALTER ROLE ... PASSWORD).
  Result<std::string, DbError> quote_literal(std::string_view value);
  /// The SCRAM verifier of `password` for `role`, computed here, so the clear text never
  /// reaches the server or its logs.
  Result<std::string, DbError> encrypt_password(std::string_view role, std::string_view password);

  /// The longest wait for the server's answer to one statement (zero: none). At the bound the
  /// statement is cancelled on the server and the connection is marked broken, since its
  /// protocol is left mid-answer; the error says the server did not answer in time.
  void set_statement_timeout(std::chrono::milliseconds bound) noexcept { statement_timeout_ = bound; }

  Clock::time_point created_at() const noexcept { return created_; }
  PGconn* native() const noexcept { return conn_.get(); }

  /// Closes the connection; the destructor does the same. PQfinish runs on the runtime's
  /// blocking pool (it may wait on a server that no longer answers); one the pool never runs
  /// happens when the pool is destroyed.
  void close() noexcept;

 private:
  Connection(Runtime& rt, ConnHandle conn, asio::any_io_executor ex);
  struct RoundTrip;
  // One command queued by a round trip, so its answer can be matched: a step's prepare or
  // its run.
  struct SentCommand {
    std::size_t step;
    bool is_prepare;
    std::string name;
  };
  // `run_steps` without its time-out: binds every step, queues them with their prepares and
  // one sync, sends them, then reads each command's answer and the sync's.
  Task<StepsOutcome> send_steps(std::span<const Step> steps);
  bool bind_steps(RoundTrip& trip) const;
  bool queue_steps(RoundTrip& trip);
  // false when the connection was lost or the wait cancelled (the outcome says which).
  Task<bool> read_answer(RoundTrip& trip, const SentCommand& cmd);
  void settle(RoundTrip& trip, const SentCommand& cmd, ResultHandle answer);
  Task<bool> read_sync(RoundTrip& trip);
  // Ends the round trip on a lost connection at `step`.
  void lose(RoundTrip& trip, std::size_t step, int err, const ResultHandle* goodbye = nullptr);
  // The next result of a pipeline (null between commands); false when the connection failed
  // or the wait was cancelled.
  Task<bool> fetch(ResultHandle& out);
  DbError timed_out() const;
  Task<Result<Rows, DbError>> collect();
  // `step` raced against the statement time-out.
  Task<Result<Rows, DbError>> bounded(Task<Result<Rows, DbError>> step);
  // Marks the connection broken and asks the server to cancel what it runs, off the loop.
  void give_up() noexcept;
  Task<DbStatus> flush();
  // Before a statement: a connection whose server side has already gone fails here.
  std::optional<DbError> dead_before_send();
  // After the connection was lost mid-statement (`err`: the errno of the failed call, if
  // any): marks it broken and notes whether the statement provably never took effect
  // (failed_unsent_).
  void note_lost(bool answered, int err, const std::optional<DbError>& first_error = std::nullopt);
  static bool answered(const ResultHandle& last, const std::optional<DbError>& first_error);
  DbError send_failed(int err);
  Task<Result<Rows, DbError>> next_answer();
  DbError client_error(std::string_view what) const;
  DbError server_error(const PGresult* r) const;
  /// Takes one result of a statement: a success becomes `last`, the first failure is kept;
  /// COPY breaks the connection and is answered as the statement's error.
  std::optional<DbError> take_result(ResultHandle r, ResultHandle& last,
                                     std::optional<DbError>& first_error);
  // Typed parameters as libpq takes them; an error for a value that text format cannot carry.
  DbStatus bind(const std::vector<Param>& params, std::vector<Oid>& types,
                std::vector<const char*>& values) const;

  // The socket as the reactor sees it; shared with a wait in flight, which may still touch
  // it after the task it serves has moved on.
  struct Socket {
    Socket(asio::any_io_executor ex, int fd) : sd(ex, fd) {}
    std::mutex m;
    asio::posix::stream_descriptor sd;
  };
  friend Task<bool> wait_ready(std::shared_ptr<Socket> s, bool write);

  Runtime* rt_ = nullptr;
  ConnHandle conn_;
  std::shared_ptr<Socket> socket_;
  Clock::time_point created_;
  bool broken_ = false;
  bool failed_unsent_ = false;
  bool idle_at_send_ = false;
  int lost_errno_ = 0;
  std::chrono::milliseconds statement_timeout_{0};
  // SQL text to statement name, for the steps that asked to be prepared.
  std::unordered_map<std::string, std::string> prepared_;
  std::uint64_t generation_ = 0;
  std::uint64_t next_name_ = 0;
};

}  // namespace lirn::platform::db

#pragma once
// libpq handles with one owner each, and the pipelined round trip every request makes. The
// connection runs non-blocking on the event loop of the request that holds it: statements
// are sent, and results read, as the socket becomes ready, without a thread of their own.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <libpq-fe.h>

#include "platform/runtime.hpp"

namespace lirn::gateway {

struct PgResultDeleter {
  void operator()(PGresult* r) const noexcept { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, PgResultDeleter>;

struct PgConnDeleter {
  void operator()(PGconn* c) const noexcept { PQfinish(c); }
};
using PgConnPtr = std::unique_ptr<PGconn, PgConnDeleter>;

/// A database error as PostgreSQL reported it.
struct PgError {
  std::string sqlstate;  // empty when the connection itself failed
  std::string message;
  std::optional<std::string> detail;
  std::optional<std::string> hint;
};

PgError error_of(const PGresult* r, PGconn* conn);

using Params = std::vector<std::optional<std::string>>;

struct Step {
  std::string sql;
  Params params;
  bool prepare = false;  // keep it as a named statement on this connection
};

struct PipelineOutcome {
  std::vector<PgResult> results;  // one per step that succeeded, in order
  std::optional<PgError> error;   // the first failure
  std::size_t failed_step = 0;
};

struct QueryOutcome {
  PgResult result;  // the last result, when there was no error
  std::optional<PgError> error;
};

class Connection {
 public:
  /// Takes a connected handle and switches it to non-blocking mode.
  explicit Connection(PgConnPtr conn);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  PGconn* raw() const noexcept { return conn_.get(); }
  bool healthy() const noexcept {
    return conn_ && !broken_ && PQstatus(conn_.get()) == CONNECTION_OK;
  }
  /// Whether an idle connection can still take a statement. An idle connection has nothing to
  /// read: input there is the server's farewell (a terminated backend, a restart) or the end
  /// of the stream, found here before a request is sent down it.
  bool alive() noexcept;
  /// Marks the connection unusable (its protocol state is unknown), so the pool drops it.
  void set_broken() noexcept { broken_ = true; }

  /// Hands the socket's readiness to the event loop `loop` (the caller's) if another one
  /// had it. Only while no wait is pending.
  bool bind(boost::asio::io_context& io, std::size_t loop);
  std::size_t loop() const noexcept { return loop_; }

  /// Sends every step in one pipeline and one sync: a single round trip.
  platform::Task<PipelineOutcome> run_pipeline(std::span<const Step> steps);
  /// One plain statement without parameters (COMMIT, ROLLBACK).
  platform::Task<std::optional<PgError>> exec(const char* sql);
  /// One statement with text parameters of unknown type.
  platform::Task<QueryOutcome> query(const char* sql, const Params& params);
  /// Ends a transaction left open or failed by an error.
  platform::Task<void> ensure_idle();
  /// Drops the named statements when the schema cache has changed under them.
  platform::Task<void> sync_generation(std::uint64_t generation);

 private:
  platform::Task<bool> wait(bool write);
  platform::Task<bool> flush();
  /// The next result (null between commands); false when the connection failed.
  platform::Task<bool> fetch(PgResult& out);
  PgError lost() const;

  PgConnPtr conn_;
  std::optional<boost::asio::posix::stream_descriptor> socket_;
  std::size_t loop_ = static_cast<std::size_t>(-1);
  bool broken_ = false;
  std::unordered_map<std::string, std::string> prepared_;
  std::uint64_t generation_ = 0;
  std::uint64_t next_name_ = 0;
};

/// Connects with the given URI and a bounded connect time; the error never holds the password.
/// It blocks: call it off the event loops.
PgConnPtr connect_blocking(const std::string& uri, std::string& error);

}  // namespace lirn::gateway

#pragma once
// libpq handles with one owner each, and the pipelined round trip every request makes.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <libpq-fe.h>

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

class Connection {
 public:
  explicit Connection(PgConnPtr conn) : conn_(std::move(conn)) {}

  PGconn* raw() const noexcept { return conn_.get(); }
  bool healthy() const noexcept { return conn_ && PQstatus(conn_.get()) == CONNECTION_OK; }

  /// Sends every step in one pipeline and one sync: a single round trip.
  PipelineOutcome run_pipeline(std::span<const Step> steps);
  /// One plain statement without parameters (COMMIT, ROLLBACK).
  std::optional<PgError> exec(const char* sql);
  /// Ends a transaction left open or failed by an error.
  void ensure_idle();
  /// Drops the named statements when the schema cache has changed under them.
  void sync_generation(std::uint64_t generation);

 private:
  PgConnPtr conn_;
  std::unordered_map<std::string, std::string> prepared_;
  std::uint64_t generation_ = 0;
  std::uint64_t next_name_ = 0;
};

/// Connects with the given URI and a bounded connect time; the error never holds the password.
std::unique_ptr<Connection> connect(const std::string& uri, std::string& error);

}  // namespace lirn::gateway

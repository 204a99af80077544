/*
 * Drives libpq connections in non-blocking mode from an Asio event loop. Each `Connection` binds
 * its socket to one loop, and `wait`, `flush` and `fetch` turn libpq's busy and flush states into
 * awaited readiness. `query` and `run_pipeline` are built on those three. `run_pipeline` also
 * caches prepared statements by SQL text, and `sync_generation` drops that cache when the schema
 * generation changes. Any transport failure sets `broken_`, after which `healthy()` refuses
 * further use.
 */
#include "core/pg.hpp"

#include <poll.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lirn::gateway {
namespace asio = boost::asio;
using platform::Task;

namespace {

// Past this many cached statements, new SQL runs unprepared through `PQsendQueryParams` instead of
// growing the cache.
constexpr std::size_t kMaxPrepared = 512;

std::optional<std::string> field(const PGresult* r, int code) {
  // A null result, as after a lost connection, yields no fields, so callers fall back to the
  // connection's message.
  const char* v = r ? PQresultErrorField(r, code) : nullptr;
  if (!v) return std::nullopt;
  return std::string(v);
}

bool failed(const PGresult* r) {
  auto st = PQresultStatus(r);
  return st == PGRES_FATAL_ERROR || st == PGRES_NONFATAL_ERROR || st == PGRES_BAD_RESPONSE;
}

}  // namespace

// With no primary message, the connection's text is used with trailing newlines and spaces
// trimmed. For example, "server closed the connection\n" loses its "\n", and an empty text becomes
// the fixed sentence.
PgError error_of(const PGresult* r, PGconn* conn) {
  PgError e;
  e.sqlstate = field(r, PG_DIAG_SQLSTATE).value_or("");
  auto primary = field(r, PG_DIAG_MESSAGE_PRIMARY);
  if (primary) {
    e.message = *primary;
  } else {
    e.message = conn ? PQerrorMessage(conn) : "the database connection failed";
    while (!e.message.empty() && (e.message.back() == '\n' || e.message.back() == ' '))
      e.message.pop_back();
    if (e.message.empty()) e.message = "the database connection failed";
  }
  e.detail = field(r, PG_DIAG_MESSAGE_DETAIL);
  e.hint = field(r, PG_DIAG_MESSAGE_HINT);
  return e;
}

Connection::Connection(PgConnPtr conn) : conn_(std::move(conn)) {
  // Blocking mode would let sends stall the event loop thread, so failing to switch marks the
  // connection broken from the start.
  if (!conn_ || PQsetnonblocking(conn_.get(), 1) != 0) broken_ = true;
}

Connection::~Connection() {
  // libpq owns the socket: take it back from the event loop before PQfinish closes it.
  if (socket_) (void)socket_->release();
}

// Rebinding to another loop releases the old descriptor rather than closing it, because the
// descriptor still belongs to libpq.
bool Connection::bind(asio::io_context& io, std::size_t loop) {
  if (socket_ && loop_ == loop) return true;
  if (socket_) {
    (void)socket_->release();
    socket_.reset();
  }
  boost::system::error_code ec;
  socket_.emplace(io);
  socket_->assign(PQsocket(conn_.get()), ec);
  if (ec) {
    socket_.reset();
    broken_ = true;
    return false;
  }
  loop_ = loop;
  return true;
}

// An idle connection expects no input, so a zero-timeout poll that reports anything (data, EOF or
// error) means the server spoke unprompted. The connection is then marked broken.
bool Connection::alive() noexcept {
  if (!healthy()) return false;
  pollfd p{PQsocket(conn_.get()), POLLIN, 0};
  if (::poll(&p, 1, 0) == 0) return true;
  broken_ = true;
  return false;
}

PgError Connection::lost() const {
  PgError e = error_of(nullptr, conn_.get());
  // A lost connection carries no SQLSTATE, which distinguishes it from a server-reported error.
  e.sqlstate.clear();
  return e;
}

// Input that libpq has not read yet raises no new readiness event, so the socket is asked
// first. Readiness arriving after that is reported at the loop's next look at its events,
// and with one thread per loop that look comes only after this wait is queued. (Asio also
// re-arms the descriptor with the kernel when it queues a wait, which would report it too.)
Task<bool> Connection::wait(bool write) {
  if (!socket_) co_return false;
  pollfd p{PQsocket(conn_.get()), static_cast<short>(write ? POLLOUT : POLLIN), 0};
  if (::poll(&p, 1, 0) != 0) co_return true;  // ready, failed or interrupted: libpq's next call tells
  auto token = asio::as_tuple(asio::use_awaitable);
  auto what = write ? asio::posix::descriptor_base::wait_write : asio::posix::descriptor_base::wait_read;
  auto result = co_await socket_->async_wait(what, token);
  co_return !std::get<0>(result);
}

// `PQflush` returns 1 while output remains. Between writes, pending input is consumed, as libpq
// requires in non-blocking mode.
Task<bool> Connection::flush() {
  PGconn* c = conn_.get();
  for (;;) {
    int r = PQflush(c);
    if (r == 0) co_return true;
    bool ready = r > 0;
    if (ready) ready = co_await wait(true);
    if (!ready || PQconsumeInput(c) == 0) {
      broken_ = true;
      co_return false;
    }
  }
}

// Waits until libpq can return a result without blocking. A null `out` means the current command
// has no more results.
Task<bool> Connection::fetch(PgResult& out) {
  PGconn* c = conn_.get();
  while (PQisBusy(c)) {
    bool ready = co_await wait(false);
    if (!ready || PQconsumeInput(c) == 0) {
      broken_ = true;
      co_return false;
    }
  }
  out.reset(PQgetResult(c));
  co_return true;
}

// All steps are sent in one pipeline with a single sync, then their results are read back in the
// order sent.
Task<PipelineOutcome> Connection::run_pipeline(std::span<const Step> steps) {
  PipelineOutcome out;
  PGconn* c = conn_.get();
  auto lost_at = [&](std::size_t step) {
    // Any early return leaves the connection broken and reports the step being handled, or 0 when
    // the failure happens before or after the per-step results.
    broken_ = true;  // the pipeline is half done: nobody may use this connection again
    out.error = lost();
    out.failed_step = step;
    return std::move(out);
  };
  if (!healthy() || !PQenterPipelineMode(c)) co_return lost_at(0);

  // What each sent command is, so results can be matched: a prepare or a step's execution.
  struct Sent {
    std::size_t step;
    bool is_prepare;
    std::string name;
  };
  std::vector<Sent> sent;
  std::vector<const char*> values;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    values.clear();
    for (auto& p : s.params) values.push_back(p ? p->c_str() : nullptr);
    const int n = static_cast<int>(values.size());
    std::string name;
    if (s.prepare) {
      auto it = prepared_.find(s.sql);
      if (it != prepared_.end()) {
        name = it->second;
      } else if (prepared_.size() < kMaxPrepared) {
        name = "lirn_" + std::to_string(++next_name_);
        if (!PQsendPrepare(c, name.c_str(), s.sql.c_str(), n, nullptr)) co_return lost_at(i);
        sent.push_back({i, true, name});
      }
    }
    int ok = name.empty()
                 ? PQsendQueryParams(c, s.sql.c_str(), n, nullptr, values.data(), nullptr, nullptr, 0)
                 : PQsendQueryPrepared(c, name.c_str(), n, values.data(), nullptr, nullptr, 0);
    if (!ok) co_return lost_at(i);
    sent.push_back({i, false, {}});
  }
  if (!PQpipelineSync(c)) co_return lost_at(0);
  bool sent_all = co_await flush();
  if (!sent_all) co_return lost_at(0);

  for (auto& cmd : sent) {
    PgResult first;
    // Each command yields one or more results followed by a null; only the first is kept, and the
    // rest are drained.
    for (;;) {
      PgResult r;
      bool got = co_await fetch(r);
      if (!got) co_return lost_at(cmd.step);
      if (!r) break;
      if (!first) first = std::move(r);
    }
    if (!first) co_return lost_at(cmd.step);
    auto st = PQresultStatus(first.get());
    // After a failure, the server aborts every later command up to the sync, so those commands are
    // skipped and only the first error is reported.
    if (st == PGRES_PIPELINE_ABORTED) continue;
    if (failed(first.get())) {
      if (!out.error) {
        out.error = error_of(first.get(), c);
        out.failed_step = cmd.step;
      }
      continue;
    }
    if (cmd.is_prepare) {
      prepared_.emplace(steps[cmd.step].sql, cmd.name);
    } else if (!out.error) {
      out.results.push_back(std::move(first));
    }
  }
  // The sync's own result closes the pipeline.
  for (;;) {
    PgResult r;
    bool got = co_await fetch(r);
    if (!got || !r) co_return lost_at(0);
    if (PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC) break;
  }
  if (!PQexitPipelineMode(c)) co_return lost_at(0);
  co_return out;
}

// The last successful result before any error is kept, and an error discards it. A transport
// failure mid-read clears the result and reports the lost connection.
Task<QueryOutcome> Connection::query(const char* sql, const Params& params) {
  QueryOutcome out;
  PGconn* c = conn_.get();
  std::vector<const char*> values;
  for (auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  bool sent = healthy() && PQsendQueryParams(c, sql, static_cast<int>(values.size()), nullptr,
                                             values.data(), nullptr, nullptr, 0);
  if (sent) sent = co_await flush();
  if (!sent) {
    broken_ = true;
    out.error = lost();
    co_return out;
  }
  for (;;) {
    PgResult r;
    bool got = co_await fetch(r);
    if (!got) {
      out.result.reset();
      out.error = lost();
      co_return out;
    }
    if (!r) break;
    if (failed(r.get())) {
      if (!out.error) out.error = error_of(r.get(), c);
    } else if (!out.error) {
      out.result = std::move(r);
    }
  }
  if (out.error) out.result.reset();
  co_return out;
}

Task<std::optional<PgError>> Connection::exec(const char* sql) {
  Params none;
  auto outcome = co_await query(sql, none);
  co_return std::move(outcome.error);
}

// A connection left inside a transaction is rolled back. If it still is not idle afterwards, it is
// marked broken.
Task<void> Connection::ensure_idle() {
  if (!healthy()) co_return;
  if (PQtransactionStatus(conn_.get()) != PQTRANS_IDLE) {
    (void)co_await exec("ROLLBACK");
    if (PQtransactionStatus(conn_.get()) != PQTRANS_IDLE) broken_ = true;
  }
}

// Prepared names belong to one schema generation, so a change deallocates them all. `next_name_`
// keeps counting, so names are never reused.
Task<void> Connection::sync_generation(std::uint64_t generation) {
  if (generation == generation_) co_return;
  if (!prepared_.empty()) (void)co_await exec("DEALLOCATE ALL");
  prepared_.clear();
  generation_ = generation;
}

// The URI is passed as `dbname` with expansion on, so libpq parses it as a full connection string.
// Connection attempts time out after 10 seconds, and TCP keepalives are enabled.
PgConnPtr connect_blocking(const std::string& uri, std::string& error) {
  const char* keys[] = {"dbname", "connect_timeout", "application_name", "keepalives", nullptr};
  const char* vals[] = {uri.c_str(), "10", "lirn-gateway", "1", nullptr};
  PgConnPtr conn(PQconnectdbParams(keys, vals, 1));
  if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
    error = conn ? PQerrorMessage(conn.get()) : "out of memory";
    while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
    return nullptr;
  }
  return conn;
}

}  // namespace lirn::gateway

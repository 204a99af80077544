// Connecting, closing, and what the connection knows of its own state: whether it is idle,
// alive, or lost, and whether a lost statement provably never took effect.
#include "platform/db/connection.hpp"

#include <poll.h>

#include <cerrno>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>

#include "platform/db/connection_detail.hpp"

namespace lirn::platform::db {
namespace {

using detail::closed_connection;
using detail::stopping;
using detail::trim;

bool has_connect_timeout(const std::string& conninfo) {
  return conninfo.find("connect_timeout") != std::string::npos;
}

std::string with_defaults(std::string conninfo) {
  if (has_connect_timeout(conninfo)) return conninfo;
  if (conninfo.starts_with("postgres://") || conninfo.starts_with("postgresql://"))
    return conninfo + (conninfo.find('?') == std::string::npos ? "?" : "&") + "connect_timeout=10";
  return conninfo + " connect_timeout=10";
}

void ignore_notice(void*, const PGresult*) {}

// A failed libpq call that ended on a reset socket: the server closed its end with our bytes
// still unread (a backend that died while our statement was on its way), which also throws
// away the goodbye it may have sent. libpq keeps the socket's errno when it gives up.
bool reset_by_server(int err) { return err == ECONNRESET || err == EPIPE; }

// PQfinish on the blocking pool. The handle travels inside the task, so a task the pool never
// runs (it was stopped first) still finishes the connection when it is destroyed.
void finish_off_loop(Runtime& rt, ConnHandle conn) {
  asio::post(rt.blocking_pool(), [c = std::move(conn)]() mutable { c.reset(); });
}

}  // namespace

// Waits until the socket is ready. The wait is queued before the socket is polled, so
// readiness that arrived earlier is not lost to the reactor's edge-triggered events; the
// socket is locked because the wait may complete (and its task move on) on another thread
// before this initiation has returned.
Task<bool> wait_ready(std::shared_ptr<Connection::Socket> s, bool write) {
  auto w = write ? asio::posix::descriptor_base::wait_write
                 : asio::posix::descriptor_base::wait_read;
  short events = write ? POLLOUT : POLLIN;
  // Named, not a temporary of the co_await expression: g++ 12 may destroy such temporaries
  // twice, which for a shared_ptr capture frees the socket early. Inside, only locals are
  // used once the wait is queued: its completion may destroy this function object (and
  // resume the task) on another thread before the call returns.
  auto initiate = [s, w, events](auto handler) {
    std::shared_ptr<Connection::Socket> keep = s;
    const short wanted = events;
    int fd;
    {
      std::lock_guard lk(keep->m);
      fd = keep->sd.native_handle();
      keep->sd.async_wait(w, std::move(handler));
    }
    pollfd p{fd, wanted, 0};
    if (::poll(&p, 1, 0) > 0) {
      std::lock_guard lk(keep->m);
      boost::system::error_code ignored;
      keep->sd.cancel(ignored);
    }
  };
  auto token = asio::as_tuple(asio::use_awaitable);
  auto [ec] = co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(
      initiate, token);
  (void)ec;
  auto cs = co_await asio::this_coro::cancellation_state;
  co_return cs.cancelled() == asio::cancellation_type::none;
}

Task<Result<Connection, DbError>> Connection::connect(Runtime& rt, std::string conninfo) {
  auto plain = connect(rt, std::move(conninfo), std::string_view());
  co_return co_await std::move(plain);
}

Task<Result<Connection, DbError>> Connection::connect(Runtime& rt, std::string conninfo,
                                                      std::string_view application_name) {
  auto ex = co_await asio::this_coro::executor;
  std::string info = with_defaults(std::move(conninfo));
  // Only a raw pointer crosses Runtime::blocking: with g++ 12 its structured binding of the
  // result destroys an owning value twice.
  const std::string* text = &info;
  const std::string app_name(application_name);
  const std::string* app = &app_name;
  auto open = [text, app]() -> PGconn* {
    // Keywords after the expanded string override what it says.
    const char* keys[] = {"dbname", app->empty() ? nullptr : "application_name", nullptr};
    const char* vals[] = {text->c_str(), app->c_str(), nullptr};
    PGconn* c = PQconnectdbParams(keys, vals, 1);
    if (c && PQstatus(c) == CONNECTION_OK && PQsetnonblocking(c, 1) == 0)
      // Notices ("... already exists, skipping") are expected chatter, not for stderr.
      PQsetNoticeReceiver(c, ignore_notice, nullptr);
    return c;
  };
  PGconn* raw = co_await rt.blocking(open);
  ConnHandle conn(raw);
  if (!conn) co_return DbError{ErrorKind::connection, {}, "Could not allocate a database connection."};
  if (PQstatus(conn.get()) != CONNECTION_OK || PQisnonblocking(conn.get()) != 1) {
    DbError failed{ErrorKind::connection, {}, trim(PQerrorMessage(conn.get()))};
    // Even a failed handle is finished off the loop.
    finish_off_loop(rt, std::move(conn));
    co_return failed;
  }
  co_return Connection(rt, std::move(conn), ex);
}

Connection::Connection(Runtime& rt, ConnHandle conn, asio::any_io_executor ex)
    : rt_(&rt),
      conn_(std::move(conn)),
      socket_(std::make_shared<Socket>(ex, PQsocket(conn_.get()))),
      created_(Clock::now()) {}

Connection::Connection(Connection&& o) noexcept
    : rt_(o.rt_), conn_(std::move(o.conn_)), socket_(std::move(o.socket_)), created_(o.created_),
      broken_(o.broken_), statement_timeout_(o.statement_timeout_),
      prepared_(std::move(o.prepared_)), generation_(o.generation_), next_name_(o.next_name_) {}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    close();
    rt_ = o.rt_;
    conn_ = std::move(o.conn_);
    socket_ = std::move(o.socket_);
    created_ = o.created_;
    broken_ = o.broken_;
    statement_timeout_ = o.statement_timeout_;
    prepared_ = std::move(o.prepared_);
    generation_ = o.generation_;
    next_name_ = o.next_name_;
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() noexcept {
  // libpq owns the socket: take it back from the reactor before PQfinish closes it.
  if (socket_) {
    std::lock_guard lk(socket_->m);
    boost::system::error_code ignored;
    socket_->sd.cancel(ignored);
    (void)socket_->sd.release();
  }
  socket_.reset();
  prepared_.clear();
  if (!conn_) return;
  if (rt_) finish_off_loop(*rt_, std::move(conn_));
  conn_.reset();
}

asio::any_io_executor Connection::executor() const {
  if (!socket_) return {};
  return socket_->sd.get_executor();
}

void Connection::bind_executor(const asio::any_io_executor& ex) {
  if (!socket_ || !conn_ || socket_->sd.get_executor() == ex) return;
  int fd;
  {
    std::lock_guard lk(socket_->m);
    fd = socket_->sd.release();
  }
  socket_ = std::make_shared<Socket>(ex, fd);
}

DbError Connection::client_error(std::string_view what) const {
  std::string msg = conn_ ? trim(PQerrorMessage(conn_.get())) : std::string();
  if (msg.empty()) msg = std::string(what);
  return DbError{ErrorKind::connection, {}, std::move(msg)};
}

DbError Connection::server_error(const PGresult* r) const {
  const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
  const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
  std::string code = state ? state : "";
  std::string msg = primary ? primary : trim(PQresultErrorMessage(r));
  if (msg.empty()) msg = trim(PQerrorMessage(conn_.get()));
  ErrorKind kind = code.empty() ? ErrorKind::connection : classify_sqlstate(code);
  DbError e{kind, std::move(code), std::move(msg)};
  if (const char* d = PQresultErrorField(r, PG_DIAG_MESSAGE_DETAIL)) e.detail = d;
  if (const char* h = PQresultErrorField(r, PG_DIAG_MESSAGE_HINT)) e.hint = h;
  return e;
}

bool Connection::in_transaction() const {
  return conn_ && PQtransactionStatus(conn_.get()) != PQTRANS_IDLE;
}

bool Connection::check_alive() {
  if (broken() || in_transaction() || in_pipeline()) return false;
  pollfd p{PQsocket(conn_.get()), POLLIN | POLLRDHUP, 0};
  int n = ::poll(&p, 1, 0);
  // Nothing is asked of an idle connection, so anything waiting on its socket is the end of
  // the stream or the server's goodbye (a terminated backend sends its FATAL first, which
  // libpq would only pass to the notice receiver): not worth handing out.
  return n == 0;
}

std::optional<DbError> Connection::dead_before_send() {
  failed_unsent_ = false;
  if (broken()) {
    failed_unsent_ = true;
    return DbError{ErrorKind::connection, {}, "The database connection is closed."};
  }
  idle_at_send_ = !in_transaction() && !in_pipeline();
  if (!idle_at_send_) return std::nullopt;
  // An idle connection has nothing to read: anything there is the server's goodbye (a FATAL
  // from a terminated backend, the end of the stream).
  pollfd p{PQsocket(conn_.get()), POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) == 0) return std::nullopt;
  (void)PQconsumeInput(conn_.get());
  broken_ = true;
  failed_unsent_ = true;
  return client_error("Lost the connection to the database server.");
}

DbError Connection::send_failed(int err) {
  DbError e = client_error("Could not send the statement to the database server.");
  // libpq sends at once: a socket the server has closed fails here, before anything of the
  // statement reached it.
  if (PQstatus(conn_.get()) != CONNECTION_OK) note_lost(false, err);
  return e;
}

bool Connection::answered(const ResultHandle& last, const std::optional<DbError>& first_error) {
  // A stopping session's goodbye is no answer: the statement was rolled back with it.
  return last || (first_error && !stopping(first_error->sqlstate));
}

void Connection::note_lost(bool answered, int err, const std::optional<DbError>& first_error) {
  broken_ = true;
  // What libpq parsed before the end may hold the server's goodbye, with its SQLSTATE.
  std::optional<std::string> state;
  if (first_error && !first_error->sqlstate.empty()) state = first_error->sqlstate;
  for (int i = 0; conn_ && i < 8; ++i) {
    ResultHandle r(PQgetResult(conn_.get()));
    if (!r) break;
    // libpq makes up the skipped steps' results itself: no word from the server.
    if (PQresultStatus(r.get()) == PGRES_PIPELINE_ABORTED) continue;
    if (PQresultStatus(r.get()) != PGRES_FATAL_ERROR) {
      answered = true;
      continue;
    }
    const char* code = PQresultErrorField(r.get(), PG_DIAG_SQLSTATE);
    if (code && *code && !state) state = code;
    if (code && *code && !stopping(code)) answered = true;
  }
  // The statement provably did not run when it went out on an idle connection and nothing of
  // its answer came back before the end: the session was stopped (which rolls back what it
  // ran), or the server reset the socket with the statement unread. A bare end of stream is
  // not enough: a backend that crashed after its commit also answers nothing.
  const bool unread = state ? stopping(*state) : reset_by_server(err);
  failed_unsent_ = idle_at_send_ && !answered && unread;
}

void Connection::give_up() noexcept {
  broken_ = true;
  if (!conn_) return;
  PGcancel* cancel = PQgetCancel(conn_.get());
  if (!cancel) return;
  // PQcancel opens a connection of its own to the server: blocking work.
  asio::post(rt_->blocking_pool(), [cancel] {
    char buf[256];
    (void)PQcancel(cancel, buf, sizeof buf);
    PQfreeCancel(cancel);
  });
}

Result<std::string, DbError> Connection::quote_literal(std::string_view value) {
  if (broken()) return DbError{ErrorKind::connection, {}, "The database connection is closed."};
  char* q = PQescapeLiteral(conn_.get(), value.data(), value.size());
  if (!q) return client_error("Could not quote a literal.");
  std::string out(q);
  PQfreemem(q);
  return out;
}

Result<std::string, DbError> Connection::encrypt_password(std::string_view role,
                                                    std::string_view password) {
  if (broken()) return DbError{ErrorKind::connection, {}, "The database connection is closed."};
  std::string r(role), pw(password);
  char* v = PQencryptPasswordConn(conn_.get(), pw.c_str(), r.c_str(), "scram-sha-256");
  if (!v) return client_error("Could not encrypt the password.");
  std::string out(v);
  PQfreemem(v);
  return out;
}

Task<void> Connection::sync_prepared(std::uint64_t generation) {
  if (generation == generation_) co_return;
  if (!prepared_.empty()) (void)co_await execute_script("DEALLOCATE ALL");
  prepared_.clear();
  generation_ = generation;
}

Task<void> Connection::ensure_idle() {
  if (broken()) co_return;
  if (in_pipeline()) {
    broken_ = true;
    co_return;
  }
  if (!in_transaction()) co_return;
  (void)co_await execute_script("ROLLBACK");
  if (in_transaction()) broken_ = true;
}

Task<Result<std::vector<std::string>, DbError>> Connection::wait_notifications(
    std::chrono::milliseconds bound) {
  std::vector<std::string> out;
  if (broken()) co_return closed_connection();
  auto take = [this, &out] {
    while (PGnotify* n = PQnotifies(conn_.get())) {
      out.emplace_back(n->extra ? n->extra : "");
      PQfreemem(n);
    }
  };
  if (PQconsumeInput(conn_.get()) == 0) {
    broken_ = true;
    co_return client_error("Lost the connection to the database server.");
  }
  take();
  if (!out.empty()) co_return out;
  auto readable = wait_ready(socket_, false);
  auto ready = co_await with_deadline(std::move(readable), bound);
  if (!ready || !*ready) co_return out;
  if (PQconsumeInput(conn_.get()) == 0) {
    broken_ = true;
    co_return client_error("Lost the connection to the database server.");
  }
  take();
  co_return out;
}

}  // namespace lirn::platform::db

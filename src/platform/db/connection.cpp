#include "platform/db/connection.hpp"

#include <poll.h>

#include <cerrno>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

namespace lirn::platform::db {
namespace {

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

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

// A plain statement cannot share the connection with a pipeline's answers.
DbError pipeline_busy() {
  return DbError{ErrorKind::other, {}, "The database connection is in pipeline mode."};
}

// The SQLSTATEs of a session that the server was told to stop (terminated, shutting down).
bool stopping(const std::string& sqlstate) {
  return sqlstate == "57P01" || sqlstate == "57P02" || sqlstate == "57P03";
}

// A failed libpq call that ended on a reset socket: the server closed its end with our bytes
// still unread (a backend that died while our statement was on its way), which also throws
// away the goodbye it may have sent. libpq keeps the socket's errno when it gives up.
bool reset_by_server(int err) { return err == ECONNRESET || err == EPIPE; }

// PQfinish on the blocking pool. The handle travels inside the task, so a task the pool never
// runs (it was stopped first) still finishes the connection when it is destroyed.
void finish_off_loop(Runtime& rt, ConnHandle conn) {
  asio::post(rt.blocking_pool(), [c = std::move(conn)]() mutable { c.reset(); });
}

// Named statements kept per connection; a workload with more distinct statements than this
// runs the rest unnamed.
constexpr std::size_t kMaxPrepared = 512;

bool failed_status(ExecStatusType st) {
  return st == PGRES_FATAL_ERROR || st == PGRES_NONFATAL_ERROR || st == PGRES_BAD_RESPONSE;
}

DbError closed_connection() {
  return DbError{ErrorKind::connection, {}, "The database connection is closed."};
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

DbStatus Connection::bind(const std::vector<Param>& params, std::vector<Oid>& types,
                          std::vector<const char*>& values) const {
  types.reserve(params.size());
  values.reserve(params.size());
  for (const auto& p : params) {
    // Text-format values travel as C strings: a NUL would silently cut the value short.
    if (p.value && p.value->find('\0') != std::string::npos)
      return DbError{ErrorKind::other, "22021",
                     "invalid byte sequence for encoding \"UTF8\": 0x00"};
    types.push_back(static_cast<Oid>(p.type));
    values.push_back(p.value ? p.value->c_str() : nullptr);
  }
  return Done{};
}

std::optional<DbError> Connection::take_result(ResultHandle r, ResultHandle& last,
                                               std::optional<DbError>& first_error) {
  switch (PQresultStatus(r.get())) {
    case PGRES_COMMAND_OK:
    case PGRES_TUPLES_OK:
    case PGRES_EMPTY_QUERY:
      last = std::move(r);
      return std::nullopt;
    case PGRES_COPY_IN:
    case PGRES_COPY_OUT:
    case PGRES_COPY_BOTH:
      broken_ = true;
      return DbError{ErrorKind::other, {}, "COPY is not supported on this connection."};
    default:
      if (!first_error) first_error = server_error(r.get());
      return std::nullopt;
  }
}

Task<DbStatus> Connection::flush() {
  for (;;) {
    errno = 0;
    int r = PQflush(conn_.get());
    if (r == 0) co_return Done{};
    if (r < 0) {
      const int err = errno;
      DbError lost = client_error("Could not send the statement to the database server.");
      note_lost(false, err);
      co_return lost;
    }
    if (!co_await wait_ready(socket_, true)) {
      broken_ = true;
      co_return DbError{ErrorKind::canceled, {}, "The database statement was cancelled."};
    }
    // The server may be waiting for us to read before it accepts more.
    errno = 0;
    if (PQconsumeInput(conn_.get()) == 0) {
      const int err = errno;
      DbError lost = client_error("Lost the connection to the database server.");
      note_lost(false, err);
      co_return lost;
    }
  }
}

Task<Result<Rows, DbError>> Connection::collect() {
  auto flushed = co_await flush();
  if (!flushed) co_return std::move(flushed).take_error();
  ResultHandle last;
  std::optional<DbError> first_error;
  for (;;) {
    while (!PQisBusy(conn_.get())) {
      ResultHandle r(PQgetResult(conn_.get()));
      if (!r) {
        if (first_error) co_return std::move(*first_error);
        co_return Rows(std::move(last));
      }
      if (auto copy = take_result(std::move(r), last, first_error)) co_return std::move(*copy);
      if (PQstatus(conn_.get()) != CONNECTION_OK) {
        DbError lost = first_error ? *first_error
                                   : client_error("Lost the connection to the database server.");
        note_lost(answered(last, first_error), 0, first_error);
        co_return lost;
      }
    }
    if (!co_await wait_ready(socket_, false)) {
      // A half-read result leaves the protocol mid-stream: this connection is done for.
      broken_ = true;
      co_return DbError{ErrorKind::canceled, {}, "The database statement was cancelled."};
    }
    errno = 0;
    if (PQconsumeInput(conn_.get()) == 0) {
      const int err = errno;
      DbError lost = first_error && !first_error->sqlstate.empty()
                         ? *first_error
                         : client_error("Lost the connection to the database server.");
      note_lost(answered(last, first_error), err, first_error);
      co_return lost;
    }
  }
}

Task<Result<Rows, DbError>> Connection::bounded(Task<Result<Rows, DbError>> step) {
  if (statement_timeout_.count() <= 0) co_return co_await std::move(step);
  auto answered = co_await with_deadline(std::move(step), statement_timeout_);
  if (answered) co_return std::move(*answered);
  give_up();
  co_return timed_out();
}

DbError Connection::timed_out() const {
  return DbError{ErrorKind::canceled, {},
                 fmt::format("The database server did not answer within {}, so the statement "
                             "was cancelled.",
                             seconds_text(statement_timeout_))};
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

DbError Connection::send_failed(int err) {
  DbError e = client_error("Could not send the statement to the database server.");
  // libpq sends at once: a socket the server has closed fails here, before anything of the
  // statement reached it.
  if (PQstatus(conn_.get()) != CONNECTION_OK) note_lost(false, err);
  return e;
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

Task<Result<Rows, DbError>> Connection::execute(std::string sql, std::vector<Param> params) {
  if (auto dead = dead_before_send()) co_return std::move(*dead);
  if (in_pipeline()) co_return pipeline_busy();
  std::vector<Oid> types;
  std::vector<const char*> values;
  auto bound = bind(params, types, values);
  if (!bound) co_return std::move(bound).take_error();
  errno = 0;
  if (!PQsendQueryParams(conn_.get(), sql.c_str(), static_cast<int>(params.size()), types.data(),
                         values.data(), nullptr, nullptr, 0))
    co_return send_failed(errno);
  co_return co_await bounded(collect());
}

Task<Result<Rows, DbError>> Connection::execute_script(std::string sql) {
  if (auto dead = dead_before_send()) co_return std::move(*dead);
  if (in_pipeline()) co_return pipeline_busy();
  errno = 0;
  if (!PQsendQuery(conn_.get(), sql.c_str())) co_return send_failed(errno);
  co_return co_await bounded(collect());
}

DbStatus Connection::enter_pipeline() {
  if (broken()) return DbError{ErrorKind::connection, {}, "The database connection is closed."};
  if (!PQenterPipelineMode(conn_.get())) return client_error("Could not enter pipeline mode.");
  return Done{};
}

bool Connection::in_pipeline() const noexcept {
  return conn_ && PQpipelineStatus(conn_.get()) != PQ_PIPELINE_OFF;
}

DbStatus Connection::send_pipelined(const std::string& sql, const std::vector<Param>& params) {
  if (broken()) return DbError{ErrorKind::connection, {}, "The database connection is closed."};
  std::vector<Oid> types;
  std::vector<const char*> values;
  auto bound = bind(params, types, values);
  if (!bound) return bound;
  if (!PQsendQueryParams(conn_.get(), sql.c_str(), static_cast<int>(params.size()), types.data(),
                         values.data(), nullptr, nullptr, 0) ||
      !PQpipelineSync(conn_.get())) {
    // Half a statement may sit in the output buffer: nothing further can follow it.
    broken_ = true;
    return client_error("Could not send the statement to the database server.");
  }
  return Done{};
}

Task<DbStatus> Connection::flush_pipeline() {
  if (broken()) co_return DbError{ErrorKind::connection, {}, "The database connection is closed."};
  co_return co_await flush();
}

Task<Result<Rows, DbError>> Connection::next_pipelined() {
  co_return co_await bounded(next_answer());
}

Task<Result<Rows, DbError>> Connection::next_answer() {
  if (!conn_ || !in_pipeline())
    co_return DbError{ErrorKind::other, {}, "No database statement is waiting for an answer."};
  // A connection that broke still yields the answers that arrived before it did; only a
  // healthy one has anything left to send.
  if (!broken()) {
    auto flushed = co_await flush();
    if (!flushed) broken_ = true;
  }
  // One statement answers its result(s), a null that ends them, and then its sync: only the
  // sync says the statement's transaction has committed.
  ResultHandle last;
  std::optional<DbError> first_error;
  int nulls = 0;
  for (;;) {
    // On a dropped connection libpq is never busy: it hands out what it holds, then the loss.
    while (!PQisBusy(conn_.get())) {
      ResultHandle r(PQgetResult(conn_.get()));
      if (!r) {
        // A second null in a row: nothing more is coming for this statement.
        if (++nulls > 1) {
          broken_ = true;
          if (first_error) co_return std::move(*first_error);
          co_return client_error("No database statement is waiting for an answer.");
        }
        continue;
      }
      nulls = 0;
      switch (PQresultStatus(r.get())) {
        case PGRES_PIPELINE_SYNC:
          if (first_error) co_return std::move(*first_error);
          co_return Rows(std::move(last));
        case PGRES_PIPELINE_ABORTED:
          if (!first_error)
            first_error = DbError{ErrorKind::other, {}, "The statement was skipped after an error."};
          break;
        default:
          if (auto copy = take_result(std::move(r), last, first_error)) co_return std::move(*copy);
          break;
      }
    }
    if (broken_ && PQstatus(conn_.get()) == CONNECTION_OK) {
      // Our side gave up on it (a failed send): nothing further will be read.
      if (first_error) co_return std::move(*first_error);
      co_return client_error("Lost the connection to the database server.");
    }
    if (!co_await wait_ready(socket_, false)) {
      broken_ = true;
      co_return DbError{ErrorKind::canceled, {}, "The database statement was cancelled."};
    }
    if (PQconsumeInput(conn_.get()) == 0) {
      broken_ = true;
      if (PQstatus(conn_.get()) == CONNECTION_OK) {
        if (first_error) co_return std::move(*first_error);
        co_return client_error("Lost the connection to the database server.");
      }
      // Dropped: the loop above hands out what arrived before the end.
    }
  }
}

DbStatus Connection::exit_pipeline() {
  if (!in_pipeline()) return Done{};
  if (!PQexitPipelineMode(conn_.get())) return client_error("Could not leave pipeline mode.");
  return Done{};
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

Task<StepsOutcome> Connection::run_steps(std::span<const Step> steps) {
  auto sending = send_steps(steps);
  if (statement_timeout_.count() <= 0) co_return co_await std::move(sending);
  auto bounded_steps = with_deadline(std::move(sending), statement_timeout_);
  auto answered = co_await std::move(bounded_steps);
  if (answered) co_return std::move(*answered);
  give_up();
  StepsOutcome out;
  out.error = timed_out();
  co_return out;
}

Task<bool> Connection::fetch(ResultHandle& out) {
  while (PQisBusy(conn_.get())) {
    const bool ready = co_await wait_ready(socket_, false);
    if (!ready) {
      broken_ = true;
      co_return false;
    }
    errno = 0;
    if (PQconsumeInput(conn_.get()) == 0) {
      lost_errno_ = errno;
      co_return false;
    }
  }
  out.reset(PQgetResult(conn_.get()));
  co_return true;
}

Task<StepsOutcome> Connection::send_steps(std::span<const Step> steps) {
  StepsOutcome out;
  if (auto dead = dead_before_send()) {
    out.error = std::move(*dead);
    co_return out;
  }
  if (in_pipeline()) {
    out.error = pipeline_busy();
    co_return out;
  }
  PGconn* c = conn_.get();
  // Values are checked before anything is queued: a pipeline cannot take back half its steps.
  std::vector<std::vector<Oid>> types(steps.size());
  std::vector<std::vector<const char*>> values(steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    auto bound = bind(steps[i].params, types[i], values[i]);
    if (!bound) {
      out.error = std::move(bound).take_error();
      out.failed_step = i;
      co_return out;
    }
  }
  bool answered_any = false;
  // A stopping session's FATAL that libpq handed out as a whole step's answer (the steps
  // after it then come back as skipped without a word from the server): no answer, and the
  // reason for the end of stream that follows.
  std::optional<DbError> stopped;
  // The connection went away: nothing on it can be trusted again.
  // `goodbye`: what the server said last, if anything (a stopping session's FATAL, which
  // libpq may hand out as the answer of the step it arrived during).
  auto lost_at = [&](std::size_t step, int err, const ResultHandle* goodbye = nullptr) {
    DbError e = client_error("Lost the connection to the database server.");
    std::optional<DbError> said = stopped;
    if (goodbye && *goodbye && failed_status(PQresultStatus(goodbye->get())))
      said = server_error(goodbye->get());
    if (PQstatus(c) != CONNECTION_OK) note_lost(answered_any, err, said);
    broken_ = true;
    out.error = std::move(e);
    out.failed_step = step;
  };
  if (!PQenterPipelineMode(c)) {
    lost_at(0, errno);
    co_return out;
  }
  // What each queued command is, so answers can be matched: a step's prepare or its run.
  struct Sent {
    std::size_t step;
    bool is_prepare;
    std::string name;
  };
  std::vector<Sent> sent;
  sent.reserve(steps.size() + 2);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    const int n = static_cast<int>(s.params.size());
    std::string name;
    if (s.prepare) {
      if (auto it = prepared_.find(s.sql); it != prepared_.end()) {
        name = it->second;
      } else if (prepared_.size() < kMaxPrepared) {
        name = "lirn_" + std::to_string(++next_name_);
        errno = 0;
        if (!PQsendPrepare(c, name.c_str(), s.sql.c_str(), n, types[i].data())) {
          lost_at(i, errno);
          co_return out;
        }
        sent.push_back({i, true, name});
      }
    }
    errno = 0;
    const int ok = name.empty() ? PQsendQueryParams(c, s.sql.c_str(), n, types[i].data(),
                                                    values[i].data(), nullptr, nullptr, 0)
                                : PQsendQueryPrepared(c, name.c_str(), n, values[i].data(),
                                                      nullptr, nullptr, 0);
    if (!ok) {
      lost_at(i, errno);
      co_return out;
    }
    sent.push_back({i, false, {}});
  }
  if (!PQpipelineSync(c)) {
    lost_at(0, errno);
    co_return out;
  }
  auto flushed = co_await flush();
  if (!flushed) {
    out.error = std::move(flushed).take_error();
    broken_ = true;
    co_return out;
  }

  for (auto& cmd : sent) {
    ResultHandle first;
    for (;;) {
      ResultHandle r;
      lost_errno_ = 0;
      const bool got = co_await fetch(r);
      if (!got) {
        if (broken_ && PQstatus(c) == CONNECTION_OK) {
          out.error = DbError{ErrorKind::canceled, {}, "The database statement was cancelled."};
          out.failed_step = cmd.step;
        } else {
          lost_at(cmd.step, lost_errno_, &first);
        }
        co_return out;
      }
      if (!r) break;
      if (PQstatus(c) != CONNECTION_OK) {
        // libpq hands out the goodbye (or the loss) as a result of its own.
        if (PQresultStatus(r.get()) == PGRES_FATAL_ERROR && !first) first = std::move(r);
        lost_at(cmd.step, 0, &first);
        co_return out;
      }
      if (!first) first = std::move(r);
    }
    if (!first) {
      lost_at(cmd.step, 0);
      co_return out;
    }
    const auto st = PQresultStatus(first.get());
    if (st == PGRES_PIPELINE_ABORTED) {
      if (!stopped) answered_any = true;
      continue;
    }
    if (failed_status(st)) {
      DbError e = server_error(first.get());
      if (!answered_any && stopping(e.sqlstate)) stopped = e;
      else answered_any = true;
      if (!out.error) {
        out.error = std::move(e);
        out.failed_step = cmd.step;
      }
      continue;
    }
    answered_any = true;
    if (cmd.is_prepare) {
      prepared_.emplace(steps[cmd.step].sql, cmd.name);
    } else if (!out.error) {
      out.results.emplace_back(std::move(first));
    }
  }
  // The sync's own answer closes the pipeline.
  for (;;) {
    ResultHandle r;
    lost_errno_ = 0;
    const bool got = co_await fetch(r);
    if (!got || !r) {
      lost_at(steps.empty() ? 0 : steps.size() - 1, lost_errno_);
      co_return out;
    }
    if (PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC) break;
  }
  if (!PQexitPipelineMode(c)) {
    broken_ = true;
    if (!out.error) out.error = client_error("Could not leave pipeline mode.");
  }
  co_return out;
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

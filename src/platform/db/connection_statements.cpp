// Single statements: sending one with its parameters, reading its answer, and the bound on
// how long the server may take.
#include "platform/db/connection.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "platform/db/connection_detail.hpp"

namespace lirn::platform::db {

using detail::pipeline_busy;

// Fills types and values as parallel arrays, one entry per parameter in order, as libpq takes
// them. Each value points into the caller's Param string, so params must stay alive and unchanged
// until the statement is sent; execute keeps them in its own frame for that. Type::unknown passes
// OID 0, which lets the server infer the type.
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
    // A null pointer is how libpq receives SQL NULL.
    values.push_back(p.value ? p.value->c_str() : nullptr);
  }
  return Done{};
}

// A success replaces `last`, so a multi-statement script yields the rows of its final statement.
// An error is kept only if none came before, so the first failure is reported while the remaining
// results are still drained. A COPY state marks the connection broken because the statement cannot
// be finished here.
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

// PQflush returns 0 once everything is sent and 1 while output is still queued, in which case it
// waits on the socket and tries again. errno is cleared before each libpq call and copied at once,
// before building the error can change it.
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

// Flushes the send, then drains results without blocking: PQgetResult is called only while
// PQisBusy is false, and otherwise the loop waits on the socket and feeds input with
// PQconsumeInput. A null result ends the statement, and the first error then wins over any rows.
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
      // A result can arrive as the connection fails, so the status is checked after each one; a
      // server error already received is reported in preference to the generic loss message.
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
      // Unlike the check above, the earlier error is kept only if it carries a SQLSTATE, that is,
      // if it came from the server.
      DbError lost = first_error && !first_error->sqlstate.empty()
                         ? *first_error
                         : client_error("Lost the connection to the database server.");
      note_lost(answered(last, first_error), err, first_error);
      co_return lost;
    }
  }
}

// A non-positive timeout means no bound. When the deadline passes first, give_up() runs and the
// caller gets a canceled error; for a 30000 ms timeout the text reads "within 30 s".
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

// Nothing is sent if any check fails: a connection already dead, a pipeline in progress, then
// parameter binding. Null lengths and formats with result format 0 mean text parameters and text
// results.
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

// PQsendQuery accepts several semicolon-separated statements but no parameters; collect returns
// the last statement's rows.
Task<Result<Rows, DbError>> Connection::execute_script(std::string sql) {
  if (auto dead = dead_before_send()) co_return std::move(*dead);
  if (in_pipeline()) co_return pipeline_busy();
  errno = 0;
  if (!PQsendQuery(conn_.get(), sql.c_str())) co_return send_failed(errno);
  co_return co_await bounded(collect());
}

}  // namespace lirn::platform::db

// Pipeline mode: statements that go out without waiting for the answers before them, and the
// single round trip of `run_steps` built on it.
#include "platform/db/connection.hpp"

#include <cerrno>

#include "platform/db/connection_detail.hpp"

namespace lirn::platform::db {
namespace {

using detail::failed_status;
using detail::pipeline_busy;
using detail::stopping;

// Named statements kept per connection; a workload with more distinct statements than this
// runs the rest unnamed.
constexpr std::size_t kMaxPrepared = 512;

}  // namespace

// One `run_steps` call on its way: the steps' bound values, what went out for each, and what
// has come back.
struct Connection::RoundTrip {
  std::span<const Step> steps;
  std::vector<std::vector<Oid>> types;
  std::vector<std::vector<const char*>> values;
  std::vector<SentCommand> sent;
  StepsOutcome out;
  bool answered_any = false;
  // A stopping session's FATAL that libpq handed out as a whole step's answer (the steps
  // after it then come back as skipped without a word from the server): no answer, and the
  // reason for the end of stream that follows.
  std::optional<DbError> stopped;
};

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
  RoundTrip trip;
  trip.steps = steps;
  if (auto dead = dead_before_send()) {
    trip.out.error = std::move(*dead);
    co_return std::move(trip.out);
  }
  if (in_pipeline()) {
    trip.out.error = pipeline_busy();
    co_return std::move(trip.out);
  }
  if (!bind_steps(trip) || !queue_steps(trip)) co_return std::move(trip.out);
  auto flushed = co_await flush();
  if (!flushed) {
    trip.out.error = std::move(flushed).take_error();
    broken_ = true;
    co_return std::move(trip.out);
  }
  for (const auto& cmd : trip.sent) {
    auto reading = read_answer(trip, cmd);
    if (!co_await std::move(reading)) co_return std::move(trip.out);
  }
  auto syncing = read_sync(trip);
  if (!co_await std::move(syncing)) co_return std::move(trip.out);
  if (!PQexitPipelineMode(conn_.get())) {
    broken_ = true;
    if (!trip.out.error) trip.out.error = client_error("Could not leave pipeline mode.");
  }
  co_return std::move(trip.out);
}

bool Connection::bind_steps(RoundTrip& trip) const {
  // Values are checked before anything is queued: a pipeline cannot take back half its steps.
  const auto n = trip.steps.size();
  trip.types.resize(n);
  trip.values.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto bound = bind(trip.steps[i].params, trip.types[i], trip.values[i]);
    if (!bound) {
      trip.out.error = std::move(bound).take_error();
      trip.out.failed_step = i;
      return false;
    }
  }
  return true;
}

bool Connection::queue_steps(RoundTrip& trip) {
  PGconn* c = conn_.get();
  if (!PQenterPipelineMode(c)) {
    lose(trip, 0, errno);
    return false;
  }
  trip.sent.reserve(trip.steps.size() + 2);
  for (std::size_t i = 0; i < trip.steps.size(); ++i) {
    const Step& s = trip.steps[i];
    const int n = static_cast<int>(s.params.size());
    std::string name;
    if (s.prepare) {
      if (auto it = prepared_.find(s.sql); it != prepared_.end()) {
        name = it->second;
      } else if (prepared_.size() < kMaxPrepared) {
        name = "lirn_" + std::to_string(++next_name_);
        errno = 0;
        if (!PQsendPrepare(c, name.c_str(), s.sql.c_str(), n, trip.types[i].data())) {
          lose(trip, i, errno);
          return false;
        }
        trip.sent.push_back({i, true, name});
      }
    }
    errno = 0;
    const int ok = name.empty()
                       ? PQsendQueryParams(c, s.sql.c_str(), n, trip.types[i].data(),
                                           trip.values[i].data(), nullptr, nullptr, 0)
                       : PQsendQueryPrepared(c, name.c_str(), n, trip.values[i].data(), nullptr,
                                             nullptr, 0);
    if (!ok) {
      lose(trip, i, errno);
      return false;
    }
    trip.sent.push_back({i, false, {}});
  }
  if (!PQpipelineSync(c)) {
    lose(trip, 0, errno);
    return false;
  }
  return true;
}

Task<bool> Connection::read_answer(RoundTrip& trip, const SentCommand& cmd) {
  PGconn* c = conn_.get();
  ResultHandle first;
  for (;;) {
    ResultHandle r;
    lost_errno_ = 0;
    const bool got = co_await fetch(r);
    if (!got) {
      if (broken_ && PQstatus(c) == CONNECTION_OK) {
        trip.out.error = DbError{ErrorKind::canceled, {}, "The database statement was cancelled."};
        trip.out.failed_step = cmd.step;
      } else {
        lose(trip, cmd.step, lost_errno_, &first);
      }
      co_return false;
    }
    if (!r) break;
    if (PQstatus(c) != CONNECTION_OK) {
      // libpq hands out the goodbye (or the loss) as a result of its own.
      if (PQresultStatus(r.get()) == PGRES_FATAL_ERROR && !first) first = std::move(r);
      lose(trip, cmd.step, 0, &first);
      co_return false;
    }
    if (!first) first = std::move(r);
  }
  if (!first) {
    lose(trip, cmd.step, 0);
    co_return false;
  }
  settle(trip, cmd, std::move(first));
  co_return true;
}

void Connection::settle(RoundTrip& trip, const SentCommand& cmd, ResultHandle answer) {
  const auto st = PQresultStatus(answer.get());
  if (st == PGRES_PIPELINE_ABORTED) {
    if (!trip.stopped) trip.answered_any = true;
    return;
  }
  if (failed_status(st)) {
    DbError e = server_error(answer.get());
    if (!trip.answered_any && stopping(e.sqlstate)) trip.stopped = e;
    else trip.answered_any = true;
    if (!trip.out.error) {
      trip.out.error = std::move(e);
      trip.out.failed_step = cmd.step;
    }
    return;
  }
  trip.answered_any = true;
  if (cmd.is_prepare) {
    prepared_.emplace(trip.steps[cmd.step].sql, cmd.name);
  } else if (!trip.out.error) {
    trip.out.results.emplace_back(std::move(answer));
  }
}

Task<bool> Connection::read_sync(RoundTrip& trip) {
  // The sync's own answer closes the pipeline.
  for (;;) {
    ResultHandle r;
    lost_errno_ = 0;
    const bool got = co_await fetch(r);
    if (!got || !r) {
      lose(trip, trip.steps.empty() ? 0 : trip.steps.size() - 1, lost_errno_);
      co_return false;
    }
    if (PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC) co_return true;
  }
}

void Connection::lose(RoundTrip& trip, std::size_t step, int err, const ResultHandle* goodbye) {
  // The connection went away: nothing on it can be trusted again. `goodbye`: what the server
  // said last, if anything (a stopping session's FATAL, which libpq may hand out as the
  // answer of the step it arrived during).
  DbError e = client_error("Lost the connection to the database server.");
  std::optional<DbError> said = trip.stopped;
  if (goodbye && *goodbye && failed_status(PQresultStatus(goodbye->get())))
    said = server_error(goodbye->get());
  if (PQstatus(conn_.get()) != CONNECTION_OK) note_lost(trip.answered_any, err, said);
  broken_ = true;
  trip.out.error = std::move(e);
  trip.out.failed_step = step;
}

}  // namespace lirn::platform::db

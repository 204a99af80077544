#include "core/pg.hpp"

namespace lirn::gateway {
namespace {

constexpr std::size_t kMaxPrepared = 512;

std::optional<std::string> field(const PGresult* r, int code) {
  const char* v = r ? PQresultErrorField(r, code) : nullptr;
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace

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
  }
  e.detail = field(r, PG_DIAG_MESSAGE_DETAIL);
  e.hint = field(r, PG_DIAG_MESSAGE_HINT);
  return e;
}

PipelineOutcome Connection::run_pipeline(std::span<const Step> steps) {
  PipelineOutcome out;
  PGconn* c = conn_.get();
  auto lost = [&](std::size_t step) {
    out.error = error_of(nullptr, c);
    out.error->sqlstate.clear();
    out.failed_step = step;
    return std::move(out);
  };
  if (!PQenterPipelineMode(c)) return lost(0);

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
        if (!PQsendPrepare(c, name.c_str(), s.sql.c_str(), n, nullptr)) return lost(i);
        sent.push_back({i, true, name});
      }
    }
    int ok = name.empty()
                 ? PQsendQueryParams(c, s.sql.c_str(), n, nullptr, values.data(), nullptr, nullptr, 0)
                 : PQsendQueryPrepared(c, name.c_str(), n, values.data(), nullptr, nullptr, 0);
    if (!ok) return lost(i);
    sent.push_back({i, false, {}});
  }
  if (!PQpipelineSync(c)) return lost(0);

  for (auto& cmd : sent) {
    PgResult first;
    while (PGresult* r = PQgetResult(c)) {
      if (!first) first.reset(r);
      else PQclear(r);
    }
    if (!first) return lost(cmd.step);
    auto st = PQresultStatus(first.get());
    if (st == PGRES_PIPELINE_ABORTED) continue;
    if (st == PGRES_FATAL_ERROR || st == PGRES_NONFATAL_ERROR || st == PGRES_BAD_RESPONSE) {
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
    PgResult r(PQgetResult(c));
    if (!r) return lost(0);
    if (PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC) break;
  }
  if (!PQexitPipelineMode(c)) return lost(0);
  return out;
}

std::optional<PgError> Connection::exec(const char* sql) {
  PgResult r(PQexec(conn_.get(), sql));
  auto st = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
  if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return std::nullopt;
  return error_of(r.get(), conn_.get());
}

void Connection::ensure_idle() {
  if (!healthy()) return;
  if (PQtransactionStatus(conn_.get()) != PQTRANS_IDLE) (void)exec("ROLLBACK");
}

void Connection::sync_generation(std::uint64_t generation) {
  if (generation == generation_) return;
  if (!prepared_.empty()) (void)exec("DEALLOCATE ALL");
  prepared_.clear();
  generation_ = generation;
}

std::unique_ptr<Connection> connect(const std::string& uri, std::string& error) {
  const char* keys[] = {"dbname", "connect_timeout", "application_name", "keepalives", nullptr};
  const char* vals[] = {uri.c_str(), "10", "lirn-gateway", "1", nullptr};
  PgConnPtr conn(PQconnectdbParams(keys, vals, 1));
  if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
    error = conn ? PQerrorMessage(conn.get()) : "out of memory";
    while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
    return nullptr;
  }
  return std::make_unique<Connection>(std::move(conn));
}

}  // namespace lirn::gateway

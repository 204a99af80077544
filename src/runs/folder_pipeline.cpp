#include "runs/folder_pipeline.hpp"

namespace lirn_lib::runs {
using lirn::platform::Task;

namespace {

// A row sent again after a lost connection may have been committed before the loss: the
// row already there under its id with the same content is the row itself, imported once.
constexpr const char* kInsertAgain =
    "WITH ins AS (INSERT INTO items (id, collection_id, content, meta, created_at, updated_at) "
    "VALUES ($1, $2, $3, $4, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP) "
    "ON CONFLICT (id) DO NOTHING RETURNING 1) "
    "SELECT EXISTS (SELECT 1 FROM ins) OR EXISTS (SELECT 1 FROM items WHERE id = $1 "
    "AND collection_id IS NOT DISTINCT FROM $2 AND content = $3 AND meta = $4)";
constexpr const char* kDuplicateId = "duplicate key value violates unique constraint \"items_pkey\"";

}  // namespace

Task<void> FolderPipeline::add(std::string path, PreparedFile p) {
  bool insert = p.kind == PreparedFile::Kind::insert;
  slots_.push_back(Slot{std::move(path), std::move(p), std::nullopt, false});
  if (insert) {
    unsent_.push_back(&slots_.back());
    co_await pump(false);
  }
  settle_front();
}

Task<void> FolderPipeline::finish() {
  co_await pump(true);
  settle_front();
  if (conn_ && !(*conn_)->exit_pipeline()) conn_->discard();
  conn_.reset();
}

void FolderPipeline::answer(Slot* s, std::optional<std::string> db_error) {
  s->answered = true;
  s->db_error = std::move(db_error);
  s->prep.params.clear();
}

// The connection broke before the oldest unanswered row's commit was confirmed (or while
// the row was being sent): that row fails with the error, as a lone statement would have.
// The server runs a pipeline's statements one after the other, so the rows behind it were
// never run; they go out again on a fresh connection.
void FolderPipeline::lost(std::string error) {
  Slot* victim;
  if (!in_flight_.empty()) {
    victim = in_flight_.front();
    in_flight_.pop_front();
  } else {
    victim = unsent_.front();
    unsent_.pop_front();
  }
  answer(victim, std::move(error));
  for (auto it = in_flight_.rbegin(); it != in_flight_.rend(); ++it) {
    (*it)->again = true;
    unsent_.push_front(*it);
  }
  in_flight_.clear();
  bytes_ = 0;
  conn_.reset();  // broken: the pool closes it
}

// Sends what waits while there is room and reads answers when there is none (or, with
// `drain`, until none is outstanding).
Task<void> FolderPipeline::pump(bool drain) {
  for (;;) {
    // The connection broke while sending: its answers tell which rows got through.
    bool stalled = false;
    while (!stalled && !unsent_.empty() && room()) {
      Slot* s = unsent_.front();
      if (!conn_) {
        auto c = co_await pool_->acquire();
        if (!c) {
          unsent_.pop_front();
          answer(s, c.error());
          continue;
        }
        conn_.emplace(std::move(c).value());
        sent_on_conn_ = 0;
        auto entered = (*conn_)->enter_pipeline();
        if (!entered) {
          conn_->discard();
          conn_.reset();
          unsent_.pop_front();
          answer(s, entered.error());
          continue;
        }
      }
      auto sent = (*conn_)->send_pipelined(s->again ? kInsertAgain : kInsertItem, s->prep.params);
      if (!sent) {
        if (!(*conn_)->broken()) {
          unsent_.pop_front();
          answer(s, sent.error());
        } else if (!in_flight_.empty()) {
          stalled = true;
        } else if (sent_on_conn_ > 0) {
          conn_.reset();  // it died while idle; the pool's hand-out would have noticed
        } else {
          lost(sent.error());
        }
        continue;
      }
      ++sent_on_conn_;
      unsent_.pop_front();
      in_flight_.push_back(s);
      bytes_ += s->prep.bytes;
    }
    if (!stalled && conn_ && !in_flight_.empty()) {
      auto flushed = co_await (*conn_)->flush_pipeline();
      if (!flushed) stalled = true;
    }
    if (in_flight_.empty()) {
      if (unsent_.empty()) co_return;
      continue;  // room again, after a lost connection
    }
    if (!stalled && unsent_.empty() && !drain) co_return;
    Slot* s = in_flight_.front();
    auto r = co_await (*conn_)->next_pipelined();
    if (r) {
      in_flight_.pop_front();
      bytes_ -= s->prep.bytes;
      bool fresh = !s->again || (r->size() == 1 && r->boolean(0, 0));
      answer(s, fresh ? std::nullopt : std::optional<std::string>(kDuplicateId));
    } else if ((*conn_)->broken()) {
      lost(r.error());
    } else {
      in_flight_.pop_front();
      bytes_ -= s->prep.bytes;
      answer(s, r.error());
    }
    settle_front();
  }
}

// Settles files from the front for as long as their outcome is known.
void FolderPipeline::settle_front() {
  while (!slots_.empty()) {
    Slot& s = slots_.front();
    if (s.prep.kind == PreparedFile::Kind::insert && !s.answered) return;
    auto one = settle_file(s.prep, s.db_error);
    if (!one)
      out_.errors.push_back(s.path + ": " + one.error());
    else if (*one == FileOutcome::imported)
      ++out_.processed;
    else
      ++out_.skipped;
    slots_.pop_front();
  }
}

}  // namespace lirn_lib::runs

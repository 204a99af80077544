#include "runs/folder_pipeline.hpp"

#include <algorithm>
#include <thread>

#include "lib/prelude.hpp"

namespace lirn_lib::runs {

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

// Each insert keeps one server process busy (the full-text vector and its index entries are
// built in the statement); a few of them side by side use the machine, and leave the rest
// of the pool to the application.
std::size_t lane_count(const db::Pool& pool) {
  std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  std::size_t lanes = std::clamp<std::size_t>(cores / 2, 2, 4);
  std::size_t most = pool.options().max_connections;
  return std::max<std::size_t>(1, std::min(lanes, most > 1 ? most - 1 : 1));
}

}  // namespace

FolderPipeline::FolderPipeline(std::shared_ptr<db::Pool> pool, DirectoryOutcome& out)
    : pool_(std::move(pool)), out_(out), lanes_(lane_count(*pool_)) {}

// The least loaded lane; one without a connection yet only while the pool has a connection
// to spare, so the import never waits for connections the application is using.
std::size_t FolderPipeline::pick_lane() {
  auto load = [](const Lane& l) { return l.in_flight.size() + l.unsent.size(); };
  std::optional<bool> spare;
  std::size_t best = lanes_.size();
  for (std::size_t k = 0; k < lanes_.size(); ++k) {
    std::size_t i = (next_lane_ + k) % lanes_.size();
    Lane& l = lanes_[i];
    if (!l.conn && load(l) == 0 && i != 0) {
      if (!spare) {
        auto st = pool_->stats();
        spare = st.idle > 0 || st.size < pool_->options().max_connections;
      }
      if (!*spare) continue;
    }
    if (best == lanes_.size() || load(l) < load(lanes_[best])) best = i;
  }
  if (best == lanes_.size()) best = 0;
  next_lane_ = (best + 1) % lanes_.size();
  return best;
}

Task<void> FolderPipeline::add(std::string path, PreparedFile p) {
  bool insert = p.kind == PreparedFile::Kind::insert;
  slots_.push_back(Slot{std::move(path), std::move(p), std::nullopt, false});
  if (insert) {
    Slot& s = slots_.back();
    s.lane = pick_lane();
    lanes_[s.lane].unsent.push_back(&s);
    co_await pump(false);
  }
  settle_front();
}

Task<void> FolderPipeline::finish() {
  co_await pump(true);
  settle_front();
  for (auto& lane : lanes_) {
    if (lane.conn && !(*lane.conn)->exit_pipeline()) lane.conn->discard();
    lane.conn.reset();
  }
}

void FolderPipeline::answer(Slot* s, std::optional<std::string> db_error) {
  s->answered = true;
  s->db_error = std::move(db_error);
  s->prep.params.clear();
}

// The lane's connection broke before the oldest unanswered row's commit was confirmed (or
// while the row was being sent): that row fails with the error, as a lone statement would
// have. The server runs a pipeline's statements one after the other, so the rows behind it
// were never run; they go out again on a fresh connection.
void FolderPipeline::lost(Lane& lane, std::string error) {
  Slot* victim;
  if (!lane.in_flight.empty()) {
    victim = lane.in_flight.front();
    lane.in_flight.pop_front();
  } else {
    victim = lane.unsent.front();
    lane.unsent.pop_front();
  }
  answer(victim, std::move(error));
  for (auto it = lane.in_flight.rbegin(); it != lane.in_flight.rend(); ++it) {
    (*it)->again = true;
    lane.unsent.push_front(*it);
  }
  lane.in_flight.clear();
  lane.bytes = 0;
  lane.stalled = false;
  lane.conn.reset();  // broken: the pool closes it
}

// Sends what waits on the lane while there is room.
Task<void> FolderPipeline::send(Lane& lane) {
  while (!lane.stalled && !lane.unsent.empty() && room(lane)) {
    Slot* s = lane.unsent.front();
    if (!lane.conn) {
      auto c = co_await pool_->acquire();
      if (!c) {
        lane.unsent.pop_front();
        answer(s, c.error());
        continue;
      }
      lane.conn.emplace(std::move(c).value());
      lane.sent_on_conn = 0;
      auto entered = (*lane.conn)->enter_pipeline();
      if (!entered) {
        lane.conn->discard();
        lane.conn.reset();
        lane.unsent.pop_front();
        answer(s, entered.error());
        continue;
      }
    }
    auto sent = (*lane.conn)->send_pipelined(s->again ? kInsertAgain : kInsertItem, s->prep.params);
    if (!sent) {
      if (!(*lane.conn)->broken()) {
        lane.unsent.pop_front();
        answer(s, sent.error());
      } else if (!lane.in_flight.empty()) {
        lane.stalled = true;
      } else if (lane.sent_on_conn > 0) {
        lane.conn.reset();  // it died while idle; the pool's hand-out would have noticed
      } else {
        lost(lane, sent.error());
      }
      continue;
    }
    ++lane.sent_on_conn;
    lane.unsent.pop_front();
    lane.in_flight.push_back(s);
    lane.bytes += s->prep.bytes;
  }
  if (!lane.stalled && lane.conn && !lane.in_flight.empty()) {
    auto flushed = co_await (*lane.conn)->flush_pipeline();
    if (!flushed) lane.stalled = true;
  }
}

// Sends what waits while there is room and reads answers when there is none (or, with
// `drain`, until none is outstanding). Answers are read first from a lane that broke while
// sending, then from the lane of the oldest row not yet settled.
Task<void> FolderPipeline::pump(bool drain) {
  for (;;) {
    for (auto& lane : lanes_) co_await send(lane);
    Lane* from = nullptr;
    bool waiting = false;
    for (auto& lane : lanes_) {
      if (!lane.unsent.empty()) waiting = true;
      if (lane.stalled && !from) from = &lane;
    }
    if (!from) {
      for (auto& s : slots_) {
        if (s.answered || s.prep.kind != PreparedFile::Kind::insert) continue;
        if (!lanes_[s.lane].in_flight.empty()) from = &lanes_[s.lane];
        break;
      }
    }
    if (!from) {
      for (auto& lane : lanes_)
        if (!lane.in_flight.empty()) {
          from = &lane;
          break;
        }
    }
    if (!from) {
      if (!waiting) co_return;
      continue;  // room again, after a lost connection
    }
    if (!waiting && !from->stalled && !drain) co_return;
    Lane& lane = *from;
    Slot* s = lane.in_flight.front();
    auto r = co_await (*lane.conn)->next_pipelined();
    if (r) {
      lane.in_flight.pop_front();
      lane.bytes -= s->prep.bytes;
      bool fresh = !s->again || (r->size() == 1 && r->boolean(0, 0));
      answer(s, fresh ? std::nullopt : std::optional<std::string>(kDuplicateId));
    } else if ((*lane.conn)->broken()) {
      lost(lane, r.error());
    } else {
      lane.in_flight.pop_front();
      lane.bytes -= s->prep.bytes;
      answer(s, r.error());
    }
    if (lane.in_flight.empty()) lane.stalled = false;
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

#pragma once
// The inserts of one folder, in file order, each its own statement, spread over a few pooled
// connections in pipeline mode: the next rows go out while the servers still work on the
// ones before, and a failing row leaves the others alone. Files are settled (logged and
// counted) in their order as the answers come back.

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/pool.hpp"
#include "platform/runtime.hpp"
#include "runs/import.hpp"
#include "runs/import_item.hpp"

namespace lirn_lib::runs {

class FolderPipeline {
 public:
  FolderPipeline(std::shared_ptr<lirn::platform::db::Pool> pool, DirectoryOutcome& out);

  /// Adds the next file of the folder; `path` is the path as the error list shows it.
  lirn::platform::Task<void> add(std::string path, PreparedFile p);

  /// Waits for every answer and hands the connections back.
  lirn::platform::Task<void> finish();

 private:
  struct Slot {
    std::string path;
    PreparedFile prep;
    std::optional<std::string> db_error;
    bool answered = false;
    bool again = false;  // sent again after a lost connection
    std::size_t lane = 0;
  };
  // One connection's share of the rows, each lane in its own pipeline.
  struct Lane {
    std::deque<Slot*> unsent;
    std::deque<Slot*> in_flight;
    std::size_t bytes = 0;
    std::optional<lirn::platform::db::PooledConnection> conn;
    std::size_t sent_on_conn = 0;
    bool stalled = false;  // broke while sending: its answers tell which rows got through
  };

  // Enough rows in flight on each lane to keep its server busy between our turns; a bound
  // on their bytes keeps the client's send buffers small for large files.
  static constexpr std::size_t kDepth = 32;
  static constexpr std::size_t kBytes = 4u << 20;

  static bool room(const Lane& l) {
    return l.in_flight.empty() || (l.in_flight.size() < kDepth && l.bytes < kBytes);
  }
  std::size_t pick_lane();
  void answer(Slot* s, std::optional<std::string> db_error);
  void lost(Lane& lane, std::string error);
  lirn::platform::Task<void> send(Lane& lane);
  lirn::platform::Task<void> pump(bool drain);
  void settle_front();

  std::shared_ptr<lirn::platform::db::Pool> pool_;
  DirectoryOutcome& out_;
  std::deque<Slot> slots_;  // files not yet settled, in order (references stay valid)
  std::vector<Lane> lanes_;
  std::size_t next_lane_ = 0;
};

}  // namespace lirn_lib::runs

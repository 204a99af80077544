#pragma once
// The inserts of one folder, in file order, each its own statement on one pooled connection
// in pipeline mode: the next row goes out while the server still works on the ones before,
// and a failing row leaves the others alone. Files are settled (logged and counted) in
// their order as the answers come back.

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "platform/db/pool.hpp"
#include "platform/runtime.hpp"
#include "runs/import.hpp"
#include "runs/import_item.hpp"

namespace lirn_lib::runs {

class FolderPipeline {
 public:
  FolderPipeline(std::shared_ptr<lirn::platform::db::Pool> pool, DirectoryOutcome& out)
      : pool_(std::move(pool)), out_(out) {}

  /// Adds the next file of the folder; `path` is the path as the error list shows it.
  lirn::platform::Task<void> add(std::string path, PreparedFile p);

  /// Waits for every answer and hands the connection back.
  lirn::platform::Task<void> finish();

 private:
  struct Slot {
    std::string path;
    PreparedFile prep;
    std::optional<std::string> db_error;
    bool answered;
    bool again = false;  // sent again after a lost connection
  };

  // Enough rows in flight to keep the server busy between our turns; a bound on their bytes
  // keeps the client's send buffer small for large files.
  static constexpr std::size_t kDepth = 32;
  static constexpr std::size_t kBytes = 4u << 20;

  bool room() const {
    return in_flight_.empty() || (in_flight_.size() < kDepth && bytes_ < kBytes);
  }
  void answer(Slot* s, std::optional<std::string> db_error);
  void lost(std::string error);
  lirn::platform::Task<void> pump(bool drain);
  void settle_front();

  std::shared_ptr<lirn::platform::db::Pool> pool_;
  DirectoryOutcome& out_;
  std::deque<Slot> slots_;  // files not yet settled, in order (references stay valid)
  std::deque<Slot*> unsent_;
  std::deque<Slot*> in_flight_;
  std::size_t bytes_ = 0;
  std::optional<lirn::platform::db::PooledConnection> conn_;
  std::size_t sent_on_conn_ = 0;
};

}  // namespace lirn_lib::runs

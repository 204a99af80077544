#include "core/pool.hpp"

namespace lirn::gateway {

Pool::Lease Pool::acquire(std::chrono::milliseconds timeout) {
  Lease lease;
  {
    std::unique_lock lk(m_);
    if (!cv_.wait_for(lk, timeout, [&] { return in_use_ < size_; })) {
      lease.fault = Fault::timeout;
      return lease;
    }
    ++in_use_;
    if (!idle_.empty()) {
      lease.conn = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (lease.conn && !lease.conn->healthy()) lease.conn.reset();
  if (!lease.conn) {
    lease.conn = connect(uri_, lease.error);
    if (!lease.conn) {
      std::lock_guard lk(m_);
      --in_use_;
      cv_.notify_one();
      lease.fault = Fault::connect;
    }
  }
  return lease;
}

void Pool::release(std::unique_ptr<Connection> conn) {
  if (conn) conn->ensure_idle();
  std::lock_guard lk(m_);
  --in_use_;
  if (conn && conn->healthy()) idle_.push_back(std::move(conn));
  cv_.notify_one();
}

}  // namespace lirn::gateway

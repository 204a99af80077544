#pragma once
// A lock that a task awaits without holding its thread; waiters are served first come,
// first served, so a long holder cannot be overtaken by later arrivals.

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "platform/runtime.hpp"

namespace lirn::platform {

class AsyncLock {
 public:
  class [[nodiscard]] Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncLock* owner) : owner_(owner) {}
    Guard(Guard&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        owner_ = std::exchange(o.owner_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }
    void release() {
      if (owner_) std::exchange(owner_, nullptr)->unlock();
    }
    bool owns() const noexcept { return owner_ != nullptr; }

   private:
    AsyncLock* owner_ = nullptr;
  };

  /// Waits for the lock however long it takes (cancellation ends the wait with
  /// operation_aborted).
  Task<Guard> lock() {
    auto g = co_await wait(std::nullopt);
    if (!g) throw boost::system::system_error(asio::error::operation_aborted);
    co_return std::move(*g);
  }

  /// The lock, or nothing once `bound` has passed; a waiter that gives up leaves the queue,
  /// so those behind it move up.
  Task<std::optional<Guard>> lock_for(std::chrono::steady_clock::duration bound) {
    co_return co_await wait(bound);
  }

  /// Takes the lock only if nobody holds it.
  Guard try_lock() {
    std::lock_guard lk(m_);
    if (locked_) return Guard();
    locked_ = true;
    return Guard(this);
  }

 private:
  // One queued task. Its timer is touched only under the lock's mutex: the wait starts there
  // and a hand-over cancels it there, so a hand-over can never fall between the two.
  struct Waiter {
    explicit Waiter(const asio::any_io_executor& ex) : timer(ex) {}
    asio::steady_timer timer;
    bool granted = false;
  };

  Task<std::optional<Guard>> wait(std::optional<std::chrono::steady_clock::duration> bound) {
    auto ex = co_await asio::this_coro::executor;
    auto w = std::make_shared<Waiter>(ex);
    {
      std::lock_guard lk(m_);
      if (!locked_) {
        locked_ = true;
        co_return Guard(this);
      }
      if (bound)
        w->timer.expires_after(*bound);
      else
        w->timer.expires_at(asio::steady_timer::time_point::max());
      waiters_.push_back(w);
    }
    auto park = [this, w](auto handler) {
      std::lock_guard lk(m_);
      if (w->granted) {
        auto hex = asio::get_associated_executor(handler);
        asio::post(hex, [h = std::move(handler)]() mutable { std::move(h)(boost::system::error_code{}); });
        return;
      }
      w->timer.async_wait(std::move(handler));
    };
    auto token = asio::as_tuple(asio::use_awaitable);
    (void)co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(park, token);
    std::lock_guard lk(m_);
    if (w->granted) co_return Guard(this);
    std::erase(waiters_, w);
    co_return std::nullopt;
  }

  void unlock() {
    std::lock_guard lk(m_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    // Ownership passes straight to the next waiter.
    auto next = std::move(waiters_.front());
    waiters_.pop_front();
    next->granted = true;
    next->timer.cancel();
  }

  std::mutex m_;
  bool locked_ = false;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

/// A value behind an AsyncLock.
template <class T>
class AsyncMutex {
 public:
  template <class... Args>
  explicit AsyncMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}

  class [[nodiscard]] Guard {
   public:
    Guard(AsyncLock::Guard g, T* v) : g_(std::move(g)), v_(v) {}
    T& operator*() const { return *v_; }
    T* operator->() const { return v_; }
    void release() { g_.release(); }

   private:
    AsyncLock::Guard g_;
    T* v_;
  };

  Task<Guard> lock() { co_return Guard(co_await lock_.lock(), &value_); }
  Task<std::optional<Guard>> lock_for(std::chrono::steady_clock::duration bound) {
    auto g = co_await lock_.lock_for(bound);
    if (!g) co_return std::nullopt;
    co_return Guard(std::move(*g), &value_);
  }

 private:
  AsyncLock lock_;
  T value_;
};

}  // namespace lirn::platform

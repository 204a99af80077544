#pragma once
// A lock that a task awaits without holding its thread; waiters are served first come,
// first served, so a long holder cannot be overtaken by later arrivals.

#include <deque>
#include <mutex>
#include <utility>

#include <memory>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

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

  Task<Guard> lock() {
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
          std::unique_lock lk(m_);
          if (!locked_) {
            locked_ = true;
            lk.unlock();
            auto ex = asio::get_associated_executor(handler);
            asio::post(ex, std::move(handler));
          } else {
            waiters_.push_back(std::make_unique<Waiter<decltype(handler)>>(std::move(handler)));
          }
        },
        asio::use_awaitable);
    co_return Guard(this);
  }

  /// Takes the lock only if nobody holds it.
  Guard try_lock() {
    std::lock_guard lk(m_);
    if (locked_) return Guard();
    locked_ = true;
    return Guard(this);
  }

 private:
  void unlock() {
    std::unique_ptr<WaiterBase> next;
    {
      std::lock_guard lk(m_);
      if (waiters_.empty()) {
        locked_ = false;
        return;
      }
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    // Ownership passes straight to the next waiter.
    next->resume();
  }

  struct WaiterBase {
    virtual ~WaiterBase() = default;
    virtual void resume() = 0;
  };
  template <class H>
  struct Waiter final : WaiterBase {
    explicit Waiter(H h) : handler(std::move(h)) {}
    void resume() override {
      auto ex = asio::get_associated_executor(handler);
      asio::post(ex, std::move(handler));
    }
    H handler;
  };

  std::mutex m_;
  bool locked_ = false;
  std::deque<std::unique_ptr<WaiterBase>> waiters_;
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

 private:
  AsyncLock lock_;
  T value_;
};

}  // namespace lirn::platform

#include <atomic>
#include <chrono>
#include <future>
#include <vector>

#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include "platform/async_mutex.hpp"
#include "support/run_task.hpp"

namespace {
using namespace std::chrono_literals;
using lirn::platform::AsyncMutex;
using lirn::platform::Task;

TEST(AsyncMutex, ServesWaitersInArrivalOrderWithoutHoldingThreads) {
  // One worker thread and 50 waiters: a blocking wait would deadlock here. With one worker the
  // spawned tasks start in spawn order, which makes the arrival order known.
  lirn::platform::Runtime rt(1, 1);
  AsyncMutex<std::vector<int>> m;
  std::atomic<int> done{0};
  std::promise<void> all;

  // The test holds the lock itself, so the waiters queue behind a holder it releases.
  auto held = lirn_test::run_on(rt, m.lock());
  held->push_back(-1);
  // Coroutine lambdas take what they use as parameters: captures die with the closure.
  constexpr int kWaiters = 50;
  for (int i = 0; i < kWaiters; ++i) {
    auto waiter = [](AsyncMutex<std::vector<int>>& m, int i, std::atomic<int>& done,
                     std::promise<void>& all) -> Task<void> {
      auto g = co_await m.lock();
      g->push_back(i);
      if (++done == kWaiters) all.set_value();
    };
    boost::asio::co_spawn(rt.io(), waiter(m, i, done, all), boost::asio::detached);
  }
  // A task spawned after the waiters runs once each has queued: the single worker serves in
  // order.
  lirn_test::run_on(rt, []() -> Task<void> { co_return; }());
  EXPECT_EQ(done, 0) << "a waiter got in while the lock was held";
  held.release();
  ASSERT_EQ(all.get_future().wait_for(10s), std::future_status::ready);
  auto snapshot = [](AsyncMutex<std::vector<int>>& m) -> Task<std::vector<int>> {
    auto g = co_await m.lock();
    co_return *g;
  };
  auto fut = boost::asio::co_spawn(rt.io(), snapshot(m), boost::asio::use_future);
  auto order = fut.get();
  ASSERT_EQ(order.size(), kWaiters + 1u);
  EXPECT_EQ(order[0], -1);
  for (int i = 0; i < kWaiters; ++i) EXPECT_EQ(order[i + 1], i);
  rt.stop();
}

TEST(AsyncMutex, AWaiterThatGivesUpLeavesTheQueue) {
  lirn::platform::Runtime rt(2, 1);
  AsyncMutex<int> m;
  auto held = boost::asio::co_spawn(rt.io(), m.lock_for(1s), boost::asio::use_future).get();
  ASSERT_TRUE(held);
  auto bounded = [](AsyncMutex<int>& m) -> Task<bool> {
    auto g = co_await m.lock_for(200ms);
    co_return g.has_value();
  };
  auto start = std::chrono::steady_clock::now();
  auto gave_up = boost::asio::co_spawn(rt.io(), bounded(m), boost::asio::use_future);
  ASSERT_EQ(gave_up.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(gave_up.get());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  // The holder's release goes to the next live waiter, not to the one that left.
  auto next = boost::asio::co_spawn(rt.io(), bounded(m), boost::asio::use_future);
  held->release();
  ASSERT_EQ(next.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(next.get());
  rt.stop();
}

// A release that comes just as a waiter queues must wake it: lost, it would sleep out its
// whole bound while the lock sits handed to it.
TEST(AsyncMutex, BusyWaitersNeverSleepOutTheirBound) {
  lirn::platform::Runtime rt(4, 1);
  AsyncMutex<int> m;
  std::atomic<int> stalled{0}, taken{0};
  auto worker = [](AsyncMutex<int>& m, std::atomic<int>& stalled, std::atomic<int>& taken) -> Task<void> {
    for (int i = 0; i < 3000 && stalled == 0; ++i) {
      auto start = std::chrono::steady_clock::now();
      auto g = co_await m.lock_for(2s);
      if (!g || std::chrono::steady_clock::now() - start >= 1900ms) ++stalled;
      if (g) {
        ++**g;
        ++taken;
      }
    }
  };
  std::vector<std::future<void>> tasks;
  for (int n = 0; n < 16; ++n)
    tasks.push_back(boost::asio::co_spawn(rt.io(), worker(m, stalled, taken), boost::asio::use_future));
  for (auto& t : tasks) ASSERT_EQ(t.wait_for(120s), std::future_status::ready);
  EXPECT_EQ(stalled, 0);
  EXPECT_EQ(taken, 16 * 3000);
  rt.stop();
}

TEST(Runtime, BlockingWorkRunsOffTheWorkers) {
  lirn::platform::Runtime rt(1, 4);
  std::promise<void> release;
  auto slow = [](lirn::platform::Runtime& rt, std::shared_future<void> release) -> Task<int> {
    auto job = [release] {
      release.wait();
      return 7;
    };
    co_return co_await rt.blocking(std::move(job));
  };
  auto slow_fut = boost::asio::co_spawn(rt.io(), slow(rt, release.get_future().share()), boost::asio::use_future);
  // The single worker is free while the blocking job waits.
  auto quick = boost::asio::co_spawn(rt.io(), []() -> Task<int> { co_return 1; }(),
                                     boost::asio::use_future);
  ASSERT_EQ(quick.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(quick.get(), 1);
  release.set_value();
  EXPECT_EQ(slow_fut.get(), 7);

  auto thrower = [](lirn::platform::Runtime& rt) -> Task<int> {
    auto job = []() -> int { throw std::runtime_error("boom"); };
    co_return co_await rt.blocking(std::move(job));
  };
  auto t = boost::asio::co_spawn(rt.io(), thrower(rt), boost::asio::use_future);
  EXPECT_THROW(t.get(), std::runtime_error);
  rt.stop();
}

}  // namespace

#include <atomic>
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "platform/async_mutex.hpp"
#include "support/app_harness.hpp"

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

  // Coroutine lambdas take what they use as parameters: captures die with the closure.
  auto holder = [](AsyncMutex<std::vector<int>>& m) -> Task<void> {
    auto g = co_await m.lock();
    co_await lirn::platform::sleep_for(100ms);
    g->push_back(-1);
  };
  boost::asio::co_spawn(rt.io(), holder(m), boost::asio::detached);
  std::this_thread::sleep_for(20ms);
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

TEST(Runtime, BlockingWorkRunsOffTheWorkers) {
  lirn::platform::Runtime rt(1, 4);
  std::atomic<bool> release{false};
  auto slow = [](lirn::platform::Runtime& rt, std::atomic<bool>& release) -> Task<int> {
    auto job = [&release] {
      while (!release) std::this_thread::sleep_for(1ms);
      return 7;
    };
    co_return co_await rt.blocking(std::move(job));
  };
  auto slow_fut = boost::asio::co_spawn(rt.io(), slow(rt, release), boost::asio::use_future);
  // The single worker is free while the blocking job waits.
  auto quick = boost::asio::co_spawn(rt.io(), []() -> Task<int> { co_return 1; }(),
                                     boost::asio::use_future);
  ASSERT_EQ(quick.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(quick.get(), 1);
  release = true;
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

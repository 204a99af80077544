// The pool hands out connections: waiters in arrival order, the acquire time-out, broken and
// old connections replaced, and a connection that moves to its next user's event loop.

#include <signal.h>

#include <cerrno>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "db_test.hpp"
#include "support/eventually.hpp"

namespace lirn_test {
namespace {

using namespace std::chrono_literals;

TEST_F(PoolTest, WaitersAreServedInArrivalOrderAndTimeOutClearly) {
  pdb::PoolOptions options;
  options.acquire_timeout = 1500ms;
  auto opened = run(pdb::Pool::open(rt(), db().uri(), options));
  ASSERT_TRUE(opened.ok()) << opened.error();
  auto p = *opened;
  EXPECT_EQ(p->stats().size, 1u) << "opening obtains one connection";

  std::vector<pdb::PooledConnection> held;
  for (int i = 0; i < 10; ++i) {
    auto c = run(p->acquire());
    ASSERT_TRUE(c.ok()) << c.error();
    held.push_back(std::move(*c));
  }
  EXPECT_EQ(p->stats().size, 10u);

  std::mutex m;
  std::vector<int> order;
  auto waiter = [&](int n) -> Task<bool> {
    auto c = co_await p->acquire();
    if (!c) co_return false;
    {
      std::lock_guard lk(m);
      order.push_back(n);
    }
    auto r = co_await (*c)->execute("SELECT 1");
    co_return r.ok();
  };
  std::vector<std::future<bool>> futures;
  for (int n = 0; n < 3; ++n) {
    futures.push_back(boost::asio::co_spawn(rt().io(), waiter(n), boost::asio::use_future));
    // Each must be queued before the next arrives.
    const auto queued = static_cast<std::size_t>(n + 1);
    ASSERT_TRUE(eventually([&] { return p->stats().waiting >= queued; }, 1s, 5ms));
    ASSERT_EQ(p->stats().waiting, queued);
  }
  // Releasing one connection lets the waiters through one after another, first come first.
  held.pop_back();
  for (auto& f : futures) {
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(f.get());
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));

  // Ten held again: the eleventh caller gives up after the time-out.
  auto extra = run(p->acquire());
  ASSERT_TRUE(extra.ok());
  held.push_back(std::move(*extra));
  auto start = std::chrono::steady_clock::now();
  auto late = run(p->acquire());
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().kind, pdb::ErrorKind::pool_timeout);
  EXPECT_EQ(late.error(),
            "Timed out after 1.5 s waiting for a database connection (all 10 connections are in "
            "use).");
  EXPECT_GE(waited, 1500ms);
  EXPECT_EQ(p->stats().waiting, 0u);
  held.clear();
  EXPECT_EQ(p->stats().idle, 10u);
}

// A connection handed over just as its waiter queues must wake that waiter: a lost wake-up
// shows as an acquire that sleeps out the whole time-out while the connection sits aside.
TEST_F(PoolTest, BusyTasksOnAPoolOfOneNeverSleepOutTheTimeOut) {
  pdb::PoolOptions options;
  options.max_connections = 1;
  options.acquire_timeout = 2s;
  auto opened = run(pdb::Pool::open(rt(), db().uri(), options));
  ASSERT_TRUE(opened.ok()) << opened.error();
  auto p = *opened;
  struct Tally {
    std::atomic<int> acquired{0};
    std::atomic<int> stalled{0};
    std::vector<std::string> errors;
    std::mutex m;
  } tally;
  auto worker = [](std::shared_ptr<pdb::Pool> p, Tally& t) -> Task<void> {
    for (int i = 0; i < 2000 && t.stalled == 0; ++i) {
      auto start = std::chrono::steady_clock::now();
      auto c = co_await p->acquire();
      if (std::chrono::steady_clock::now() - start >= 1900ms) ++t.stalled;
      if (!c) {
        std::lock_guard lk(t.m);
        t.errors.push_back(c.error());
        co_return;
      }
      ++t.acquired;
    }
  };
  std::vector<std::future<std::optional<bool>>> tasks;
  auto wrap = [](Task<void> t) -> Task<bool> {
    co_await std::move(t);
    co_return true;
  };
  for (int n = 0; n < 16; ++n) tasks.push_back(spawn_on(rt(), wrap(worker(p, tally))));
  for (auto& t : tasks) ASSERT_EQ(t.wait_for(120s), std::future_status::ready);
  EXPECT_EQ(tally.stalled, 0);
  EXPECT_EQ(tally.errors, std::vector<std::string>{});
  EXPECT_EQ(tally.acquired, 16 * 2000);
  EXPECT_EQ(p->stats().waiting, 0u);
}

TEST_F(PoolTest, BrokenAndOldConnectionsAreReplacedNotHandedOut) {
  pdb::PoolOptions options;
  options.max_lifetime = 300ms;
  options.idle_timeout = 10min;
  auto opened = run(pdb::Pool::open(rt(), db().uri(), options));
  ASSERT_TRUE(opened.ok()) << opened.error();
  auto p = *opened;
  std::string first_pid = run([](std::shared_ptr<pdb::Pool> p) -> Task<std::string> {
    auto r = co_await p->execute("SELECT pg_backend_pid()");
    co_return r ? std::string(r->text(0, 0)) : r.error();
  }(p));
  // Its backend is terminated behind the pool's back: the test before hand-out notices.
  db().exec("SELECT pg_terminate_backend(" + first_pid + ")");
  // Once the server has reaped the process, its socket is closed.
  const pid_t backend = std::stoi(first_pid);
  ASSERT_TRUE(eventually([&] { return ::kill(backend, 0) != 0 && errno == ESRCH; }, 10s, 5ms))
      << "the backend did not end";
  auto second = run(p->execute("SELECT pg_backend_pid()"));
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_NE(std::string(second->text(0, 0)), first_pid);
  // Past the maximum lifetime the reaper closes it.
  EXPECT_TRUE(eventually([&] { return p->stats().size == 0; }, 2s, 20ms)) << p->stats().size;
}

// A connection given back on one event loop and taken on another moves its socket there.
TEST_F(PoolTest, AConnectionMovesToTheEventLoopOfItsNextUser) {
  pool();
  auto pid_here = [](std::shared_ptr<pdb::Pool> p) -> Task<std::string> {
    auto c = co_await p->acquire();
    if (!c) co_return c.error();
    auto r = co_await (*c)->execute("SELECT pg_backend_pid()");
    co_return r ? std::string(r->text(0, 0)) : r.error();
  };
  const std::string first = run(pid_here(pool_));
  boost::asio::io_context other;
  auto fut = boost::asio::co_spawn(other, pid_here(pool_), boost::asio::use_future);
  std::thread loop([&] { other.run(); });
  const bool done = fut.wait_for(60s) == std::future_status::ready;
  loop.join();
  ASSERT_TRUE(done);
  EXPECT_EQ(fut.get(), first);
  EXPECT_EQ(run(pid_here(pool_)), first);
  EXPECT_EQ(pool().stats().size, 1u);
}

}  // namespace
}  // namespace lirn_test

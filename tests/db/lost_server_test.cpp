// A server that goes away: terminated backends, a backend that answers with its goodbye
// alone, a restart, a stopped server and a wedged one.

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "db_test.hpp"
#include "support/eventually.hpp"

namespace lirn_test {
namespace {

using namespace std::chrono_literals;

// Every pooled backend is terminated and statements follow at once. The goodbye of a backend
// may still be on its way when a statement goes out, or be lost when the server resets a
// socket it closed with the statement unread: either way the statement did not run, goes
// out again on a fresh connection, and each write lands exactly once.
TEST_F(PoolTest, StatementsOnDeadPooledConnectionsGoOutOnFreshOnes) {
  db().exec("CREATE TABLE landed (round int, k int, PRIMARY KEY (round, k))");
  pdb::PoolOptions options;
  options.max_connections = 4;
  auto opened = run(pdb::Pool::open(rt(), db().uri(), options));
  ASSERT_TRUE(opened.ok()) << opened.error();
  auto p = *opened;
  constexpr int kRounds = 12;
  auto rounds = [](std::shared_ptr<pdb::Pool> p, std::string uri) -> Task<std::vector<std::string>> {
    std::vector<std::string> failures;
    auto killer = co_await pdb::Connection::connect(lirn::platform::Runtime::current(), uri);
    if (!killer) co_return std::vector<std::string>{"killer: " + killer.error()};
    for (int round = 0; round < kRounds; ++round) {
      // Every connection of the pool open and idle, then all their backends told to stop.
      std::string pids;
      {
        std::vector<pdb::PooledConnection> held;
        for (int i = 0; i < 4; ++i) {
          auto c = co_await p->acquire();
          if (!c) co_return std::vector<std::string>{"acquire: " + c.error()};
          auto pid = co_await (*c)->execute("SELECT pg_backend_pid()");
          if (pid) pids += (pids.empty() ? "" : ",") + std::string(pid->text(0, 0));
          held.push_back(std::move(*c));
        }
      }
      auto killed = co_await killer->execute("SELECT pg_terminate_backend(pid) FROM unnest('{" +
                                             pids + "}'::int[]) AS pid");
      if (!killed) failures.push_back("terminate: " + killed.error());
      // Both protocols: statements with parameters, and scripts.
      for (int k = 0; k < 4; ++k) {
        std::vector<pdb::Param> params{pdb::integer(round), pdb::integer(k)};
        pdb::Result<pdb::Rows, pdb::DbError> r = pdb::DbError{};
        if (k % 2)
          r = co_await p->execute_script(fmt::format("INSERT INTO landed VALUES ({}, {})", round, k));
        else
          r = co_await p->execute("INSERT INTO landed VALUES ($1, $2)", params);
        if (!r) failures.push_back(fmt::format("round {} statement {}: {}", round, k, r.error()));
      }
    }
    co_return failures;
  };
  EXPECT_EQ(run(rounds(p, db().uri())), std::vector<std::string>{});
  EXPECT_EQ(value("SELECT count(*) FROM landed"), std::to_string(kRounds * 4));
}

// A backend told to stop while it is busy elsewhere (here: stopped) may read the next
// statement before it acts on that, and answer it with its goodbye alone. Nothing of it ran:
// it goes out again on a fresh connection and lands once, in both protocols.
TEST_F(PoolTest, AStatementAnsweredOnlyByItsBackendsGoodbyeGoesOutAgain) {
  db().exec("CREATE TABLE goodbye (k int PRIMARY KEY)");
  pdb::PoolOptions options;
  options.max_connections = 2;
  auto opened = run(pdb::Pool::open(rt(), db().uri(), options));
  ASSERT_TRUE(opened.ok()) << opened.error();
  auto p = *opened;
  for (int k = 1; k <= 2; ++k) {
    auto pid = run(p->execute("SELECT pg_backend_pid()"));
    ASSERT_TRUE(pid.ok()) << pid.error();
    const pid_t backend = std::stoi(std::string(pid->text(0, 0)));
    StoppedProcess stopped(backend);
    ASSERT_TRUE(stopped.stopped());
    db().exec("SELECT pg_terminate_backend(" + std::to_string(backend) + ")");
    auto insert = k == 1 ? spawn_on(rt(), p->execute("INSERT INTO goodbye VALUES ($1)", {pdb::integer(k)}))
                         : spawn_on(rt(), p->execute_script("INSERT INTO goodbye VALUES (2)"));
    // The statement waits in the stopped backend's socket before it may act on being told to stop.
    EXPECT_TRUE(eventually([&] { return unread_input(backend) > 0; }, 10s, 10ms));
    stopped.resume();
    ASSERT_EQ(insert.wait_for(60s), std::future_status::ready);
    auto done = insert.get();
    ASSERT_TRUE(done.has_value());
    EXPECT_TRUE(done->ok()) << "statement " << k << ": " << done->error();
  }
  EXPECT_EQ(value("SELECT string_agg(k::text, ',' ORDER BY k) FROM goodbye"), "1,2");
}

// After a restart of the server every pooled connection is dead: the next statement, a write
// included, succeeds on a fresh one.
TEST(PoolServerTest, TheNextStatementAfterARestartSucceeds) {
  PgCluster cluster;
  lirn::platform::Runtime rt(2, 4);
  cluster.exec("postgres", "CREATE TABLE after_restart (k int PRIMARY KEY)");
  {
    pdb::PoolOptions options;
    options.max_connections = 4;
    auto opened = run_on(rt, pdb::Pool::open(rt, cluster.uri("postgres"), options), 60s);
    ASSERT_TRUE(opened.ok()) << opened.error();
    auto p = *opened;
    auto fill = [](std::shared_ptr<pdb::Pool> p) -> Task<std::size_t> {
      std::vector<pdb::PooledConnection> held;
      for (int i = 0; i < 4; ++i) {
        auto c = co_await p->acquire();
        if (c) held.push_back(std::move(*c));
      }
      co_return held.size();
    };
    ASSERT_EQ(run_on(rt, fill(p), 60s), 4u);
    ASSERT_EQ(p->stats().idle, 4u);
    cluster.stop();
    cluster.start();
    auto write = run_on(rt, p->execute("INSERT INTO after_restart VALUES (1)"), 60s);
    EXPECT_TRUE(write.ok()) << write.error();
    auto read = run_on(rt, p->execute("SELECT count(*) FROM after_restart"), 60s);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->text(0, 0), "1");
  }
  rt.stop();
}

TEST(PoolServerTest, StoppedServerGivesAnErrorNotAHang) {
  PgCluster cluster;
  lirn::platform::Runtime rt(2, 4);
  std::string uri = cluster.uri("postgres");
  {
    auto opened = run_on(rt, pdb::Pool::open(rt, uri), 60s);
    ASSERT_TRUE(opened.ok()) << opened.error();
    auto p = *opened;
    auto held = run_on(rt, p->acquire(), 60s);
    ASSERT_TRUE(held.ok());
    cluster.stop();

    auto on_held = run_on(rt, (*held)->execute("SELECT 1"), 60s);
    ASSERT_FALSE(on_held.ok());
    EXPECT_EQ(on_held.error().kind, pdb::ErrorKind::connection) << on_held.error();
    held->discard();

    auto fresh = run_on(rt, p->execute("SELECT 1"), 60s);
    ASSERT_FALSE(fresh.ok());
    EXPECT_EQ(fresh.error().kind, pdb::ErrorKind::connection);
    EXPECT_NE(fresh.error().message.find("Connection refused"), std::string::npos) << fresh.error();
    EXPECT_EQ(fresh.error().message.find(cluster.password()), std::string::npos);
  }
  auto reopened = run_on(rt, pdb::Pool::open(rt, uri), 60s);
  ASSERT_FALSE(reopened.ok());
  EXPECT_NE(reopened.error().message.find("Connection refused"), std::string::npos) << reopened.error();
  rt.stop();
}

// A backend that stops answering (stopped with SIGSTOP): the statement ends at its bound
// with a clear error, and its connection is not handed out again.
TEST(PoolServerTest, AStatementOnAWedgedServerEndsAtItsBound) {
  PgCluster cluster;
  lirn::platform::Runtime rt(2, 4);
  pdb::PoolOptions options;
  options.statement_timeout = 1s;
  auto opened = run_on(rt, pdb::Pool::open(rt, cluster.uri("postgres"), options), 60s);
  ASSERT_TRUE(opened.ok()) << opened.error();
  auto p = *opened;
  auto pid = run_on(rt, p->execute("SELECT pg_backend_pid()"), 60s);
  ASSERT_TRUE(pid.ok()) << pid.error();
  const pid_t backend = std::stoi(std::string(pid->text(0, 0)));
  StoppedProcess stopped(backend);
  ASSERT_TRUE(stopped.stopped());
  auto start = std::chrono::steady_clock::now();
  auto wedged = run_on(rt, p->execute("SELECT 1"), 60s);
  auto waited = std::chrono::steady_clock::now() - start;
  stopped.resume();
  ASSERT_FALSE(wedged.ok());
  EXPECT_EQ(wedged.error().kind, pdb::ErrorKind::canceled);
  EXPECT_EQ(wedged.error(),
            "The database server did not answer within 1 s, so the statement was cancelled.");
  EXPECT_GE(waited, 1s);
  EXPECT_LT(waited, 20s);
  auto next = run_on(rt, p->execute("SELECT pg_backend_pid()"), 60s);
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_NE(std::stoi(std::string(next->text(0, 0))), backend);
  p.reset();
  rt.stop();
}

}  // namespace
}  // namespace lirn_test

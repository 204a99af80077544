// The client layer and the pool: typed parameters, error texts, waiting in arrival order,
// the acquire time-out, a server that goes away, and passwords kept out of logs.

#include <atomic>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

#include "db_test.hpp"
#include "platform/db/conninfo.hpp"
#include "platform/log.hpp"

namespace lirn_test {
namespace {

using namespace std::chrono_literals;

class PoolTest : public DbTest {};

TEST_F(PoolTest, TypedParametersRoundTrip) {
  auto r = sql(
      "SELECT $1::text, pg_typeof($1)::text, $2::text, pg_typeof($2)::text, $3::text, "
      "pg_typeof($3)::text, $4::text, $5::text, $6::text, $7, pg_typeof($7)::text, "
      "$8 IS NULL, pg_typeof($8)::text, $9 = '2024-05-01 12:00:00+00'::timestamptz",
      {pdb::uuid("6f1c2a1e-0000-4000-8000-000000000001"), pdb::jsonb({{"k", "v'\"x"}}),
       pdb::integer(-7), pdb::bigint(9000000000), pdb::boolean(true),
       pdb::timestamptz("2024-05-01T12:00:00Z"), pdb::text("it's \"quoted\" ü"),
       pdb::null(pdb::Type::uuid),
       pdb::timestamptz(std::chrono::system_clock::time_point(std::chrono::seconds(1714564800)))});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->text(0, 0), "6f1c2a1e-0000-4000-8000-000000000001");
  EXPECT_EQ(r->text(0, 1), "uuid");
  EXPECT_EQ(r->json(0, 2), nlohmann::json({{"k", "v'\"x"}}));
  EXPECT_EQ(r->text(0, 3), "jsonb");
  EXPECT_EQ(r->text(0, 4), "-7");
  EXPECT_EQ(r->text(0, 5), "integer");
  EXPECT_EQ(r->text(0, 6), "9000000000");
  EXPECT_EQ(r->text(0, 7), "true");
  EXPECT_EQ(r->text(0, 8), "2024-05-01 12:00:00+00");
  EXPECT_EQ(r->text(0, 9), "it's \"quoted\" ü");
  EXPECT_EQ(r->text(0, 10), "text");
  EXPECT_TRUE(r->boolean(0, 11));
  EXPECT_EQ(r->text(0, 12), "uuid");
  EXPECT_TRUE(r->boolean(0, 13));
}

TEST_F(PoolTest, ErrorsCarryThePrimaryMessageAndKind) {
  struct Case {
    const char* sql;
    pdb::ErrorKind kind;
    const char* message;
  };
  const Case cases[] = {
      {"SELECT * FROM nowhere", pdb::ErrorKind::undefined_object,
       "relation \"nowhere\" does not exist"},
      {"SELEC 1", pdb::ErrorKind::syntax, "syntax error at or near \"SELEC\""},
      {"SELECT 'not a uuid'::uuid", pdb::ErrorKind::other,
       "invalid input syntax for type uuid: \"not a uuid\""},
      {"DO $$ BEGIN RAISE EXCEPTION 'Custom: %', 42; END $$", pdb::ErrorKind::raised,
       "Custom: 42"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto r = sql(c.sql);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error(), c.message);
  }
  db().exec("CREATE TABLE u (k text PRIMARY KEY)");
  ASSERT_TRUE(sql("INSERT INTO u VALUES ($1)", {pdb::text("a")}).ok());
  auto dup = sql("INSERT INTO u VALUES ($1)", {pdb::text("a")});
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().kind, pdb::ErrorKind::unique_violation);
  EXPECT_EQ(dup.error().sqlstate, "23505");
  EXPECT_EQ(dup.error(), "duplicate key value violates unique constraint \"u_pkey\"");
  // A script answers the first error and stops there.
  auto script = run(pool().execute_script("INSERT INTO u VALUES ('b'); SELECT 1/0; INSERT INTO u VALUES ('c')"));
  ASSERT_FALSE(script.ok());
  EXPECT_EQ(script.error(), "division by zero");
  EXPECT_EQ(value("SELECT count(*) FROM u"), "1");
}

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
    for (int spin = 0; spin < 200 && p->stats().waiting < static_cast<std::size_t>(n + 1); ++spin)
      std::this_thread::sleep_for(5ms);
    ASSERT_EQ(p->stats().waiting, static_cast<std::size_t>(n + 1));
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
  std::this_thread::sleep_for(100ms);
  auto second = run(p->execute("SELECT pg_backend_pid()"));
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_NE(std::string(second->text(0, 0)), first_pid);
  // Past the maximum lifetime the reaper closes it.
  for (int i = 0; i < 100 && p->stats().size > 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(p->stats().size, 0u);
}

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
    for (int i = 0; i < 1000 && unread_input(backend) == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_GT(unread_input(backend), 0u);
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

TEST(ConninfoTest, PasswordsAreCutFromEveryForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"postgres://postgres:secretpw@127.0.0.1:6543/lirn",
       "postgres://postgres:********@127.0.0.1:6543/lirn"},
      {"postgresql://u:p%40ss@host/db?sslmode=disable&password=other",
       "postgresql://u:********@host/db?sslmode=disable&password=********"},
      {"postgres://u@host/db?password=x", "postgres://u@host/db?password=********"},
      {"postgres://host/db", "postgres://host/db"},
      {"host=127.0.0.1 password=secret dbname=lirn", "host=127.0.0.1 password=******** dbname=lirn"},
      {"password = 'it\\'s me' user=x", "password = ******** user=x"},
      {"user=x", "user=x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(pdb::redact_conninfo(in), out) << in;
}

TEST_F(PoolTest, OpeningAPoolLogsNoPassword) {
  lirn_test::LogCapture log;
  auto p = run(pdb::Pool::open(rt(), db().uri()));
  ASSERT_TRUE(p.ok());
  auto bad = run(pdb::Pool::open(rt(), "postgres://postgres:wrongpassword@127.0.0.1:" +
                                             std::to_string(db().cluster().port()) + "/" + db().name()));
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message.find("password authentication failed for user \"postgres\""),
            std::string::npos)
      << bad.error();
  EXPECT_EQ(bad.error().message.find("wrongpassword"), std::string::npos);
  const auto logged = log.messages();
  ASSERT_FALSE(logged.empty());
  for (const auto& line : logged) {
    EXPECT_EQ(line.find(db().password()), std::string::npos) << line;
    EXPECT_EQ(line.find("wrongpassword"), std::string::npos) << line;
  }
}

// Pipelined statements: answers in order, each statement its own transaction, so a failing
// one (or one the client refuses to send) leaves its neighbours alone.
TEST_F(PoolTest, PipelinedStatementsAnswerInOrderAndFailAlone) {
  db().exec("CREATE TABLE piped (k int PRIMARY KEY)");
  pool();
  auto answers = run([](std::shared_ptr<pdb::Pool> p) -> Task<std::vector<std::string>> {
    std::vector<std::string> out;
    auto c = co_await p->acquire();
    if (!c) co_return std::vector<std::string>{"acquire: " + c.error()};
    auto entered = (*c)->enter_pipeline();
    if (!entered) co_return std::vector<std::string>{"enter: " + entered.error()};
    std::vector<pdb::Param> keys{pdb::integer(1), pdb::integer(2), pdb::integer(1),
                                 pdb::text(std::string("a\0b", 3)), pdb::integer(3)};
    int sent = 0;
    for (const auto& k : keys) {
      std::vector<pdb::Param> params{k};
      auto s = (*c)->send_pipelined("INSERT INTO piped VALUES ($1::int) RETURNING k", params);
      if (s)
        ++sent;
      else
        out.push_back("refused: " + s.error());
    }
    auto flushed = co_await (*c)->flush_pipeline();
    if (!flushed) out.push_back("flush: " + flushed.error());
    for (int i = 0; i < sent; ++i) {
      auto r = co_await (*c)->next_pipelined();
      out.push_back(r ? std::string(r->text(0, 0)) : r.error());
    }
    auto left = (*c)->exit_pipeline();
    out.push_back(left && !(*c)->in_pipeline() ? "left" : "still in pipeline");
    co_return out;
  }(pool_));
  EXPECT_EQ(answers, (std::vector<std::string>{
                         "refused: invalid byte sequence for encoding \"UTF8\": 0x00", "1", "2",
                         "duplicate key value violates unique constraint \"piped_pkey\"", "3",
                         "left"}));
  EXPECT_EQ(value("SELECT string_agg(k::text, ',' ORDER BY k) FROM piped"), "1,2,3");
  // Back in the pool after leaving pipeline mode, the connection serves plain statements.
  EXPECT_EQ(value("SELECT 'plain'"), "plain");
  EXPECT_EQ(pool().stats().size, 1u);
}

TEST_F(PoolTest, AConnectionGivenBackInPipelineModeIsClosed) {
  pool();
  auto pids = run([](std::shared_ptr<pdb::Pool> p) -> Task<std::vector<std::string>> {
    std::vector<std::string> out;
    for (int round = 0; round < 2; ++round) {
      auto c = co_await p->acquire();
      if (!c) co_return std::vector<std::string>{c.error()};
      auto r = co_await (*c)->execute("SELECT pg_backend_pid()");
      out.push_back(r ? std::string(r->text(0, 0)) : r.error());
      if (round == 0) (void)(*c)->enter_pipeline();  // and handed back without leaving it
    }
    co_return out;
  }(pool_));
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_NE(pids[0], pids[1]);
  EXPECT_EQ(pool().stats().size, 1u);
}

// A backend that dies mid-pipeline: the answers it gave first still count, the statement it
// died in answers its FATAL text, and those behind it fail without hanging.
TEST_F(PoolTest, APipelineKeepsTheAnswersThatArrivedBeforeItsServerWentAway) {
  db().exec(R"sql(
    CREATE TABLE piped (k int PRIMARY KEY);
    CREATE FUNCTION die_at_three() RETURNS trigger AS $$
    BEGIN
      IF NEW.k = 3 THEN PERFORM pg_terminate_backend(pg_backend_pid()); PERFORM pg_sleep(5); END IF;
      RETURN NEW;
    END $$ LANGUAGE plpgsql;
    CREATE TRIGGER die_at_three BEFORE INSERT ON piped FOR EACH ROW EXECUTE FUNCTION die_at_three();
  )sql");
  pool();
  auto answers = run([](std::shared_ptr<pdb::Pool> p) -> Task<std::vector<std::string>> {
    std::vector<std::string> out;
    auto c = co_await p->acquire();
    if (!c || !(*c)->enter_pipeline()) co_return out;
    for (int k = 1; k <= 5; ++k) {
      std::vector<pdb::Param> params{pdb::integer(k)};
      if (!(*c)->send_pipelined("INSERT INTO piped VALUES ($1)", params)) out.push_back("unsent");
    }
    (void)co_await (*c)->flush_pipeline();
    // Everything, the end of the stream included, is waiting before the first answer is read.
    co_await lirn::platform::sleep_for(std::chrono::milliseconds(300));
    for (int k = 1; k <= 5; ++k) {
      auto r = co_await (*c)->next_pipelined();
      out.push_back(r ? "ok" : r.error().message);
    }
    out.push_back((*c)->broken() ? "broken" : "healthy");
    co_return out;
  }(pool_));
  ASSERT_EQ(answers.size(), 6u);
  EXPECT_EQ(answers[0], "ok");
  EXPECT_EQ(answers[1], "ok");
  EXPECT_EQ(answers[2], "terminating connection due to administrator command");
  EXPECT_NE(answers[3], "ok");
  EXPECT_NE(answers[4], "ok");
  EXPECT_EQ(answers[5], "broken");
  EXPECT_EQ(value("SELECT string_agg(k::text, ',' ORDER BY k) FROM piped"), "1,2");
}

// Steps of one round trip: the answers before a failure, the failure with its step, detail
// and hint, nothing after it applied; the connection serves again once rolled back.
TEST_F(PoolTest, StepsAnswerInOrderAndStopAtTheFirstFailure) {
  db().exec("CREATE TABLE stepped (k int PRIMARY KEY)");
  pool();
  struct Seen {
    std::vector<std::string> rows;
    std::string error;
    std::optional<std::string> detail;
    std::size_t failed_step = 0;
    std::string after;
  };
  auto seen = run([](std::shared_ptr<pdb::Pool> p) -> Task<Seen> {
    Seen out;
    auto c = co_await p->acquire();
    if (!c) co_return Seen{{}, "acquire: " + c.error()};
    const std::string insert = "INSERT INTO stepped VALUES ($1) RETURNING k";
    std::vector<pdb::Step> steps{
        {"BEGIN", {}, false},
        {insert, {pdb::Param{pdb::Type::unknown, "1"}}, true},
        {insert, {pdb::Param{pdb::Type::unknown, "1"}}, true},
        {insert, {pdb::Param{pdb::Type::unknown, "2"}}, true},
        {"COMMIT", {}, false}};
    auto outcome = co_await (*c)->run_steps(steps);
    for (auto& r : outcome.results) out.rows.push_back(r.empty() ? "-" : std::string(r.text(0, 0)));
    if (outcome.error) {
      out.error = outcome.error->message;
      out.detail = outcome.error->detail;
    }
    out.failed_step = outcome.failed_step;
    co_await (*c)->ensure_idle();
    auto again = co_await (*c)->execute("SELECT count(*) FROM stepped");
    out.after = again ? std::string(again->text(0, 0)) : again.error();
    co_return out;
  }(pool_));
  EXPECT_EQ(seen.rows, (std::vector<std::string>{"-", "1"}));
  EXPECT_EQ(seen.error, "duplicate key value violates unique constraint \"stepped_pkey\"");
  EXPECT_EQ(seen.detail, "Key (k)=(1) already exists.");
  EXPECT_EQ(seen.failed_step, 2u);
  EXPECT_EQ(seen.after, "0");  // the transaction rolled back as a whole
  EXPECT_EQ(pool().stats().size, 1u);
}

Task<std::string> prepared_count(pdb::Connection& c) {
  auto r = co_await c.execute("SELECT count(*) FROM pg_prepared_statements");
  co_return r ? std::string(r->text(0, 0)) : r.error();
}

// Steps marked for preparing are parsed once per connection, until the generation changes.
TEST_F(PoolTest, PreparedStepsAreKeptPerConnectionUntilTheGenerationChanges) {
  pool();
  auto counts = run([](std::shared_ptr<pdb::Pool> p) -> Task<std::vector<std::string>> {
    std::vector<std::string> out;
    auto c = co_await p->acquire();
    if (!c) co_return std::vector<std::string>{c.error()};
    co_await (*c)->sync_prepared(1);
    for (int round = 0; round < 3; ++round) {
      std::vector<pdb::Step> steps{
          {"SELECT $1::int + 1", {pdb::integer(round)}, true}};
      auto outcome = co_await (*c)->run_steps(steps);
      out.push_back(outcome.error ? outcome.error->message : std::string(outcome.results.at(0).text(0, 0)));
      out.push_back(co_await prepared_count(**c));
    }
    co_await (*c)->sync_prepared(2);
    out.push_back(co_await prepared_count(**c));
    co_return out;
  }(pool_));
  EXPECT_EQ(counts, (std::vector<std::string>{"1", "1", "2", "1", "3", "1", "0"}));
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

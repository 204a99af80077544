// Statements in one round trip: the pipeline, the steps of a request, and prepared steps.

#include <signal.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "db_test.hpp"

namespace lirn_test {
namespace {

using namespace std::chrono_literals;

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
    if (!c) co_return out;
    auto pid = co_await (*c)->execute("SELECT pg_backend_pid()");
    if (!pid || !(*c)->enter_pipeline()) co_return out;
    const pid_t backend = std::stoi(std::string(pid->text(0, 0)));
    for (int k = 1; k <= 5; ++k) {
      std::vector<pdb::Param> params{pdb::integer(k)};
      if (!(*c)->send_pipelined("INSERT INTO piped VALUES ($1)", params)) out.push_back("unsent");
    }
    (void)co_await (*c)->flush_pipeline();
    // Everything, the end of the stream included, is waiting before the first answer is read:
    // the server has reaped the backend, so its socket is closed.
    for (int i = 0; i < 1000 && !(::kill(backend, 0) != 0 && errno == ESRCH); ++i)
      co_await lirn::platform::sleep_for(std::chrono::milliseconds(5));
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

}  // namespace
}  // namespace lirn_test

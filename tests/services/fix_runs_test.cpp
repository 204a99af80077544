/*
 * Tests the zombie-run repair and the run-log command against a real database. Each test builds
 * `runs` rows in chosen states through the `FixRuns` fixture, sometimes tied to live, foreign or
 * ended child processes, runs `fix_runs`, then checks the rows' states and the captured log lines.
 * `RunLogs` walks one run's log path through a series of file states and checks the command's
 * answer or the start of its error.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "commands/fix_runs.hpp"
#include "platform/log.hpp"
#include "platform/process/child.hpp"
#include "runs/run.hpp"
#include "support/log_capture.hpp"
#include "support/db_app.hpp"

namespace {
namespace fs = std::filesystem;
namespace process = lirn::platform::process;
using lirn::platform::Uuid;
namespace runs = lirn_lib::runs;
using lirn_test::DbApp;

// Starts `/bin/sleep 30` in `cwd`, so the process lives long enough and its working directory is
// what `fix_runs` judges; a spawn failure throws instead of returning an empty child.
process::Child sleeper(const fs::path& cwd) {
  process::Command cmd;
  cmd.program = "/bin/sleep";
  cmd.args = {"30"};
  cmd.cwd = cwd;
  auto child = process::Child::spawn(cmd);
  if (!child) throw std::runtime_error(child.error());
  return std::move(*child);
}

class FixRuns : public ::testing::Test {
 protected:
  DbApp app;
  Uuid plugin = app.insert_plugin();
  lirn_test::LogCapture log{"lirn_lib::commands"};

  // With a pid the row is saved as running with that process id; without one it is saved as
  // created and only then switched to running.
  runs::Run running(std::optional<int> pid) {
    runs::Run r = runs::Run::create(plugin);
    r.state = pid ? "running" : "created";
    r.process_id = pid;
    EXPECT_TRUE(app.run(r.save(app.pool())).ok());
    if (!pid) {
      // A "running" row without a process id can only be made by dropping the guard rail.
      app.db().exec("ALTER TABLE runs DROP CONSTRAINT process_id_running_only");
      app.db().exec("UPDATE runs SET state = 'running' WHERE id = '" + r.id.str() + "'");
    }
    return r;
  }
  std::string state_of(const runs::Run& r) {
    return app.value("SELECT state FROM runs WHERE id = '" + r.id.str() + "'");
  }
};

// With no running rows the command logs exactly these two lines and nothing about checking
// processes.
TEST_F(FixRuns, NothingRunningReadsNoProcessTable) {
  auto done = app.run(lirn_lib::commands::fix_runs(app.state()));
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"Fixing zombie runs...", "No running runs to fix."}));
}

// The live sleeper runs under the data directory's `plugins` tree and keeps its run; the others
// sit in `/tmp` or have ended.
TEST_F(FixRuns, CancelsRunsWhoseProcessIsGoneOrForeign) {
  fs::create_directories(app.data_dir() / "plugins" / "other");
  auto live = sleeper(app.data_dir() / "plugins" / "other");   // another plugin's process
  auto foreign = sleeper("/tmp");
  auto gone = sleeper("/tmp");
  pid_t gone_pid = gone.id();
  // Killing and waiting reaps the child, so its pid no longer names this process when the run is
  // checked.
  ASSERT_TRUE(gone.kill(SIGKILL).ok());
  ASSERT_TRUE(gone.wait_blocking_for(std::chrono::seconds(5)).has_value());

  runs::Run alive = running(live.id());
  runs::Run not_known = running(foreign.id());
  runs::Run not_found = running(gone_pid);
  runs::Run no_pid = running(std::nullopt);

  auto done = app.run(lirn_lib::commands::fix_runs(app.state()));
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(state_of(alive), "running");
  EXPECT_EQ(state_of(not_known), "cancelled");
  EXPECT_EQ(state_of(not_found), "cancelled");
  EXPECT_EQ(state_of(no_pid), "cancelled");
  // Only the three cancelled rows lose their process id; the kept run still carries its pid.
  EXPECT_EQ(app.value("SELECT count(*) FROM runs WHERE state = 'cancelled' AND process_id IS NULL"), "3");

  auto has = [&](const std::string& line) { return log.has(line); };
  EXPECT_TRUE(has("Found 4 running runs to check."));
  EXPECT_TRUE(has("Cancelling run " + not_known.id.str() + " (" + std::to_string(foreign.id()) +
                  "): process is not a known process"));
  EXPECT_TRUE(has("Cancelling run " + not_found.id.str() + " (" + std::to_string(gone_pid) +
                  "): process not found"));
  EXPECT_TRUE(has("Cancelling run " + no_pid.id.str() + " (N/A): no PID associated with running run"));
  EXPECT_EQ(log.messages().back(), "Finished fixing zombie runs.");
  live.kill(SIGKILL);
  foreign.kill(SIGKILL);
}

// The state holds a symlink to the data directory while the sleeper's working directory is the
// real one; the run staying `running` shows the two paths are compared after resolving the link.
TEST_F(FixRuns, ComparesTheDataDirectoryInItsResolvedForm) {
  lirn_test::TempDir links;
  fs::create_directory_symlink(app.data_dir(), links / "data-link");
  {
    auto g = app.run(app.state()->lock());
    g->data_dir = (links / "data-link").string();
  }
  auto live = sleeper(app.data_dir());
  runs::Run alive = running(live.id());
  ASSERT_TRUE(app.run(lirn_lib::commands::fix_runs(app.state())).ok());
  EXPECT_EQ(state_of(alive), "running");
  live.kill(SIGKILL);
}

// A state without a pool fails before any run is read.
TEST(FixRunsWithoutPool, Fails) {
  lirn_test::AppHarness h;
  auto state = h.install_state("/x");
  auto done = h.run(lirn_lib::commands::fix_runs(state));
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "No database pool found");
}

class RunLogs : public ::testing::Test {
 protected:
  DbApp app;
  Uuid plugin = app.insert_plugin();
};

TEST_F(RunLogs, AnswersTheLogOrSaysWhatIsMissing) {
  runs::Run run = runs::Run::create(plugin);
  ASSERT_TRUE(app.run(run.save(app.pool())).ok());
  std::string path = run.get_log_file_path(app.data_dir()).string();

  struct Case {
    std::string run_id;
    std::function<void()> prepare;
    bool ok;
    std::string expected;  // the log text or the error
  };
  std::string missing = Uuid::v4().str();
  // The cases share one log path and run in order, so each `prepare` builds on the file the
  // previous case left; the last replaces it with a directory.
  const std::vector<Case> cases = {
      {"not-a-uuid", [] {}, false, ""},
      {missing, [] {}, false, "Run with ID " + missing + " not found"},
      {run.id.str(), [] {}, false, "Log file not found at " + path},
      {run.id.str(), [&] { lirn_test::write_file(path, ""); }, true, ""},
      {run.id.str(), [&] { lirn_test::write_file(path, "line\n[ERROR] oops\n"); }, true, "line\n[ERROR] oops\n"},
      {run.id.str(), [&] { lirn_test::write_file(path, "\xff\xfe"); }, false,
       "Failed to read log file: stream did not contain valid UTF-8"},
      {run.id.str(),
       [&] {
         std::filesystem::remove(path);
         std::filesystem::create_directory(path);
       },
       false, "Failed to read log file: Is a directory"},
  };
  for (const auto& c : cases) {
    c.prepare();
    auto a = app.call("get_run_logs", {{"runId", c.run_id}});
    ASSERT_EQ(a.ok(), c.ok) << c.run_id << ": " << (a.ok() ? a.value().dump() : a.error());
    if (c.ok) {
      EXPECT_EQ(a.value(), lirn_test::Json(c.expected));
    } else if (c.expected.empty()) {
      // A malformed id has no fixed message here; the error only has to name the input.
      EXPECT_NE(a.error().find("not-a-uuid"), std::string::npos) << a.error();
    } else {
      // Errors are matched as a prefix (`rfind` at position 0), so text after the expected message
      // is allowed.
      EXPECT_EQ(a.error().rfind(c.expected, 0), 0u) << c.run_id << ": " << a.error() << " vs " << c.expected;
    }
  }
}

}  // namespace

/*
 * Tests is_initialized and the setup task. is_initialized wants the data directory to hold
 * postgres-17 and a postgrest entry that resolves. setup creates a missing directory with its
 * parents and installs an AppState that starts uninitialised, with no database pool or queue
 * worker. A directory it cannot create is reported and no state is installed, and a state
 * installed beforehand is kept.
 */
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "lib/setup.hpp"
#include "support/app_harness.hpp"

namespace {
namespace fs = std::filesystem;
using lirn_test::AppHarness;
using lirn_test::TempDir;

TEST(IsInitialized, NeedsTheDataDirectoryPostgresAndTheGateway) {
  struct Case {
    const char* what;
    std::vector<const char*> entries;  // created inside the data directory; "@x" = link to a missing target
    bool expected;
  };
  // postgres-17 may be a plain file and deno is optional. A postgrest link whose target is missing
  // counts as absent.
  const Case cases[] = {
      {"empty", {}, false},
      {"postgres only", {"postgres-17/"}, false},
      {"gateway only", {"postgrest"}, false},
      {"both, no deno", {"postgres-17/", "postgrest"}, true},
      {"all three", {"postgres-17/", "postgrest", "deno"}, true},
      {"postgres as a file", {"postgres-17", "postgrest"}, true},
      {"gateway link to nowhere", {"postgres-17/", "@postgrest"}, false},
  };
  for (const auto& c : cases) {
    // Each case gets its own temporary tree, so entries from earlier cases cannot leak in.
    TempDir tmp;
    auto dir = tmp / "data";
    fs::create_directory(dir);
    // A trailing slash makes a directory; any other entry becomes a small file.
    for (std::string e : c.entries) {
      if (e.front() == '@') {
        fs::create_symlink(tmp / "missing", dir / e.substr(1));
      } else if (e.back() == '/') {
        fs::create_directory(dir / e.substr(0, e.size() - 1));
      } else {
        lirn_test::write_file(dir / e, "x");
      }
    }
    EXPECT_EQ(lirn_lib::utils::is_initialized(dir.string()), c.expected) << c.what;
  }
  EXPECT_FALSE(lirn_lib::utils::is_initialized("/nonexistent/lirn-data"));
}

TEST(Setup, FirstStartCreatesTheDataDirectoryWithMissingParents) {
  TempDir tmp;
  auto dir = tmp / "a" / "b" / "data";
  AppHarness h(dir);
  EXPECT_EQ(h.app().state(), nullptr);
  auto status = h.run(lirn_lib::setup(h.app()));
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_TRUE(fs::is_directory(dir));
  auto state = h.app().state();
  ASSERT_NE(state, nullptr);
  auto guard = h.run(state->lock());
  EXPECT_EQ(guard->data_dir, dir.string());
  EXPECT_FALSE(guard->is_initialized);
  EXPECT_FALSE(guard->db_pool.has_value());
  EXPECT_FALSE(guard->queue_worker_pid.has_value());
  EXPECT_FALSE(guard->queue_worker_start_time.has_value());
}

TEST(Setup, AnInstalledDirectoryIsInitialisedAndLeftAlone) {
  TempDir tmp;
  auto dir = tmp / "data";
  // The mode set just below is checked afterwards, showing that setup leaves the permissions of an
  // existing directory as they were.
  fs::create_directories(dir / "postgres-17");
  lirn_test::write_file(dir / "postgrest", "");
  ::chmod(dir.c_str(), 0750);
  AppHarness h(dir);
  ASSERT_TRUE(h.run(lirn_lib::setup(h.app())).ok());
  auto guard = h.run(h.app().state()->lock());
  EXPECT_TRUE(guard->is_initialized);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
}

TEST(Setup, ADirectoryThatCannotBeCreatedStopsTheTask) {
  TempDir tmp;
  lirn_test::write_file(tmp / "file", "not a directory");
  // The path runs through a regular file, so no parent directory can be created.
  AppHarness h(tmp / "file" / "data");
  auto status = h.run(lirn_lib::setup(h.app()));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Failed to create data directory");
  // Failure installs no state, so later state-taking commands find none.
  EXPECT_EQ(h.app().state(), nullptr);
  // Without state every state-taking command keeps failing; greet still answers.
  EXPECT_FALSE(h.call("status").ok());
  EXPECT_TRUE(h.call("greet").ok());
}

TEST(Setup, AStateInstalledOnceIsNeverReplaced) {
  TempDir tmp;
  AppHarness h(tmp / "data");
  // setup succeeds but keeps the state installed before it; the comparison is by pointer.
  auto first = h.install_state("/first");
  ASSERT_TRUE(h.run(lirn_lib::setup(h.app())).ok());
  EXPECT_EQ(h.app().state(), first);
}

}  // namespace

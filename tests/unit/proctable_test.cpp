/*
 * Checks the process table helpers against real processes. A spawned test child is found by pid
 * with its working directory, executable and root. Its start time falls within the wall-clock
 * seconds around the spawn, and its stat names this process as parent. Once the child is killed
 * and reaped, neither the listing nor start_time knows the pid. A forked child that exits and is
 * not yet reaped has state 'Z' in read_stat, yet the listing leaves it out.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/process/child.hpp"
#include "platform/proctable/proctable.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace lirn::platform;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Searches a fresh full listing one entry at a time and returns nullopt when the pid is not in it,
// as happens once the process has been reaped.
std::optional<proctable::ProcessEntry> find_entry(pid_t pid) {
  auto all = proctable::list_processes();
  auto it = std::find_if(all.begin(), all.end(), [pid](const auto& e) { return e.pid == pid; });
  if (it == all.end()) return std::nullopt;
  return *it;
}

TEST(ProcTable, ListsAProcessWithItsPathsAndStartTime) {
  lirn_test::TempDir dir("lirn-proctable");
  process::Command cmd;
  cmd.program = LIRN_TEST_CHILD;
  cmd.args = {"sleep", "30"};
  cmd.cwd = dir.path();
  std::time_t before = std::time(nullptr);
  auto child = process::Child::spawn(cmd);
  ASSERT_TRUE(child.ok()) << child.error();
  std::time_t after = std::time(nullptr);

  auto e = find_entry(child->id());
  ASSERT_TRUE(e.has_value());
  // Both sides go through fs::canonical, so a temporary directory reached through a symbolic link
  // still matches.
  EXPECT_EQ(e->cwd, fs::canonical(dir.path()));
  EXPECT_EQ(e->exe, fs::canonical(LIRN_TEST_CHILD));
  EXPECT_EQ(e->root, fs::path("/"));

  auto started = proctable::start_time(child->id());
  ASSERT_TRUE(started.has_value());
  // Whole seconds from clock ticks after boot: allow the rounding on both sides.
  EXPECT_GE(*started, before - 1);
  EXPECT_LE(*started, after + 1);

  auto st = proctable::read_stat(child->id());
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->ppid, ::getpid());
  EXPECT_NE(st->state, 'Z');

  ASSERT_TRUE(child->kill(SIGKILL).ok());
  // Waits up to ten seconds for the killed child to be reaped, so the absence checks below see a
  // process that is fully gone.
  ASSERT_TRUE(child->wait_blocking_for(10s).has_value());
  EXPECT_FALSE(find_entry(child->id()).has_value());
  EXPECT_FALSE(proctable::start_time(child->id()).has_value());
}

TEST(ProcTable, LeavesOutProcessesThatHaveEnded) {
  pid_t zombie = ::fork();
  ASSERT_GE(zombie, 0);
  if (zombie == 0) ::_exit(0);
  // Not reaped yet: its stat says 'Z' and the listing drops it.
  for (int i = 0; i < 500; ++i) {
    auto st = proctable::read_stat(zombie);
    if (st && st->state == 'Z') break;
    ::usleep(10000);
  }
  ASSERT_EQ(proctable::read_stat(zombie)->state, 'Z');
  EXPECT_FALSE(find_entry(zombie).has_value());
  ::waitpid(zombie, nullptr, 0);
}

TEST(ProcTable, DebugFormShowsAbsentPaths) {
  proctable::ProcessEntry e{42, fs::path("/data/dir"), std::nullopt, fs::path("/bin/x")};
  EXPECT_EQ(proctable::to_debug_string(e),
            "ProcessEntry { pid: 42, cwd: Some(\"/data/dir\"), root: None, exe: Some(\"/bin/x\") }");
}

}  // namespace

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process/child.hpp"
#include "platform/proctable/proctable.hpp"
#include "support/temp_dir.hpp"
#include "utils/kill_data_processes.hpp"

namespace {

using namespace lirn::platform;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child that prints one line once it is in place; returns it with the line read.
process::Child start(fs::path program, std::vector<std::string> args,
                     std::optional<fs::path> cwd, std::string* first_line = nullptr) {
  process::Command cmd;
  cmd.program = std::move(program);
  cmd.args = std::move(args);
  cmd.cwd = std::move(cwd);
  cmd.std_out = process::Stdio::pipe;
  auto child = process::Child::spawn(cmd);
  EXPECT_TRUE(child.ok()) << child.error();
  // Blocking read of the first line: these tests run on the test thread.
  auto out = child->take_stdout();
  std::string line;
  char c;
  while (::read(out.get(), &c, 1) == 1 && c != '\n') line += c;
  if (first_line) *first_line = line;
  return std::move(child).value();
}

// The grandchild enters its directory on its own time.
bool wait_for_cwd(pid_t pid, const fs::path& dir) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& e : proctable::list_processes()) {
      if (e.pid == pid && e.cwd == dir) return true;
    }
    ::usleep(10000);
  }
  return false;
}

bool running(pid_t pid) {
  auto st = proctable::read_stat(pid);
  return st && st->state != 'Z';
}

struct DataDir {
  lirn_test::TempDir base{"lirn-kill"};
  fs::path real = base / "data";
  fs::path link = base / "data-link";
  fs::path sibling = base / "data-other";  // shares the prefix, not a component
  DataDir() {
    fs::create_directories(real / "plugins" / "p");
    fs::create_directories(sibling);
    fs::create_directory_symlink(real, link);
    lirn_test::write_file(real / "open.txt", "held open");
  }
};

TEST(KillDataProcesses, StopsWhatRunsFromTheDataDirectoryAndNothingElse) {
  DataDir d;
  fs::create_directories(d.real / "bin");
  fs::copy_file(LIRN_TEST_CHILD, d.real / "bin" / "child");
  fs::permissions(d.real / "bin" / "child", fs::perms::owner_all);

  // Matches: a plugin-like child whose working directory is under the data directory, a
  // child started from an executable inside it, and a process of another parent (the
  // grandchild of a program that exited, like the database server).
  auto plugin = start(LIRN_TEST_CHILD, {"chdir-sleep", (d.real / "plugins" / "p").string(), "30"}, std::nullopt);
  auto from_exe = start(d.real / "bin" / "child", {"chdir-sleep", d.base.path().string(), "30"}, std::nullopt);
  std::string daemon_pid_text;
  auto launcher = start(LIRN_TEST_CHILD, {"daemon", d.real.string(), "30"}, std::nullopt, &daemon_pid_text);
  pid_t daemon_pid = std::stoi(daemon_pid_text);
  ASSERT_TRUE(launcher.wait_blocking_for(10s).has_value());
  ASSERT_TRUE(wait_for_cwd(daemon_pid, fs::canonical(d.real)));

  // Left alone: a process in a directory that merely shares the prefix, and one that only
  // holds a file of the data directory open.
  auto sibling = start(LIRN_TEST_CHILD, {"chdir-sleep", d.sibling.string(), "30"}, std::nullopt);
  auto holder = start(LIRN_TEST_CHILD, {"hold", (d.real / "open.txt").string(), "30"}, d.base.path());

  // A data directory that cannot be resolved stops nothing.
  lirn_lib::utils::kill_data_processes((d.base / "missing").string());
  EXPECT_TRUE(running(plugin.id()));
  EXPECT_TRUE(running(daemon_pid));

  // Through the symbolic link: the processes report canonical paths.
  lirn_lib::utils::kill_data_processes(d.link.string());

  // Our own children are reaped, and their handles still get the status.
  for (auto* c : {&plugin, &from_exe}) {
    auto r = c->try_wait();
    ASSERT_TRUE(r.has_value()) << "pid " << c->id() << " still running";
    ASSERT_TRUE(r->ok()) << r->error();
    EXPECT_EQ((*r)->signal(), SIGKILL);
  }
  EXPECT_FALSE(running(daemon_pid));
  EXPECT_TRUE(running(sibling.id()));
  EXPECT_TRUE(running(holder.id()));
  EXPECT_TRUE(running(::getpid()));

  for (auto* c : {&sibling, &holder}) {
    (void)c->kill(SIGKILL);
    (void)c->wait_blocking_for(10s);
  }
  if (running(daemon_pid)) ::kill(daemon_pid, SIGKILL);
}

TEST(KillDataProcesses, MatchesTheRootDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "chroot needs root";
  DataDir d;
  auto jailed = start(LIRN_TEST_CHILD, {"chroot", d.real.string(), "30"}, d.base.path());
  ASSERT_TRUE(running(jailed.id()));
  lirn_lib::utils::kill_data_processes(d.real.string());
  auto r = jailed.try_wait();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)->signal(), SIGKILL);
}

}  // namespace

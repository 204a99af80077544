/*
 * Drives the child-process layer through a helper program, LIRN_TEST_CHILD, whose first argument
 * chooses what it does (exit, sleep, env, echo, fds and so on). Child::spawn starts a process from
 * a Command. Waits, line reads and pipe writes are coroutine tasks that run finishes on a Runtime,
 * while try_wait, kill and wait_blocking act directly. The helpers record a failure with
 * ADD_FAILURE and still return a value, so one case does not stop the rest. Tests that stop a
 * long-running child kill it and wait for it.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include "platform/fs/unique_fd.hpp"
#include "platform/process/child.hpp"
#include "platform/process/output.hpp"
#include "platform/process/pipe.hpp"
#include "platform/proctable/proctable.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace asio = boost::asio;
using lirn::platform::Result;
using lirn::platform::Runtime;
using lirn::platform::Task;
using namespace lirn::platform::process;
using namespace std::chrono_literals;

// Only the program and arguments are set, so every other Command field keeps its default.
Command child_cmd(std::vector<std::string> args) {
  Command c;
  c.program = LIRN_TEST_CHILD;
  c.args = std::move(args);
  return c;
}

template <class T>
T run(Runtime& rt, Task<T> task) {
  return lirn_test::run_on(rt, std::move(task));
}

Child spawn_ok(const Command& c) {
  auto r = Child::spawn(c);
  if (!r) ADD_FAILURE() << "spawn failed: " << r.error();
  return std::move(r).value();
}

// On failure this returns ExitStatus{-1}, so callers can still compare the result.
ExitStatus wait_ok(Runtime& rt, const Child& c) {
  auto r = run(rt, c.wait());
  if (!r) ADD_FAILURE() << "wait failed: " << r.error();
  return r.value_or(ExitStatus{-1});
}

// Runs `c` with its standard output as a pipe and returns everything it printed.
std::string stdout_of(Runtime& rt, Command c) {
  // The run is bounded at 10 s. A failing status is reported, but whatever the child printed is
  // still returned.
  auto r = run(rt, output(std::move(c), 10s));
  if (!r) {
    ADD_FAILURE() << r.error();
    return {};
  }
  EXPECT_TRUE(r->status.success()) << r->status.to_string();
  return r->out;
}

// Each exit code up to 255 comes back as code(), with no signal. success() is true only for 0.
TEST(Process, ReportsTheExitCode) {
  Runtime rt(2, 2);
  for (int code : {0, 1, 42, 255}) {
    auto child = spawn_ok(child_cmd({"exit", std::to_string(code)}));
    auto st = wait_ok(rt, child);
    EXPECT_EQ(st.code(), code);
    EXPECT_FALSE(st.signal().has_value());
    EXPECT_EQ(st.success(), code == 0);
    EXPECT_EQ(st.to_string(), "exit status: " + std::to_string(code));
  }
}

// A child stopped by SIGTERM has a signal of 15 and no code. Once it is reaped, kill returns
// ESRCH's text instead of sending anything.
TEST(Process, ReportsTheTerminatingSignalAndRefusesToSignalAReapedChild) {
  Runtime rt(2, 2);
  auto child = spawn_ok(child_cmd({"sleep", "30"}));
  ASSERT_TRUE(child.kill(SIGTERM).ok());
  auto st = wait_ok(rt, child);
  EXPECT_EQ(st.signal(), SIGTERM);
  EXPECT_FALSE(st.code().has_value());
  EXPECT_FALSE(st.success());
  EXPECT_EQ(st.to_string(), "signal: 15 (SIGTERM)");
  auto again = child.kill(SIGKILL);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "No such process");
}

TEST(Process, TheEnvironmentIsExactlyTheOneGiven) {
  Runtime rt(2, 2);
  ::setenv("LIRN_PROCESS_TEST", "from-parent", 1);
  auto c = child_cmd({"env"});
  // Setting B again replaces its value but keeps its first position, so the child prints B before
  // A. An empty value is kept.
  c.set_env("B", "two words").set_env("A", "1").set_env("EMPTY", "").set_env("B", "replaced");
  EXPECT_EQ(stdout_of(rt, c), "B=replaced\nA=1\nEMPTY=\n");

  auto none = child_cmd({"env"});
  EXPECT_EQ(stdout_of(rt, none), "");

  auto inherited = child_cmd({"env"});
  // With inheritance, the parent's variables are passed on, but a name given to set_env takes the
  // given value instead.
  inherited.inherit_env = true;
  inherited.set_env("LIRN_PROCESS_TEST", "override");
  auto out = stdout_of(rt, inherited);
  EXPECT_NE(out.find("LIRN_PROCESS_TEST=override\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("from-parent"), std::string::npos) << out;
  ::unsetenv("LIRN_PROCESS_TEST");
}

TEST(Process, BadEnvironmentNamesAreRefused) {
  // An empty name, a name with '=' and a name with an embedded NUL are each refused at spawn time.
  for (const std::string& name : std::vector<std::string>{"", "A=B", std::string("A\0B", 3)}) {
    auto c = child_cmd({"env"});
    c.set_env(name, "x");
    auto r = Child::spawn(c);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message.rfind("Invalid environment variable name", 0), 0u) << r.error();
  }
}

TEST(Process, RunsInTheGivenWorkingDirectory) {
  Runtime rt(2, 2);
  lirn_test::TempDir dir("lirn-proc-cwd");
  auto c = child_cmd({"cwd"});
  c.cwd = dir.path();
  // The child prints its resolved working directory, so it is compared with the canonical form of
  // the temporary path.
  EXPECT_EQ(stdout_of(rt, c), std::filesystem::canonical(dir.path()).string());
}

// Failures from exec (a missing file or a file without execute permission) and from changing into
// a missing cwd all return just the system's error text from spawn.
TEST(Process, StartFailuresGiveTheSystemsText) {
  lirn_test::TempDir dir("lirn-proc-fail");
  lirn_test::write_file(dir / "not-executable", "#!/bin/sh\n");
  struct Case {
    std::filesystem::path program;
    std::optional<std::filesystem::path> cwd;
    std::string error;
  };
  const Case cases[] = {
      {dir / "missing", std::nullopt, "No such file or directory"},
      {dir / "not-executable", std::nullopt, "Permission denied"},
      {LIRN_TEST_CHILD, dir / "no-such-dir", "No such file or directory"},
  };
  for (const auto& c : cases) {
    Command cmd;
    cmd.program = c.program;
    cmd.cwd = c.cwd;
    auto r = Child::spawn(cmd);
    ASSERT_FALSE(r.ok()) << c.program;
    EXPECT_EQ(r.error(), c.error) << c.program;
  }
}

TEST(Process, LinesKeepTheirRawBytes) {
  Runtime rt(2, 2);
  auto c = child_cmd({"bytes"});
  c.std_out = Stdio::pipe;
  auto child = spawn_ok(c);
  // next_line yields an error, nullopt at the end of the stream, or a line with its '\n'. A last
  // line without a newline comes back as it is, and bytes that are not UTF-8 are left untouched.
  auto lines = run(rt, [](Child& ch) -> Task<std::vector<std::string>> {
    LineReader r(co_await asio::this_coro::executor, ch.take_stdout());
    std::vector<std::string> out;
    for (;;) {
      auto line = co_await r.next_line();
      if (!line) {
        out.push_back("error: " + line.error());
        break;
      }
      if (!*line) break;
      out.push_back(**line);
    }
    co_return out;
  }(child));
  EXPECT_EQ(lines, (std::vector<std::string>{"plain line\n", "bad \xff\xfe byte\n", "last"}));
  EXPECT_TRUE(wait_ok(rt, child).success());
}

TEST(Process, ALongLineArrivesWholeAndTheLimitHolds) {
  Runtime rt(2, 2);
  // The child prints one line of 200000 bytes plus '\n'. The default limit admits all 200001
  // bytes; a limit of 1000 makes next_line fail.
  for (std::size_t limit : {LineReader::kDefaultMaxLine, std::size_t{1000}}) {
    auto c = child_cmd({"long", "200000"});
    c.std_out = Stdio::pipe;
    auto child = spawn_ok(c);
    auto line = run(rt, [](Child& ch, std::size_t max) -> Task<Result<std::optional<std::string>>> {
      LineReader r(co_await asio::this_coro::executor, ch.take_stdout(), max);
      co_return co_await r.next_line();
    }(child, limit));
    if (limit == 1000) {
      ASSERT_FALSE(line.ok());
      EXPECT_EQ(line.error(), "A line is longer than 1000 bytes");
    } else {
      ASSERT_TRUE(line.ok()) << line.error();
      ASSERT_TRUE(line->has_value());
      EXPECT_EQ((*line)->size(), 200001u);
    }
    (void)child.kill(SIGKILL);  // it may be blocked on the pipe we closed
    (void)wait_ok(rt, child);
  }
}

TEST(Process, StdinPipeAndNullStdin) {
  Runtime rt(2, 2);
  auto c = child_cmd({"echo"});
  c.std_in = Stdio::pipe;
  c.std_out = Stdio::pipe;
  auto child = spawn_ok(c);
  auto echoed = run(rt, [](Child& ch) -> Task<std::string> {
    auto ex = co_await asio::this_coro::executor;
    PipeWriter w(ex, ch.take_stdin());
    LineReader r(ex, ch.take_stdout());
    // Closing the writer gives the child end of input, which lets it finish echoing and exit so
    // that read_all can return.
    auto sent = co_await w.write_all("one\ntwo\n");
    if (!sent) co_return "write failed: " + sent.error();
    w.close();
    auto all = co_await r.read_all();
    co_return all ? *all : "read failed: " + all.error();
  }(child));
  EXPECT_EQ(echoed, "one\ntwo\n");
  EXPECT_TRUE(wait_ok(rt, child).success());

  // Null input: the program sees its end at once.
  EXPECT_EQ(stdout_of(rt, child_cmd({"echo"})), "");
}

TEST(Process, OtherDescriptorsAndIgnoredSignalsDoNotReachTheChild) {
  Runtime rt(2, 2);
  // Even a descriptor opened without close-on-exec is absent in the child, which lists only 0, 1
  // and 2.
  lirn::platform::fs::UniqueFd leaked(::open("/dev/null", O_RDONLY));  // no O_CLOEXEC
  ASSERT_TRUE(leaked.valid());
  EXPECT_EQ(stdout_of(rt, child_cmd({"fds"})), "0\n1\n2\n");

  // SIGPIPE is ignored only around this spawn. The child still reports the default disposition, so
  // an ignored signal is not passed on.
  struct sigaction ignore {}, old{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  auto out = stdout_of(rt, child_cmd({"sigpipe"}));
  ::sigaction(SIGPIPE, &old, nullptr);
  EXPECT_EQ(out, "default\n");
}

// Without a timeout, output gathers stdout and stderr separately. With 200 ms, it fails with a
// message naming the program. A spawn failure comes back as the error itself.
TEST(Process, OutputCollectsBothStreamsAndTimesOut) {
  Runtime rt(2, 2);
  auto r = run(rt, output(child_cmd({"stderr", "oops"})));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, "");
  EXPECT_EQ(r->err, "oops\n");
  EXPECT_TRUE(r->status.success());

  auto slow = run(rt, output(child_cmd({"sleep", "30"}), 200ms));
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error(), std::string(LIRN_TEST_CHILD) + " did not finish within 200 ms");

  auto missing = run(rt, output(Command{.program = "/nonexistent/program"}));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

// Dropping the handles neither kills nor blocks. The quick child is reaped in the background, so
// read_stat stops finding it within the 10 s deadline.
TEST(Process, ADroppedHandleNeitherBlocksNorLeavesAZombie) {
  pid_t quick, slow;
  {
    quick = spawn_ok(child_cmd({"exit", "0"})).id();
    slow = spawn_ok(child_cmd({"sleep", "30"})).id();
  }
  // The slow one runs on; the quick one is reaped by the background reaper.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (lirn::platform::proctable::read_stat(quick) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(lirn::platform::proctable::read_stat(quick).has_value()) << "zombie left behind";
  auto st = lirn::platform::proctable::read_stat(slow);
  ASSERT_TRUE(st.has_value());
  EXPECT_NE(st->state, 'Z');
  // find_child recovers a handle for a running child from its pid, which is enough to kill it and
  // wait for it.
  auto ref = find_child(slow);
  ASSERT_TRUE(ref.has_value());
  ASSERT_TRUE(ref->kill(SIGKILL).ok());
  auto end = ref->wait_blocking();
  ASSERT_TRUE(end.ok()) << end.error();
  EXPECT_EQ(end->signal(), SIGKILL);
}

TEST(Process, WaitingHoldsNoThreadAndEveryWaiterGetsTheStatus) {
  // One worker and one blocking thread: waits that held either would stall the probe.
  Runtime rt(1, 1);
  std::vector<Child> children;
  // Eight children with two waits each give 16 pending waits on a single worker. The probe can
  // then sleep and make a blocking call only if none of the waits holds a thread. The children
  // sleep for 1 s, so they are still running when the probe ends.
  for (int i = 0; i < 8; ++i) children.push_back(spawn_ok(child_cmd({"sleep", "1"})));
  std::vector<std::future<std::optional<Result<ExitStatus>>>> waits;
  for (auto& c : children) {
    waits.push_back(lirn_test::spawn_on(rt, c.wait()));
    waits.push_back(lirn_test::spawn_on(rt, c.wait()));
  }
  bool probe_ran = run(rt, [](Runtime& r) -> Task<bool> {
    co_await lirn::platform::sleep_for(10ms);
    co_return co_await r.blocking([] { return true; });
  }(rt));
  EXPECT_TRUE(probe_ran);
  for (auto& c : children) EXPECT_FALSE(c.try_wait().has_value()) << "ended before the probe";
  for (auto& w : waits) {
    auto r = w.get();
    ASSERT_TRUE(r && r->ok());
    EXPECT_TRUE((*r)->success());
  }
}

TEST(Process, ACancelledWaitLeavesTheChildRunning) {
  using namespace boost::asio::experimental::awaitable_operators;
  Runtime rt(2, 2);
  auto child = spawn_ok(child_cmd({"sleep", "30"}));
  auto which = run(rt, [](Child& c) -> Task<int> {
    // The || operator completes with whichever side finishes first and cancels the other. Index 1
    // means the 50 ms sleep won, so the cancelled wait must leave the child running and a later
    // wait still sees the SIGKILL.
    auto r = co_await (c.wait() || lirn::platform::sleep_for(50ms));
    co_return static_cast<int>(r.index());
  }(child));
  EXPECT_EQ(which, 1);
  EXPECT_FALSE(child.try_wait().has_value());
  ASSERT_TRUE(child.kill(SIGKILL).ok());
  EXPECT_EQ(wait_ok(rt, child).signal(), SIGKILL);
}

}  // namespace

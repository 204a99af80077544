#pragma once
// Benchmarks run their database through lirn_test_cluster: a throwaway PostgreSQL 17 cluster
// with the schema applied, alive while its standard input stays open.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "platform/runtime.hpp"
#include "support/run_task.hpp"

extern char** environ;

namespace lirn_bench {

struct Cluster {
  pid_t pid = -1;
  int in_fd = -1;
  int port = 0;
  std::string password;

  std::string uri(const std::string& database = "lirn") const {
    return fmt::format("postgres://postgres:{}@127.0.0.1:{}/{}", password, port, database);
  }
};

inline Cluster start_cluster(const std::string& exe) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
  Cluster c;
  if (posix_spawn(&c.pid, exe.c_str(), &fa, nullptr, argv, environ) != 0)
    throw std::runtime_error("cannot start " + exe);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  c.in_fd = in[1];
  std::string line;
  char ch;
  while (read(out[0], &ch, 1) == 1 && ch != '\n') line.push_back(ch);
  close(out[0]);
  auto j = nlohmann::json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.contains("port")) throw std::runtime_error("the cluster did not start");
  c.port = j["port"].get<int>();
  c.password = j["password"].get<std::string>();
  return c;
}

/// Runs a task on the runtime and waits for its result; a bound far above any round's, so a
/// hang ends the run instead of stalling it.
template <class T>
T run(lirn::platform::Runtime& rt, lirn::platform::Task<T> task) {
  return lirn_test::run_on(rt, std::move(task), std::chrono::seconds(600));
}

inline void stop_cluster(Cluster& c) {
  close(c.in_fd);
  int status;
  waitpid(c.pid, &status, 0);
}

}  // namespace lirn_bench

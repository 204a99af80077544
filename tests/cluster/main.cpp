// lirn_test_cluster: starts a throwaway PostgreSQL 17 cluster, creates the database `lirn` with
// the application's schema, gives `authenticator` a password, and prints one JSON line on
// stdout:
//   {"port":..,"host":"127.0.0.1","database":"lirn","superuser":"postgres","password":"..",
//    "authenticator_password":".."}
// It then runs until its stdin reaches end of file or it receives SIGTERM or SIGINT, and stops
// and removes the cluster. Spawn it with a pipe as stdin; logs go to stderr.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "platform/db/migrations.hpp"
#include "platform/db/pool.hpp"
#include "platform/db/roles.hpp"
#include "platform/runtime.hpp"
#include "support/pg_cluster.hpp"

namespace {

namespace pdb = lirn::platform::db;
using lirn::platform::Task;

Task<std::string> prepare(lirn::platform::Runtime& rt, std::string uri, std::string password) {
  auto pool = co_await pdb::Pool::open(rt, uri);
  if (!pool) co_return pool.error();
  auto applied = co_await pdb::apply_migrations(**pool, pdb::migration_set());
  if (!applied) co_return applied.error();
  auto set = co_await pdb::set_role_password(**pool, "authenticator", password);
  if (!set) co_return set.error();
  co_return std::string();
}

// Blocks until stdin ends or SIGTERM/SIGINT arrives.
void wait_for_end(int sig_fd) {
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {sig_fd, POLLIN, 0}};
  char buf[4096];
  for (;;) {
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (fds[0].revents) {
      ssize_t r = ::read(STDIN_FILENO, buf, sizeof buf);
      if (r <= 0) return;
    }
  }
}

}  // namespace

int main() {
  // Signals are read from a descriptor; block them before any thread starts.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
  int sig_fd = signalfd(-1, &set, SFD_CLOEXEC);

  // stdout carries the one JSON line; everything else, logs included, goes to stderr.
  int out_fd = ::dup(STDOUT_FILENO);
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  FILE* out = ::fdopen(out_fd, "w");
  if (sig_fd < 0 || out_fd < 0 || !out) {
    std::fprintf(stderr, "lirn_test_cluster: cannot set up its descriptors\n");
    return 1;
  }

  try {
    lirn_test::PgCluster cluster;
    cluster.exec("postgres", "CREATE DATABASE lirn");
    std::string authenticator_password = cluster.password();
    {
      lirn::platform::Runtime rt(2, 4);
      std::string err = boost::asio::co_spawn(
                            rt.io(), prepare(rt, cluster.uri("lirn"), authenticator_password),
                            boost::asio::use_future)
                            .get();
      if (!err.empty()) {
        std::fprintf(stderr, "lirn_test_cluster: %s\n", err.c_str());
        return 1;
      }
    }
    nlohmann::ordered_json line = {{"port", cluster.port()},
                                   {"host", cluster.host()},
                                   {"database", "lirn"},
                                   {"superuser", cluster.superuser()},
                                   {"password", cluster.password()},
                                   {"authenticator_password", authenticator_password}};
    std::fprintf(out, "%s\n", line.dump().c_str());
    std::fflush(out);
    wait_for_end(sig_fd);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lirn_test_cluster: %s\n", e.what());
    return 1;
  }
  return 0;
}

#pragma once
// A throwaway PostgreSQL 17 cluster for integration tests, started from the bundle the build
// unpacks into ${LIRN_BINARY_DIR}/services/postgres-17 (LIRN_POSTGRES_DIR).
//
//   auto& pg = lirn_test::PgCluster::shared();   // one per test process, started on first use
//   lirn_test::TestDatabase db;                   // a fresh empty database, dropped afterwards
//   lirn_test::apply_schema(db);                  // optional: the application's 13 migrations
//   connect to db.uri()                           // postgres://postgres:<pw>@127.0.0.1:<port>/<db>
//
// The cluster listens on 127.0.0.1 on a free port, with password (SCRAM) authentication for
// the superuser `postgres`, in a temporary directory. It is stopped and its directory removed
// when the process ends, also when it ends by a crash or a signal (a small guardian process
// cleans up once the test process is gone).
//
// PostgreSQL refuses to run as root: run test executables as the unprivileged user, e.g.
// `runuser -u lirn -- build/tests/lirn_db_tests`. PgCluster::shared() exits at once with a
// message saying so when started as root.
//
// The schema's first migration drops and recreates the cluster-wide roles `authenticator`,
// `anon` and `appuser`, which fails while another database of the cluster holds privileges
// for them: keep at most one migrated database alive at a time (TestDatabase drops its
// database when destroyed, so one per test or per suite works).

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace lirn_test {

class PgCluster {
 public:
  /// Creates and starts a cluster of its own (initdb, then the server). Throws
  /// std::runtime_error with the reason and the tail of the server's log.
  PgCluster();
  /// Stops the server and removes the directory.
  ~PgCluster();
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  /// The process-wide cluster, started on first use. Prints the reason and exits the
  /// process when it cannot start (running as root, bundle missing).
  static PgCluster& shared();

  const std::string& host() const noexcept { return host_; }
  int port() const noexcept { return port_; }
  const std::string& superuser() const noexcept { return superuser_; }
  const std::string& password() const noexcept { return password_; }
  /// postgres://postgres:<password>@127.0.0.1:<port>/<database>
  std::string uri(std::string_view database) const;
  const std::filesystem::path& dir() const noexcept { return dir_; }
  static std::filesystem::path bin_dir();

  /// Runs SQL (one or more statements) as the superuser on `database`; throws
  /// std::runtime_error with the server's message on failure.
  void exec(std::string_view database, std::string_view sql) const;
  /// Runs one query and answers the first column of the first row ("" for no row or NULL).
  std::string query_value(std::string_view database, std::string_view sql) const;

  /// Creates an empty database with a fresh name and answers the name.
  std::string create_database(std::string_view prefix = "t") const;
  /// Drops the database, ending its sessions first.
  void drop_database(std::string_view name) const;

  /// Stops the server (fast shutdown) for tests of a server that goes away; start() brings
  /// it back on the same port.
  void stop();
  void start();
  bool running() const noexcept { return running_; }

 private:
  void start_server();
  void stop_server();
  std::string log_tail() const;
  void cleanup() noexcept;

  std::filesystem::path dir_;
  std::string host_ = "127.0.0.1";
  std::string superuser_ = "postgres";
  std::string password_;
  int port_ = 0;
  bool running_ = false;
  int guardian_fd_ = -1;
  pid_t guardian_pid_ = -1;
};

/// A fresh empty database in a cluster (the shared one unless given), dropped with its
/// sessions when this object is destroyed.
class TestDatabase {
 public:
  explicit TestDatabase(PgCluster& cluster = PgCluster::shared(), std::string_view prefix = "t");
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& name() const noexcept { return name_; }
  /// Connection URI for the superuser.
  std::string uri() const { return cluster_->uri(name_); }
  const std::string& password() const noexcept { return cluster_->password(); }
  PgCluster& cluster() const noexcept { return *cluster_; }
  void exec(std::string_view sql) const { cluster_->exec(name_, sql); }
  std::string query_value(std::string_view sql) const { return cluster_->query_value(name_, sql); }

 private:
  PgCluster* cluster_;
  std::string name_;
};

/// Applies the application's migration set to `db` with the real migration runner; throws
/// std::runtime_error with the runner's text on failure.
void apply_schema(const TestDatabase& db);

/// Bytes that arrived on the TCP sockets of process `pid` (a backend) and wait unread there.
std::size_t unread_input(pid_t pid);

/// Process `pid` (a backend) stopped with SIGSTOP, so that it holds its socket open and answers
/// nothing, until resume() or the end of the scope.
class StoppedProcess {
 public:
  explicit StoppedProcess(pid_t pid);
  ~StoppedProcess() { resume(); }
  StoppedProcess(const StoppedProcess&) = delete;
  StoppedProcess& operator=(const StoppedProcess&) = delete;
  /// Whether the process was there to stop.
  bool stopped() const { return pid_ > 0; }
  void resume();

 private:
  pid_t pid_ = 0;
};

}  // namespace lirn_test

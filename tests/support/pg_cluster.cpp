/*
 * Builds and runs a private PostgreSQL cluster for tests. The constructor makes a temporary
 * directory, spawns a guardian shell tied to this process by a pipe, runs initdb with a random
 * superuser password, appends local-only settings and starts the server through pg_ctl.
 * start_server, stop_server and cleanup share dir_, port_ and running_. Both the destructor and a
 * failed constructor end in cleanup. Queries go through short-lived blocking libpq connections
 * built from uri(), and the rest of the file holds database, schema and process helpers that tests
 * combine with a cluster.
 */
#include "support/pg_cluster.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <fmt/format.h>
#include <libpq-fe.h>

#include "platform/db/migrations.hpp"
#include "platform/db/pool.hpp"
#include "platform/runtime.hpp"
#include "support/free_port.hpp"
#include "support/run_task.hpp"

// Declared so that spawned children inherit this process's environment.
extern char** environ;

namespace lirn_test {
namespace fs = std::filesystem;
namespace {

// Sixteen lowercase letters from std::random_device; letters alone need no escaping when uri()
// places the password in the URI.
std::string random_password() {
  std::random_device rd;
  std::uniform_int_distribution<int> letter(0, 25);
  std::string pw;
  for (int i = 0; i < 16; ++i) pw.push_back(static_cast<char>('a' + letter(rd)));
  return pw;
}

// Runs a program without a shell, its output appended to `log`; answers its exit status.
int run(const std::vector<std::string>& args, const fs::path& log) {
  // stdin comes from /dev/null, stdout is appended to the log (created 0600), and stderr becomes a
  // copy of stdout, so both streams of the child land in one file in order.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does no PATH search, so args[0] must be a full path such as bin_dir()/"pg_ctl"; a
  // failed spawn answers -1.
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  // Retries when a signal interrupts the wait. A child killed by a signal also answers -1, so
  // callers only need to test for 0.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct ConnCloser {
  void operator()(PGconn* c) const noexcept { PQfinish(c); }
};
struct ResultCloser {
  void operator()(PGresult* r) const noexcept { PQclear(r); }
};

// A null connection is reported as out of memory; either failure throws with the reason, and the
// connection is finished when the pointer goes away.
std::unique_ptr<PGconn, ConnCloser> connect_blocking(const std::string& uri) {
  std::unique_ptr<PGconn, ConnCloser> c(PQconnectdb(uri.c_str()));
  if (!c || PQstatus(c.get()) != CONNECTION_OK)
    throw std::runtime_error(fmt::format("cannot connect to the test cluster: {}",
                                         c ? PQerrorMessage(c.get()) : "out of memory"));
  return c;
}

// Process-wide cluster behind shared(), built once under g_shared_once.
std::unique_ptr<PgCluster> g_shared;
std::once_flag g_shared_once;
// Gives each created database a distinct suffix within this process.
std::atomic<int> g_db_counter{0};

}  // namespace

fs::path PgCluster::bin_dir() { return fs::path(LIRN_POSTGRES_DIR) / "17/bin"; }

// Refuses before anything is created, so a root run or a missing bundle leaves nothing to clean
// up.
PgCluster::PgCluster() {
  if (::geteuid() == 0)
    throw std::runtime_error(
        "PostgreSQL refuses to run as root: run the tests as the unprivileged user 'lirn', "
        "e.g. runuser -u lirn -- <test executable>");
  if (!fs::exists(bin_dir() / "pg_ctl"))
    throw std::runtime_error(fmt::format(
        "no PostgreSQL 17 bundle at {} (build the lirn_postgres_bundle target)", bin_dir().string()));

  // mkdtemp replaces the XXXXXX in place, so the template is copied into a writable,
  // NUL-terminated buffer; the directory is created with mode 0700.
  std::string tmpl = (fs::temp_directory_path() / "lirn-pg-XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed for the test cluster");
  dir_ = buf.data();

  // The guardian waits for the end of this process (its stdin closes) and then stops the
  // server and removes the directory, whatever way the process ended.
  int fds[2];
  // O_CLOEXEC keeps the write end out of every later child, initdb, pg_ctl and the server
  // included. If a child held it, the guardian would keep waiting after this process ended.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    fs::remove_all(dir_);
    throw std::runtime_error("pipe2 failed for the test cluster guardian");
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The guardian reads the pipe as stdin; its cat returns at end of file, which comes when the
  // last write end closes.
  posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own keeps the guardian out of this process's group, so a Ctrl-C or hangup
  // sent to the group does not end it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::string pg_ctl = (bin_dir() / "pg_ctl").string(), data = (dir_ / "data").string(),
              dir = dir_.string();
  const char* script =
      "trap '' INT TERM HUP; cat >/dev/null; "
      "if [ -f \"$1/postmaster.pid\" ]; then \"$0\" -D \"$1\" stop -m immediate -w -t 20; fi; "
      "rm -rf \"$2\"";
  // With sh -c, the words after the script become $0, $1 and $2: pg_ctl, the data directory and
  // the temporary directory. The server is stopped only if postmaster.pid is present, and then the
  // whole directory is removed.
  std::vector<char*> argv{const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                          const_cast<char*>(script), pg_ctl.data(), data.data(), dir.data(),
                          nullptr};
  int rc = posix_spawn(&guardian_pid_, "/bin/sh", &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(fds[0]);
  guardian_fd_ = fds[1];
  if (rc != 0) {
    guardian_pid_ = -1;
    fs::remove_all(dir_);
    throw std::runtime_error("could not start the test cluster guardian");
  }

  try {
    password_ = random_password();
    // The password reaches initdb through a file readable only by this user, which is removed as
    // soon as initdb returns, instead of on a command line.
    fs::path pwfile = dir_ / "pwfile";
    {
      int fd = ::open(pwfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0 || ::write(fd, password_.data(), password_.size()) < 0)
        throw std::runtime_error("could not write the password file");
      ::close(fd);
    }
    // scram-sha-256 makes every connection, local socket included, authenticate with the password;
    // --no-sync skips flushing the new files to disk.
    int init = run({(bin_dir() / "initdb").string(), "-D", data, "-U", superuser_,
                    "--pwfile=" + pwfile.string(), "--auth=scram-sha-256", "--encoding=UTF8",
                    "--locale=C", "--no-sync", "--no-instructions"},
                   dir_ / "initdb.log");
    fs::remove(pwfile);
    if (init != 0)
      throw std::runtime_error("initdb failed:\n" + log_tail());
    // Appended settings override earlier ones: TCP only on loopback, the Unix socket in the
    // temporary directory instead of a system one, and durability turned off, which is tolerable
    // only because the cluster is thrown away.
    std::ofstream conf(dir_ / "data/postgresql.conf", std::ios::app);
    conf << "\nlisten_addresses = '127.0.0.1'\n"
         << "unix_socket_directories = '" << dir << "'\n"
         << "fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n"
         << "shared_buffers = 32MB\nmax_connections = 100\n";
    conf.close();
    start_server();
  } catch (...) {
    // cleanup copes with any stage: running_ is still false if the server never started, and
    // closing guardian_fd_ releases the guardian.
    cleanup();
    throw;
  }
}

PgCluster::~PgCluster() { cleanup(); }

// Order matters: the server is stopped while its data directory still exists, and the pipe is
// closed before waitpid, because the guardian exits only after it reads end of file. The guardian
// then finds no postmaster.pid, and its rm -rf has nothing left to remove.
void PgCluster::cleanup() noexcept {
  if (running_) {
    try {
      stop_server();
    } catch (...) {
    }
  }
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
  // Clearing dir_ and the guardian fields makes a repeated call do nothing.
  dir_.clear();
  if (guardian_fd_ >= 0) {
    ::close(guardian_fd_);
    guardian_fd_ = -1;
  }
  if (guardian_pid_ > 0) {
    int status;
    ::waitpid(guardian_pid_, &status, 0);
    guardian_pid_ = -1;
  }
}

// Construction runs at most once per process. A std::exception from it ends the process with
// status 1 instead of failing each test, so the reference returned always refers to a live
// cluster.
PgCluster& PgCluster::shared() {
  std::call_once(g_shared_once, [] {
    try {
      g_shared = std::make_unique<PgCluster>();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "test cluster: %s\n", e.what());
      std::fflush(stderr);
      std::exit(1);
    }
    // Stop it before the process ends, even when a test calls exit().
    std::atexit([] { g_shared.reset(); });
  });
  return *g_shared;
}

// Collects the last 2000 bytes of each of the three logs that exist, in a fixed order, each under
// a heading; a 5000-byte server.log contributes its bytes 3000 to 4999.
std::string PgCluster::log_tail() const {
  std::string out;
  for (const char* name : {"initdb.log", "server.log", "pg_ctl.log"}) {
    std::ifstream in(dir_ / name);
    if (!in) continue;
    std::stringstream ss;
    ss << in.rdbuf();
    std::string s = ss.str();
    if (s.size() > 2000) s = s.substr(s.size() - 2000);
    out += fmt::format("--- {} ---\n{}\n", name, s);
  }
  return out;
}

// Attempt 0 keeps a port already chosen, so start() after stop() brings the server back where
// clients expect it. The first start and each retry take a new free port, for up to 5 tries.
// pg_ctl -w waits up to 60 s for the server to accept connections, so success means it is ready.
void PgCluster::start_server() {
  std::string data = (dir_ / "data").string();
  // The port is free when chosen but may be taken before the server binds it.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (port_ == 0 || attempt > 0) port_ = free_port();
    int rc = run({(bin_dir() / "pg_ctl").string(), "-D", data, "-l", (dir_ / "server.log").string(),
                  "-o", fmt::format("-p {}", port_), "-w", "-t", "60", "start"},
                 dir_ / "pg_ctl.log");
    if (rc == 0) {
      running_ = true;
      return;
    }
  }
  throw std::runtime_error("the test cluster did not start:\n" + log_tail());
}

// A fast shutdown is tried first; if it fails or passes 30 s, an immediate one follows. running_
// is cleared either way, so cleanup will not stop the server twice.
void PgCluster::stop_server() {
  std::string data = (dir_ / "data").string();
  std::string pg_ctl = (bin_dir() / "pg_ctl").string();
  if (run({pg_ctl, "-D", data, "stop", "-m", "fast", "-w", "-t", "30"}, dir_ / "pg_ctl.log") != 0)
    run({pg_ctl, "-D", data, "stop", "-m", "immediate", "-w", "-t", "30"}, dir_ / "pg_ctl.log");
  running_ = false;
}

// stop() and start() do nothing when the server is already in the requested state.
void PgCluster::stop() {
  if (running_) stop_server();
}

void PgCluster::start() {
  if (!running_) start_server();
}

std::string PgCluster::uri(std::string_view database) const {
  return fmt::format("postgres://{}:{}@{}:{}/{}", superuser_, password_, host_, port_, database);
}

void PgCluster::exec(std::string_view database, std::string_view sql) const {
  auto c = connect_blocking(uri(database));
  // Silences server notices, such as those from IF EXISTS, which libpq would otherwise print to
  // stderr.
  PQsetNoticeProcessor(c.get(), [](void*, const char*) {}, nullptr);
  std::string text(sql);
  // Sending the query and then draining PQgetResult lets every statement's result be checked,
  // where PQexec answers only the last one.
  if (!PQsendQuery(c.get(), text.c_str()))
    throw std::runtime_error(fmt::format("test SQL not sent: {}", PQerrorMessage(c.get())));
  std::string error;
  // Every result is read until null; only the first error is kept for the exception.
  while (PGresult* raw = PQgetResult(c.get())) {
    std::unique_ptr<PGresult, ResultCloser> r(raw);
    auto st = PQresultStatus(raw);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && st != PGRES_EMPTY_QUERY &&
        error.empty())
      error = PQresultErrorMessage(raw);
  }
  if (!error.empty()) throw std::runtime_error(fmt::format("test SQL failed: {}", error));
}

// PQexec answers only the last result when sql holds several statements. No row and a NULL both
// answer "", which callers cannot tell apart from an empty string value.
std::string PgCluster::query_value(std::string_view database, std::string_view sql) const {
  auto c = connect_blocking(uri(database));
  std::string text(sql);
  std::unique_ptr<PGresult, ResultCloser> r(PQexec(c.get(), text.c_str()));
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK)
    throw std::runtime_error(fmt::format("test query failed: {}", PQresultErrorMessage(r.get())));
  if (PQntuples(r.get()) == 0 || PQgetisnull(r.get(), 0, 0)) return "";
  return PQgetvalue(r.get(), 0, 0);
}

std::string PgCluster::create_database(std::string_view prefix) const {
  // Names join prefix, process id and counter: prefix "t" in process 4321 gives t_4321_0, then
  // t_4321_1. The name is quoted in SQL so that its case is kept.
  std::string name = fmt::format("{}_{}_{}", prefix, ::getpid(), g_db_counter.fetch_add(1));
  exec("postgres", fmt::format("CREATE DATABASE \"{}\"", name));
  return name;
}

void PgCluster::drop_database(std::string_view name) const {
  // IF EXISTS makes a repeated drop harmless, and FORCE ends open sessions that would otherwise
  // block the drop.
  exec("postgres", fmt::format("DROP DATABASE IF EXISTS \"{}\" WITH (FORCE)", name));
}

TestDatabase::TestDatabase(PgCluster& cluster, std::string_view prefix)
    : cluster_(&cluster), name_(cluster.create_database(prefix)) {}

// While the cluster is stopped no connection is possible, so the drop is skipped. A failed drop is
// printed to stderr, never thrown from the destructor.
TestDatabase::~TestDatabase() {
  try {
    if (cluster_->running()) cluster_->drop_database(name_);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "test cluster: could not drop %s: %s\n", name_.c_str(), e.what());
  }
}

// Uses a private runtime with the application's own pool and migration runner. The coroutine hands
// errors back as text, so run_on carries only a string. The pool is closed whether or not the
// migrations succeeded, and run_on aborts the process after 120 s.
void apply_schema(const TestDatabase& db) {
  namespace pdb = lirn::platform::db;
  lirn::platform::Runtime rt(2, 2);
  auto task = [&]() -> lirn::platform::Task<std::string> {
    auto pool = co_await pdb::Pool::open(rt, db.uri());
    if (!pool) co_return pool.error();
    auto applied = co_await pdb::apply_migrations(**pool, pdb::migration_set());
    (*pool)->close();
    co_return applied ? std::string() : applied.error();
  };
  std::string err = run_on(rt, task());
  if (!err.empty()) throw std::runtime_error("applying the schema failed: " + err);
}

// Matches the process's sockets to rows of /proc/net/tcp by inode: a /proc/<pid>/fd link reading
// socket:[4242] yields inode 4242, with the 8-character prefix and the closing bracket cut off.
// The fifth field of a row is tx_queue:rx_queue in hex, and the part after the colon (bytes
// received but unread) is summed for matching inodes. A failure listing the fds leaves the set
// empty, and the answer is then 0.
std::size_t unread_input(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code ec;
  for (auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    auto target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::size_t unread = 0;
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);  // the heading
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (inodes.contains(inode)) unread += std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
  }
  return unread;
}

StoppedProcess::StoppedProcess(pid_t pid) {
  // pid_ is set only when SIGSTOP was delivered, so resume never sends SIGCONT to a process this
  // object did not stop.
  if (pid > 0 && ::kill(pid, SIGSTOP) == 0) pid_ = pid;
}

void StoppedProcess::resume() {
  // std::exchange clears pid_ first, so a second resume, or the destructor after resume, does
  // nothing.
  if (pid_ > 0) ::kill(std::exchange(pid_, 0), SIGCONT);
}

}  // namespace lirn_test

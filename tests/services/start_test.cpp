// The first start and later starts of the local services, against the service mirror served
// from 127.0.0.1, with the real PostgreSQL, gateway and (stand-in or real) worker.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "platform/crypto/crypto.hpp"
#include "platform/db/pool.hpp"
#include "platform/http/client.hpp"
#include "platform/log.hpp"
#include "support/fake_http_server.hpp"
#include "support/app_harness.hpp"
#include "support/free_port.hpp"
#include "support/log_capture.hpp"
#include "platform/process/child.hpp"
#include "platform/proctable/proctable.hpp"
#include "utils/install_settings.hpp"
#include "utils/kill_data_processes.hpp"
#include "utils/services.hpp"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lirn_test::AppHarness;
using lirn_test::FakeHttpServer;
using lirn_test::free_port;
using lirn_test::Json;
using lirn_test::TempDir;

const fs::path kMirror = fs::path(LIRN_BINARY_DIR) / "service-mirror";
const fs::path kChild = fs::path(LIRN_BINARY_DIR) / "tests" / "lirn_test_child";

// Bodies served in place of a mirror file, by the file's name (set only between tests' calls).
std::map<std::string, std::string> g_replaced_archives;

// Serves the mirror; every archive path is first redirected once, as release downloads are.
FakeHttpServer::Reply serve_mirror(const FakeHttpServer::Request& r) {
  if (r.target.rfind("/redirect/", 0) == 0)
    return {302, "", {{"Location", r.target.substr(std::string("/redirect").size())}}};
  auto replaced = g_replaced_archives.find(fs::path(r.target).filename().string());
  if (replaced != g_replaced_archives.end()) return {200, replaced->second, {{"Content-Type", "application/octet-stream"}}};
  std::ifstream in(kMirror / r.target.substr(1), std::ios::binary);
  if (!in) return {404, "not found"};
  std::string body((std::istreambuf_iterator<char>(in)), {});
  return {200, body, {{"Content-Type", "application/octet-stream"}}};
}

class Services : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    // Ports of our own, so a real installation or another test process can run beside us.
    setenv("LIRN_POSTGRES_PORT", std::to_string(free_port()).c_str(), 1);
    setenv("LIRN_GATEWAY_PORT", std::to_string(free_port()).c_str(), 1);
    server_ = new FakeHttpServer(serve_mirror);
    std::string base = server_->base_url() + "/redirect";
    for (const char* v : {"LIRN_POSTGRES_ARCHIVE_BASE", "LIRN_GATEWAY_ARCHIVE_BASE", "LIRN_DENO_ARCHIVE_BASE"})
      setenv(v, base.c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

 protected:
  void TearDown() override {
    // Nothing started here may outlive the test.
    for (auto& d : dirs_) lirn_lib::utils::kill_data_processes(d.string());
  }
  fs::path fresh_data_dir() {
    tmp_.push_back(std::make_unique<TempDir>("lirn-services"));
    fs::path d = tmp_.back()->path() / "data";
    fs::create_directory(d);
    dirs_.push_back(d);
    return d;
  }
  static FakeHttpServer* server_;
  std::vector<std::unique_ptr<TempDir>> tmp_;
  std::vector<fs::path> dirs_;
};
FakeHttpServer* Services::server_ = nullptr;

std::vector<std::string> archive_requests(const FakeHttpServer& s) {
  std::vector<std::string> out;
  for (auto& t : s.targets())
    if (t.rfind("/redirect/", 0) != 0) out.push_back(t);
  return out;
}

TEST_F(Services, FirstRunInstallsEverythingAndASecondRunSkipsIt) {
  fs::path dir = fresh_data_dir();
  AppHarness h(dir);
  h.install_state(dir.string());
  lirn_test::LogCapture logs;
  // A temporary folder of this test's own: other suites' initdb runs share /tmp.
  TempDir private_tmp("lirn-services-tmp");
  const char* old_tmp = std::getenv("TMPDIR");
  const std::string saved_tmp = old_tmp ? old_tmp : "";
  setenv("TMPDIR", private_tmp.path().c_str(), 1);
  struct RestoreTmp {
    bool had;
    std::string value;
    ~RestoreTmp() { had ? setenv("TMPDIR", value.c_str(), 1) : unsetenv("TMPDIR"); }
  } restore_tmp{old_tmp != nullptr, saved_tmp};
  auto first = h.call("initialize", Json::object(), 300s);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first.value(), Json("Initialized"));
  EXPECT_TRUE(fs::is_directory(dir / "plugins"));
  EXPECT_TRUE(fs::exists(dir / "postgres-17/17/bin/pg_ctl"));
  EXPECT_TRUE(fs::exists(dir / "db/PG_VERSION"));
  for (const char* exe : {"postgrest", "deno"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir / exe).c_str(), &st), 0) << exe;
    EXPECT_EQ(st.st_mode & 0777, 0750u) << exe;
  }
  EXPECT_EQ(archive_requests(*server_).size(), 3u);
  EXPECT_TRUE(logs.has(" - Postgres database initialized."));
  // The superuser password file went away after initdb, with the staging folders.
  EXPECT_EQ(fs::temp_directory_path(), private_tmp.path());
  for (auto& e : fs::directory_iterator(private_tmp.path()))
    EXPECT_EQ(e.path().filename().string().rfind("lirn-pw-", 0), std::string::npos);
  for (auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find("-unpacking-"), std::string::npos) << e.path();

  auto start = std::chrono::steady_clock::now();
  auto second = h.call("initialize");
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);  // no 3 s pause: nothing was set up
  EXPECT_TRUE(logs.has("Postgres already exists locally. skipping download."));
  EXPECT_TRUE(logs.has("Database directory not empty, skipping initialization"));
  EXPECT_EQ(archive_requests(*server_).size(), 3u);

  // Only what is missing is fetched again.
  fs::remove(dir / "postgrest");
  ASSERT_TRUE(h.call("initialize").ok());
  auto fetched = archive_requests(*server_);
  ASSERT_EQ(fetched.size(), 4u);
  EXPECT_NE(fetched.back().find("/PostgREST/postgrest/releases/download/v13.0.2/"), std::string::npos);
}

TEST_F(Services, AWrongDigestUnpacksNothing) {
  fs::path dir = fresh_data_dir();
  AppHarness h(dir);
  h.install_state(dir.string());
  setenv("LIRN_POSTGRES_ARCHIVE_SHA256", std::string(64, '0').c_str(), 1);
  auto a = h.call("initialize", Json::object(), 120s);
  unsetenv("LIRN_POSTGRES_ARCHIVE_SHA256");
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().message.rfind("Failed to download postgres: ", 0), 0u) << a.error();
  EXPECT_FALSE(fs::exists(dir / "postgres-17"));
  EXPECT_FALSE(fs::exists(dir / "postgrest"));
}

// The three transfers and unpackings overlap, but what a failed one leaves is what a call that
// installed them one after another would leave: the services before it, nothing after it, and
// no cluster. A transfer fails on its digest; an unpacking on an archive that is no archive but
// carries the digest expected of it. A failed unpacking leaves nothing of its own target.
TEST_F(Services, AFailedDownloadLeavesOnlyTheServicesBeforeIt) {
  struct Case {
    const char* digest_variable;
    const char* damaged_archive;  // null: a digest that does not match
    const char* answer;
    std::vector<const char*> installed, missing;
  };
  const Case cases[] = {
      {"LIRN_GATEWAY_ARCHIVE_SHA256", nullptr, "Failed to download postgrest: ", {"postgres-17"}, {"postgrest", "deno", "db"}},
      {"LIRN_DENO_ARCHIVE_SHA256", nullptr, "Failed to download deno: ", {"postgres-17", "postgrest"}, {"deno", "db"}},
      {"LIRN_POSTGRES_ARCHIVE_SHA256", "postgres-17.zip", "Failed to download postgres: ", {},
       {"postgres-17", "postgrest", "deno", "db"}},
      {"LIRN_GATEWAY_ARCHIVE_SHA256", "postgrest-v13.0.2-linux-static-x86-64.tar.xz", "Failed to download postgrest: ",
       {"postgres-17"}, {"postgrest", "deno", "db"}},
      {"LIRN_DENO_ARCHIVE_SHA256", "deno-x86_64-unknown-linux-gnu.zip", "Failed to download deno: ",
       {"postgres-17", "postgrest"}, {"deno", "db"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.digest_variable) + (c.damaged_archive ? " (damaged archive)" : ""));
    fs::path dir = fresh_data_dir();
    AppHarness h(dir);
    h.install_state(dir.string());
    const std::string damaged = "not an archive at all, but the digest matches";
    if (c.damaged_archive) g_replaced_archives[c.damaged_archive] = damaged;
    setenv(c.digest_variable,
           c.damaged_archive ? lirn::platform::crypto::sha256_hex(damaged).c_str() : std::string(64, '0').c_str(), 1);
    auto a = h.call("initialize", Json::object(), 120s);
    unsetenv(c.digest_variable);
    g_replaced_archives.clear();
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error().message.rfind(c.answer, 0), 0u) << a.error();
    for (const char* p : c.installed) EXPECT_TRUE(fs::exists(dir / p)) << p;
    for (const char* p : c.missing) EXPECT_FALSE(fs::exists(dir / p)) << p;
    for (const auto& e : fs::directory_iterator(dir))
      EXPECT_EQ(e.path().filename().string().find("-unpacking-"), std::string::npos) << e.path();
  }
}

// An install cut short: a server unpacking that stopped part-way (here at an entry the unpacking
// refuses, its control program), then what a killed call leaves: its staging folders, one with
// a part-made cluster and the password file, and the empty cluster directory it had created.
TEST_F(Services, AnInstallCutShortIsRecoveredByTheNextCall) {
  fs::path dir = fresh_data_dir();
  AppHarness h(dir);
  h.install_state(dir.string());
  TempDir src("lirn-partial-archive");
  lirn_test::write_file(src.path() / "17/share/partial.txt", "x");
  fs::create_directories(src.path() / "17/bin");
  fs::create_symlink("/bin/false", src.path() / "17/bin/pg_ctl");
  const std::string zip = "cd '" + src.path().string() + "' && zip -q -y partial.zip 17/share/partial.txt 17/bin/pg_ctl";
  ASSERT_EQ(std::system(zip.c_str()), 0);
  const std::string partial = lirn_test::read_file(src.path() / "partial.zip");
  g_replaced_archives["postgres-17.zip"] = partial;
  setenv("LIRN_POSTGRES_ARCHIVE_SHA256", lirn::platform::crypto::sha256_hex(partial).c_str(), 1);
  auto cut = h.call("initialize", Json::object(), 120s);
  unsetenv("LIRN_POSTGRES_ARCHIVE_SHA256");
  g_replaced_archives.clear();
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().message.rfind("Failed to download postgres: ", 0), 0u) << cut.error();

  for (const char* left : {".postgres-17-unpacking-a1b2c3/postgres-17/17/share/partial.txt",
                           ".deno-unpacking-d4e5f6/deno", ".db-unpacking-g7h8i9/db/PG_VERSION",
                           ".db-unpacking-g7h8i9/pw-j0k1l2"})
    lirn_test::write_file(dir / left, "x");
  fs::create_directory(dir / "db");
  auto server_fetches = [] {
    auto all = archive_requests(*server_);
    return std::count_if(all.begin(), all.end(), [](auto& t) { return t.ends_with("/postgres-17.zip"); });
  };
  const auto fetched_before = server_fetches();
  auto again = h.call("initialize", Json::object(), 300s);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(server_fetches(), fetched_before + 1);
  for (const char* p : {"postgres-17/17/bin/pg_ctl", "postgrest", "deno", "db/PG_VERSION"})
    EXPECT_TRUE(fs::exists(dir / p)) << p;
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find("-unpacking-"), std::string::npos) << e.path();
}

TEST_F(Services, AClusterDirectoryThatCannotBeListedIsLeftAlone) {
  fs::path dir = fresh_data_dir();
  for (const char* t : {"postgres-17", "postgrest", "deno"}) lirn_test::write_file(dir / t / "x", "");
  fs::create_directory(dir / "db");
  ::chmod((dir / "db").c_str(), 0);
  AppHarness h(dir);
  h.install_state(dir.string());
  lirn_test::LogCapture logs;
  auto a = h.call("initialize");
  ::chmod((dir / "db").c_str(), 0700);
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_TRUE(logs.has("Database directory not empty, skipping initialization"));
}

// The shared installed data directory of the start tests.
class Started : public Services {
 protected:
  void SetUp() override {
    dir_ = fresh_data_dir();
    h_ = std::make_unique<AppHarness>(dir_);
    state_ = h_->install_state(dir_.string());
    auto init = h_->call("initialize", Json::object(), 300s);
    ASSERT_TRUE(init.ok()) << init.error();
  }
  void TearDown() override {
    Services::TearDown();
    // The pool's sockets belong to the harness's runtime: let the state go while it exists.
    state_.reset();
    h_.reset();
  }
  std::shared_ptr<lirn::platform::db::Pool> pool() {
    auto g = h_->run(state_->lock());
    return g->db_pool.value_or(nullptr);
  }
  std::string postmaster_pid() {
    std::ifstream in(dir_ / "db" / "postmaster.pid");
    std::string pid;
    std::getline(in, pid);
    return pid;
  }
  lirn::platform::Result<lirn::platform::http::Response> gateway(std::string method, std::string path,
                                                                 std::string token, std::string body = "") {
    lirn::platform::http::Client client(h_->runtime());
    lirn::platform::http::Request r;
    r.method = method;
    r.url = "http://127.0.0.1:" + std::to_string(lirn_lib::utils::gateway_port()) + path;
    if (!token.empty()) r.headers.emplace_back("Authorization", "Bearer " + token);
    if (!body.empty()) {
      r.body = body;
      r.headers.emplace_back("Content-Type", "application/json");
    }
    r.timeout = 10s;
    return h_->run(client.send(r));
  }
  fs::path dir_;
  std::unique_ptr<AppHarness> h_;
  lirn_lib::utils::SharedAppState state_;
};

TEST_F(Started, StartsTheServicesAndServesTheWindowToken) {
  lirn_test::LogCapture logs;
  auto a = h_->call("start_processes", Json::object(), 120s);
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a.value(), Json("Started"));
  ASSERT_NE(pool(), nullptr);
  // Only where the application connects, so no other address can stand in for it.
  auto listening = h_->run(pool()->execute("SHOW listen_addresses"));
  ASSERT_TRUE(listening.ok()) << listening.error();
  EXPECT_EQ(listening->text(0, 0), "127.0.0.1");
  EXPECT_TRUE(logs.has("PostgreSQL is ready after 1 attempts") || logs.has_prefix("PostgreSQL is ready after "));
  EXPECT_TRUE(logs.has_prefix("Applied migration 13"));
  EXPECT_EQ(h_->call("db_exists").value(), Json({{"exists", false}}));

  // The gateway accepts the window's token and runs its requests as appuser.
  std::string token = h_->call("on_window_open").value()["jwtToken"];
  lirn::platform::Result<lirn::platform::http::Response> read = lirn::platform::error("");
  for (int i = 0; i < 50; ++i) {
    read = gateway("GET", "/collections?select=name&order=name", token);
    if (read.ok()) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->status, 200);
  EXPECT_EQ(Json::parse(read->body), Json::parse(R"([{"name":"image"},{"name":"url"}])"));
  auto write = gateway("POST", "/collections", token, R"({"name":"Books","meta":{}})");
  ASSERT_TRUE(write.ok());
  EXPECT_EQ(write->status, 201);
  auto anon = gateway("POST", "/collections", "", R"({"name":"Anon","meta":{}})");
  ASSERT_TRUE(anon.ok());
  EXPECT_EQ(anon->status, 401);

  // Again while everything runs: new processes, nothing left to migrate.
  std::string first_server = postmaster_pid();
  lirn_test::LogCapture again;
  auto b = h_->call("start_processes", Json::object(), 120s);
  ASSERT_TRUE(b.ok()) << b.error() << "\nserver log:\n" << lirn_test::read_file(dir_ / "logfile");
  EXPECT_NE(postmaster_pid(), first_server);
  EXPECT_FALSE(again.has_prefix("Applied migration"));
  EXPECT_TRUE(again.has_prefix("Killing zombie process; pid="));
}

// A port another program holds: the server's makes it fail to start; the gateway's is found
// before the gateway is started, which would end at once while the answer said "Started".
TEST_F(Started, AHeldPortFailsTheStartAndStoresNoPool) {
  struct Case {
    int port;
    std::string answer;
  };
  const int gateway = lirn_lib::utils::gateway_port();
  const Case cases[] = {
      {lirn_lib::utils::postgres_port(), "Failed to start database: "},
      {gateway, "Cannot listen on 127.0.0.1:" + std::to_string(gateway) + ": Address already in use"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(c.port));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    auto r = h_->call("start_processes", Json::object(), 120s);
    ::close(fd);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message.rfind(c.answer, 0), 0u) << r.error();
    EXPECT_EQ(pool(), nullptr);
  }
}

std::vector<std::string> recorded(const fs::path& file) {
  std::vector<std::string> lines;
  for (int i = 0; i < 100 && !fs::exists(file); ++i) std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(100ms);
  std::ifstream in(file);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

TEST_F(Started, ChildrenGetExactlyTheirEnvironment) {
  // Stand-ins that record their arguments and environment in their working directory.
  fs::copy_file(kChild, dir_ / "postgrest", fs::copy_options::overwrite_existing);
  fs::copy_file(kChild, dir_ / "deno", fs::copy_options::overwrite_existing);
  auto gw = lirn_lib::utils::run_postgrest(dir_.string(), "postgres://authenticator:pw@127.0.0.1:1/lirn", "s3cret");
  ASSERT_TRUE(gw.ok()) << gw.error();
  auto lines = recorded(dir_ / "postgrest.record");
  std::vector<std::string> env;
  for (auto& l : lines)
    if (l.rfind("env:", 0) == 0) env.push_back(l.substr(4));
  std::sort(env.begin(), env.end());
  EXPECT_EQ(env, (std::vector<std::string>{
                     "PGRST_DB_ANON_ROLE=anon", "PGRST_DB_SCHEMAS=public,pgboss",
                     "PGRST_DB_URI=postgres://authenticator:pw@127.0.0.1:1/lirn", "PGRST_JWT_SECRET=s3cret",
                     "PGRST_LOG_LEVEL=info",
                     "PGRST_SERVER_PORT=" + std::to_string(lirn_lib::utils::gateway_port())}));

  auto pid = lirn_lib::utils::run_queue_worker(h_->app(), dir_.string());
  ASSERT_TRUE(pid.ok()) << pid.error();
  auto worker = recorded(dir_ / "deno.record");
  std::vector<std::string> args, wenv;
  for (auto& l : worker) {
    if (l.rfind("arg:", 0) == 0) args.push_back(l.substr(4));
    if (l.rfind("env:", 0) == 0) wenv.push_back(l.substr(4));
  }
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 5),
            (std::vector<std::string>{"run", "--allow-net", "--allow-read", "--allow-env", "--allow-run"}));
  EXPECT_EQ(args[5], (h_->app().resource_dir() / "scripts" / "queue-worker.ts").string());
  ASSERT_EQ(wenv.size(), 2u);
  std::sort(wenv.begin(), wenv.end());
  EXPECT_EQ(wenv[0].rfind("DATABASE_URL=postgres://postgres:", 0), 0u);
  EXPECT_EQ(wenv[1], "SCRIPTS_PATH=" + (h_->app().resource_dir() / "scripts/").string());
}

TEST_F(Started, OnlyDevelopmentModeNamesTheDevelopmentServerToTheGateway) {
  fs::copy_file(kChild, dir_ / "postgrest", fs::copy_options::overwrite_existing);
  ::setenv("LIRN_DEV_SERVER", "1", 1);
  auto gw = lirn_lib::utils::run_postgrest(dir_.string(), "postgres://authenticator:pw@127.0.0.1:1/lirn", "s3cret");
  ::unsetenv("LIRN_DEV_SERVER");
  ASSERT_TRUE(gw.ok()) << gw.error();
  std::vector<std::string> origins;
  for (auto& l : recorded(dir_ / "postgrest.record"))
    if (l.rfind("env:PGRST_SERVER_CORS_ALLOWED_ORIGINS=", 0) == 0) origins.push_back(l.substr(4));
  EXPECT_EQ(origins, (std::vector<std::string>{"PGRST_SERVER_CORS_ALLOWED_ORIGINS=app://localhost,http://127.0.0.1:3000"}));
}

TEST_F(Started, TheWorkerFieldsFollowTheWorkerProcess) {
  fs::copy_file(kChild, dir_ / "deno", fs::copy_options::overwrite_existing);
  auto before = h_->call("get_queue_worker_status").value();
  EXPECT_EQ(before, Json::parse(R"({"is_running":false,"message":"Queue worker is not running",
      "process_id":null,"process_start_time":null,"success":true})"));
  auto started = h_->call("start_queue_worker");
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(started.value()["message"], "Queue worker started successfully");
  int pid = started.value()["process_id"];
  auto status = h_->call("get_queue_worker_status").value();
  EXPECT_EQ(status["is_running"], true);
  EXPECT_EQ(status["process_id"], pid);
  EXPECT_EQ(status["process_start_time"], started.value()["process_start_time"]);

  ::kill(pid, SIGKILL);
  Json after;
  for (int i = 0; i < 100; ++i) {
    after = h_->call("get_queue_worker_status").value();
    if (after["process_id"].is_null()) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(after["process_id"].is_null());
  EXPECT_TRUE(after["process_start_time"].is_null());
  EXPECT_EQ(after["is_running"], false);

  auto stopped = h_->call("stop_queue_worker");
  EXPECT_EQ(stopped.value(), Json::parse(R"({"message":"Queue worker processes stopped","success":true})"));
}


namespace leftovers {

namespace process = lirn::platform::process;
namespace proctable = lirn::platform::proctable;

// `script` run by /bin/sh with `args` as $0, $1, ...; its first output line is read.
process::Child shell(const std::string& script, std::vector<std::string> args, std::string* first_line) {
  process::Command cmd;
  cmd.program = "/bin/sh";
  cmd.args = {"-c", script};
  for (auto& a : args) cmd.args.push_back(std::move(a));
  cmd.std_out = process::Stdio::pipe;
  auto child = process::Child::spawn(cmd);
  EXPECT_TRUE(child.ok()) << child.error();
  auto out = child->take_stdout();
  char c;
  while (::read(out.get(), &c, 1) == 1 && c != '\n') *first_line += c;
  return std::move(child).value();
}

char state_of(pid_t pid) {
  auto st = proctable::read_stat(pid);
  return st ? st->state : '-';
}

template <class F>
bool eventually(F done, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// A parent that never collects its children, as a busy or slow init may not: the process it
// started from the data directory stays a zombie once killed, for as long as the parent lives.
TEST_F(Services, StoppingCountsAZombieAsEndedWithoutWaitingForItsReaping) {
  fs::path dir = fresh_data_dir();
  std::string pid_text;
  auto parent = shell("(cd \"$0\" && exec sleep 300) & echo $!; exec sleep 300", {dir.string()}, &pid_text);
  const pid_t held = std::stoi(pid_text);
  ASSERT_TRUE(eventually(
      [&] {
        std::error_code ec;
        return fs::read_symlink("/proc/" + pid_text + "/cwd", ec) == fs::canonical(dir);
      },
      10s));

  lirn_test::LogCapture logs;
  const auto started = std::chrono::steady_clock::now();
  lirn_lib::utils::kill_data_processes(dir.string());
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(state_of(held), 'Z');  // killed, and still not reaped by its parent
  EXPECT_TRUE(logs.has("Killing zombie process; pid=" + pid_text));
  EXPECT_TRUE(logs.at(lirn::log::Level::warn).empty());
  EXPECT_LT(took, 5s);  // the bound for a process that will not end is 10 s
  (void)parent.kill(SIGKILL);
  (void)parent.wait_blocking_for(10s);
}

// The database server of an earlier run whose parent does not reap it: once killed, its id in
// the cluster's lock file (and in the socket's) still answers as a live process.
TEST_F(Started, ALeftoverServerStillAZombieDoesNotBlockTheNextStart) {
  ASSERT_TRUE(h_->call("start_processes", Json::object(), 120s).ok());
  lirn_lib::utils::kill_data_processes(dir_.string());
  std::string ignored;
  auto parent = shell("\"$0\" -D \"$1\" -p \"$2\" >/dev/null 2>&1 & echo started; exec sleep 300",
                      {(dir_ / "postgres-17/17/bin/postgres").string(), (dir_ / "db").string(),
                       std::to_string(lirn_lib::utils::postgres_port())},
                      &ignored);
  ASSERT_TRUE(eventually([&] { return lirn_test::read_file(dir_ / "db/postmaster.pid").find("ready") != std::string::npos; }, 30s))
      << lirn_test::read_file(dir_ / "db/postmaster.pid");
  const std::string leftover = postmaster_pid();

  auto again = h_->call("start_processes", Json::object(), 120s);
  const char leftover_state = state_of(std::stoi(leftover));
  (void)parent.kill(SIGKILL);
  (void)parent.wait_blocking_for(10s);
  ASSERT_TRUE(again.ok()) << again.error() << "\nserver log:\n" << lirn_test::read_file(dir_ / "logfile");
  EXPECT_EQ(again.value(), Json("Started"));
  EXPECT_EQ(leftover_state, 'Z');
  EXPECT_NE(postmaster_pid(), leftover);
  auto rows = h_->run(pool()->execute("SELECT 1"));
  EXPECT_TRUE(rows.ok());
}

// After a crash or power cut the server's lock files may name a live process that is no server
// of ours; everything under the data directory has been stopped, so they are stale.
TEST_F(Started, ALockFileNamingAnUnrelatedProcessDoesNotBlockTheNextStart) {
  ASSERT_TRUE(h_->call("start_processes", Json::object(), 120s).ok());
  const pid_t server = std::stoi(postmaster_pid());
  ASSERT_EQ(::kill(server, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { char s = state_of(server); return s == '-' || s == 'Z'; }, 10s));
  process::Command sleep;
  sleep.program = "/bin/sleep";
  sleep.args = {"300"};
  auto unrelated = process::Child::spawn(sleep);
  ASSERT_TRUE(unrelated.ok()) << unrelated.error();
  const std::string other = std::to_string(unrelated->id());
  // Both lock files name it, as both named the server: the cluster's, and its socket's (line 5
  // is the socket directory, line 4 the port).
  std::string lock = lirn_test::read_file(dir_ / "db/postmaster.pid");
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < lock.size();) {
    auto end = lock.find('\n', at);
    lines.push_back(lock.substr(at, end - at));
    at = end == std::string::npos ? lock.size() : end + 1;
  }
  ASSERT_GT(lines.size(), 4u) << lock;
  lirn_test::write_file(dir_ / "db/postmaster.pid", other + lock.substr(lines[0].size()));
  const fs::path socket_lock = fs::path(lines[4]) / (".s.PGSQL." + lines[3] + ".lock");
  std::string socket_text = lirn_test::read_file(socket_lock);
  if (!socket_text.empty())
    lirn_test::write_file(socket_lock, other + socket_text.substr(socket_text.find('\n')));

  auto again = h_->call("start_processes", Json::object(), 120s);
  const bool unrelated_alive = !unrelated->try_wait().has_value();
  (void)unrelated->kill(SIGKILL);
  (void)unrelated->wait_blocking_for(10s);
  ASSERT_TRUE(again.ok()) << again.error() << "\nserver log:\n" << lirn_test::read_file(dir_ / "logfile");
  EXPECT_EQ(again.value(), Json("Started"));
  EXPECT_TRUE(unrelated_alive);
  EXPECT_NE(postmaster_pid(), other);
  auto rows = h_->run(pool()->execute("SELECT 1"));
  EXPECT_TRUE(rows.ok()) << rows.error();
}

// The start page starts the worker without waiting for the database (its wait for the server's
// start is bounded): a worker that meets no database waits for it instead of ending.
TEST_F(Started, AWorkerStartedBeforeTheDatabaseWorksOnceItAnswers) {
  ASSERT_TRUE(h_->call("start_processes", Json::object(), 120s).ok());
  lirn_lib::utils::kill_data_processes(dir_.string());
  auto settings = lirn_lib::utils::install_settings(dir_.string());
  ASSERT_TRUE(settings.ok()) << settings.error();
  const fs::path scripts = fs::path(LIRN_BINARY_DIR) / "src/resources/scripts";
  process::Command cmd;
  cmd.program = dir_ / "deno";
  cmd.args = {"run", "--allow-net", "--allow-read", "--allow-env", "--allow-run", (scripts / "queue-worker.ts").string()};
  cmd.env = {{"DATABASE_URL", lirn_lib::utils::database_url("postgres", settings->db_password, "lirn")},
             {"SCRIPTS_PATH", scripts.string() + "/"}};
  cmd.cwd = dir_;
  auto worker = process::Child::spawn(cmd);
  ASSERT_TRUE(worker.ok()) << worker.error();

  // A few of its attempts meet no server.
  std::this_thread::sleep_for(3s);
  ASSERT_FALSE(worker->try_wait().has_value()) << "the worker ended while the database was down";
  auto up = h_->run(lirn_lib::utils::run_postgres(dir_.string()));
  ASSERT_TRUE(up.ok()) << up.error();
  const std::string working =
      "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'lirn-queue-worker'";
  EXPECT_TRUE(eventually(
      [&] {
        auto rows = h_->run(pool()->execute(working));
        return rows.ok() && !rows->empty() && rows->text(0, 0) != "0";
      },
      30s));
  EXPECT_FALSE(worker->try_wait().has_value());
  (void)worker->kill(SIGKILL);
  (void)worker->wait_blocking_for(10s);
}

}  // namespace leftovers

}  // namespace

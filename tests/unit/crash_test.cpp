#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/setup.hpp"
#include "platform/crash/crash.hpp"
#include "support/log_capture.hpp"
#include "support/app_harness.hpp"
#include "platform/log.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace crash = lirn::platform::crash;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

struct Received {
  std::string target;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

// The crash service's envelope endpoint on 127.0.0.1: records each POST and answers 200, or
// (silent) holds the connection without answering. The socket listens from construction, so
// a child forked before start() can already connect.
class FakeEnvelopeServer {
 public:
  explicit FakeEnvelopeServer(bool silent = false) : silent_(silent) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 16) != 0)
      throw std::runtime_error("fake server: cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~FakeEnvelopeServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }

  void start() { thread_ = std::thread([this] { serve(); }); }
  int port() const { return port_; }
  std::string dsn(const std::string& project = "42") const {
    return "http://" + std::string(kKey) + "@127.0.0.1:" + std::to_string(port_) + "/" + project;
  }

  /// Waits (at most 10 s) until some request satisfies `pred`; returns it.
  std::optional<Received> wait_for(const std::function<bool(const Received&)>& pred) {
    std::unique_lock lk(m_);
    std::optional<Received> found;
    cv_.wait_for(lk, 10s, [&] {
      for (const auto& r : received_)
        if (pred(r)) {
          found = r;
          return true;
        }
      return false;
    });
    return found;
  }
  std::vector<Received> received() {
    std::lock_guard lk(m_);
    return received_;
  }

 private:
  void serve() {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!stop_ && std::chrono::steady_clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      handle(c);
      ::close(c);
    }
  }

  // Reads one request with a 5 s budget.
  void handle(int c) {
    std::string data;
    const auto until = std::chrono::steady_clock::now() + 5s;
    std::size_t header_end = std::string::npos, need = 0;
    while (std::chrono::steady_clock::now() < until && !stop_) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[8192];
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      data.append(buf, static_cast<std::size_t>(n));
      if (header_end == std::string::npos && (header_end = data.find("\r\n\r\n")) != std::string::npos) {
        const auto lower = to_lower(data.substr(0, header_end));
        const auto cl = lower.find("content-length:");
        need = cl == std::string::npos ? 0 : std::stoul(lower.substr(cl + 15));
      }
      if (header_end != std::string::npos && data.size() >= header_end + 4 + need) break;
    }
    if (header_end == std::string::npos) return;
    Received r;
    const std::string head = data.substr(0, header_end);
    const auto first_end = head.find("\r\n");
    const std::string line = head.substr(0, first_end);
    const auto sp1 = line.find(' '), sp2 = line.rfind(' ');
    r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = first_end + 2;
    while (pos < head.size()) {
      auto end = head.find("\r\n", pos);
      if (end == std::string::npos) end = head.size();
      const std::string h = head.substr(pos, end - pos);
      const auto colon = h.find(':');
      if (colon != std::string::npos) {
        std::string value = h.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        r.headers[to_lower(h.substr(0, colon))] = value;
      }
      pos = end + 2;
    }
    r.body = data.substr(header_end + 4, need);
    {
      std::lock_guard lk(m_);
      received_.push_back(std::move(r));
    }
    cv_.notify_all();
    if (silent_) {
      while (!stop_) std::this_thread::sleep_for(20ms);
      return;
    }
    static constexpr char kReply[] =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
        "Connection: close\r\n\r\n{}";
    (void)!::send(c, kReply, sizeof kReply - 1, MSG_NOSIGNAL);
  }

  static std::string to_lower(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  }

  bool silent_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Received> received_;
};

// The items of an envelope: (item header, payload) after the envelope header.
struct Envelope {
  json header;
  std::vector<std::pair<json, json>> items;
};

Envelope parse_envelope(const std::string& body) {
  Envelope e;
  std::size_t pos = body.find('\n');
  e.header = json::parse(body.substr(0, pos));
  pos += 1;
  while (pos < body.size()) {
    const auto nl = body.find('\n', pos);
    const json item = json::parse(body.substr(pos, nl - pos));
    const std::size_t len = item.at("length").get<std::size_t>();
    e.items.emplace_back(item, json::parse(body.substr(nl + 1, len)));
    pos = nl + 1 + len + 1;
  }
  return e;
}

std::optional<json> item_of(const Received& r, const std::string& type) {
  try {
    for (auto& [h, payload] : parse_envelope(r.body).items)
      if (h.value("type", "") == type) return payload;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::function<bool(const Received&)> session_with(const std::string& status) {
  return [status](const Received& r) {
    auto s = item_of(r, "session");
    return s && s->value("status", "") == status;
  };
}

crash::Options options_for(const std::string& dsn, const std::filesystem::path& spool = {}) {
  crash::Options o;
  o.dsn = dsn;
  o.release = "lirn@0.1.0";
  o.spool_dir = spool;
  return o;
}

TEST(CrashDsn, ParsesValidDsns) {
  struct Case {
    const char* dsn;
    const char* envelope_url;
    const char* redacted;
  };
  const Case cases[] = {
      {"https://abc@o1.ingest.example.io/42", "https://o1.ingest.example.io/api/42/envelope/",
       "https://***@o1.ingest.example.io/42"},
      {"http://abc@127.0.0.1:9000/7", "http://127.0.0.1:9000/api/7/envelope/",
       "http://***@127.0.0.1:9000/7"},
      {"https://abc:secret@host/prefix/deeper/9", "https://host/prefix/deeper/api/9/envelope/",
       "https://***@host/prefix/deeper/9"},
      {"HTTPS://abc@[::1]:8443/3/", "https://[::1]:8443/api/3/envelope/", "https://***@[::1]:8443/3"},
  };
  for (const auto& c : cases) {
    auto d = crash::parse_dsn(c.dsn);
    ASSERT_TRUE(d) << c.dsn << ": " << d.error();
    EXPECT_EQ(d->public_key, "abc");
    EXPECT_EQ(d->envelope_url(), c.envelope_url);
    EXPECT_EQ(d->redacted(), c.redacted);
  }
}

TEST(CrashDsn, RejectsMalformedDsnsWithoutShowingTheKey) {
  const char* cases[] = {
      "not a dsn",         "k3yk3y@host/1",           "ftp://k3yk3y@host/1",
      "https://host/1",    "https://@host/1",         "https://k3yk3y@/1",
      "https://k3yk3y@host", "https://k3yk3y@host/",  "https://k3yk3y@host:/1",
      "https://k3yk3y@host:70000/1", "https://k3yk3y@host:0/1", "https://k3yk3y@host:8x/1",
      "https://k3yk3y@host/1/2?x=1#", "https://k3yk3y@[::1/1", "https://k3yk3y@host/pro ject",
      "https://k3yk3y@host/a.b",
  };
  for (const char* c : cases) {
    auto d = crash::parse_dsn(c);
    if (std::string(c) == "https://k3yk3y@host/1/2?x=1#") {
      EXPECT_TRUE(d) << c;  // the query is ignored
      continue;
    }
    ASSERT_FALSE(d) << c;
    EXPECT_EQ(d.error().rfind("invalid value for DSN", 0), 0u) << d.error();
    EXPECT_EQ(d.error().find("k3yk3y"), std::string::npos) << d.error();
  }
}

TEST(CrashInit, EmptyDsnDisablesReporting) {
  auto g = crash::init(options_for(""));
  ASSERT_TRUE(g) << g.error();
  EXPECT_FALSE(g->active());
  EXPECT_TRUE(crash::add_breadcrumb(R"({"message":"dropped"})"));
  EXPECT_TRUE(crash::capture_envelope("{}\n"));
  EXPECT_FALSE(crash::add_breadcrumb("not json"));
}

TEST(CrashInit, MalformedDsnFails) {
  auto g = crash::init(options_for("https://nokey.example/1"));
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().rfind("invalid value for DSN", 0), 0u) << g.error();
}

TEST(CrashInit, SessionOpensAtInitAndClosesAtGuardDrop) {
  lirn_test::LogCapture log;
  FakeEnvelopeServer server;
  server.start();
  std::string sid;
  {
    auto g = crash::init(options_for(server.dsn()));
    ASSERT_TRUE(g) << g.error();
    EXPECT_TRUE(g->active());
    EXPECT_FALSE(crash::init(options_for(server.dsn())));  // one active guard at a time

    auto opened = server.wait_for(session_with("ok"));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->target, "/api/42/envelope/");
    const auto& auth = opened->headers["x-sentry-auth"];
    EXPECT_NE(auth.find(std::string("sentry_key=") + kKey), std::string::npos) << auth;
    EXPECT_NE(auth.find("sentry_version=7"), std::string::npos);
    auto s = *item_of(*opened, "session");
    EXPECT_TRUE(s["init"].get<bool>());
    EXPECT_EQ(s["attrs"]["release"], "lirn@0.1.0");
    EXPECT_EQ(s["errors"], 0);
    sid = s["sid"];
    EXPECT_EQ(sid.size(), 36u);

    // What the web views forward: an envelope reaches the endpoint as it came.
    const std::string web = "{\"event_id\":\"9ec79c33ec9942ab8353589fcb2e04dc\"}\n"
                            "{\"type\":\"event\",\"length\":13}\n{\"level\":\"x\"}\n";
    EXPECT_TRUE(crash::handle_bridge_command("envelope", {{"envelope", web}}));
    auto forwarded = server.wait_for([&](const Received& r) { return r.body == web; });
    EXPECT_TRUE(forwarded);
    EXPECT_TRUE(crash::handle_bridge_command("breadcrumb", {{"breadcrumb", {{"message", "m"}}}}));
    EXPECT_FALSE(crash::handle_bridge_command("breadcrumb", {{"breadcrumb", "text"}}));
    EXPECT_FALSE(crash::handle_bridge_command("envelope", {{"envelope", "no header\n"}}));
    EXPECT_FALSE(crash::handle_bridge_command("envelope", json::object()));
    EXPECT_FALSE(crash::handle_bridge_command("other", json::object()));
  }
  // The guard is gone: its drop sent (and waited for) the session's end.
  auto closed = server.wait_for(session_with("exited"));
  ASSERT_TRUE(closed);
  auto s = *item_of(*closed, "session");
  EXPECT_EQ(s["sid"], sid);
  EXPECT_FALSE(s["init"].get<bool>());
  EXPECT_TRUE(s.contains("duration"));
  // Reporting is off again, and the key never reached the log.
  EXPECT_TRUE(crash::capture_envelope("{}\n"));
  bool announced = false;
  for (const auto& record : log.lines()) {
    const std::string line = record.target + " " + record.message;
    EXPECT_EQ(line.find(kKey), std::string::npos) << line;
    if (line.find("127.0.0.1:" + std::to_string(server.port())) != std::string::npos)
      announced = true;
  }
  EXPECT_TRUE(announced);
}

TEST(CrashInit, GuardDropGivesUpOnAnEndpointThatNeverAnswers) {
  FakeEnvelopeServer server(/*silent=*/true);
  server.start();
  std::chrono::steady_clock::duration took{};
  {
    auto g = crash::init(options_for(server.dsn()));
    ASSERT_TRUE(g) << g.error();
    ASSERT_TRUE(server.wait_for(session_with("ok")));  // held open, never answered
    const auto start = std::chrono::steady_clock::now();
    *g = crash::Guard{};  // drops the active guard
    took = std::chrono::steady_clock::now() - start;
  }
  // The shutdown time-out is 2 s; without it the drop would wait for the transfer's own limit.
  EXPECT_LT(took, 4s);
  EXPECT_GE(took, 1500ms);
}

// Runs `child` in a forked process and returns its wait status. The child never returns into
// the test framework.
int run_child(const std::function<void()>& child) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    child();
    ::_exit(3);
  }
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  return status;
}

TEST(CrashReports, FatalSignalIsSpooledAndSentAtTheNextStart) {
  lirn_test::TempDir spool("lirn-crash-spool");
  FakeEnvelopeServer server;
  const std::string dsn = server.dsn();
  const int status = run_child([&] {
    auto g = crash::init(options_for(dsn, spool.path()));
    if (!g || !g->active()) ::_exit(4);
    ::raise(SIGSEGV);
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  int spooled = 0;
  for (const auto& e : std::filesystem::directory_iterator(spool.path()))
    spooled += e.path().extension() == ".crash";
  ASSERT_EQ(spooled, 1);

  server.start();
  std::string child_sid;
  if (auto opened = server.wait_for(session_with("ok"))) child_sid = (*item_of(*opened, "session"))["sid"];
  {
    auto g = crash::init(options_for(dsn, spool.path()));
    ASSERT_TRUE(g) << g.error();
    auto report = server.wait_for([](const Received& r) { return item_of(r, "event").has_value(); });
    ASSERT_TRUE(report);
    auto event = *item_of(*report, "event");
    EXPECT_EQ(event["level"], "fatal");
    EXPECT_EQ(event["release"], "lirn@0.1.0");
    const auto& ex = event["exception"]["values"][0];
    EXPECT_EQ(ex["type"], "SIGSEGV");
    EXPECT_EQ(ex["mechanism"]["type"], "signalhandler");
    EXPECT_FALSE(ex["mechanism"]["handled"].get<bool>());
    EXPECT_EQ(ex["mechanism"]["meta"]["signal"]["number"], SIGSEGV);
    auto session = *item_of(*report, "session");
    EXPECT_EQ(session["status"], "crashed");
    if (!child_sid.empty()) {
      EXPECT_EQ(session["sid"], child_sid);
    }
    EXPECT_EQ(parse_envelope(report->body).header["event_id"], event["event_id"]);
  }
  // Delivered, so the next start does not send it again.
  for (const auto& e : std::filesystem::directory_iterator(spool.path()))
    EXPECT_NE(e.path().extension(), ".crash") << e.path();
}

TEST(CrashReports, UncaughtExceptionIsSentBeforeTheProcessEnds) {
  lirn_test::TempDir spool("lirn-crash-spool");
  FakeEnvelopeServer server;
  const std::string dsn = server.dsn();
  server.start();
  const int status = run_child([&] {
    auto g = crash::init(options_for(dsn, spool.path()));
    if (!g || !g->active()) ::_exit(4);
    for (int i = 0; i < 150; ++i)
      (void)crash::add_breadcrumb(json{{"message", "step " + std::to_string(i)}}.dump());
    std::thread([] { throw std::runtime_error("boom in a worker"); }).join();
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGABRT);

  auto report = server.wait_for([](const Received& r) { return item_of(r, "event").has_value(); });
  ASSERT_TRUE(report);
  auto event = *item_of(*report, "event");
  const auto& ex = event["exception"]["values"][0];
  EXPECT_EQ(ex["type"], "std::runtime_error");
  EXPECT_EQ(ex["value"], "boom in a worker");
  EXPECT_EQ(ex["mechanism"]["type"], "terminate");
  // At most 100 breadcrumbs, the latest kept.
  const auto& crumbs = event["breadcrumbs"]["values"];
  ASSERT_EQ(crumbs.size(), 100u);
  EXPECT_EQ(crumbs[0]["message"], "step 50");
  EXPECT_EQ(crumbs[99]["message"], "step 149");
  EXPECT_TRUE(crumbs[0].contains("timestamp"));
  auto session = *item_of(*report, "session");
  EXPECT_EQ(session["status"], "crashed");
  EXPECT_EQ(session["errors"], 1);
  // Reported once: the abort that followed left no spooled duplicate.
  for (const auto& e : std::filesystem::directory_iterator(spool.path()))
    EXPECT_NE(e.path().extension(), ".crash") << e.path();
}

TEST(CrashReports, AFailedInitialisationTaskIsReported) {
  FakeEnvelopeServer server;
  server.start();
  lirn_test::TempDir tmp;
  lirn_test::write_file(tmp / "file", "x");
  {
    auto g = crash::init(options_for(server.dsn()));
    ASSERT_TRUE(g && g->active());
    // Under a regular file the data directory cannot be made.
    lirn_test::AppHarness h(tmp / "file" / "data");
    auto status = h.run(lirn_lib::setup(h.app()));
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "Failed to create data directory");
  }
  auto report = server.wait_for([](const Received& r) { return item_of(r, "event").has_value(); });
  ASSERT_TRUE(report);
  const json event = *item_of(*report, "event");
  const auto& ex = event["exception"]["values"][0];
  EXPECT_EQ(ex["type"], "panic");
  EXPECT_EQ(ex["value"], "Failed to create data directory");
}

}  // namespace

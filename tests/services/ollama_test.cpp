/*
 * Tests the application's Ollama commands against several model services. One is a FakeHttpServer
 * run by the `ollama` handler. Another is a port that was bound and released again, so nothing
 * listens on it. A raw BreakingServer cuts its answer short, and the last test uses a harness that
 * has no database pool. Each fixture test first writes the service address into the settings table
 * with point_at, then calls commands by name and checks their values, error texts and logged
 * warnings. BreakingServer serves from one accept thread; its destructor sets stop_ and connects
 * once to wake that thread.
 */
#include <atomic>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "platform/log.hpp"
#include "support/log_capture.hpp"
#include "support/fake_http_server.hpp"
#include "support/db_app.hpp"

namespace {
using lirn_test::DbApp;
using lirn_test::FakeHttpServer;
using lirn_test::Json;

// A model service that knows the model "llama3" and refuses to pull "bad".
FakeHttpServer::Reply ollama(const FakeHttpServer::Request& r) {
  // The listing answers 200 whatever the request holds, so a command that only probes it sees a
  // reachable service.
  if (r.method == "GET" && r.target == "/api/tags") return {200, R"({"models":[]})"};
  // Parsing with exceptions off turns an empty or non-JSON body into a discarded value instead of
  // throwing, so unknown GET paths still reach the 404 at the end.
  auto body = Json::parse(r.body, nullptr, false);
  // The model is "" when the body is not an object or has no "model" key, so such requests are
  // treated as naming no known model.
  std::string model = body.is_object() ? body.value("model", "") : "";
  if (r.method == "POST" && r.target == "/api/show") return {model == "llama3" ? 200 : 404, "{}"};
  if (r.method == "POST" && r.target == "/api/pull") {
    if (model == "bad") return {500, R"({"error":"pull model manifest: file does not exist"})"};
    // Two newline-separated status lines; the first test expects the pull command to return this
    // body unchanged as one JSON string.
    return {200, "{\"status\":\"pulling manifest\"}\n{\"status\":\"success\"}\n"};
  }
  return {404, "404 page not found"};
}

// Binding port 0 makes the system pick a free port; the acceptor closes on return, so connecting
// to the returned port is normally refused.
int closed_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();  // closed again when `a` goes
}

class Ollama : public ::testing::Test {
 protected:
  DbApp app;
  void point_at(const std::string& url) {
    // Overwrites ollama_url in every settings row; the URL is spliced into the statement as given.
    app.db().exec("UPDATE settings SET ollama_url = '" + url + "'");
  }
};

TEST_F(Ollama, AReachableServiceAnswersEveryCommand) {
  FakeHttpServer server(ollama);
  point_at(server.base_url() + "///");  // trailing slashes go
  EXPECT_EQ(app.call("status").value(), Json(true));
  EXPECT_EQ(app.call("check_ollama_installed").value().dump(), R"({"installed":true,"running":true})");
  EXPECT_EQ(app.call("ollama_model_exists", {{"model", "llama3"}}).value(), Json(true));
  EXPECT_EQ(app.call("ollama_model_exists", {{"model", "nope"}}).value(), Json(false));
  auto pulled = app.call("ollama_pull_model", {{"model", "llama3"}});
  ASSERT_TRUE(pulled.ok()) << pulled.error();
  EXPECT_EQ(pulled.value(), Json("{\"status\":\"pulling manifest\"}\n{\"status\":\"success\"}\n"));
  auto refused = app.call("ollama_pull_model", {{"model", "bad"}});
  ASSERT_FALSE(refused.ok());
  // A refused pull reports the service's own error body as its error text.
  EXPECT_EQ(refused.error(), R"({"error":"pull model manifest: file does not exist"})");

  // Every path starts with /api/, so the three trailing slashes added at point_at were dropped
  // rather than doubled into the request path.
  for (const auto& r : server.requests()) EXPECT_EQ(r.target.rfind("/api/", 0), 0u) << r.target;
  // Index 2 holds only if status and check_ollama_installed each sent exactly one request, which
  // makes the first ollama_model_exists call the third request.
  auto show = server.requests()[2];
  EXPECT_EQ(Json::parse(show.body), Json({{"model", "llama3"}}));
}

TEST_F(Ollama, NonSuccessStatusesAreNotReachable) {
  // Every request gets 503, so even the listing probe fails: a non-success status counts as not
  // reachable, not just as not running.
  FakeHttpServer server([](const FakeHttpServer::Request&) { return FakeHttpServer::Reply{503, "down"}; });
  point_at(server.base_url());
  EXPECT_EQ(app.call("status").value(), Json(false));
  EXPECT_EQ(app.call("check_ollama_installed").value(), Json({{"installed", false}, {"running", false}}));
  EXPECT_EQ(app.call("ollama_model_exists", {{"model", "x"}}).value(), Json(false));
}

TEST_F(Ollama, AnUnreachableServiceIsReportedPerCommand) {
  point_at("http://127.0.0.1:" + std::to_string(closed_port()));
  lirn_test::LogCapture log;
  EXPECT_EQ(app.call("status").value(), Json(false));
  const auto warnings = log.at(lirn::log::Level::warn);
  // Only status is called before this point, and it logs exactly one warning for the refused
  // connection.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("Failed to reach Ollama: ", 0), 0u);
  EXPECT_EQ(app.call("check_ollama_installed").value(), Json({{"installed", false}, {"running", false}}));
  for (const char* cmd : {"ollama_model_exists", "ollama_pull_model"}) {
    auto a = app.call(cmd, {{"model", "m"}});
    ASSERT_FALSE(a.ok());
    // Unlike status, the model commands fail with a connection error instead of returning false.
    EXPECT_EQ(a.error().message.rfind("Failed to connect to Ollama: ", 0), 0u) << a.error();
  }
}

TEST_F(Ollama, AMissingRowOrNullAddressUsesTheLocalDefault) {
  // Nothing listens on the default port in tests; the request must at least go there.
  for (const char* sql : {"UPDATE settings SET ollama_url = NULL", "DELETE FROM settings"}) {
    app.db().exec(sql);
    auto a = app.call("ollama_model_exists", {{"model", "m"}});
    ASSERT_FALSE(a.ok());
    EXPECT_NE(a.error().message.find("127.0.0.1:11434"), std::string::npos) << a.error();
  }
}

// Answers each connection with `head` (and the start of a body), then closes it: a service that
// breaks off in the middle of its answer.
class BreakingServer {
 public:
  // The acceptor binds port 0 in the initializer list; the thread is started only in the body,
  // once every member exists.
  explicit BreakingServer(std::string answer)
      : answer_(std::move(answer)), acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] {
      boost::system::error_code ec;
      for (;;) {
        boost::asio::ip::tcp::socket socket(io_);
        acceptor_.accept(socket, ec);
        // The destructor's wake-up connection is accepted here and then dropped, because stop_ is
        // checked only after accept returns.
        if (ec || stop_) return;
        // The request: its head, then as many body bytes as it announces.
        std::string got;
        char buf[4096];
        std::size_t end;
        // end is the offset of the blank line that closes the request head.
        while ((end = got.find("\r\n\r\n")) == std::string::npos) {
          auto n = socket.read_some(boost::asio::buffer(buf), ec);
          if (ec) break;
          got.append(buf, n);
        }
        // A read failure drops this connection, and the loop goes back to accepting.
        if (ec) continue;
        std::size_t length = 0;
        auto at = got.find("Content-Length: ");
        if (at == std::string::npos) at = got.find("content-length: ");
        // 16 is the length of "Content-Length: "; stoul stops at the CR, so "Content-Length:
        // 20\r\n" gives 20.
        if (at != std::string::npos) length = std::stoul(got.substr(at + 16));
        // The full request is head plus 4 bytes of CRLFCRLF plus the body; with end 100 and length
        // 20, reading stops at 124 bytes.
        while (got.size() < end + 4 + length) {
          auto n = socket.read_some(boost::asio::buffer(buf), ec);
          if (ec) break;
          got.append(buf, n);
        }
        // The fixed answer is written whatever was asked; shutting both directions then makes the
        // client see the connection end part-way through it.
        boost::asio::write(socket, boost::asio::buffer(answer_), ec);
        socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
      }
    });
  }
  ~BreakingServer() {
    // A blocking accept wakes for a connection, not for a close from another thread.
    stop_ = true;
    boost::system::error_code ec;
    boost::asio::ip::tcp::socket wake(io_);
    // This connection wakes the blocked accept; the thread then sees stop_ and returns, so join
    // does not hang.
    wake.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

 private:
  std::string answer_;
  std::atomic<bool> stop_{false};
  // Declared before acceptor_, and members are built in declaration order, so the acceptor is
  // given an io_ that already exists.
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

TEST_F(Ollama, APullWhoseAnswerBreaksOffIsAReadFailure) {
  struct Case {
    const char* answer;
    const char* error_prefix;  // the whole error when it ends the text
  };
  // The first three answers announce more body than they send: 64 bytes, or a chunk sized 0x1a
  // that stops short. The last one is an error status whose body breaks off.
  const Case cases[] = {
      // The head alone, its body announced and never sent.
      {"HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\nContent-Length: 64\r\n\r\n",
       "Failed to read response: "},
      {"HTTP/1.1 200 OK\r\nContent-Length: 64\r\n\r\n{\"status\":\"pulling", "Failed to read response: "},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1a\r\n{\"status\":\"pulling manif", "Failed to read response: "},
      {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 64\r\n\r\n{\"error\":", "Unknown error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    BreakingServer server(c.answer);
    point_at(server.base_url());
    auto a = app.call("ollama_pull_model", {{"model", "llama3"}});
    ASSERT_FALSE(a.ok());
    // An error status with a broken-off body yields the exact text "Unknown error", not a read
    // failure.
    if (std::string(c.error_prefix) == "Unknown error") {
      EXPECT_EQ(a.error(), "Unknown error");
    } else {
      EXPECT_EQ(a.error().message.rfind(c.error_prefix, 0), 0u) << a.error();
      // The prefix must be followed by some detail of the failure.
      EXPECT_GT(a.error().message.size(), std::string(c.error_prefix).size()) << a.error();
    }
  }
}

// State is installed but no pool is, so every database-backed command fails with the same message,
// including the Ollama ones that read their address from settings.
TEST(WithoutPool, EveryDatabaseCommandFailsPlainly) {
  lirn_test::AppHarness h;
  h.install_state("/x");
  for (const char* cmd : {"status", "check_ollama_installed", "db_exists"})
    EXPECT_EQ(h.call(cmd).error(), "No database pool found");
  for (const char* cmd : {"ollama_model_exists", "ollama_pull_model"})
    EXPECT_EQ(h.call(cmd, {{"model", "m"}}).error(), "No database pool found");
}

}  // namespace

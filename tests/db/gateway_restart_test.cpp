// The gateway in this process against a cluster of its own: after the server restarts or its
// pooled backends are terminated, every pooled connection is dead, and the next requests
// still succeed on fresh ones; a backend that stops answering costs one request a 503 at the
// statement bound, not the connection's next users.

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "core/gateway.hpp"
#include "core/server.hpp"
#include "core/workers.hpp"
#include "support/pg_cluster.hpp"

namespace lirn_test {
namespace {

namespace gw = lirn::gateway;

struct Answer {
  int status = 0;
  std::string text;  // the whole answer, for failure messages
};

// One request on its own connection, read to the end.
Answer request(std::uint16_t port, const std::string& method, const std::string& target,
               const std::string& body = "") {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
  if (ec) return {0, ec.message()};
  std::string head = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                     "\r\nConnection: close\r\n";
  if (!body.empty())
    head += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  head += "\r\n" + body;
  boost::asio::write(socket, boost::asio::buffer(head), ec);
  std::string out;
  boost::asio::read(socket, boost::asio::dynamic_buffer(out), ec);
  Answer a;
  a.text = out;
  if (out.starts_with("HTTP/1.1 ") && out.size() >= 12) a.status = std::stoi(out.substr(9, 3));
  return a;
}

// The gateway on its own loops, serving `cluster`'s postgres database.
struct LocalGateway {
  explicit LocalGateway(PgCluster& cluster,
                        std::chrono::milliseconds statement_timeout = std::chrono::seconds(60))
      : workers(2, 2), gateway(make_config(cluster, statement_timeout), workers),
        server(gateway, workers) {
    auto bound = server.listen(0);
    EXPECT_TRUE(bound.ok()) << bound.error();
    port = bound.ok() ? *bound : 0;
    gateway.set_port(port);
    workers.start();
    gateway.start_watcher();
    server.start();
    // The watcher's first read of the catalogue, before any request: a later one would make
    // the next request on each connection drop its prepared statements first, a statement of
    // its own that the tests do not mean to send.
    for (int i = 0; i < 3000 && gateway.reloads() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(gateway.reloads(), 0u);
  }
  ~LocalGateway() {
    server.stop();
    gateway.stop_watcher();
    workers.stop();
  }
  static gw::Config make_config(PgCluster& cluster, std::chrono::milliseconds statement_timeout) {
    gw::Config config;
    config.db_uri = cluster.uri("postgres");
    config.anon_role = cluster.superuser();
    config.schemas = {"public"};
    config.jwt_secret = "restart-test-secret-0123456789abcdef";
    config.log_level = gw::LogLevel::crit;
    config.statement_timeout = statement_timeout;
    return config;
  }

  gw::Workers workers;
  gw::Gateway gateway;
  gw::Server server;
  std::uint16_t port = 0;
};

// The backend that served the request: a view answers its own pid.
int served_by(std::uint16_t port) {
  auto a = request(port, "GET", "/whoami");
  auto at = a.text.find("\"pid\":");
  if (a.status != 200 || at == std::string::npos) {
    ADD_FAILURE() << a.text;
    return 0;
  }
  return std::stoi(a.text.substr(at + 6));
}

// The backend of a pool that holds one connection (requests one after another); 0 where two
// requests met different backends.
int single_backend(std::uint16_t port) {
  const int first = served_by(port);
  return first > 0 && served_by(port) == first ? first : 0;
}

TEST(GatewayRestartTest, TheNextRequestsAfterARestartSucceed) {
  PgCluster cluster;
  cluster.exec("postgres", "CREATE TABLE things (id int PRIMARY KEY)");
  auto config = LocalGateway::make_config(cluster, gw::Config{}.statement_timeout);
  gw::Workers workers(2, 2);
  gw::Gateway gateway(config, workers);
  gw::Server server(gateway, workers);
  auto port = server.listen(0);
  ASSERT_TRUE(port.ok()) << port.error();
  gateway.set_port(*port);
  workers.start();
  gateway.start_watcher();
  server.start();

  // Several requests at once leave several idle connections in the pool.
  std::vector<std::future<Answer>> warm;
  for (int i = 0; i < 8; ++i)
    warm.push_back(std::async(std::launch::async, [&] { return request(*port, "GET", "/things"); }));
  for (auto& f : warm) {
    auto a = f.get();
    EXPECT_EQ(a.status, 200) << a.text;
  }

  cluster.stop();
  cluster.start();
  auto read = request(*port, "GET", "/things?select=id");
  EXPECT_EQ(read.status, 200) << read.text;
  auto write = request(*port, "POST", "/things", R"({"id":1})");
  EXPECT_EQ(write.status, 201) << write.text;
  auto again = request(*port, "GET", "/things?select=id");
  EXPECT_EQ(again.status, 200) << again.text;
  EXPECT_NE(again.text.find(R"([{"id":1}])"), std::string::npos) << again.text;

  server.stop();
  gateway.stop_watcher();
  workers.stop();
}

TEST(GatewayRestartTest, TheNextRequestsAfterItsBackendsAreTerminatedSucceed) {
  PgCluster cluster;
  cluster.exec("postgres", "CREATE TABLE things (id int PRIMARY KEY)");
  // Reads of `gated` wait until the gate opens (30 s at most), so the warm-up holds eight
  // connections at once however busy the machine is.
  cluster.exec("postgres", R"sql(
    CREATE TABLE gate (open boolean NOT NULL);
    INSERT INTO gate VALUES (false);
    CREATE FUNCTION wait_gate() RETURNS boolean LANGUAGE plpgsql AS $$
    BEGIN
      FOR i IN 1..3000 LOOP
        IF (SELECT open FROM gate) THEN RETURN true; END IF;
        PERFORM pg_sleep(0.01);
      END LOOP;
      RETURN false;
    END $$;
    CREATE VIEW gated AS SELECT wait_gate() AS opened;
  )sql");
  LocalGateway gw(cluster);
  ASSERT_NE(gw.port, 0);
  for (int round = 0; round < 2; ++round) {
    cluster.exec("postgres", "UPDATE gate SET open = false");
    std::vector<std::future<Answer>> warm;
    for (int i = 0; i < 8; ++i)
      warm.push_back(std::async(std::launch::async, [&] { return request(gw.port, "GET", "/gated"); }));
    std::string waiting;
    for (int i = 0; i < 3000 && waiting != "8"; ++i) {
      waiting = cluster.query_value("postgres",
                                    "SELECT count(*) FROM pg_stat_activity WHERE application_name = "
                                    "'lirn-gateway' AND state = 'active' AND query LIKE '%gated%'");
      if (waiting != "8") std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(waiting, "8");
    cluster.exec("postgres", "UPDATE gate SET open = true");
    for (auto& f : warm) {
      auto a = f.get();
      EXPECT_EQ(a.status, 200) << a.text;
      EXPECT_NE(a.text.find(R"([{"opened":true}])"), std::string::npos) << a.text;
    }
    // The eight pooled connections, and the schema watcher's when it is connected.
    auto killed = cluster.query_value(
        "postgres",
        "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
        "WHERE application_name = 'lirn-gateway'");
    EXPECT_GE(std::stoi(killed), 8);
    // Sent at once, so several of them meet a dead connection.
    std::vector<std::future<Answer>> reads;
    for (int i = 0; i < 8; ++i)
      reads.push_back(std::async(std::launch::async, [&] { return request(gw.port, "GET", "/things?select=id"); }));
    auto write = request(gw.port, "POST", "/things", "{\"id\":" + std::to_string(10 + round) + "}");
    EXPECT_EQ(write.status, 201) << write.text;
    for (auto& f : reads) {
      auto a = f.get();
      EXPECT_EQ(a.status, 200) << a.text;
    }
  }
  auto rows = request(gw.port, "GET", "/things?select=id&order=id");
  // Each write landed once.
  EXPECT_NE(rows.text.find("Content-Range: 0-1/*"), std::string::npos) << rows.text;
  EXPECT_NE(rows.text.find(R"({"id":10})"), std::string::npos) << rows.text;
  EXPECT_NE(rows.text.find(R"({"id":11})"), std::string::npos) << rows.text;
}

// A backend told to stop while it is busy elsewhere (here: stopped) may read the next request
// before it acts on that, and answer it with its goodbye alone. Nothing of the request ran:
// it goes out again on a fresh connection and lands once.
TEST(GatewayRestartTest, ARequestAnsweredOnlyByTheGoodbyeOfItsBackendGoesOutAgain) {
  PgCluster cluster;
  cluster.exec("postgres", "CREATE TABLE things (id int PRIMARY KEY)");
  cluster.exec("postgres", "CREATE VIEW whoami AS SELECT pg_backend_pid() AS pid");
  LocalGateway gw(cluster);
  ASSERT_NE(gw.port, 0);
  const int backend = single_backend(gw.port);
  ASSERT_GT(backend, 0);
  StoppedProcess stopped(backend);
  ASSERT_TRUE(stopped.stopped());
  ASSERT_EQ(cluster.query_value("postgres", "SELECT pg_terminate_backend(" + std::to_string(backend) + ")"),
            "t");

  auto write = std::async(std::launch::async, [&] { return request(gw.port, "POST", "/things", R"({"id":1})"); });
  // The request waits in the stopped backend's socket before it may act on being told to stop.
  for (int i = 0; i < 1000 && unread_input(backend) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GT(unread_input(backend), 0u);
  stopped.resume();
  auto written = write.get();
  EXPECT_EQ(written.status, 201) << written.text;
  EXPECT_NE(served_by(gw.port), backend);
  auto rows = request(gw.port, "GET", "/things?select=id");
  EXPECT_NE(rows.text.find(R"([{"id":1}])"), std::string::npos) << rows.text;
}

// A backend stopped with SIGSTOP holds its socket open and answers nothing.
TEST(GatewayRestartTest, AStatementOnAWedgedBackendEndsAtItsBoundWith503) {
  PgCluster cluster;
  cluster.exec("postgres", "CREATE TABLE things (id int PRIMARY KEY)");
  cluster.exec("postgres", "CREATE VIEW whoami AS SELECT pg_backend_pid() AS pid");
  LocalGateway gw(cluster, std::chrono::seconds(1));
  ASSERT_NE(gw.port, 0);
  const int backend = single_backend(gw.port);
  ASSERT_GT(backend, 0);
  StoppedProcess stopped(backend);
  ASSERT_TRUE(stopped.stopped());

  auto start = std::chrono::steady_clock::now();
  auto wedged = request(gw.port, "GET", "/things");
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(wedged.status, 503) << wedged.text;
  EXPECT_NE(wedged.text.find("Content-Type: application/json"), std::string::npos) << wedged.text;
  EXPECT_NE(wedged.text.find(
                R"({"code":"PGRST001","details":"The database server did not answer within 1 s, so the statement was cancelled.","hint":null,"message":"Database client error. Retrying the connection."})"),
            std::string::npos)
      << wedged.text;
  EXPECT_GE(waited, std::chrono::seconds(1));
  EXPECT_LT(waited, std::chrono::seconds(20));

  // The wedged connection was dropped: the next request runs on a fresh one.
  const int next = served_by(gw.port);
  EXPECT_GT(next, 0);
  EXPECT_NE(next, backend);
  auto write = request(gw.port, "POST", "/things", R"({"id":1})");
  EXPECT_EQ(write.status, 201) << write.text;
}

}  // namespace
}  // namespace lirn_test

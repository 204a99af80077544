// The gateway in this process against a cluster of its own: after the server restarts,
// every pooled connection is dead, and the next requests still succeed on fresh ones.

#include <future>
#include <string>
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

TEST(GatewayRestartTest, TheNextRequestsAfterARestartSucceed) {
  PgCluster cluster;
  cluster.exec("postgres", "CREATE TABLE things (id int PRIMARY KEY)");
  gw::Config config;
  config.db_uri = cluster.uri("postgres");
  config.anon_role = cluster.superuser();
  config.schemas = {"public"};
  config.jwt_secret = "restart-test-secret-0123456789abcdef";
  config.log_level = gw::LogLevel::crit;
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

}  // namespace
}  // namespace lirn_test

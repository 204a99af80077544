#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "platform/http/client.hpp"
#include "support/fake_http_server.hpp"
#include "support/free_port.hpp"
#include "support/app_harness.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace http = lirn::platform::http;
using lirn_test::FakeHttpServer;
using namespace std::chrono_literals;

FakeHttpServer::Reply routes(const FakeHttpServer::Request& r) {
  if (r.target == "/hello") return {200, "hello body", {{"X-Answer", "42"}}};
  if (r.target == "/echo") return {201, r.method + " " + r.body + " " + r.headers.at("content-type")};
  if (r.target == "/moved") return {302, "", {{"Location", "/hello"}}};
  if (r.target == "/loop") return {302, "", {{"Location", "/loop"}}};
  if (r.target == "/slow") return {200, "late", {}, 3000ms};
  if (r.target == "/stalled") return {200, "never in time", {}, 120s};
  if (r.target == "/big") return {200, std::string(1000, 'b')};
  if (r.target == "/missing") return {404, "{}"};
  return {500, "oops"};
}

http::Request get(const FakeHttpServer& s, const std::string& path) {
  http::Request r;
  r.url = s.base_url() + path;
  return r;
}

TEST(HttpClient, AnswersStatusHeadersAndBodyAndSendsWhatItIsGiven) {
  FakeHttpServer server(routes);
  lirn_test::AppHarness h;
  http::Client client(h.runtime());

  auto hello = h.run(client.send(get(server, "/hello")));
  ASSERT_TRUE(hello.ok()) << hello.error();
  EXPECT_EQ(hello->status, 200);
  EXPECT_EQ(hello->body, "hello body");
  EXPECT_EQ(hello->header("x-answer"), "42");
  EXPECT_TRUE(http::check_status(*hello).ok());

  auto post = get(server, "/echo");
  post.method = "POST";
  post.body = R"({"a":1})";
  post.headers = {{"Content-Type", "application/json"}, {"X-Empty", ""}};
  auto echoed = h.run(client.send(post));
  ASSERT_TRUE(echoed.ok()) << echoed.error();
  EXPECT_EQ(echoed->status, 201);
  EXPECT_EQ(echoed->body, R"(POST {"a":1} application/json)");
  auto seen = server.requests().back();
  EXPECT_EQ(seen.headers.count("x-empty"), 1u);

  auto missing = h.run(client.send(get(server, "/missing")));
  ASSERT_TRUE(missing.ok()) << "a status is an answer, not a transport failure";
  auto status = http::check_status(*missing);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "The server at " + server.base_url() + "/missing answered 404 Not Found.");
  EXPECT_EQ(http::check_status(*h.run(client.send(get(server, "/other")))).error(),
            "The server at " + server.base_url() + "/other answered 500 Internal Server Error.");
}

TEST(HttpClient, FollowsRedirectsWithinTheBound) {
  FakeHttpServer server(routes);
  lirn_test::AppHarness h;
  http::Client client(h.runtime());

  auto moved = h.run(client.send(get(server, "/moved")));
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(moved->body, "hello body");
  EXPECT_EQ(moved->url, server.base_url() + "/hello");
  EXPECT_EQ(moved->header("X-Answer"), "42") << "headers are those of the final answer";
  EXPECT_FALSE(moved->header("Location"));

  auto not_followed = get(server, "/moved");
  not_followed.max_redirects = 0;
  auto answered = h.run(client.send(not_followed));
  ASSERT_TRUE(answered.ok()) << answered.error();
  EXPECT_EQ(answered->status, 302);

  auto loop = get(server, "/loop");
  loop.max_redirects = 3;
  auto looped = h.run(client.send(loop));
  ASSERT_FALSE(looped.ok());
  EXPECT_NE(looped.error().message.find("redirected too many times"), std::string::npos) << looped.error();
  auto targets = server.targets();
  EXPECT_EQ(std::count(targets.begin(), targets.end(), "/loop"), 4) << "the first request and three redirects";
}

TEST(HttpClient, LimitsTimeAndBodySize) {
  FakeHttpServer server(routes);
  lirn_test::AppHarness h;
  http::Client client(h.runtime());

  auto slow = get(server, "/slow");
  slow.timeout = 200ms;
  auto start = std::chrono::steady_clock::now();
  auto timed_out = h.run(client.send(slow));
  ASSERT_FALSE(timed_out.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
  EXPECT_NE(timed_out.error().message.find("did not answer in time"), std::string::npos) << timed_out.error();

  auto big = get(server, "/big");
  big.max_body_bytes = 100;
  auto capped = h.run(client.send(big));
  ASSERT_FALSE(capped.ok());
  EXPECT_EQ(capped.error(), "The response body from " + server.base_url() + "/big is larger than 100 bytes.");

  big.max_body_bytes = 1000;
  EXPECT_TRUE(h.run(client.send(big)).ok());

  // A sink that refuses stops the transfer with its own error.
  std::string seen;
  http::BodySink refuse = [&](std::string_view chunk) -> lirn::platform::Status {
    seen.append(chunk);
    return lirn::platform::error("the sink is full");
  };
  auto refused = h.run(client.send_to_sink(get(server, "/big"), refuse));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "the sink is full");
  EXPECT_FALSE(seen.empty());
}

TEST(HttpClient, AnAbandonedTransferStopsWithoutWaitingForAStalledServer) {
  FakeHttpServer server(routes);
  lirn_test::AppHarness h;
  http::Client client(h.runtime());
  lirn_test::TempDir tmp;
  auto request = get(server, "/stalled");
  request.timeout = 300s;  // the transfer's own bound is not what ends it
  const auto file = tmp / "download";

  using Send = std::function<lirn::platform::Task<lirn::platform::Result<http::Response>>()>;
  const std::pair<const char*, Send> cases[] = {
      {"in memory", [&] { return client.send(request); }},
      {"to a file", [&] { return client.send_to_file(request, file); }},
  };
  for (const auto& [what, send] : cases) {
    // The race awaits its loser, so it ends only once the transfer has let go of its thread.
    auto raced = boost::asio::co_spawn(h.runtime().io(), lirn::platform::with_deadline(send(), 200ms),
                                       boost::asio::use_future);
    ASSERT_EQ(raced.wait_for(30s), std::future_status::ready) << what;
    EXPECT_FALSE(raced.get().has_value()) << what;
  }
  EXPECT_FALSE(std::filesystem::exists(file));

  // The client is still good for the next transfer.
  auto after = h.run(client.send(get(server, "/hello")));
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_EQ(after->body, "hello body");
}

TEST(HttpClient, StreamsToAFileAndRemovesItWhenTheTransferFails) {
  FakeHttpServer server(routes);
  lirn_test::AppHarness h;
  lirn_test::TempDir tmp;
  http::Client client(h.runtime());

  auto path = tmp / "body.bin";
  auto saved = h.run(client.send_to_file(get(server, "/big"), path));
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_TRUE(saved->body.empty());
  EXPECT_EQ(lirn_test::read_file(path), std::string(1000, 'b'));

  http::Request refused;
  {
    // A port that was just free: nothing listens there.
    refused.url = "http://127.0.0.1:" + std::to_string(lirn_test::free_port()) + "/x";
  }
  auto failed = h.run(client.send_to_file(refused, path));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message.rfind("The request to " + refused.url + " could not be reached: ", 0), 0u)
      << failed.error();
  EXPECT_FALSE(std::filesystem::exists(path));

  auto unwritable = h.run(client.send_to_file(get(server, "/big"), tmp / "no" / "such" / "dir"));
  ASSERT_FALSE(unwritable.ok());
  EXPECT_NE(unwritable.error().message.find("Failed to open"), std::string::npos) << unwritable.error();
}

TEST(HttpClient, RefusesOtherSchemesAndKeepsCredentialsOutOfMessages) {
  lirn_test::AppHarness h;
  http::Client client(h.runtime());
  http::Request file;
  file.url = "file:///etc/passwd";
  auto r = h.run(client.send(file));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("is not a valid http or https address"), std::string::npos) << r.error();

  EXPECT_EQ(http::redact_url("https://key:secret@host:1/p?q=a@b"), "https://***@host:1/p?q=a@b");
  EXPECT_EQ(http::redact_url("http://127.0.0.1:5/a@b"), "http://127.0.0.1:5/a@b");
  http::Request secret;
  secret.url = "http://user:pw@127.0.0.1:1/x";
  auto failed = h.run(client.send(secret));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message.find("pw"), std::string::npos) << failed.error();
}

}  // namespace

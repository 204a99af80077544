#pragma once
// A stand-in for a local Ollama service on 127.0.0.1: answers the version, the list of
// installed models and a streamed pull, and judges the Origin of a request as a stock service
// does. A pull reports part of its bytes, then waits until
// the test lets it finish, so the page can be seen mid-pull.

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_http_server.hpp"

namespace lirn_test {

class FakeOllamaServer {
 public:
  explicit FakeOllamaServer(std::set<std::string> installed);
  ~FakeOllamaServer();
  FakeOllamaServer(const FakeOllamaServer&) = delete;
  FakeOllamaServer& operator=(const FakeOllamaServer&) = delete;

  int port() const { return server_.port(); }
  std::string url() const { return server_.base_url(); }

  /// Lets every waiting pull (and every later one) run to its end.
  void finish_pulls();
  /// The models whose pull was asked for, in order.
  std::vector<std::string> pulls() const;
  /// Every Origin header received.
  std::set<std::string> origins() const;

  /// /api/chat: a one-shot call answers the `extractQueries` tool call with `queries`; a
  /// streamed one sends `pieces` as JSON lines, one line per piece.
  void set_chat(std::vector<std::string> queries, std::vector<std::string> pieces);
  /// The bodies of the /api/chat requests, in order.
  std::vector<nlohmann::json> chats() const;

 private:
  void answer(int fd, const FakeHttpServer::Request& request);
  void stream_pull(int fd, const std::string& model, const std::string& cors_head);
  void chat(int fd, const nlohmann::json& request, const std::string& cors_head);

  mutable std::mutex m_;
  std::condition_variable cv_;
  bool release_ = false;
  std::set<std::string> installed_;
  std::vector<std::string> pulls_;
  std::set<std::string> origins_;
  std::vector<std::string> chat_queries_;
  std::vector<std::string> chat_pieces_;
  std::vector<nlohmann::json> chats_;
  // Last, so that it stops answering before the state its answers read goes away.
  FakeHttpServer server_;
};

}  // namespace lirn_test

#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests, standing in for a remote service. Each
// connection has a thread of its own, so an answer may stream or wait while others are served;
// every request is recorded. A handler answers in one of two ways:
//   - it returns a Reply, which the server sends (connections are kept alive);
//   - it writes the whole answer to the connection itself, which closes afterwards.
// The destructor cuts open connections and waits for their threads: a handler that waits on
// the test must be released before.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lirn_test {

class FakeHttpServer {
 public:
  struct Request {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;

    /// The value of header `name` (matched without regard to case), or empty.
    std::string header(const std::string& name) const;
  };
  struct Reply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};  // before the answer is sent
  };
  using Handler = std::function<Reply(const Request&)>;
  /// Writes the whole answer to `fd` (with the helpers below); the server closes it after.
  using Writer = std::function<void(int fd, const Request&)>;

  explicit FakeHttpServer(Handler handler);
  explicit FakeHttpServer(Writer writer);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  unsigned short port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return base_url() + path; }

  std::vector<Request> requests() const;
  std::vector<std::string> targets() const;

  /// Writes all of `data`, giving up when the peer has gone.
  static void write_all(int fd, const std::string& data);
  /// Writes `data` as one chunk of a chunked body.
  static void write_chunk(int fd, const std::string& data);
  /// A complete answer with a fixed length; `headers` are whole lines ending in CRLF.
  static void reply(int fd, const std::string& status, const std::string& content_type,
                    const std::string& body, const std::string& headers = {});

 private:
  void start();
  void serve();
  void converse(int fd, std::atomic<bool>* done);
  // Waits out a reply's delay; false when the server stops first.
  bool delay(std::chrono::milliseconds d);

  Handler handler_;
  Writer writer_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex m_;
  std::condition_variable stopping_;
  std::vector<Request> requests_;
  std::set<int> open_;  // connections being served, cut when the server stops
  struct Connection {
    std::thread thread;
    std::unique_ptr<std::atomic<bool>> done;
  };
  std::vector<Connection> connections_;
  std::thread thread_;
};

}  // namespace lirn_test

#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: one request per connection, each on its own
// thread, so an answer may stream or wait. By default it stands in for a foreign web site and
// answers every request with a small page; a handler makes it any other service.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lirn_test {

struct LocalHttpRequest {
  std::string line;  // "GET /x HTTP/1.1"
  std::string head;  // the request line and headers, each ending in CRLF
  std::string body;

  /// The value of header `name` (matched without regard to case), or empty.
  std::string header(const std::string& name) const;
};

class LocalHttpServer {
 public:
  /// Writes the whole answer to `fd`; the server closes the connection afterwards.
  using Handler = std::function<void(int fd, const LocalHttpRequest&)>;

  LocalHttpServer();
  explicit LocalHttpServer(Handler handler);
  /// Waits for the connections still being answered: a handler that waits must be released
  /// before.
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  /// The request lines received so far ("GET /x HTTP/1.1").
  std::vector<std::string> requests() const;

  /// Writes all of `data`, giving up when the peer has gone.
  static void write_all(int fd, const std::string& data);
  /// Writes `data` as one chunk of a chunked body.
  static void write_chunk(int fd, const std::string& data);
  /// A complete answer with a fixed length; `headers` are whole lines ending in CRLF.
  static void reply(int fd, const std::string& status, const std::string& content_type,
                    const std::string& body, const std::string& headers = {});

 private:
  void serve();
  void answer(int fd);

  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex m_;
  std::vector<std::string> requests_;
  std::vector<std::thread> connections_;
  std::thread thread_;
};

}  // namespace lirn_test

#pragma once
// A stand-in for a foreign web site on 127.0.0.1: answers every request with a small page
// and counts what it received.

#include <atomic>
#include <string>
#include <thread>
#include <vector>
#include <mutex>

namespace lirn_test {

class LocalHttpServer {
 public:
  LocalHttpServer();
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  /// The request lines received so far ("GET /x HTTP/1.1").
  std::vector<std::string> requests() const;

 private:
  void serve();
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex m_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace lirn_test

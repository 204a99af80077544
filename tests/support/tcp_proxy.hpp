#pragma once
// A TCP relay on 127.0.0.1 to a local port, for tests of a connection that is lost at a
// chosen moment: once a reply from the server holds a marker, that connection's replies
// are dropped while the client's bytes still reach the server, and after a pause the
// connection is closed. The server has done the work; the client never hears of it.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace lirn_test {

class TcpProxy {
 public:
  explicit TcpProxy(int target_port);
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  int port() const noexcept { return port_; }
  /// Arms the cut for the first connection whose reply holds `marker`.
  void cut_when_reply_holds(std::string marker, std::chrono::milliseconds pause);

 private:
  void serve();

  int target_port_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::mutex m_;
  std::string marker_;
  std::chrono::milliseconds pause_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace lirn_test

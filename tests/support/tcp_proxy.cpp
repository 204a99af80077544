/*
 * Relays TCP connections from a loopback port chosen by the kernel to target_port on loopback, on
 * one background thread that polls all sockets every 20 ms. Each accepted client gets its own
 * upstream connection, kept together with it in a Pair. cut_when_reply_holds sets, under the
 * mutex, a marker that the thread reads. The first server chunk that contains it switches that
 * pair to dropping replies until pause_ has passed, and then both sockets close.
 */
#include "support/tcp_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace lirn_test {
namespace {

struct Pair {
  int client;
  int server;
  bool cutting = false;
  std::chrono::steady_clock::time_point cut_at{};
};

// MSG_NOSIGNAL turns a closed peer into a failed send instead of SIGPIPE. Partial sends resume
// until all n bytes are out, and 0 or an error answers false.
bool send_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

TcpProxy::TcpProxy(int target_port) : target_port_(target_port) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding with port 0 lets the kernel pick the port; getsockname then reads the chosen one.
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listen_fd_, 16) != 0)
    throw std::runtime_error("tcp proxy: cannot listen");
  socklen_t len = sizeof a;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { serve(); });
}

TcpProxy::~TcpProxy() {
  // serve sees stop_ within one 20 ms poll, so the join returns promptly; the listening socket is
  // closed only after the thread has finished with it.
  stop_ = true;
  thread_.join();
  ::close(listen_fd_);
}

void TcpProxy::cut_when_reply_holds(std::string marker, std::chrono::milliseconds pause) {
  std::lock_guard lk(m_);
  marker_ = std::move(marker);
  pause_ = pause;
}

void TcpProxy::serve() {
  std::vector<Pair> pairs;
  // The relay ends by itself after five minutes even if it is never stopped.
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  auto close_pair = [](Pair& p) {
    ::close(p.client);
    ::close(p.server);
    p.client = p.server = -1;
  };
  while (!stop_ && std::chrono::steady_clock::now() < until) {
    std::vector<pollfd> fds{{listen_fd_, POLLIN, 0}};
    for (const auto& p : pairs) {
      fds.push_back({p.client, POLLIN, 0});
      fds.push_back({p.server, POLLIN, 0});
    }
    // A failed poll, such as one interrupted by a signal, just starts another round.
    if (::poll(fds.data(), fds.size(), 20) < 0) continue;
    if (fds[0].revents & POLLIN) {
      int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(target_port_));
      // The upstream connect blocks. If it or the accept fails, whatever was opened is closed, and
      // the client sees its connection end.
      if (c >= 0 && s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        pairs.push_back(Pair{c, s});
      } else {
        if (c >= 0) ::close(c);
        if (s >= 0) ::close(s);
      }
    }
    char buf[65536];
    // The bound keeps i below the number of pairs polled this round: a pair accepted just above
    // has no pollfd entries yet and waits for the next round.
    for (std::size_t i = 0; i < pairs.size() && i * 2 + 2 < fds.size() + 1; ++i) {
      Pair& p = pairs[i];
      if (p.client < 0) continue;
      const short from_client = fds[1 + 2 * i].revents, from_server = fds[2 + 2 * i].revents;
      if (from_client & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = ::recv(p.client, buf, sizeof buf, 0);
        if (n <= 0 || !send_all(p.server, buf, static_cast<std::size_t>(n))) {
          close_pair(p);
          continue;
        }
      }
      if (from_server & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = ::recv(p.server, buf, sizeof buf, 0);
        if (n <= 0) {
          close_pair(p);
          continue;
        }
        if (!p.cutting) {
          std::lock_guard lk(m_);
          // The marker is searched within each received chunk; clearing it disarms the cut, so
          // only the first matching connection is cut.
          if (!marker_.empty() &&
              std::string_view(buf, static_cast<std::size_t>(n)).find(marker_) != std::string_view::npos) {
            marker_.clear();
            p.cutting = true;
            p.cut_at = std::chrono::steady_clock::now();
          }
        }
        // While cutting, server bytes are read and dropped, but client bytes still go to the
        // server.
        if (!p.cutting && !send_all(p.client, buf, static_cast<std::size_t>(n))) {
          close_pair(p);
          continue;
        }
      }
      if (p.cutting) {
        std::lock_guard lk(m_);
        if (std::chrono::steady_clock::now() - p.cut_at >= pause_) close_pair(p);
      }
    }
    // Closed pairs are removed only here, after the loop, so indexes into fds stay aligned with
    // pairs during it.
    std::erase_if(pairs, [](const Pair& p) { return p.client < 0; });
  }
  for (auto& p : pairs)
    if (p.client >= 0) close_pair(p);
}

}  // namespace lirn_test

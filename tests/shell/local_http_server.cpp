/*
 * Serves HTTP on a loopback socket whose port the kernel picks, with an accept loop on a
 * background thread. Each accepted connection gets a thread of its own, which reads one request
 * head and its Content-Length body, records the request line under m_, and hands the socket and
 * parsed request to handler_. The connection is closed once the handler returns. Without a
 * handler, every request gets the same small HTML page. The destructor sets stop_ and joins the
 * accept thread before the connection threads.
 */
#include "local_http_server.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

namespace lirn_test {

namespace {

// The cast to unsigned char keeps tolower defined for bytes above 127.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void foreign_page(int fd, const LocalHttpRequest&) {
  LocalHttpServer::reply(
      fd, "200 OK", "text/html",
      "<!doctype html><title>foreign</title><p id=foreign>a page of another origin</p>");
}

}  // namespace

// The search starts at the first CRLF, so the request line is never matched. The name is compared
// case-insensitively, and leading spaces are trimmed from the value: "Content-Length:  12" gives
// "12". An absent header gives an empty string.
std::string LocalHttpRequest::header(const std::string& name) const {
  const std::string wanted = lower(name);
  std::size_t pos = 0;
  while ((pos = head.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    auto colon = head.find(':', pos);
    auto end = head.find("\r\n", pos);
    // Lines with no colon before their CRLF, such as a bare final line, are skipped.
    if (colon == std::string::npos || colon > end) continue;
    if (lower(head.substr(pos, colon - pos)) != wanted) continue;
    std::string value = head.substr(colon + 1, end - colon - 1);
    auto first = value.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : value.substr(first);
  }
  return {};
}

LocalHttpServer::LocalHttpServer() : LocalHttpServer(foreign_page) {}

LocalHttpServer::LocalHttpServer(Handler handler) : handler_(std::move(handler)) {
  // SOCK_CLOEXEC keeps processes started through exec from inheriting the listening socket.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The zeroed port asks the kernel for a free one, which getsockname reads back below.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // On any failure no serving thread is started.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd_, 16) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return;
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

LocalHttpServer::~LocalHttpServer() {
  // serve sees stop_ within one 100 ms poll, so the join below ends.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  // Connection threads are joined only after the accept thread, so connections_ no longer grows
  // while this loop runs.
  for (auto& t : connections_)
    if (t.joinable()) t.join();
  if (fd_ >= 0) ::close(fd_);
}

std::vector<std::string> LocalHttpServer::requests() const {
  std::lock_guard lk(m_);
  return requests_;
}

// Stops at the first failed or empty write, leaving the rest unsent.
void LocalHttpServer::write_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

void LocalHttpServer::write_chunk(int fd, const std::string& data) {
  char size[24];
  // The size line is hex: 26 bytes gives "1a\r\n"; empty data writes "0\r\n\r\n", the chunk that
  // ends a chunked body.
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  write_all(fd, size + data + "\r\n");
}

void LocalHttpServer::reply(int fd, const std::string& status, const std::string& content_type,
                            const std::string& body, const std::string& headers) {
  // Each extra header in headers must end in its own CRLF, because the string is inserted as is.
  write_all(fd, "HTTP/1.1 " + status + "\r\nContent-Type: " + content_type + "\r\n" + headers +
                    "Content-Length: " + std::to_string(body.size()) +
                    "\r\nConnection: close\r\n\r\n" + body);
}

// The accepting loop re-checks the stop flag every 100 ms.
void LocalHttpServer::serve() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    // One thread per connection, kept in connections_ until the destructor joins it.
    connections_.emplace_back([this, c] {
      answer(c);
      ::close(c);
    });
  }
}

void LocalHttpServer::answer(int fd) {
  std::string in;
  char buf[4096];
  std::size_t head_end = std::string::npos;
  std::size_t want = 0;
  // Bounded: 50 reads of at most 100 ms each.
  for (int i = 0; i < 50; ++i) {
    if (head_end == std::string::npos) {
      head_end = in.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        // The head keeps its last CRLF so header() can find the end of the final header line;
        // stoul throws on a non-numeric length.
        LocalHttpRequest head{{}, in.substr(0, head_end + 2), {}};
        const std::string length = head.header("content-length");
        want = length.empty() ? 0 : std::stoul(length);
      }
    }
    // The request is complete once want body bytes follow the 4-byte blank line: with head_end 40
    // and want 10, that needs 54 bytes.
    if (head_end != std::string::npos && in.size() >= head_end + 4 + want) break;
    pollfd q{fd, POLLIN, 0};
    if (::poll(&q, 1, 100) <= 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    in.append(buf, static_cast<std::size_t>(n));
  }
  // Without a full head, nothing is recorded and no reply is sent; the caller then closes the
  // socket.
  if (head_end == std::string::npos) return;
  // The body is everything after the blank line and may hold more than Content-Length bytes.
  LocalHttpRequest request{in.substr(0, in.find("\r\n")), in.substr(0, head_end + 2),
                           in.substr(head_end + 4)};
  {
    std::lock_guard lk(m_);
    requests_.push_back(request.line);
  }
  handler_(fd, request);
}

}  // namespace lirn_test

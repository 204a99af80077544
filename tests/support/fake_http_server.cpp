/*
 * Runs a loopback HTTP server. start binds a kernel-chosen port and spawns an accepting thread,
 * which polls the listening socket together with an eventfd that the destructor writes to wake it.
 * Each accepted connection gets its own thread running converse: it reads requests with Beast and
 * records them under the mutex, then either hands the descriptor to the writer or sends the
 * handler's reply. The open_ set and the per-connection done flags let the destructor cut live
 * connections and join every thread.
 */
#include "support/fake_http_server.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <stdexcept>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace lirn_test {

namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Keys are stored lower-cased, so lowering the requested name makes the lookup independent of
// case.
std::string FakeHttpServer::Request::header(const std::string& name) const {
  auto it = headers.find(lower(name));
  return it == headers.end() ? std::string() : it->second;
}

FakeHttpServer::FakeHttpServer(Handler handler) : handler_(std::move(handler)) { start(); }

FakeHttpServer::FakeHttpServer(Writer writer) : writer_(std::move(writer)) { start(); }

void FakeHttpServer::start() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  // Port 0 in the zeroed address lets the kernel choose; getsockname then reads the chosen port
  // back into addr.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Any failure closes whatever was opened and throws, so the accepting thread is started only
  // with both descriptors in place.
  if (listen_fd_ < 0 || wake_fd_ < 0 ||
      ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
    throw std::runtime_error("fake HTTP server: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

FakeHttpServer::~FakeHttpServer() {
  {
    std::lock_guard lk(m_);
    // Done under the mutex, so serve either sees stop_ or has already added its descriptor to
    // open_ before this pass.
    stop_ = true;
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  // Wakes any connection waiting out a reply's delay.
  stopping_.notify_all();
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  thread_.join();
  // No connection starts after the accepting thread has ended.
  for (auto& t : connections_) t.thread.join();
  ::close(listen_fd_);
  ::close(wake_fd_);
}

std::vector<FakeHttpServer::Request> FakeHttpServer::requests() const {
  std::lock_guard lk(m_);
  return requests_;
}

std::vector<std::string> FakeHttpServer::targets() const {
  std::lock_guard lk(m_);
  std::vector<std::string> out;
  for (const auto& r : requests_) out.push_back(r.target);
  return out;
}

void FakeHttpServer::write_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    // MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE; a failed or zero send drops the
    // rest silently.
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

void FakeHttpServer::write_chunk(int fd, const std::string& data) {
  char size[24];
  // The chunk size is written in hex: a 26-byte chunk goes out as "1a", CRLF, the data, CRLF.
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  write_all(fd, size + data + "\r\n");
}

void FakeHttpServer::reply(int fd, const std::string& status, const std::string& content_type,
                           const std::string& body, const std::string& headers) {
  // The extra headers are inserted as they are given, so each must end in CRLF; every such answer
  // announces Connection: close.
  write_all(fd, "HTTP/1.1 " + status + "\r\nContent-Type: " + content_type + "\r\n" + headers +
                    "Content-Length: " + std::to_string(body.size()) +
                    "\r\nConnection: close\r\n\r\n" + body);
}

void FakeHttpServer::serve() {
  for (;;) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    // Any poll error simply retries; a readable wake descriptor ends the loop before anything more
    // is accepted.
    if (::poll(p, 2, -1) < 0) continue;
    if (p[1].revents) return;
    int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    std::lock_guard lk(m_);
    if (stop_) {
      ::close(c);
      return;
    }
    // Threads whose connection has ended are joined as new ones come.
    std::erase_if(connections_, [](Connection& t) {
      if (!*t.done) return false;
      t.thread.join();
      return true;
    });
    open_.insert(c);
    auto& t = connections_.emplace_back();
    // The flag lives on the heap so its address stays valid when connections_ reallocates; the
    // thread keeps only that pointer.
    t.done = std::make_unique<std::atomic<bool>>(false);
    t.thread = std::thread([this, c, done = t.done.get()] { converse(c, done); });
  }
}

bool FakeHttpServer::delay(std::chrono::milliseconds d) {
  std::unique_lock lk(m_);
  // Answers false when stop_ ended the wait before d had passed.
  return !stopping_.wait_for(lk, d, [this] { return stop_.load(); });
}

void FakeHttpServer::converse(int fd, std::atomic<bool>* done) {
  namespace http = boost::beast::http;
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.assign(boost::asio::ip::tcp::v4(), fd, ec);  // on failure the descriptor stays ours
  boost::beast::flat_buffer buffer;
  // Serves requests on one keep-alive connection until a read or write fails, the client asks to
  // close, or a writer has answered.
  while (!ec) {
    http::request<http::string_body> req;
    http::read(socket, buffer, req, ec);
    if (ec) break;
    Request seen{std::string(req.method_string()), std::string(req.target()), {}, req.body()};
    for (const auto& f : req)
      seen.headers[lower(std::string(f.name_string()))] = std::string(f.value());
    {
      std::lock_guard lk(m_);
      requests_.push_back(seen);
    }
    // A writer owns the rest of the exchange, so the connection ends once it returns.
    if (writer_) {
      writer_(fd, seen);
      break;
    }
    Reply reply = handler_(seen);
    // A delay cut short by shutdown sends nothing.
    if (reply.delay.count() > 0 && !delay(reply.delay)) break;
    http::response<http::string_body> res{static_cast<http::status>(reply.status), req.version()};
    for (const auto& [k, v] : reply.headers) res.set(k, v);
    // The content type defaults to JSON when the handler set none.
    if (res.find(http::field::content_type) == res.end())
      res.set(http::field::content_type, "application/json");
    res.body() = std::move(reply.body);
    res.keep_alive(req.keep_alive());
    // prepare_payload sets Content-Length from the body.
    res.prepare_payload();
    http::write(socket, res, ec);
    if (!req.keep_alive()) break;
  }
  // Out of the set before the descriptor closes, so that a stopping server never cuts a
  // descriptor that has since been reused.
  {
    std::lock_guard lk(m_);
    open_.erase(fd);
  }
  // When assign failed, the socket never took fd, so the descriptor is closed directly.
  if (socket.is_open())
    socket.close(ec);
  else
    ::close(fd);
  // Set last, so when serve joins a thread because its flag is set, the thread has already
  // finished with its descriptor.
  done->store(true);
}

}  // namespace lirn_test

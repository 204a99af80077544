#include "core/server.hpp"

#include <chrono>
#include <ctime>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/log.hpp"

namespace lirn::gateway {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kIdleTimeout = std::chrono::seconds(30);
constexpr auto kWriteTimeout = std::chrono::seconds(30);
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// The Date header changes once a second; each loop keeps the current text.
const std::string& http_date() {
  thread_local std::time_t last = 0;
  thread_local std::string text;
  std::time_t t = std::time(nullptr);
  if (t != last || text.empty()) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    text = buf;
    last = t;
  }
  return text;
}

HttpResponse transport_error(int status, std::string message) {
  ApiError e = parse_error(std::move(message));
  e.status = status;
  return Gateway::error_response(e);
}

LogLevel level_for(int status) {
  return status >= 500 ? LogLevel::error : status >= 400 ? LogLevel::warn : LogLevel::info;
}

// The deadline of a connection's read or write. Moving it is a plain store, so a request
// costs no timer operations; the timer wakes once per period, finds the deadline moved
// on, and waits again. While a request is with the database there is no deadline.
struct Deadline {
  explicit Deadline(tcp::socket& s) : socket(&s), timer(s.get_executor()) {}
  void arm(std::chrono::steady_clock::duration d) {
    at = std::chrono::steady_clock::now() + d;
    busy = false;
  }
  tcp::socket* socket;  // valid until `done`
  asio::steady_timer timer;
  std::chrono::steady_clock::time_point at;
  bool busy = false;
  bool expired = false;
  bool done = false;
};

// Runs on the connection's loop, as the session does, so neither sees the other mid-step.
platform::Task<void> watch_deadline(std::shared_ptr<Deadline> d) {
  for (;;) {
    d->timer.expires_at(d->busy ? std::chrono::steady_clock::now() + kIdleTimeout : d->at);
    (void)co_await d->timer.async_wait(use_tuple);
    if (d->done) co_return;
    if (!d->busy && std::chrono::steady_clock::now() >= d->at) {
      d->expired = true;
      boost::system::error_code ignored;
      d->socket->cancel(ignored);
      co_return;
    }
  }
}

}  // namespace

Server::Server(Gateway& gateway, Workers& workers)
    : gateway_(gateway), workers_(workers), acceptor_(workers.io(0)) {}

platform::Result<std::uint16_t> Server::listen(std::uint16_t port) {
  boost::system::error_code ec;
  tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
  acceptor_.open(ep.protocol(), ec);
  if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(ep, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return platform::errorf("Cannot listen on 127.0.0.1:{}: {}.", port, ec.message());
  return acceptor_.local_endpoint().port();
}

void Server::start() { asio::co_spawn(workers_.io(0), accept_loop(), asio::detached); }

void Server::stop() {
  boost::system::error_code ec;
  acceptor_.close(ec);
}

platform::Task<void> Server::accept_loop() {
  for (;;) {
    // Connections are dealt to the loops in turn; each stays on its loop.
    asio::io_context& loop = workers_.io(workers_.next());
    auto [ec, socket] = co_await acceptor_.async_accept(loop, use_tuple);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) continue;
    // Small responses on kept-alive connections must not wait for delayed acknowledgements.
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    asio::co_spawn(loop, session(std::move(socket)), asio::detached);
  }
}

platform::Task<void> Server::session(tcp::socket stream) {
  auto deadline = std::make_shared<Deadline>(stream);
  deadline->arm(kIdleTimeout);
  asio::co_spawn(stream.get_executor(), watch_deadline(deadline), asio::detached);
  struct Release {
    Deadline& d;
    ~Release() {
      d.done = true;  // the socket goes with this frame
      d.timer.cancel();
    }
  } release{*deadline};
  beast::flat_buffer buffer(kHeaderLimit);
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    deadline->arm(kIdleTimeout);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
    if (deadline->expired || ec == http::error::end_of_stream || ec == asio::error::connection_reset ||
        ec == asio::error::eof)
      break;
    deadline->busy = true;

    HttpRequest req;
    HttpResponse res;
    bool keep_alive = false;
    auto started = std::chrono::steady_clock::now();
    if (ec) {
      if (ec == http::error::body_limit) res = transport_error(413, "The request body exceeds 8 MiB.");
      else if (ec == http::error::header_limit)
        res = transport_error(431, "The request line and headers exceed 16 KiB.");
      else res = transport_error(400, "Malformed HTTP request: " + ec.message() + ".");
    } else {
      auto msg = parser.release();
      keep_alive = msg.keep_alive();
      req.method = std::string(msg.method_string());
      req.target = std::string(msg.target());
      for (auto& f : msg) {
        std::string name(f.name_string());
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        req.headers.emplace_back(std::move(name), std::string(f.value()));
      }
      req.body = std::move(msg.body());
      try {
        auto prepared = gateway_.prepare(req);
        if (auto* direct = std::get_if<HttpResponse>(&prepared)) {
          res = std::move(*direct);
        } else {
          auto job = std::move(std::get<std::unique_ptr<Job>>(prepared));
          res = co_await gateway_.execute(*job);
        }
      } catch (const std::exception& e) {
        // Our own fault: answer it rather than lose the connection or the process.
        glog::at(LogLevel::error, "Request failed inside the gateway: {}", e.what());
        res = Gateway::error_response(pgrst("PGRSTX00", "The gateway failed to handle the request."));
      }
      Gateway::add_cors(req, res);
    }

    http::response<http::string_body> out;
    out.version(11);
    out.result(static_cast<unsigned>(res.status));
    out.set(http::field::date, http_date());
    for (auto& [k, v] : res.headers) out.set(k, v);
    const bool head = req.method == "HEAD";
    if (!head) out.body() = std::move(res.body);
    out.keep_alive(keep_alive);
    if (head) out.content_length(0);
    else if (res.status != 204 && res.status != 304) out.prepare_payload();

    if (glog::enabled(level_for(res.status))) {
      auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
      std::string_view target = req.target.empty() ? std::string_view("-") : std::string_view(req.target).substr(0, 2048);
      glog::at(level_for(res.status), "{} \"{} {}\" {} {:.1f}ms", res.role.empty() ? "-" : res.role,
               req.method.empty() ? "-" : req.method, target, res.status, ms);
    }

    deadline->arm(kWriteTimeout);
    auto [wec, wn] = co_await http::async_write(stream, out, use_tuple);
    if (wec || !keep_alive || ec) break;
  }
  boost::system::error_code ignored;
  stream.shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace lirn::gateway

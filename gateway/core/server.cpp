#include "core/server.hpp"

#include <chrono>
#include <ctime>

#include <boost/asio/as_tuple.hpp>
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

std::string http_date() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

HttpResponse transport_error(int status, std::string message) {
  ApiError e = parse_error(std::move(message));
  e.status = status;
  return Gateway::error_response(e);
}

LogLevel level_for(int status) {
  return status >= 500 ? LogLevel::error : status >= 400 ? LogLevel::warn : LogLevel::info;
}

}  // namespace

Server::Server(Gateway& gateway, platform::Runtime& runtime)
    : gateway_(gateway), runtime_(runtime), acceptor_(runtime.io()) {}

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

void Server::start() { asio::co_spawn(runtime_.io(), accept_loop(), asio::detached); }

void Server::stop() {
  boost::system::error_code ec;
  acceptor_.close(ec);
}

platform::Task<void> Server::accept_loop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor_.async_accept(use_tuple);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) continue;
    // Small responses on kept-alive connections must not wait for delayed acknowledgements.
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    asio::co_spawn(runtime_.io(), session(std::move(socket)), asio::detached);
  }
}

platform::Task<void> Server::session(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer(kHeaderLimit);
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    stream.expires_after(kIdleTimeout);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
    if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
        ec == asio::error::connection_reset || ec == asio::error::eof)
      break;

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
          auto queued = std::chrono::steady_clock::now();
          res = co_await runtime_.blocking([&gw = gateway_, &job, queued] {
            // A request that waited past the acquisition limit for a thread gets the same
            // answer as one that waited for a connection.
            if (std::chrono::steady_clock::now() - queued > kAcquireTimeout)
              return Gateway::error_response(
                  pgrst("PGRST003", "Timed out acquiring connection from connection pool."));
            return gw.execute(*job);
          });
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

    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    glog::at(level_for(res.status), "{} \"{} {}\" {} {:.1f}ms", res.role.empty() ? "-" : res.role,
             req.method.empty() ? "-" : req.method, req.target.empty() ? "-" : req.target.substr(0, 2048),
             res.status, ms);

    stream.expires_after(kWriteTimeout);
    auto [wec, wn] = co_await http::async_write(stream, out, use_tuple);
    if (wec || !keep_alive || ec) break;
  }
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace lirn::gateway

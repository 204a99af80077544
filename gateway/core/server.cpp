#include "core/server.hpp"

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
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
// A refused body still on its way is read and dropped for this long, so the client sees the
// answer rather than a reset.
constexpr auto kDrainTimeout = std::chrono::seconds(5);
// Descriptors kept for the pool, the log and the blocking connects; the rest take clients.
constexpr std::size_t kSpareDescriptors = 32;
constexpr std::size_t kMinConnections = 16;
constexpr std::size_t kMaxConnections = 10000;
// After a body this large the freed memory goes back to the system.
constexpr std::size_t kTrimAfter = 1024 * 1024;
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

HttpResponse busy_error() {
  ApiError e = pgrst("PGRSTX00", "The gateway holds as many request bodies as it can. Retry shortly.");
  e.status = 503;
  e.headers.emplace_back("Retry-After", "1");
  return Gateway::error_response(e);
}

std::int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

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
  bool waiting = false;  // for the next request's head (the loop's own view)
  // Since when it has waited for a request (0 while busy), read by other loops looking for
  // the connection to close first.
  std::atomic<std::int64_t> idle_since{0};
  std::list<std::shared_ptr<Deadline>>::iterator registered;
};

namespace {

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

bool BodyBudget::take(std::size_t n) noexcept {
  std::size_t used = used_.load();
  do {
    if (n > bound_ - std::min(used, bound_)) return false;
  } while (!used_.compare_exchange_weak(used, used + n));
  return true;
}

void BodyBudget::give(std::size_t n) noexcept { used_.fetch_sub(n); }

platform::Result<std::uint16_t> Server::listen(std::uint16_t port) {
  // Clients get what the descriptor limit leaves, raised to its hard maximum first.
  rlimit nofile{};
  if (::getrlimit(RLIMIT_NOFILE, &nofile) == 0) {
    if (nofile.rlim_cur < nofile.rlim_max) {
      rlimit raised = nofile;
      raised.rlim_cur = std::min<rlim_t>(nofile.rlim_max, 65536);
      if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) nofile = raised;
    }
    std::size_t limit = nofile.rlim_cur == RLIM_INFINITY ? kMaxConnections : static_cast<std::size_t>(nofile.rlim_cur);
    max_connections_ = std::clamp(limit > kSpareDescriptors ? limit - kSpareDescriptors : 0, kMinConnections,
                                  kMaxConnections);
  } else {
    max_connections_ = 1000;
  }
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

bool Server::close_oldest_idle() {
  std::shared_ptr<Deadline> oldest;
  {
    std::lock_guard lk(open_mutex_);
    std::int64_t best = 0;
    for (auto& d : open_) {
      std::int64_t since = d->idle_since.load();
      if (since != 0 && (best == 0 || since < best)) {
        best = since;
        oldest = d;
      }
    }
    if (!oldest) return false;
    oldest->idle_since = 0;  // claimed: no other look picks it
  }
  // Closed on its own loop; a request that arrived meanwhile is served.
  asio::post(oldest->timer.get_executor(), [d = oldest] {
    if (d->done || !d->waiting) return;
    d->expired = true;
    boost::system::error_code ignored;
    d->socket->cancel(ignored);
  });
  return true;
}

platform::Task<void> Server::accept_loop() {
  asio::steady_timer pause(acceptor_.get_executor());
  std::chrono::milliseconds backoff{0};
  for (;;) {
    // Connections are dealt to the loops in turn; each stays on its loop.
    asio::io_context& loop = workers_.io(workers_.next());
    auto [ec, socket] = co_await acceptor_.async_accept(loop, use_tuple);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
        ec == asio::error::no_buffer_space || ec == asio::error::no_memory) {
      // Accepting again at once would fail again and spin: make room, then wait a growing while.
      if (backoff.count() == 0)
        glog::at(LogLevel::error, "Cannot accept connections: {}; closing idle ones and retrying", ec.message());
      close_oldest_idle();
      backoff = std::min<std::chrono::milliseconds>(std::max<std::chrono::milliseconds>(backoff * 2, std::chrono::milliseconds(10)),
                                                    std::chrono::milliseconds(1000));
      pause.expires_after(backoff);
      (void)co_await pause.async_wait(use_tuple);
      continue;
    }
    if (ec) continue;
    backoff = std::chrono::milliseconds(0);
    std::size_t open;
    {
      std::lock_guard lk(open_mutex_);
      open = open_.size();
    }
    // At the cap the connection waiting longest for a request makes room; when all are busy
    // the newcomer is turned away.
    if (open >= max_connections_ && !close_oldest_idle()) {
      boost::system::error_code ignored;
      socket.close(ignored);
      continue;
    }
    // Small responses on kept-alive connections must not wait for delayed acknowledgements.
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    asio::co_spawn(loop, session(std::move(socket)), asio::detached);
  }
}

platform::Task<void> Server::session(tcp::socket stream) {
  auto deadline = std::make_shared<Deadline>(stream);
  {
    std::lock_guard lk(open_mutex_);
    deadline->registered = open_.insert(open_.end(), deadline);
  }
  deadline->arm(kIdleTimeout);
  asio::co_spawn(stream.get_executor(), watch_deadline(deadline), asio::detached);
  struct Release {
    Server& s;
    Deadline& d;
    ~Release() {
      d.done = true;  // the socket goes with this frame
      d.timer.cancel();
      std::lock_guard lk(s.open_mutex_);
      s.open_.erase(d.registered);
    }
  } release{*this, *deadline};
  // What a body holds of the budget, until its request is answered.
  struct Held {
    BodyBudget& budget;
    std::size_t n = 0;
    ~Held() {
      if (!n) return;
      budget.give(n);
      if (n >= kTrimAfter) ::malloc_trim(0);
    }
  };
  beast::flat_buffer buffer(kHeaderLimit);
  bool drain = false;  // a refused body is still on its way
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    deadline->arm(kIdleTimeout);
    deadline->waiting = true;
    deadline->idle_since = steady_ns();
    auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
    deadline->waiting = false;
    deadline->idle_since = 0;
    if (deadline->expired || ec == http::error::end_of_stream || ec == asio::error::connection_reset ||
        ec == asio::error::eof)
      break;

    Held held{bodies_};
    HttpRequest req;
    HttpResponse res;
    bool keep_alive = false;
    bool failed = static_cast<bool>(ec);
    auto started = std::chrono::steady_clock::now();
    if (ec) {
      if (ec == http::error::body_limit) res = transport_error(413, "The request body exceeds 8 MiB.");
      else if (ec == http::error::header_limit) res = transport_error(431, "The request line and headers exceed 16 KiB.");
      else res = transport_error(400, "Malformed HTTP request: " + ec.message() + ".");
    } else {
      auto& msg = parser.get();
      keep_alive = msg.keep_alive();
      req.method = std::string(msg.method_string());
      req.target = std::string(msg.target());
      for (auto& f : msg) {
        std::string name(f.name_string());
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        req.headers.emplace_back(std::move(name), std::string(f.value()));
      }
      try {
        // The token, the method and the target are judged before a byte of the body is read.
        auto prepared = gateway_.prepare_head(req);
        std::unique_ptr<Job> job;
        if (auto* direct = std::get_if<HttpResponse>(&prepared)) res = std::move(*direct);
        else job = std::move(std::get<std::unique_ptr<Job>>(prepared));
        std::string body;
        if (job && !parser.is_done()) {
          auto length = parser.content_length();
          std::size_t want = length ? static_cast<std::size_t>(std::min<std::uint64_t>(*length, kBodyLimit + 1))
                                    : kBodyLimit;
          if (want > kBodyLimit) {
            res = transport_error(413, "The request body exceeds 8 MiB.");
            job.reset();
          } else if (!bodies_.take(want)) {
            res = busy_error();
            job.reset();
          } else {
            held.n = want;
            if (beast::iequals(msg[http::field::expect], "100-continue")) {
              static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
              deadline->arm(kWriteTimeout);
              (void)co_await asio::async_write(stream, asio::buffer(kContinue.data(), kContinue.size()), use_tuple);
            }
            deadline->arm(kIdleTimeout);
            auto [bec, bn] = co_await http::async_read(stream, buffer, parser, use_tuple);
            if (deadline->expired) break;
            if (bec) {
              failed = true;
              job.reset();
              res = bec == http::error::body_limit ? transport_error(413, "The request body exceeds 8 MiB.")
                                                   : transport_error(400, "Malformed HTTP request: " + bec.message() + ".");
            } else {
              body = std::move(parser.get().body());
            }
          }
        }
        if (job) {
          if (auto refused = gateway_.take_body(*job, std::move(body))) {
            res = std::move(*refused);
            job.reset();
          }
        }
        if (job) {
          deadline->busy = true;
          res = co_await gateway_.execute(*job);
        }
      } catch (const std::exception& e) {
        // Our own fault: answer it rather than lose the connection or the process.
        glog::at(LogLevel::error, "Request failed inside the gateway: {}", e.what());
        res = Gateway::error_response(pgrst("PGRSTX00", "The gateway failed to handle the request."));
      }
      gateway_.add_cors(req, res);
      // A body left unread ends the connection: it is dropped after the answer.
      if (!parser.is_done()) {
        keep_alive = false;
        drain = !failed;
      }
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
    if (wec || !keep_alive || failed) break;
  }
  boost::system::error_code ignored;
  stream.shutdown(tcp::socket::shutdown_send, ignored);
  if (drain && !deadline->expired) {
    // Read what the client still sends of the refused body, and drop it.
    thread_local char sink[16 * 1024];
    deadline->arm(kDrainTimeout);
    std::size_t left = kBodyLimit + kHeaderLimit;
    while (left > 0 && !deadline->expired) {
      auto [rec, rn] = co_await stream.async_read_some(asio::buffer(sink), use_tuple);
      if (rec) break;
      left -= std::min(left, rn);
    }
  }
}

}  // namespace lirn::gateway

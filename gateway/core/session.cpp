#include "core/session.hpp"

#include <malloc.h>

#include <algorithm>
#include <ctime>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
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

bool takes_body(const Job& job) { return job.verb == Verb::insert || job.verb == Verb::update; }

// Runs on the connection's loop, as the session does, so neither sees the other mid-step.
platform::Task<void> watch_deadline(std::shared_ptr<Deadline> d) {
  for (;;) {
    d->timer.expires_at(d->busy ? Deadline::Clock::now() + kIdleTimeout : d->at);
    (void)co_await d->timer.async_wait(use_tuple);
    if (d->done) co_return;
    if (!d->busy && Deadline::Clock::now() >= d->at) {
      d->expired = true;
      boost::system::error_code ignored;
      d->socket->cancel(ignored);
      co_return;
    }
  }
}

}  // namespace

void Deadline::arm_until(Clock::time_point t) {
  // A deadline moved earlier than the timer's wake must wake it, to wait again for the new one.
  const bool sooner = t < timer.expiry();
  at = t;
  busy = false;
  if (sooner) timer.cancel();
}

Session::Held::~Held() {
  if (!n) return;
  budget.give(n);
  if (n >= kTrimAfter) ::malloc_trim(0);
}

bool Session::Held::grow(std::size_t want, bool large) {
  if (want <= n) return true;
  if (!budget.take(want - n, large ? kSmallBodiesReserve : 0)) return false;
  n = want;
  return true;
}

Session::Session(Server& server, tcp::socket socket)
    : server_(server), stream_(std::move(socket)), deadline_(std::make_shared<Deadline>(stream_)) {
  std::lock_guard lk(server_.open_mutex_);
  deadline_->registered = server_.open_.insert(server_.open_.end(), deadline_);
}

Session::~Session() {
  deadline_->done = true;  // the socket goes with the session
  deadline_->timer.cancel();
  std::lock_guard lk(server_.open_mutex_);
  server_.open_.erase(deadline_->registered);
}

platform::Task<void> Session::run() {
  deadline_->arm(kIdleTimeout);
  spawn(stream_.get_executor(), watch_deadline(deadline_));
  bool drain_after = false;  // a refused body is still on its way
  for (;;) {
    RequestParser parser;
    limit(parser);
    Exchange x;
    Held held{server_.bodies_};
    boost::system::error_code ec;
    Head head = co_await read_head(parser, ec);
    if (head == Head::ended) break;
    x.started = Deadline::Clock::now();
    if (head == Head::refused) {
      x.res = read_error(ec);
      x.failed = true;
    } else {
      co_await answer(parser, x, held);
      if (x.cut) break;  // a body too slow: closed without an answer
      // A body left unread ends the connection: it is dropped after the answer.
      if (!parser.is_done()) {
        x.keep_alive = false;
        drain_after = !x.failed;
      }
    }
    if (!co_await write(x) || !x.keep_alive || x.failed) break;
  }
  boost::system::error_code ignored;
  stream_.shutdown(tcp::socket::shutdown_send, ignored);
  if (drain_after && !deadline_->expired) co_await drain();
}

platform::Task<Session::Head> Session::read_head(RequestParser& parser, boost::system::error_code& ec) {
  deadline_->arm(kIdleTimeout);
  deadline_->waiting = true;
  deadline_->idle_since = steady_ns();
  auto [rec, n] = co_await http::async_read_header(stream_, buffer_, parser, use_tuple);
  deadline_->waiting = false;
  deadline_->idle_since = 0;
  ec = rec;
  if (deadline_->expired || ec == http::error::end_of_stream || ec == asio::error::connection_reset ||
      ec == asio::error::eof)
    co_return Head::ended;
  co_return ec ? Head::refused : Head::read;
}

platform::Task<void> Session::answer(RequestParser& parser, Exchange& x, Held& held) {
  Gateway& gateway = server_.gateway_;
  auto& msg = parser.get();
  x.keep_alive = msg.keep_alive();
  x.req = request_of(msg);
  if (auto fault = framing_fault(msg)) {
    x.res = Gateway::error_response(parse_error(*fault));
    x.failed = true;
    co_return;
  }
  try {
    std::unique_ptr<Job> job = co_await judge(x);
    if (job && takes_body(*job)) job = co_await take_body(std::move(job), parser, x, held);
    if (job) {
      deadline_->busy = true;
      x.res = co_await gateway.execute(*job);
    }
  } catch (const std::exception& e) {
    // Our own fault: answer it rather than lose the connection or the process.
    glog::at(LogLevel::error, "Request failed inside the gateway: {}", e.what());
    x.res = Gateway::error_response(pgrst("PGRSTX00", "The gateway failed to handle the request."));
  }
  gateway.add_cors(x.req, x.res);
}

platform::Task<std::unique_ptr<Job>> Session::judge(Exchange& x) {
  Gateway& gateway = server_.gateway_;
  // The token, the method and the target are judged before a byte of the body is read, and
  // so is the table a write names: a body that will be refused holds nothing.
  auto prepared = gateway.prepare_head(x.req);
  if (auto* direct = std::get_if<HttpResponse>(&prepared)) {
    x.res = std::move(*direct);
    co_return nullptr;
  }
  auto job = std::move(std::get<std::unique_ptr<Job>>(prepared));
  if (takes_body(*job)) {
    if (auto missing = co_await gateway.check_write_table(*job)) {
      x.res = std::move(*missing);
      co_return nullptr;
    }
  }
  co_return job;
}

platform::Task<std::unique_ptr<Job>> Session::take_body(std::unique_ptr<Job> job, RequestParser& parser,
                                                        Exchange& x, Held& held) {
  if (!parser.is_done()) {
    auto refused = co_await read_body(parser, x, held);
    if (refused) x.res = std::move(*refused);
    if (refused || x.cut) co_return nullptr;
  }
  if (auto bad = server_.gateway_.take_body(*job, std::move(parser.get().body()))) {
    x.res = std::move(*bad);
    co_return nullptr;
  }
  const std::size_t size = job->raw_body.size();
  if (!held.grow(kBodyCopies * size, size > kBodyStep)) {
    x.res = busy_error();
    co_return nullptr;
  }
  co_return job;
}

platform::Task<std::optional<HttpResponse>> Session::read_body(RequestParser& parser, Exchange& x, Held& held) {
  const Config& config = server_.gateway_.config();
  auto length = parser.content_length();
  if (length && *length > kBodyLimit) co_return read_error(http::error::body_limit);
  const std::size_t cap = length ? static_cast<std::size_t>(*length) : kBodyLimit;
  if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    deadline_->arm(kWriteTimeout);
    (void)co_await asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()), use_tuple);
  }
  // After its grace a body must keep up the minimum rate on average: a sender trickling bytes
  // cannot hold its connection and its part of the budget for long.
  const auto started = Deadline::Clock::now();
  const auto per_byte = std::chrono::duration<double>(1.0 / static_cast<double>(config.body_min_rate));
  while (!parser.is_done()) {
    // A read adds at most what the buffer holds; the hold grows a step ahead of that.
    const std::size_t received = parser.get().body().size();
    const std::size_t need = std::min(cap, received + kHeaderLimit);
    if (need > held.n) {
      const std::size_t want = std::min(cap, std::max(need, held.n + kBodyStep));
      if (!held.grow(want, want > kBodyStep)) co_return busy_error();
    }
    auto by_rate = started + config.body_grace +
                   std::chrono::duration_cast<Deadline::Clock::duration>(per_byte * static_cast<double>(received));
    deadline_->arm_until(std::min(Deadline::Clock::now() + kIdleTimeout, by_rate));
    auto [ec, n] = co_await http::async_read_some(stream_, buffer_, parser, use_tuple);
    if (deadline_->expired) {
      x.cut = true;
      co_return std::nullopt;
    }
    if (ec) {
      x.failed = true;
      co_return read_error(ec);
    }
  }
  co_return std::nullopt;
}

platform::Task<bool> Session::write(Exchange& x) {
  HttpResponse& res = x.res;
  http::response<http::string_body> out;
  out.version(11);
  out.result(static_cast<unsigned>(res.status));
  out.set(http::field::date, http_date());
  for (auto& [k, v] : res.headers) out.set(k, v);
  const bool head = x.req.method == "HEAD";
  if (!head) out.body() = std::move(res.body);
  out.keep_alive(x.keep_alive);
  if (head) out.content_length(0);
  else if (res.status != 204 && res.status != 304) out.prepare_payload();

  if (glog::enabled(level_for(res.status))) {
    auto ms = std::chrono::duration<double, std::milli>(Deadline::Clock::now() - x.started).count();
    const auto& req = x.req;
    std::string_view target = req.target.empty() ? std::string_view("-") : std::string_view(req.target).substr(0, 2048);
    glog::at(level_for(res.status), "{} \"{} {}\" {} {:.1f}ms", res.role.empty() ? "-" : res.role,
             req.method.empty() ? "-" : req.method, target, res.status, ms);
  }

  deadline_->arm(kWriteTimeout);
  auto [ec, n] = co_await http::async_write(stream_, out, use_tuple);
  co_return !ec;
}

platform::Task<void> Session::drain() {
  thread_local char sink[16 * 1024];
  deadline_->arm(kDrainTimeout);
  std::size_t left = kBodyLimit + kHeaderLimit;
  while (left > 0 && !deadline_->expired) {
    auto [ec, n] = co_await stream_.async_read_some(asio::buffer(sink), use_tuple);
    if (ec) break;
    left -= std::min(left, n);
  }
}

}  // namespace lirn::gateway

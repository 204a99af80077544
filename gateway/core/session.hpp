#pragma once
// One client connection: its requests one after another, each read, judged, run and answered
// under a deadline. Internal to the server.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "core/server.hpp"
#include "platform/runtime.hpp"

namespace lirn::gateway {

/// Runs `task` on `executor`; an exception that escapes it is logged rather than lost.
inline void spawn(const boost::asio::any_io_executor& executor, platform::Task<void> task) {
  boost::asio::co_spawn(executor, std::move(task), [](std::exception_ptr e) {
    if (e) platform::log_escaped(e);
  });
}

// The deadline of a connection's read or write. Moving it later is a plain store, so a request
// costs no timer operations; the timer wakes once per period, finds the deadline moved on, and
// waits again. While a request is with the database there is no deadline.
struct Deadline {
  using Clock = std::chrono::steady_clock;
  explicit Deadline(boost::asio::ip::tcp::socket& s) : socket(&s), timer(s.get_executor()) {}
  void arm(Clock::duration d) { arm_until(Clock::now() + d); }
  void arm_until(Clock::time_point t);

  boost::asio::ip::tcp::socket* socket;  // valid until `done`
  boost::asio::steady_timer timer;
  Clock::time_point at;
  bool busy = false;
  bool expired = false;
  bool done = false;
  bool waiting = false;  // for the next request's head (the loop's own view)
  // Since when it has waited for a request (0 while busy), read by other loops looking for
  // the connection to close first.
  std::atomic<std::int64_t> idle_since{0};
  std::list<std::shared_ptr<Deadline>>::iterator registered;
};

class Session {
 public:
  Session(Server& server, boost::asio::ip::tcp::socket socket);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  platform::Task<void> run();

 private:
  // What a body holds of the budget, until its request is answered.
  struct Held {
    BodyBudget& budget;
    std::size_t n = 0;
    ~Held();
    /// Grows the hold to `want` bytes; false when the budget is full. The hold of a body
    /// larger than `kBodyStep` must leave the small bodies' reserve free.
    bool grow(std::size_t want, bool large);
  };
  // One request and its answer.
  struct Exchange {
    HttpRequest req;
    HttpResponse res;
    Deadline::Clock::time_point started = Deadline::Clock::now();
    bool keep_alive = false;
    bool failed = false;  // the connection's framing is lost: close after the answer
    bool cut = false;     // a deadline passed: close without an answer
  };
  enum class Head { read, refused, ended };

  platform::Task<Head> read_head(RequestParser& parser, boost::system::error_code& ec);
  /// Judges the request, reads and takes its body, runs it: `x.res` is its answer.
  platform::Task<void> answer(RequestParser& parser, Exchange& x, Held& held);
  /// The checks of the head, and of a write's table; null when `x.res` already answers.
  platform::Task<std::unique_ptr<Job>> judge(Exchange& x);
  /// A write's body, read, parsed and held; null when `x.res` refuses it or `x.cut`.
  platform::Task<std::unique_ptr<Job>> take_body(std::unique_ptr<Job> job, RequestParser& parser, Exchange& x,
                                                 Held& held);
  /// Reads the body into the parser while it keeps its rate and the budget lets it grow; the
  /// refusal otherwise (`x.cut` when its deadline passed).
  platform::Task<std::optional<HttpResponse>> read_body(RequestParser& parser, Exchange& x, Held& held);
  platform::Task<bool> write(Exchange& x);
  /// Reads what the client still sends of a refused body, and drops it.
  platform::Task<void> drain();

  Server& server_;
  boost::asio::ip::tcp::socket stream_;
  std::shared_ptr<Deadline> deadline_;
  boost::beast::flat_buffer buffer_{kHeaderLimit};
};

}  // namespace lirn::gateway

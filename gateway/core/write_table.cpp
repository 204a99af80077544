// A write names its table before its body arrives: a table the cache lacks is looked for
// again (as a read's miss is) and answered with 404 before a byte of the body is read.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/gateway.hpp"

namespace lirn::gateway {

Task<std::optional<HttpResponse>> Gateway::check_write_table(Job& job) {
  auto c = cache();
  // Without a cache the request goes on, to be answered as every request is until it loads.
  if (!c || c->find(job.schema, job.table)) co_return std::nullopt;
  if (on_miss(job.arrived) == Miss::answer) {
    if (!job.identity.authenticated) {
      // As for a read's miss: a tokenless page guessing names waits for each answer.
      asio::steady_timer pause(co_await asio::this_coro::executor, kTokenlessMissPause);
      (void)co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    co_return missing_table(job);
  }
  ReloadSlot slot;
  slot.take(*this);
  auto lease = co_await pool_->acquire();
  if (!lease) {
    const platform::db::DbError& e = lease.error();
    auto res = error_response(e.kind == platform::db::ErrorKind::pool_timeout
                                  ? pgrst("PGRST003", "Timed out acquiring connection from connection pool.")
                                  : pgrst("PGRST001", "Database client error. Retrying the connection.", e.message));
    res.role = job.identity.role;
    co_return res;
  }
  (void)co_await reload_schema(**lease);
  co_await (*lease)->ensure_idle();
  c = cache();
  if (c && c->find(job.schema, job.table)) co_return std::nullopt;
  co_return missing_table(job);
}

}  // namespace lirn::gateway

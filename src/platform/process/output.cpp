/*
 * Runs a command to its end on the awaiting executor. Both output streams are forced to pipes,
 * both are drained concurrently while the exit is awaited, and an optional timer races that whole
 * group.
 */
#include "platform/process/output.hpp"

#include <signal.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "platform/process/child.hpp"
#include "platform/process/pipe.hpp"

namespace lirn::platform::process {
namespace {

Task<void> read_into(LineReader& r, std::optional<Result<std::string>>& out) {
  out.emplace(co_await r.read_all());
}

Task<void> wait_into(const Child& c, std::optional<Result<ExitStatus>>& out) {
  out.emplace(co_await c.wait());
}

}  // namespace

Task<Result<Output>> output(Command cmd, std::optional<std::chrono::milliseconds> timeout) {
  using namespace asio::experimental::awaitable_operators;
  cmd.std_out = Stdio::pipe;
  cmd.std_err = Stdio::pipe;
  LIRN_CO_TRY(child, Child::spawn(cmd));
  auto ex = co_await asio::this_coro::executor;
  LineReader out(ex, child.take_stdout());
  LineReader err(ex, child.take_stderr());
  std::optional<Result<std::string>> out_r, err_r;
  std::optional<Result<ExitStatus>> status;
  // The three run together because reading one pipe to its end before draining the other could
  // stall a child that is blocked writing to a full pipe.
  auto all = [&]() -> Task<void> {
    co_await (read_into(out, out_r) && read_into(err, err_r) && wait_into(child, status));
  };
  if (timeout) {
    auto finished = co_await (all() || sleep_for(*timeout));
    // Index 1 means the timer won; the awaitable || operator cancels the losing group, so the
    // unset optional results are never read on this path.
    if (finished.index() == 1) {
      (void)child.kill(SIGKILL);
      co_return errorf("{} did not finish within {} ms", cmd.program.string(), timeout->count());
    }
  } else {
    co_await all();
  }
  if (!*status) co_return std::move(*status).take_error();
  if (!*out_r) co_return std::move(*out_r).take_error();
  if (!*err_r) co_return std::move(*err_r).take_error();
  co_return Output{status->value(), std::move(*out_r).value(), std::move(*err_r).value()};
}

}  // namespace lirn::platform::process

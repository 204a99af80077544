/*
 * Builds an App over a private runtime and a temporary home, and turns callback-style command
 * invocation into futures that tests can wait on. call_async gives invoke a callback holding a
 * shared promise, and call waits on that promise's future, with a deadline.
 */
#include "support/app_harness.hpp"

#include <boost/asio/use_future.hpp>

namespace lirn_test {

AppHarness::AppHarness(std::filesystem::path data_dir) : home_("lirn-harness"), runtime_(4, 8) {
  // An empty data_dir falls back to a folder in the temporary home, which lives as long as the
  // harness.
  if (data_dir.empty()) data_dir = home_.path() / "data";
  app_ = std::make_unique<lirn_lib::App>(runtime_, lirn_lib::AppPaths{data_dir, {}, {}});
}

// The runtime is stopped in the destructor body, which runs before app_ and the other members are
// destroyed.
AppHarness::~AppHarness() { runtime_.stop(); }

lirn_lib::utils::SharedAppState AppHarness::install_state(std::string data_dir) {
  lirn_lib::utils::AppState initial;
  initial.data_dir = std::move(data_dir);
  auto st = std::make_shared<lirn::platform::AsyncMutex<lirn_lib::utils::AppState>>(std::move(initial));
  app_->manage(st);
  return st;
}

std::future<Answer> AppHarness::call_async(const std::string& command, Json args) {
  // The promise is shared so the callback keeps it alive however late the answer comes, even after
  // the caller dropped the future.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto fut = promise->get_future();
  lirn_lib::commands::Invocation inv{command, std::move(args),
                                     [promise](Answer a) { promise->set_value(std::move(a)); }};
  lirn_lib::commands::invoke(*app_, std::move(inv));
  return fut;
}

Answer AppHarness::call(const std::string& command, Json args, std::chrono::seconds timeout) {
  auto fut = call_async(command, std::move(args));
  // On timeout the future is abandoned; a later answer still lands in the promise the callback
  // holds.
  if (fut.wait_for(timeout) != std::future_status::ready)
    return lirn::platform::error("test harness: no answer from " + command);
  return fut.get();
}

}  // namespace lirn_test

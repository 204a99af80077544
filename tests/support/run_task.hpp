#pragma once
// Runs a task on a runtime from a plain thread and waits for it, within a bound: a hung task
// ends the process with a message instead of stalling the whole run. Header-only, with no test
// framework, so that benchmarks can use it too.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <type_traits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "platform/runtime.hpp"

namespace lirn_test {

/// Starts `task` on `rt` at once; the future holds its result (optional, as co_spawn wants
/// default-constructible results; plain for a task of void).
template <class T>
auto spawn_on(lirn::platform::Runtime& rt, lirn::platform::Task<T> task) {
  if constexpr (std::is_void_v<T>) {
    return boost::asio::co_spawn(rt.io(), std::move(task), boost::asio::use_future);
  } else {
    auto wrap = [](lirn::platform::Task<T> t) -> lirn::platform::Task<std::optional<T>> {
      co_return std::optional<T>(co_await std::move(t));
    };
    return boost::asio::co_spawn(rt.io(), wrap(std::move(task)), boost::asio::use_future);
  }
}

/// Runs `task` on `rt` and waits for its result, at most `limit`; what the task throws is
/// thrown here.
template <class T>
T run_on(lirn::platform::Runtime& rt, lirn::platform::Task<T> task,
         std::chrono::seconds limit = std::chrono::seconds(120)) {
  auto fut = spawn_on(rt, std::move(task));
  if (fut.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "a task did not finish within %lld s\n",
                 static_cast<long long>(limit.count()));
    std::abort();  // the task still refers to its caller's objects
  }
  if constexpr (std::is_void_v<T>)
    fut.get();
  else
    return std::move(*fut.get());
}

}  // namespace lirn_test

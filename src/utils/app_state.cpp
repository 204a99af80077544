/*
 * Holds the process-wide bound on waiting for the shared AppState lock, and applies it in
 * lock_state, which turns a wait that runs past the bound into an error instead of a guard.
 */
#include "utils/app_state.hpp"

#include <atomic>

#include <fmt/format.h>

namespace lirn_lib::utils {
namespace {

// A millisecond count in an atomic, so a setter needs no lock; it starts at 600000.
std::atomic<std::chrono::milliseconds::rep> lock_bound_ms{
    std::chrono::milliseconds(std::chrono::minutes(10)).count()};

}  // namespace

std::chrono::milliseconds state_lock_bound() noexcept {
  return std::chrono::milliseconds(lock_bound_ms.load());
}

void set_state_lock_bound(std::chrono::milliseconds bound) noexcept {
  lock_bound_ms.store(bound.count());
}

lirn::platform::Task<lirn::platform::Result<AppStateGuard>> lock_state(SharedAppState state) {
  const auto bound = state_lock_bound();
  auto guard = co_await state->lock_for(bound);
  if (!guard)
    co_return lirn::platform::errorf(
        "Timed out after {:g} s waiting for the application state.",
        std::chrono::duration<double>(bound).count());
  co_return std::move(*guard);
}

}  // namespace lirn_lib::utils

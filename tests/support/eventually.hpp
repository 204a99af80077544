#pragma once
// Bounded polling for what another thread or process brings about in its own time.

#include <chrono>
#include <thread>

namespace lirn_test {

/// Asks `done` every `step` until it holds or `limit` has passed; answers its last answer.
template <class F>
bool eventually(F&& done, std::chrono::milliseconds limit = std::chrono::seconds(15),
                std::chrono::milliseconds step = std::chrono::milliseconds(50)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(step);
  }
  return done();
}

}  // namespace lirn_test

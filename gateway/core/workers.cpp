/*
 * Builds the event loops, records in each loop's thread which loop it runs, and tears them all
 * down once.
 */
#include "core/workers.hpp"

#include <algorithm>
#include <cstdlib>

namespace lirn::gateway {
namespace {
// -1 marks any thread that is not a loop thread.
thread_local std::size_t current_loop = static_cast<std::size_t>(-1);
}

Workers::Workers(unsigned loops, unsigned blocking) : runtime_(1, blocking ? blocking : 1) {
  // For example, 8 hardware threads give 4 loops and 2 give 1; a reported count of 0 also gives 1.
  if (loops == 0) loops = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
  for (unsigned i = 0; i < loops; ++i) loops_.push_back(std::make_unique<Loop>());
}

Workers::~Workers() { stop(); }

std::size_t Workers::current() {
  if (current_loop == static_cast<std::size_t>(-1)) std::abort();  // only loop threads may ask
  return current_loop;
}

void Workers::start() {
  for (std::size_t i = 0; i < loops_.size(); ++i) {
    Loop& l = *loops_[i];
    l.thread = std::thread([&l, i] {
      current_loop = i;
      l.io.run();
    });
  }
}

void Workers::stop() {
  if (stopped_) return;
  stopped_ = true;
  for (auto& l : loops_) {
    // Dropping the work guard and stopping the context lets run() return, so the joins below can
    // finish.
    l->work.reset();
    l->io.stop();
  }
  for (auto& l : loops_)
    if (l->thread.joinable()) l->thread.join();
  runtime_.stop();
}

}  // namespace lirn::gateway

// What the shell hands to the runtime's threads comes back to the GTK main thread to be
// released; no display needed.
#include <atomic>
#include <chrono>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>

#include "shell/gobject_ptr.hpp"

namespace {

struct Tracked {
  std::atomic<bool>* gone;
  std::thread::id* where;
  ~Tracked() {
    *where = std::this_thread::get_id();
    *gone = true;
  }
};

TEST(MainThread, ALastOwnerOnAnotherThreadLeavesTheDeleteToTheMainThread) {
  // The test thread stands in for the GTK main loop, which owns the default context.
  ASSERT_TRUE(g_main_context_acquire(nullptr));
  std::atomic<bool> gone{false};
  std::thread::id where;
  auto shared = lirn_lib::shell::shared_on_main_thread(new Tracked{&gone, &where});
  std::thread worker([held = std::move(shared)]() mutable { held.reset(); });
  worker.join();
  EXPECT_FALSE(gone) << "deleted on the thread that let go";

  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!gone && std::chrono::steady_clock::now() < until)
    g_main_context_iteration(nullptr, FALSE);
  EXPECT_TRUE(gone);
  EXPECT_EQ(where, std::this_thread::get_id());

  // Let go on the main thread itself: deleted at once.
  gone = false;
  lirn_lib::shell::shared_on_main_thread(new Tracked{&gone, &where}).reset();
  EXPECT_TRUE(gone);
  g_main_context_release(nullptr);
}

}  // namespace

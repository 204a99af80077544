#include "core/log.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "platform/log.hpp"

namespace lirn::gateway::glog {
namespace {

// Lines wait this long to be written with the ones that follow; a full backlog makes
// writers wait for room rather than lose lines.
constexpr auto kBatchDelay = std::chrono::milliseconds(2);
constexpr std::size_t kMaxPending = 4 * 1024 * 1024;

std::atomic<int> g_level{static_cast<int>(LogLevel::error)};

struct Sink {
  std::mutex m;
  std::condition_variable wake;  // the writer: lines are pending
  std::condition_variable room;  // producers: the backlog was taken
  std::string pending;
  bool running = false;
  bool stopping = false;
  std::thread writer;
};

Sink& sink() {
  static Sink s;
  return s;
}

const char* name(LogLevel l) {
  switch (l) {
    case LogLevel::crit: return "crit";
    case LogLevel::error: return "error";
    case LogLevel::warn: return "warn";
    case LogLevel::info: return "info";
    case LogLevel::debug: return "debug";
  }
  return "?";
}

void emit(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void run_writer() {
  Sink& s = sink();
  std::string batch;
  std::unique_lock lk(s.m);
  for (;;) {
    s.wake.wait(lk, [&] { return s.stopping || !s.pending.empty(); });
    if (s.pending.empty()) return;  // stopping with nothing left
    if (!s.stopping) {
      lk.unlock();
      std::this_thread::sleep_for(kBatchDelay);
      lk.lock();
    }
    batch.clear();
    batch.swap(s.pending);
    s.room.notify_all();
    lk.unlock();
    emit(batch);
    lk.lock();
  }
}

}  // namespace

void set_level(LogLevel level) { g_level = static_cast<int>(level); }

bool enabled(LogLevel level) { return static_cast<int>(level) <= g_level.load(std::memory_order_relaxed); }

void write(LogLevel level, std::string_view message) {
  auto now = std::chrono::system_clock::now();
  auto t = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  // The stamp's second part is the same for many lines in a row.
  thread_local std::time_t stamp_second = -1;
  thread_local char stamp[32];
  if (t != stamp_second) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::strftime(stamp, sizeof stamp, "%d/%b/%Y:%H:%M:%S", &tm);
    stamp_second = t;
  }
  // Messages carry what requests and the database sent (targets, roles, error texts): escaped,
  // so a record is always exactly one line.
  std::string line = fmt::format("{}.{:03d} UTC [{}] {}\n", stamp, static_cast<int>(ms), name(level),
                                 lirn::log::escaped(message));

  Sink& s = sink();
  std::unique_lock lk(s.m);
  if (!s.running) {
    emit(line);
    return;
  }
  s.room.wait(lk, [&] { return s.pending.size() < kMaxPending || !s.running; });
  if (!s.running) {
    emit(line);
    return;
  }
  const bool was_empty = s.pending.empty();
  s.pending += line;
  if (was_empty) s.wake.notify_one();
}

void start() {
  Sink& s = sink();
  std::lock_guard lk(s.m);
  if (s.running) return;
  s.running = true;
  s.stopping = false;
  s.writer = std::thread(run_writer);
}

void stop() {
  Sink& s = sink();
  std::thread writer;
  {
    std::lock_guard lk(s.m);
    if (!s.running) return;
    s.stopping = true;
    s.wake.notify_one();
    writer = std::move(s.writer);
  }
  writer.join();
  std::lock_guard lk(s.m);
  if (!s.pending.empty()) emit(s.pending);  // lines added after the writer's last look
  s.pending.clear();
  s.running = false;
  s.room.notify_all();
}

}  // namespace lirn::gateway::glog

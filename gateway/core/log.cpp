#include "core/log.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace lirn::gateway::glog {
namespace {

std::atomic<int> g_level{static_cast<int>(LogLevel::error)};
std::mutex g_mutex;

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

}  // namespace

void set_level(LogLevel level) { g_level = static_cast<int>(level); }

bool enabled(LogLevel level) { return static_cast<int>(level) <= g_level.load(); }

void write(LogLevel level, std::string_view message) {
  auto now = std::chrono::system_clock::now();
  auto t = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%d/%b/%Y:%H:%M:%S", &tm);
  std::lock_guard lk(g_mutex);
  std::fprintf(stderr, "%s.%03d UTC [%s] %.*s\n", stamp, static_cast<int>(ms), name(level),
               static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
}

}  // namespace lirn::gateway::glog

/*
 * Gives tests LogCapture, which holds a lirn::log::Observer whose callback keeps every record
 * whose target equals target_ exactly, with its level and message. Records are appended under a
 * mutex, so lines, at and contains can read them while logging goes on in other threads.
 */
#pragma once
// Collects the log records of one target while alive.

#include <mutex>
#include <string>
#include <vector>

#include "platform/log.hpp"

namespace lirn_test {

class LogCapture {
 public:
  struct Line {
    lirn::log::Level level;
    std::string message;
  };
  // observer_ is declared last, so it is built after target_, m_ and lines_ and destroyed before
  // them, which the callback needs.
  explicit LogCapture(std::string target)
      : target_(std::move(target)), observer_([this](lirn::log::Level level, std::string_view t,
                                                     std::string_view message) {
          if (t != target_) return;
          std::lock_guard lk(m_);
          lines_.push_back({level, std::string(message)});
        }) {}

  // Returns a copy taken under the lock, so callers iterate without holding it.
  std::vector<Line> lines() const {
    std::lock_guard lk(m_);
    return lines_;
  }
  /// Messages at `level`.
  std::vector<std::string> at(lirn::log::Level level) const {
    std::vector<std::string> out;
    for (const auto& l : lines())
      if (l.level == level) out.push_back(l.message);
    return out;
  }
  bool contains(lirn::log::Level level, const std::string& message) const {
    for (const auto& m : at(level))
      if (m == message) return true;
    return false;
  }

 private:
  std::string target_;
  mutable std::mutex m_;
  std::vector<Line> lines_;
  lirn::log::Observer observer_;
};

}  // namespace lirn_test

#pragma once
// Collects log records while alive, from any thread: of one target, or of all targets.

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log.hpp"

namespace lirn_test {

class LogCapture {
 public:
  struct Line {
    lirn::log::Level level;
    std::string target;
    std::string message;
  };
  /// Records of `target` only; an empty target takes every record.
  explicit LogCapture(std::string target = {})
      : target_(std::move(target)), observer_([this](lirn::log::Level level, std::string_view t,
                                                     std::string_view message) {
          if (!target_.empty() && t != target_) return;
          std::lock_guard lk(m_);
          lines_.push_back({level, std::string(t), std::string(message)});
        }) {}

  std::vector<Line> lines() const {
    std::lock_guard lk(m_);
    return lines_;
  }
  /// Every message, in order.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& l : lines()) out.push_back(l.message);
    return out;
  }
  /// Messages at `level`.
  std::vector<std::string> at(lirn::log::Level level) const {
    std::vector<std::string> out;
    for (const auto& l : lines())
      if (l.level == level) out.push_back(l.message);
    return out;
  }
  bool contains(lirn::log::Level level, const std::string& message) const {
    auto m = at(level);
    return std::find(m.begin(), m.end(), message) != m.end();
  }
  /// Whether some message, at any level, is `message`.
  bool has(const std::string& message) const {
    auto m = messages();
    return std::find(m.begin(), m.end(), message) != m.end();
  }
  /// Whether some message starts with `prefix`.
  bool has_prefix(const std::string& prefix) const {
    for (const auto& l : lines())
      if (l.message.rfind(prefix, 0) == 0) return true;
    return false;
  }

 private:
  std::string target_;
  mutable std::mutex m_;
  std::vector<Line> lines_;
  lirn::log::Observer observer_;
};

}  // namespace lirn_test

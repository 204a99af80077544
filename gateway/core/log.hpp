#pragma once
// The gateway's log: one line per record on standard error, filtered by PGRST_LOG_LEVEL.

#include <string_view>

#include <fmt/format.h>

#include "core/config.hpp"

namespace lirn::gateway::glog {

void set_level(LogLevel level);
bool enabled(LogLevel level);
void write(LogLevel level, std::string_view message);

template <class... A>
void at(LogLevel level, fmt::format_string<A...> f, A&&... a) {
  if (enabled(level)) write(level, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace lirn::gateway::glog

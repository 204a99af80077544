#pragma once
// The gateway's log: one line per record on standard error (control characters and bytes
// that are not UTF-8 escaped), filtered by PGRST_LOG_LEVEL.
// Once started, lines are written in batches by a thread of their own, so a request never
// waits for the terminal or pipe behind standard error (unless the backlog is large).

#include <string_view>

#include <fmt/format.h>

#include "core/config.hpp"

namespace lirn::gateway::glog {

void set_level(LogLevel level);
bool enabled(LogLevel level);
void write(LogLevel level, std::string_view message);
/// Starts the writer thread; until then lines are written at once.
void start();
/// Writes what is pending and stops the writer thread; later lines are written at once.
void stop();

template <class... A>
void at(LogLevel level, fmt::format_string<A...> f, A&&... a) {
  if (enabled(level)) write(level, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace lirn::gateway::glog

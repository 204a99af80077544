#pragma once
// Levelled logging with per-module targets ("lirn_lib::commands"); records go to standard
// output and, once a directory is set, to a log file.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace lirn::log {

enum class Level { error, warn, info, debug };

/// Adds the log file `<dir>/<file_name>`; the directory is created when missing. A full file
/// is renamed with a number before its extension ("lirn.1.log") and a new one begun.
void init_file(const std::filesystem::path& dir, std::string_view file_name);
void set_level(Level level);
void write(Level level, std::string_view target, std::string_view message);

/// `text` fit for one log line: control characters (a newline included) become "\n", "\t"
/// or "\xHH", bytes that are not UTF-8 "\xHH", and a backslash "\\", so what a request or a
/// file name carries can never start a record of its own or pass for an escape.
std::string escaped(std::string_view text);

/// Observes every record while alive (tests read log lines through it).
class Observer {
 public:
  using Fn = std::function<void(Level, std::string_view target, std::string_view message)>;
  explicit Observer(Fn fn);
  ~Observer();
  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;

 private:
  unsigned long id_;
};

template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::error, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::info, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::debug, target, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace lirn::log

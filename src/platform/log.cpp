/*
 * Keeps one process-wide spdlog logger that writes to standard output and, on request, to a
 * rotating file, and filters records by a level that can be changed at run time. A single `State`
 * behind a mutex holds the logger, the threshold and the observers, keyed by an id that only
 * increases. Every public function takes that mutex, so observer callbacks run under it and must
 * not log or register observers, since the mutex is not recursive. `escaped` turns arbitrary bytes
 * into single-line printable text.
 */
#include "platform/log.hpp"

#include <map>
#include <memory>
#include <mutex>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace lirn::log {
namespace {

// Guarded by `m`. `next_id` starts at 1 and is never reused, so an erased observer's id cannot
// collide with a live one.
struct State {
  std::mutex m;
  std::shared_ptr<spdlog::logger> logger;
  std::map<unsigned long, Observer::Fn> observers;
  unsigned long next_id = 1;
  Level level = Level::info;
};

// The file rotates so that a chatty plugin or a long session cannot fill the disk: at most
// this many bytes in the current file and in each of the older ones kept beside it.
constexpr std::size_t kLogFileBytes = 10u << 20;
// With 10 MiB per file, at most four files, about 40 MiB, stay on disk.
constexpr std::size_t kOlderLogFiles = 3;

// spdlog itself passes every level, so filtering happens only in `write`. Records at info and
// above are flushed at once, while debug records may wait in the buffer.
State& state() {
  static State* s = [] {
    auto* st = new State;  // never destroyed: records may be written during exit
    auto sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    st->logger = std::make_shared<spdlog::logger>("lirn", sink);
    st->logger->set_pattern("[%Y-%m-%d][%H:%M:%S.%e][%l] %v");
    st->logger->set_level(spdlog::level::trace);
    st->logger->flush_on(spdlog::level::info);
    return st;
  }();
  return *s;
}

spdlog::level::level_enum to_spd(Level l) {
  switch (l) {
    case Level::error: return spdlog::level::err;
    case Level::warn: return spdlog::level::warn;
    case Level::info: return spdlog::level::info;
    case Level::debug: return spdlog::level::debug;
  }
  return spdlog::level::info;
}

}  // namespace

// A failure to create the directory is ignored here and shows up when the sink fails to open. Each
// call adds another sink, and the lock keeps the sink list from changing while `write` logs.
void init_file(const std::filesystem::path& dir, std::string_view file_name) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  auto& s = state();
  std::lock_guard lk(s.m);
  try {
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>((dir / file_name).string(), kLogFileBytes,
                                                                       kOlderLogFiles);
    sink->set_pattern("[%Y-%m-%d][%H:%M:%S.%e][%l] %v");
    s.logger->sinks().push_back(std::move(sink));
  } catch (const spdlog::spdlog_ex& e) {
    s.logger->error("[lirn_lib] Failed to open the log file in {}: {}", dir.string(), e.what());
  }
}

// For example, `a<TAB>b` becomes `a\tb`, a lone 0xFF byte becomes `\xff`, `é` (C3 A9) is kept, and
// U+0085 (C2 85) becomes `\xc2\x85`.
std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto hex = [&out](unsigned char b) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += "\\x";
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  };
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    unsigned char b = s[i];
    if (b < 0x80) {
      if (b == '\\') out += "\\\\";
      else if (b == '\n') out += "\\n";
      else if (b == '\r') out += "\\r";
      else if (b == '\t') out += "\\t";
      else if (b < 0x20 || b == 0x7F) hex(b);
      else out += static_cast<char>(b);
      ++i;
      continue;
    }
    // The length and smallest code point of a sequence led by `b`; anything else is one bad byte.
    std::size_t len = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    // Lead bytes C0 and C1 are excluded above, because they could only start overlong two-byte
    // forms.
    char32_t cp = len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
    // A sequence cut off by the end of the text counts as bad.
    bool ok = len != 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      ok = (s[i + k] & 0xC0) == 0x80;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    ok = ok && !(len == 3 && cp < 0x800) && !(len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) &&
         !(cp >= 0xD800 && cp <= 0xDFFF);
    // Only the lead byte is escaped. The following bytes are examined again on their own, and a
    // stray continuation byte (80–BF) gets no length, so it is escaped too.
    if (!ok) {
      hex(b);
      ++i;
      continue;
    }
    if (cp >= 0x80 && cp <= 0x9F) {
      hex(s[i]);  // C1 controls: both bytes, visibly
      hex(s[i + 1]);
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

void set_level(Level level) {
  auto& s = state();
  std::lock_guard lk(s.m);
  s.level = level;
}

void write(Level level, std::string_view target, std::string_view message) {
  auto& s = state();
  std::lock_guard lk(s.m);
  for (auto& [id, fn] : s.observers) fn(level, target, message);
  // Levels are ordered from error to debug, so a larger value is more verbose. Observers see every
  // record, even ones the threshold drops.
  if (static_cast<int>(level) > static_cast<int>(s.level)) return;
  s.logger->log(to_spd(level), "[{}] {}", target, message);
}

// Registration and removal take the same lock as `write`, so a callback is never called after its
// observer's destructor has returned.
Observer::Observer(Fn fn) {
  auto& s = state();
  std::lock_guard lk(s.m);
  id_ = s.next_id++;
  s.observers.emplace(id_, std::move(fn));
}

Observer::~Observer() {
  auto& s = state();
  std::lock_guard lk(s.m);
  s.observers.erase(id_);
}

}  // namespace lirn::log

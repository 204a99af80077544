/*
 * Builds the parts of a crash envelope: random hex ids, UTC timestamps to the millisecond, the
 * JSON of session updates and fatal events, and the envelope text itself. session_update and
 * fatal_event return JSON objects. envelope frames a header line, then puts before each item's
 * payload a line that gives the item's type and its byte length.
 */
#include "platform/crash/envelope.hpp"

#include <sys/utsname.h>

#include <ctime>
#include <random>

#include <fmt/format.h>

namespace lirn::platform::crash::detail {

std::string random_hex(std::size_t bytes) {
  // Each thread gets its own generator, seeded once from random_device, so threads share no
  // generator state; each byte is the low 8 bits of one draw.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string out;
  out.reserve(bytes * 2);
  for (std::size_t i = 0; i < bytes; ++i)
    out += fmt::format("{:02x}", static_cast<unsigned>(rng() & 0xff));
  return out;
}

std::string new_event_id() { return random_hex(16); }

std::string new_session_id() {
  std::string h = random_hex(16);
  // Index 12 is the first digit of the third group and index 16 the first digit of the fourth,
  // which are the UUID version and variant positions. The variant digit keeps its low two bits and
  // gets binary 10 above them, so 'c' (12, low bits 00) becomes '8'.
  h[12] = '4';                                                   // version 4
  h[16] = "89ab"[std::stoi(h.substr(16, 1), nullptr, 16) & 3];  // variant 10xx
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20);
}

std::string rfc3339(Clock::time_point t) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  // Example: 1700000000123 ms gives 1700000000 seconds for gmtime_r, and ms % 1000 prints the
  // fraction as ".123Z".
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000);
}

nlohmann::json session_update(const Session& s, bool init, std::string_view status,
                              Clock::time_point now, std::string_view release,
                              std::string_view environment) {
  const double duration = std::chrono::duration<double>(now - s.started).count();
  nlohmann::json j = {
      {"sid", s.sid},
      {"init", init},
      {"started", rfc3339(s.started)},
      {"timestamp", rfc3339(now)},
      {"status", status},
      {"errors", s.errors},
      {"attrs", {{"release", release}, {"environment", environment}}},
  };
  // Only updates after the first carry duration, in seconds as a double; if the clock moved back,
  // the value is 0 instead of a negative number.
  if (!init) j["duration"] = duration < 0 ? 0.0 : duration;
  return j;
}

nlohmann::json fatal_event(const std::string& event_id, const ExceptionInfo& e,
                           Clock::time_point when, std::string_view release,
                           std::string_view environment, const nlohmann::json& breadcrumbs) {
  nlohmann::json mechanism = {{"type", e.mechanism}, {"handled", false}};
  // meta is left out when it is null, which is the ExceptionInfo default.
  if (!e.meta.is_null()) mechanism["meta"] = e.meta;
  nlohmann::json os = {{"name", "Linux"}};
  utsname u{};
  // If uname fails, the os context holds only the name.
  if (uname(&u) == 0) {
    os["kernel_version"] = u.release;
    os["machine"] = u.machine;
  }
  nlohmann::json j = {
      {"event_id", event_id},
      {"timestamp", rfc3339(when)},
      {"platform", "native"},
      {"level", "fatal"},
      {"release", release},
      {"environment", environment},
      {"sdk", {{"name", "lirn.native"}, {"version", "0.1.0"}}},
      {"contexts", {{"os", os}}},
      {"exception",
       {{"values", nlohmann::json::array({{{"type", e.type},
                                           {"value", e.value},
                                           {"mechanism", mechanism}}})}}},
  };
  // Breadcrumbs are attached only when they form an array with at least one entry.
  if (breadcrumbs.is_array() && !breadcrumbs.empty())
    j["breadcrumbs"] = {{"values", breadcrumbs}};
  return j;
}

std::string envelope(const nlohmann::json& header, const std::vector<Item>& items) {
  std::string out = header.dump() + "\n";
  for (const auto& item : items) {
    // length is the payload's byte count, so a reader can find the end of a payload that itself
    // contains newlines.
    out += nlohmann::json{{"type", item.type}, {"length", item.payload.size()}}.dump();
    out += "\n";
    out += item.payload;
    out += "\n";
  }
  return out;
}

}  // namespace lirn::platform::crash::detail

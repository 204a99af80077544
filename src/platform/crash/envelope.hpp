#pragma once
// Envelope building blocks: ids, timestamps, session updates, events and the envelope text.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace lirn::platform::crash::detail {

using Clock = std::chrono::system_clock;

std::string random_hex(std::size_t bytes);
std::string new_event_id();    // 32 hex digits
std::string new_session_id();  // UUID with dashes
std::string rfc3339(Clock::time_point t);

struct Session {
  std::string sid;
  Clock::time_point started;
  int errors = 0;
};

/// A session update; `init` marks the first one of the session.
nlohmann::json session_update(const Session& s, bool init, std::string_view status,
                              Clock::time_point now, std::string_view release,
                              std::string_view environment);

struct ExceptionInfo {
  std::string type;
  std::string value;
  std::string mechanism;  // "signalhandler", "terminate"
  nlohmann::json meta = nullptr;
};

nlohmann::json fatal_event(const std::string& event_id, const ExceptionInfo& e,
                           Clock::time_point when, std::string_view release,
                           std::string_view environment, const nlohmann::json& breadcrumbs);

struct Item {
  std::string type;
  std::string payload;
};

/// Header line, then each item's header line and payload.
std::string envelope(const nlohmann::json& header, const std::vector<Item>& items);

}  // namespace lirn::platform::crash::detail

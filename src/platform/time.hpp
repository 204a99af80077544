#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace lirn::platform {

using UtcTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

/// Now, at the database's precision (microseconds).
UtcTime utc_now();

/// A timestamptz as PostgreSQL writes it ("2024-05-01 12:00:00.123456+02", ISO DateStyle)
/// or as RFC 3339 text ("2024-05-01T12:00:00Z").
Result<UtcTime> parse_timestamptz(std::string_view text);

/// RFC 3339 in UTC with microseconds: "2024-05-01T12:00:00.123456Z".
std::string format_rfc3339(UtcTime t);

}  // namespace lirn::platform

#pragma once
// Crash reporting: release-health sessions and reports of fatal signals and uncaught
// exceptions, sent as envelopes to the DSN's endpoint.

#include <string>

#include "platform/result.hpp"

namespace lirn::platform::crash {

struct Options {
  std::string dsn;      // empty: reporting disabled
  std::string release;  // "lirn@0.1.0"
};

/// Keeps reporting alive; destroying it flushes queued envelopes (at most 2 s).
class Guard {
 public:
  Guard() = default;
  Guard(Guard&&) noexcept;
  Guard& operator=(Guard&&) noexcept;
  ~Guard();
  bool active() const noexcept { return active_; }

 private:
  friend Result<Guard> init(const Options& options);
  bool active_ = false;
};

/// A malformed DSN gives an error whose text begins "invalid value for DSN".
Result<Guard> init(const Options& options);

/// What the web views' bridge forwards.
void add_breadcrumb(const std::string& breadcrumb_json);
void capture_envelope(const std::string& envelope);

}  // namespace lirn::platform::crash

#pragma once
// Crash reporting: release-health sessions and reports of fatal signals and uncaught
// exceptions, sent as envelopes to the DSN's endpoint.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace lirn::platform::crash {

struct Options {
  std::string dsn;      // empty: reporting disabled
  std::string release;  // "lirn@0.1.0"
  // A fatal signal's report is written here by the handler and sent at the next start;
  // empty: fatal signals are not reported.
  std::filesystem::path spool_dir;
  std::string environment = "production";
  std::size_t max_breadcrumbs = 100;
  std::chrono::milliseconds shutdown_timeout{2000};
};

/// Keeps reporting alive; destroying it closes the session and flushes queued envelopes
/// (at most `shutdown_timeout`).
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

/// Opens the run's session and installs the fatal-signal and uncaught-exception reporters.
/// An empty DSN gives an inactive guard; a malformed one an error whose text begins
/// "invalid value for DSN". Only one guard is active at a time.
Result<Guard> init(const Options& options);

/// What the web views' bridge forwards: a breadcrumb object (JSON text) and a whole
/// envelope. Both are dropped quietly while reporting is off.
Status add_breadcrumb(const std::string& breadcrumb_json);
Status capture_envelope(const std::string& envelope);

/// Reports a task that ended with `message` while the process carries on (the initialisation
/// task's failure). Dropped quietly while reporting is off.
void capture_panic(std::string_view message);

/// The bridge's two commands, "breadcrumb" ({"breadcrumb": {...}}) and "envelope"
/// ({"envelope": "<text>"}), for the shell to call once it has checked the caller.
Status handle_bridge_command(std::string_view command, const nlohmann::json& args);

/// A parsed DSN: scheme://public_key@host[:port][/path]/project_id.
struct Dsn {
  std::string scheme;
  std::string public_key;
  std::string host;
  std::optional<unsigned> port;
  std::string path;  // "" or "/prefix"
  std::string project_id;

  std::string envelope_url() const;
  /// The DSN with its key masked, for logs.
  std::string redacted() const;
};

Result<Dsn> parse_dsn(std::string_view text);

}  // namespace lirn::platform::crash

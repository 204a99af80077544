#pragma once
// Fatal-signal reports. The handler may only use async-signal-safe calls, so it writes a
// small report prepared at install time to the spool directory; the next start sends it.

#include <string>

namespace lirn::platform::crash::detail {

/// `spool_file` is the report's path, `prefix` the lines the handler writes before the
/// signal's own ("signal <n>", "time <unix seconds>").
void install_signal_handlers(const std::string& spool_file, const std::string& prefix);
void remove_signal_handlers();

/// Set once a fatal report has been made another way (an uncaught exception), so the abort
/// that follows is not reported a second time.
void mark_reported() noexcept;

/// The signal's name ("SIGSEGV"), or "" when it is not one we handle.
const char* signal_name(int sig) noexcept;

}  // namespace lirn::platform::crash::detail

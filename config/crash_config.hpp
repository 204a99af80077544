#pragma once
// The crash-reporting client's options from the configuration.

#include "platform/crash/crash.hpp"

namespace lirn::config {

/// DSN from the endpoint settings, release "lirn@0.1.0", spool directory
/// `$XDG_STATE_HOME/<bundle id>/crash` (else `~/.local/state/<bundle id>/crash`).
platform::crash::Options crash_options();

}  // namespace lirn::config

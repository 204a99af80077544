#pragma once
// The desktop's own services that pages reach through the service channel: dialogs,
// notifications, the keychain and the updater.

#include <span>

#include "lib/app.hpp"
#include "shell/service_call.hpp"

namespace lirn_lib::shell {

std::span<const ServiceEntry> desktop_services() noexcept;

/// Hands the services the runtime for their blocking work and records the executable this
/// process started from (an update may move it later). Once, at start, before any window.
void init_desktop_services(App& app);

}  // namespace lirn_lib::shell

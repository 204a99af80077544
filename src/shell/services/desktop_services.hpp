#pragma once
// The desktop's own services that pages reach through the service channel: dialogs,
// notifications, the keychain and the updater.

#include <span>

#include "shell/service_call.hpp"

namespace lirn_lib::shell {

std::span<const ServiceEntry> desktop_services() noexcept;

}  // namespace lirn_lib::shell

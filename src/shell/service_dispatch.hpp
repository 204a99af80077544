#pragma once
// Routes a page's service call, after the grant check, to the handler that serves it: the
// shell's own table (windows, web views, events, opener, process, logging, crash bridge) or
// the desktop services (dialogs, notifications, keychain, updater).

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/service_call.hpp"

namespace lirn_lib::shell {

/// The rejection of a call that the grants do not allow: names "service.command".
std::string not_granted_error(std::string_view service, std::string_view command);
/// The rejection of a granted command that no handler serves here.
std::string not_available_error(std::string_view service, std::string_view command);

/// The shell's own service commands.
std::span<const ServiceEntry> shell_services() noexcept;

/// The handler of `service`'s `command`, or null.
ServiceHandler find_service(std::string_view service, std::string_view command) noexcept;

/// Checks the grants for the page of `origin` in `call.window_label` and runs the handler on
/// the calling (main) thread, or rejects through `call.reply`.
void dispatch_service(std::string_view origin, std::string_view service,
                      std::string_view command, ServiceCall call);

}  // namespace lirn_lib::shell

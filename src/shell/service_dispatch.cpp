/*
 * Checks a page's call against the grants, finds its handler in the shell's table and then in the
 * desktop table, and runs it on the calling thread. Each rejection answers through call.reply once
 * and returns without reaching a handler.
 */
#include "shell/service_dispatch.hpp"

#include <fmt/format.h>

#include "config/grants.hpp"
#include "platform/log.hpp"
#include "shell/services/desktop_services.hpp"

namespace lirn_lib::shell {

// Text from pages goes into log lines escaped: a page cannot forge or split them.
using lirn::log::escaped;

namespace {

constexpr std::string_view kTarget = "lirn_lib::shell";

ServiceHandler find_in(std::span<const ServiceEntry> table, std::string_view service,
                       std::string_view command) noexcept {
  for (const auto& e : table)
    if (e.service == service && e.command == command) return e.handler;
  return nullptr;
}

}  // namespace

std::string not_granted_error(std::string_view service, std::string_view command) {
  return fmt::format("{}.{} not allowed: the command is not granted to this window", service,
                     command);
}

std::string not_available_error(std::string_view service, std::string_view command) {
  return fmt::format("{}.{} is not available in this shell", service, command);
}

ServiceHandler find_service(std::string_view service, std::string_view command) noexcept {
  // The shell's table is searched first, so an entry there shadows a desktop entry with the same
  // service and command.
  if (auto h = find_in(shell_services(), service, command)) return h;
  return find_in(desktop_services(), service, command);
}

void dispatch_service(std::string_view origin, std::string_view service,
                      std::string_view command, ServiceCall call) {
  // The grant check comes before the lookup, so an ungranted command is refused as not granted
  // whether or not any handler serves it.
  if (!lirn::config::is_granted(call.window_label, origin, service, command)) {
    lirn::log::warn(kTarget, "Refused {}.{} from window {}", escaped(service), escaped(command),
                    escaped(call.window_label));
    call.reply(lirn::platform::error(not_granted_error(service, command)));
    return;
  }
  ServiceHandler handler = find_service(service, command);
  if (!handler) {
    call.reply(lirn::platform::error(not_available_error(service, command)));
    return;
  }
  // Missing arguments arrive as null and become an empty object. Any other non-object is rejected,
  // so handlers always receive an object.
  if (call.args.is_null()) call.args = commands::Json::object();
  if (!call.args.is_object()) {
    call.reply(lirn::platform::errorf("{}.{}: the arguments are not an object", service, command));
    return;
  }
  handler(std::move(call));
}

}  // namespace lirn_lib::shell

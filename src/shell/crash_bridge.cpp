#include "shell/crash_bridge.hpp"

#include "platform/crash/crash.hpp"

namespace lirn_lib::shell {
namespace {

void forward(std::string_view command, ServiceCall& call) {
  auto status = lirn::platform::crash::handle_bridge_command(command, call.args);
  if (status)
    call.reply(commands::Json());
  else
    call.reply(std::move(status).take_error());
}

}  // namespace

void crash_breadcrumb(ServiceCall call) { forward("breadcrumb", call); }
void crash_envelope(ServiceCall call) { forward("envelope", call); }

}  // namespace lirn_lib::shell

/*
 * Downloads the plugins from the registry into the data directory. The directory is copied out
 * under the state lock, which is released before the transfer; the answer is {"success": true} or
 * the failure.
 */
#include "commands/commands.hpp"
#include "plugins/registry.hpp"

namespace lirn_lib::commands {

Task<Answer> download_plugins(SharedAppState state) {
  std::string data_dir;
  {
    LIRN_CO_TRY(guard, co_await utils::lock_state(state));
    data_dir = guard->data_dir;
  }
  auto done = co_await plugins::download_plugins(lirn::platform::Runtime::current(), data_dir,
                                                 plugins::registry_base_url());
  if (!done) co_return std::move(done).take_error();
  co_return Json{{"success", true}};
}

}  // namespace lirn_lib::commands

/*
 * Lists the plugins found under the data directory by plugins::get_plugins, as a JSON array of
 * their answer forms.
 */
#include "commands/commands.hpp"
#include "plugins/catalogue.hpp"

namespace lirn_lib::commands {

// data_dir is copied inside the inner scope, so the lock is released before the blocking scan.
Task<Answer> get_plugins_list(SharedAppState state) {
  std::string data_dir;
  {
    LIRN_CO_TRY(guard, co_await utils::lock_state(state));
    data_dir = guard->data_dir;
  }
  auto scan = [data_dir] { return plugins::get_plugins(data_dir); };
  auto entries = co_await lirn::platform::Runtime::current().blocking(std::move(scan));
  if (!entries) co_return std::move(entries).take_error();
  Json out = Json::array();
  for (const auto& entry : *entries) out.push_back(plugins::to_json(entry));
  co_return out;
}

}  // namespace lirn_lib::commands

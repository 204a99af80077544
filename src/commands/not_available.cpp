// Commands whose bodies are still to be built answer that they are not available yet.
#include "commands/commands.hpp"

namespace lirn_lib::commands {

Answer not_available(std::string_view command) {
  return lirn::platform::errorf("Command {} is not available yet", command);
}

Task<Answer> run_plugin(SharedAppState, std::string, std::optional<Json>) {
  co_return not_available("run_plugin");
}

}  // namespace lirn_lib::commands

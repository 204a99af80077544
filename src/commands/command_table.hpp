#pragma once

#include <span>
#include <string_view>

#include "commands/invocation.hpp"
#include "lib/app.hpp"
#include "platform/runtime.hpp"

namespace lirn_lib::commands {

enum class Mode { sync, async };

struct CommandEntry {
  std::string_view name;
  Mode mode;
  Answer (*sync_body)(App&, const Json& args);
  lirn::platform::Task<Answer> (*async_body)(App&, const Json& args);
};

/// The whole IPC command set.
std::span<const CommandEntry> command_table();

/// Exact, case-sensitive lookup; names outside 5 to 24 bytes are refused unread.
const CommandEntry* find_command(std::string_view name);

}  // namespace lirn_lib::commands

#pragma once

#include "commands/invocation.hpp"
#include "lib/app.hpp"

namespace lirn_lib::commands {

/// The shell's invoke handler: true when it took the call (answered it, or handed it to a
/// task that will), false when the name is not a command (the call is left unanswered).
bool dispatch_command(App& app, Invocation invocation);

/// What the shell does with every call: dispatch it, or reject it as not found.
void invoke(App& app, Invocation invocation);

}  // namespace lirn_lib::commands

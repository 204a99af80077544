#pragma once
// The process's start-up: crash reporting, the shell with its services, the application
// context and the event loop (lirn_lib::run, which main calls).

#include <string>
#include <vector>

namespace lirn_lib {

/// The process's start-up sequence on the main thread; returns when the event loop ends.
void run();

/// The process's own arguments (from /proc/self/cmdline), program name first.
std::vector<std::string> process_arguments();

}  // namespace lirn_lib

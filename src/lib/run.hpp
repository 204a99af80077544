#pragma once

namespace lirn_lib {

/// The process's start-up sequence on the main thread; returns when the event loop ends.
void run();

}  // namespace lirn_lib

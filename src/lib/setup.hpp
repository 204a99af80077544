#pragma once

#include "lib/app.hpp"
#include "platform/runtime.hpp"

namespace lirn_lib {

/// The initialisation task: resolves and creates the data directory, then installs AppState.
/// Returns the reason when it stops early (also logged).
lirn::platform::Task<lirn::platform::Status> setup(App& app);

}  // namespace lirn_lib

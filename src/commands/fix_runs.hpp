#pragma once

#include "platform/result.hpp"
#include "platform/runtime.hpp"
#include "utils/app_state.hpp"

namespace lirn_lib::commands {

/// Cancels every run the table shows as "running" whose process is gone or no longer runs
/// from the data directory.
lirn::platform::Task<lirn::platform::Status> fix_runs(utils::SharedAppState state);

}  // namespace lirn_lib::commands

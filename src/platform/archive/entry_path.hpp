#pragma once

#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace lirn::platform::archive {

/// The path of an archive entry made relative and free of "." and ".." (an empty result is
/// the target itself). An absolute path, or one that climbs above the target, is an error that
/// names the entry.
Result<std::string> entry_relative_path(std::string_view name);

}  // namespace lirn::platform::archive

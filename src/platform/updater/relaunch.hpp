#pragma once
// Restarting the application: the process image is replaced by the executable at `path`
// (the installed one, which an update may have replaced since this process started).

#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace lirn::platform::updater {

/// The executable this process was started from and its arguments, read once at the first
/// call; call it early, before an update can move the tree.
const std::filesystem::path& started_executable();
const std::vector<std::string>& started_arguments();

/// Marks every descriptor above 2 close-on-exec and executes `path` with `args` (args[0]
/// included). Returns only when the exec failed.
Status relaunch(const std::filesystem::path& path, const std::vector<std::string>& args);

}  // namespace lirn::platform::updater

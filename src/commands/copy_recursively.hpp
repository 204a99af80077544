#pragma once
// The folder copy of the installing commands, and their checks on where paths lead.

#include <filesystem>
#include <string>

#include "platform/result.hpp"

namespace lirn_lib::commands {

/// Copies a folder tree; links are re-created with the same target text, never followed.
/// Stops at the first failure, leaving what was copied. A destination inside the source (or
/// the source itself), and a source holding a link that check_folder_links refuses, are
/// refused before anything is made.
lirn::platform::Status copy_recursively(const std::filesystem::path& source,
                                        const std::filesystem::path& destination);

/// Refuses, naming it, a link in the folder tree whose target is absolute, climbs above the
/// folder, or has a ".." after a name: its copy could lead out of the copied folder.
lirn::platform::Status check_folder_links(const std::filesystem::path& source);

/// Whether `inner` is `outer` or lies inside it, links resolved.
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

/// Refuses an entry file that is not a path inside `plugin_dir` (an absolute path, or one
/// whose ".." climbs out): the run would start a script from elsewhere.
lirn::platform::Status check_entry_file(const std::filesystem::path& plugin_dir, const std::string& entry_file);

}  // namespace lirn_lib::commands

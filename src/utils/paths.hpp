#pragma once

#include <filesystem>

#include "platform/proctable/proctable.hpp"

namespace lirn_lib::utils {

/// Whether `path` is `dir` or inside it, comparing whole path components.
bool lies_under(const std::filesystem::path& path, const std::filesystem::path& dir);

/// Whether the process's working directory, executable or root (in this order, each only
/// when disclosed) lies under `canonical_dir`.
bool runs_from(const lirn::platform::proctable::ProcessEntry& process,
               const std::filesystem::path& canonical_dir);

}  // namespace lirn_lib::utils

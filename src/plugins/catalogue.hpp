#pragma once
// The store catalogue: the manifests of the folders under `<data dir>/store`.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/result.hpp"
#include "plugins/manifest.hpp"

namespace lirn_lib::plugins {

/// Permission id to the description shown to the user; built once, read-only after.
const std::unordered_map<std::string_view, std::string_view>& PERMISSION_INFO();

/// The permission list shown for a product block: "create-collection" first, then each
/// known id of the block in its order (repeats kept, unknown ids dropped).
std::vector<PermissionInfo> permission_list(const LirnConfig* block);

/// Scans `<data_dir>/store` anew: one entry per folder whose manifest reads; a missing store
/// is the empty list, a store that cannot be listed is the error.
Result<std::vector<PluginMetadata>> get_plugins(const std::string& data_dir);

}  // namespace lirn_lib::plugins

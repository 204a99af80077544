#pragma once
// Replacing the installed application tree: the new tree is unpacked beside the old one and
// the two are swapped with one rename, so a failure at any step leaves the old tree in use.
// Blocks: run it on the blocking pool.

#include <filesystem>
#include <string_view>

#include "platform/archive/extract.hpp"
#include "platform/result.hpp"

namespace lirn::platform::updater {

/// Unpacks `archive` (the tree's contents at its top level) into a fresh directory beside
/// `tree`, checks that it holds the executable `executable_name`, then exchanges it with
/// `tree` atomically and removes the old tree. Until the exchange nothing of `tree` changes;
/// on failure the unpacked files are removed.
Status replace_tree(const std::filesystem::path& archive, archive::Format format,
                    const std::filesystem::path& tree, std::string_view executable_name);

}  // namespace lirn::platform::updater

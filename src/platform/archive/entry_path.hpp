#pragma once

#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace lirn::platform::archive {

/// The path of an archive entry made relative and free of "." and ".." (an empty result is
/// the target itself). An absolute path, or one that climbs above the target, is an error that
/// names the entry.
Result<std::string> entry_relative_path(std::string_view name);

/// Where a symbolic link leads, by its target text alone, from a folder `depth` levels below
/// the top of a tree.
enum class LinkReach {
  inside,
  outside,            // absolute, empty, or climbing above the top
  climbs_after_name,  // a ".." after a name: it leaves wherever that name leads
};

/// On disk each name of a target is followed before the ".." after it, so "y/../x" climbs out
/// of wherever "y" leads, which text cannot tell and a later entry may change. A target made
/// of ".." first and names after stays inside once every link in the tree is held to this, in
/// any order they are made: the ".." climb real folders, and each name is a real entry or a
/// link that stays inside.
LinkReach link_reach(std::size_t depth, std::string_view target);

}  // namespace lirn::platform::archive

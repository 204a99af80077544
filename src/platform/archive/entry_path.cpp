/*
 * Normalises archive entry paths and judges symbolic-link targets by scanning their
 * slash-separated parts, skipping empty and "." parts. entry_relative_path collapses each ".."
 * against a stack of kept names, and link_reach spends each leading ".." against the link's folder
 * depth.
 */
#include "platform/archive/entry_path.hpp"

#include <vector>

namespace lirn::platform::archive {

Result<std::string> entry_relative_path(std::string_view name) {
  if (name.empty()) return error("Archive entry with an empty path");
  if (name.front() == '/') return errorf("Archive entry \"{}\" has an absolute path", name);
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  // Looping while at equals the size lets a trailing part be seen; for example "a/../b" keeps [b],
  // and "a/.." leaves nothing, which is the target itself.
  while (at <= name.size()) {
    std::size_t slash = name.find('/', at);
    if (slash == std::string_view::npos) slash = name.size();
    std::string_view part = name.substr(at, slash - at);
    at = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) {
        return errorf("Archive entry \"{}\" would be written outside the target directory", name);
      }
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (auto p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

LinkReach link_reach(std::size_t depth, std::string_view target) {
  if (target.empty() || target.front() == '/') return LinkReach::outside;
  bool named = false;
  std::size_t at = 0;
  while (at <= target.size()) {
    std::size_t slash = target.find('/', at);
    if (slash == std::string_view::npos) slash = target.size();
    std::string_view part = target.substr(at, slash - at);
    at = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      named = true;
    } else if (named) {
      return LinkReach::climbs_after_name;
    } else if (depth-- == 0) {
      return LinkReach::outside;
    }
  }
  return LinkReach::inside;
}

}  // namespace lirn::platform::archive

#include "commands/copy_recursively.hpp"

#include <optional>

#include <fmt/format.h>

#include "lib/prelude.hpp"
#include "platform/archive/entry_path.hpp"

namespace lirn_lib::commands {

namespace {

using lirn::platform::archive::LinkReach;

// A link is copied as its text, which the copy reads from its own folder: a target that leaves
// the source folder would leave the plugin directory too, and the plugin, allowed to read that
// directory, would read whatever the link names.
Status check_link(const fs::path& link, const fs::path& target, std::size_t depth) {
  switch (lirn::platform::archive::link_reach(depth, target.native())) {
    case LinkReach::inside:
      return {};
    case LinkReach::outside:
      return errorf("The symbolic link {} points to {}, outside the plugin folder", link.string(),
                    target.string());
    case LinkReach::climbs_after_name:
      break;
  }
  return errorf("The symbolic link {} points to {}, whose \"..\" after a name can lead outside the plugin folder",
                link.string(), target.string());
}

// Calls `each(entry path, its path below the top, its status, its depth)` for every entry
// below `source`, in the order the file system lists them; links are not followed.
template <class Each>
Status walk(const fs::path& source, const fs::path& below, std::size_t depth, Each& each) {
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  if (ec) return error(ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return error(ec.message());
    auto st = it->symlink_status(ec);
    if (ec) return error(ec.message());
    const fs::path rel = below / it->path().filename();
    LIRN_CHECK(each(it->path(), rel, st, depth));
    if (fs::is_directory(st)) LIRN_CHECK(walk(it->path(), rel, depth + 1, each));
  }
  if (ec) return error(ec.message());
  return {};
}

// Only a refused link fails the check: an entry that cannot be read is left for the copy to
// report where it meets it, after what comes before it was copied.
Status check_tree(const fs::path& source) {
  std::optional<Status> refused;
  auto each = [&](const fs::path& from, const fs::path&, fs::file_status st, std::size_t depth) -> Status {
    if (!fs::is_symlink(st)) return {};
    std::error_code ec;
    fs::path target = fs::read_symlink(from, ec);
    if (ec) return error(ec.message());
    Status checked = check_link(from, target, depth);
    if (!checked) refused = checked;
    return checked;
  };
  (void)walk(source, {}, 0, each);
  return refused ? *refused : Status{};
}

Status copy_tree(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return error(ec.message());
  auto each = [&](const fs::path& from, const fs::path& rel, fs::file_status st, std::size_t depth) -> Status {
    const fs::path to = destination / rel;
    std::error_code ec;
    if (fs::is_symlink(st)) {
      fs::path target = fs::read_symlink(from, ec);
      if (ec) return error(ec.message());
      // Again here: the source folder may have changed since it was checked.
      LIRN_CHECK(check_link(from, target, depth));
      fs::create_symlink(target, to, ec);
    } else if (fs::is_directory(st)) {
      fs::create_directories(to, ec);
    } else {
      fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    }
    if (ec) return error(ec.message());
    return {};
  };
  return walk(source, {}, 0, each);
}

// The path with links resolved as far as it exists, so two spellings of a folder compare equal.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(fs::absolute(p, ec), ec);
  return ec ? fs::absolute(p, ec).lexically_normal() : r;
}

}  // namespace

bool path_within(const fs::path& inner, const fs::path& outer) {
  const fs::path a = resolved(inner), b = resolved(outer);
  auto ai = a.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
    if (bi->empty()) continue;  // a trailing separator
    if (ai == a.end() || *ai != *bi) return false;
  }
  return true;
}

Status check_entry_file(const fs::path& plugin_dir, const std::string& entry_file) {
  if (path_within(plugin_dir / entry_file, plugin_dir)) return {};
  return errorf("The entry file \"{}\" leads outside the plugin directory.", entry_file);
}

Status check_folder_links(const fs::path& source) { return check_tree(source); }

Status copy_recursively(const fs::path& source, const fs::path& destination) {
  // A copy into its own source would find itself in the listing and nest without end.
  if (path_within(destination, source))
    return errorf("The destination {} lies inside the source folder {}", destination.string(),
                  source.string());
  // Every link first, so a folder that is refused leaves nothing half-copied.
  LIRN_CHECK(check_tree(source));
  return copy_tree(source, destination);
}

}  // namespace lirn_lib::commands

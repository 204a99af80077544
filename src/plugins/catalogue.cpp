/*
 * Builds the plugin catalogue from the folders under `<data_dir>/store`. Each folder's
 * package.json goes through the strict manifest reader. The entry then gets the fields that the
 * file does not decide: the folder path as url, the product block's name and description, and the
 * permission list. A folder whose manifest is missing, unreadable or unparsable is left out, and
 * only a parse failure is logged, so one broken plugin does not hide the others. The permission
 * table is a static built on first use.
 */
#include "plugins/catalogue.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "lib/prelude.hpp"
#include "platform/fs/file.hpp"
#include "platform/log.hpp"
#include "platform/utf8.hpp"
#include "plugins/registry.hpp"

namespace lirn_lib::plugins {
namespace {

constexpr std::string_view kTarget = "lirn_lib::plugins";
constexpr std::string_view kCreateCollection = "create-collection";

// A manifest that cannot be read (a folder of that name, an I/O error, bytes that are not
// UTF-8) is skipped like one that does not parse.
std::optional<std::string> read_manifest_text(const fs::path& path) {
  // The read error is dropped; callers learn only that there is no text.
  auto text = lirn::platform::fs::read_text_file(path);
  if (!text) return std::nullopt;
  return std::move(text).value();
}

std::optional<PluginMetadata> read_folder(const fs::path& folder) {
  std::error_code ec;
  fs::path manifest = folder / "package.json";
  // An error from the existence check counts as no manifest.
  if (!fs::exists(manifest, ec)) return std::nullopt;
  auto text = read_manifest_text(manifest);
  if (!text) return std::nullopt;
  // The raw text is logged before parsing so that a failed parse can be matched against it.
  lirn::log::debug(kTarget, "Raw package.json contents: {}", lirn::log::escaped(*text));
  auto read = read_plugin_metadata(*text);
  if (!read) {
    lirn::log::error(kTarget, "Failed to parse package.json in \"{}\": {}", lirn::log::escaped(folder.string()),
                     lirn::log::escaped(read.error()));
    return std::nullopt;
  }
  PluginMetadata entry = std::move(read).value();
  // The folder path always replaces the manifest's own url; bytes in the path that are not UTF-8
  // become U+FFFD.
  entry.url = lirn::platform::to_valid_utf8(folder.string());
  // The block's name always wins; its description wins only when it has one, otherwise the
  // top-level description stays.
  if (entry.lirn) {
    entry.name = entry.lirn->name;
    if (entry.lirn->description) entry.description = entry.lirn->description;
  }
  // This replaces any top-level permissions the manifest gave; without a product block the list is
  // "create-collection" alone.
  entry.permissions = permission_list(entry.lirn ? &*entry.lirn : nullptr);
  lirn::log::debug(kTarget, "Parsed metadata: {}", debug_string(entry));
  return entry;
}

}  // namespace

const std::unordered_map<std::string_view, std::string_view>& PERMISSION_INFO() {
  // The keys and values view string literals, so they stay valid for the life of the program.
  static const std::unordered_map<std::string_view, std::string_view> map{
      {"create-collection", "Create collections for the user"},
      {"create-item", "Add items to collections for the user"},
      {"import-file", "Import files into the plugin context"},
  };
  return map;
}

std::vector<PermissionInfo> permission_list(const LirnConfig* block) {
  const auto& info = PERMISSION_INFO();
  // "create-collection" is always first and is skipped in the block, so it appears once. For
  // example, ["import-file", "create-collection", "bogus", "import-file"] gives create-collection,
  // import-file, import-file.
  std::vector<PermissionInfo> out{
      {std::string(kCreateCollection), std::string(info.at(kCreateCollection))}};
  if (!block) return out;
  for (const auto& id : block->permissions) {
    if (id == kCreateCollection) continue;
    auto it = info.find(id);
    if (it != info.end()) out.push_back({id, std::string(it->second)});
  }
  return out;
}

Result<std::vector<PluginMetadata>> get_plugins(const std::string& data_dir) {
  fs::path store = fs::path(data_dir) / "store";
  struct stat st {};
  // Any stat failure, not only a missing store, gives the empty list.
  if (::stat(store.c_str(), &st) != 0) return std::vector<PluginMetadata>{};
  std::error_code ec;
  fs::directory_iterator it(store, ec);
  if (ec) return lirn::platform::error(ec.message());
  std::vector<PluginMetadata> entries;
  // An error while advancing ends the scan and returns the entries found so far, not an error.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    // Entries that are not folders, and entries whose status cannot be read, are passed over.
    if (!it->is_directory(entry_ec) || entry_ec) continue;
    if (is_staging_folder(it->path().filename().string())) continue;
    if (auto entry = read_folder(it->path())) entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace lirn_lib::plugins

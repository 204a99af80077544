#pragma once
// Filling the store `<data dir>/store` from the package registry: one folder per package,
// holding those of its wanted files that the registry lists. A complete entry (one with
// `package.json`) is never touched again.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/prelude.hpp"
#include "platform/http/client.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"

namespace lirn_lib::plugins {

using lirn::platform::http::Client;

/// The registry's base address, path "/api" included (an endpoint setting).
std::string registry_base_url();

inline constexpr std::array<std::string_view, 4> kWantedFiles = {"package.json", "deno.json",
                                                                 "deno.lock", "index.ts"};

/// One registry record (a package in the listing, a file of a package, or one file).
struct GhItem {
  std::string name;
  std::string item_type;
  std::optional<std::string> download_url;
  std::string url;
  std::optional<std::string> content;
  std::optional<std::string> encoding;
};

Result<std::vector<GhItem>> read_gh_items(std::string_view body);
Result<GhItem> read_gh_item(std::string_view body);
std::string debug_string(const GhItem& item);
std::string debug_string(const std::vector<GhItem>& items);

/// Whether `name` can be used as one folder name under the store.
bool is_plain_folder_name(std::string_view name);

/// Whether a store entry is an install's staging folder (one in progress, or one a crash
/// left behind) rather than a plugin.
bool is_staging_folder(std::string_view name);

/// Fills the store of `data_dir`; fails only when the store cannot be created or the
/// package listing cannot be read. Per-package failures are logged.
Task<Status> download_plugins(lirn::platform::Runtime& runtime, std::string data_dir,
                              std::string base_url);

/// Installs one package: fetches into a fresh temporary folder, then renames it into place.
Task<Status> download_and_install_plugin(Client& client, std::string base_url, std::string name,
                                         std::filesystem::path store_dir);

/// Fetches the wanted files that the package's listing names into `dir`.
Task<Status> download_all_plugin_files(Client& client, std::string base_url, std::string name,
                                       std::filesystem::path dir);

/// Fetches one file into `dir`.
Task<Status> download_plugin_file(Client& client, std::string base_url, std::string name,
                                  std::string file_name, std::filesystem::path dir);

}  // namespace lirn_lib::plugins

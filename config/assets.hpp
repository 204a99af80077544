#pragma once
// The front end's static export, compiled in: each file brotli-compressed, looked up through
// a perfect-hash table generated at build time.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lirn::config {

struct Asset {
  std::string key;           // the file's path in the export, e.g. "/popups/settings.html"
  std::string content_type;  // from the file extension
  std::string bytes;         // decompressed
};

/// Resolves a requested path to a file, falling back to "/index.html"; nullopt only when even
/// that is missing. A query or fragment left on the path is ignored.
std::optional<Asset> resolve_asset(std::string_view request_path);

/// The key that `request_path` resolves to, without decompressing ("" when none does).
std::string resolve_asset_key(std::string_view request_path);

/// The MIME type served for a file name, by its extension.
std::string_view content_type_for(std::string_view file_name) noexcept;

struct AssetSetStats {
  std::size_t files = 0;
  std::size_t compressed_bytes = 0;
  std::size_t unpacked_bytes = 0;
};
AssetSetStats asset_set_stats() noexcept;

}  // namespace lirn::config

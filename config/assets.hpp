#pragma once
// The front end's static export, compiled in: each file brotli-compressed, looked up through
// a perfect-hash table generated at build time.

#include <optional>
#include <string>
#include <string_view>

namespace lirn::config {

struct Asset {
  std::string key;           // the file's path in the export, e.g. "/popups/settings.html"
  std::string content_type;  // from the file extension
  std::string bytes;         // decompressed
};

/// Resolves a requested path (without query) to a file, falling back to "/index.html";
/// nullopt only when even that is missing.
std::optional<Asset> resolve_asset(std::string_view request_path);

}  // namespace lirn::config

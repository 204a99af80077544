/*
 * Serves the embedded static export. A request path is stripped of its query, fragment and
 * trailing slash, then percent-decoded. resolve_key tries candidate keys against the perfect-hash
 * table through find_asset, and the entry it picks is brotli-decompressed into an Asset whose
 * content type comes from its key. resolve_asset_key and resolve_asset both go through
 * resolve_stored, so they map a path to the same key.
 */
#include "config/assets.hpp"

#include <brotli/decode.h>

#include "config/asset_resolve.hpp"
#include "config/asset_table.hpp"
#include "platform/log.hpp"
#include "platform/utf8.hpp"

namespace lirn::config {
namespace detail {
namespace {

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both hex digits must exist. A '%' at the end, or one like "%zz", is copied literally and
    // scanning resumes at the next character.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // "a%20b" becomes "a b"; "%2F" yields '/', so an encoded slash becomes a path separator.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::string resolve_key(std::string_view request_path,
                        const std::function<bool(std::string_view key)>& exists) {
  // The query and fragment belong to the page, not to the file.
  const auto cut = request_path.find_first_of("?#");
  if (cut != std::string_view::npos) request_path = request_path.substr(0, cut);
  // Only one slash is dropped: "/docs/" becomes "/docs", which later tries "/docs/index.html".
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);

  std::string path = platform::to_valid_utf8(percent_decode(request_path));
  // "/" is emptied by the trailing-slash trim and ends here as key "/index.html".
  if (path.empty())
    path = "index.html";
  else if (path.front() == '/')
    path.erase(0, 1);

  const std::string key = "/" + path;
  for (std::string candidate : {key, key + ".html", key + "/index.html"})
    if (exists(candidate)) return candidate;
  // Any path matching nothing serves the index page; "" comes back only when the set lacks
  // "/index.html".
  return exists("/index.html") ? "/index.html" : "";
}

}  // namespace detail

namespace {

const detail::StoredAsset* resolve_stored(std::string_view request_path) {
  const std::string key = detail::resolve_key(
      request_path, [](std::string_view k) { return detail::find_asset(k) != nullptr; });
  // The key was already confirmed by find_asset, so this second lookup repeats one hash and one
  // comparison.
  return key.empty() ? nullptr : detail::find_asset(key);
}

}  // namespace

std::string resolve_asset_key(std::string_view request_path) {
  const auto* stored = resolve_stored(request_path);
  return stored ? std::string(stored->key) : std::string();
}

std::optional<Asset> resolve_asset(std::string_view request_path) {
  const auto* stored = resolve_stored(request_path);
  if (!stored) return std::nullopt;
  Asset asset{std::string(stored->key), std::string(content_type_for(stored->key)), {}};
  // The buffer is sized to the recorded unpacked size. A decoder error or a length mismatch logs
  // and yields nothing instead of a truncated file.
  asset.bytes.resize(stored->unpacked_size);
  std::size_t size = asset.bytes.size();
  const auto rc = BrotliDecoderDecompress(
      stored->size, reinterpret_cast<const uint8_t*>(stored->data), &size,
      reinterpret_cast<uint8_t*>(asset.bytes.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != stored->unpacked_size) {
    log::error("lirn::config", "The embedded asset {} does not decompress", stored->key);
    return std::nullopt;
  }
  return asset;
}

AssetSetStats asset_set_stats() noexcept {
  const auto& t = detail::kAssetTable;
  AssetSetStats s;
  s.files = t.entry_count;
  for (std::size_t i = 0; i < t.entry_count; ++i) {
    s.compressed_bytes += t.entries[i].size;
    s.unpacked_bytes += t.entries[i].unpacked_size;
  }
  return s;
}

}  // namespace lirn::config

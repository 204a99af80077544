/*
 * Maps a file name to the MIME type served for it by looking up its extension, case-insensitively,
 * in a fixed table. Names without an extension or with an unlisted one get
 * application/octet-stream.
 */
#include <array>
#include <string_view>
#include <utility>

#include "config/assets.hpp"

namespace lirn::config {
namespace {

// Searched front to back. The array size must equal the number of entries, so adding an extension
// means raising the 24 as well.
constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kTypes{{
    {"html", "text/html"},
    {"htm", "text/html"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"css", "text/css"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"txt", "text/plain"},
    {"xml", "application/xml"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"wasm", "application/wasm"},
    {"pdf", "application/pdf"},
}};

// Lowers ASCII only: bytes outside A–Z, including UTF-8 bytes, pass through unchanged.
char lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

}  // namespace

std::string_view content_type_for(std::string_view file_name) noexcept {
  // Only the last path segment counts, so a dot in a directory such as "/v1.2/readme" is not taken
  // for an extension.
  const auto slash = file_name.find_last_of('/');
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  const auto dot = file_name.find_last_of('.');
  // dot == 0 treats a hidden name like ".env" as having no extension. Example: "/a/Logo.PNG"
  // strips to "Logo.PNG", giving ext "PNG" and then image/png.
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  const std::string_view ext = file_name.substr(dot + 1);
  for (const auto& [e, type] : kTypes)
    if (iequals(e, ext)) return type;
  return "application/octet-stream";
}

}  // namespace lirn::config

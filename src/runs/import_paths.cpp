/*
 * Decides from path text alone, with '/' as the separator, which dropped files are imported.
 */
#include "runs/import_paths.hpp"

#include <algorithm>
#include <array>

#include "platform/utf8.hpp"

namespace lirn_lib::runs {
namespace {

constexpr std::array<std::string_view, 18> kSupported = {
    "txt", "md", "json", "csv", "log", "yaml", "yml", "xml", "html",
    "js",  "ts", "py",   "rs",  "go",  "java", "cpp", "c",   "h"};

}  // namespace

std::optional<std::string_view> last_component(std::string_view path) {
  for (;;) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // "a/b/." becomes "a/b/", whose slash the next pass strips, naming "b"; "/." is too short and
    // answers none.
    if (path.size() > 2 && path.ends_with("/.")) {
      path.remove_suffix(1);
      continue;
    }
    break;
  }
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

std::optional<std::string> file_extension(std::string_view path) {
  auto name = last_component(path);
  if (!name) return std::nullopt;
  auto dot = name->rfind('.');
  // ".bashrc" has none, "a.tar.gz" gives "gz", "notes." gives an empty extension.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string_view ext = name->substr(dot + 1);
  if (!lirn::platform::is_valid_utf8(ext)) return std::nullopt;
  return std::string(ext);
}

bool is_supported_extension(std::string_view lower) {
  // Exact match, so callers lower the extension first.
  return std::find(kSupported.begin(), kSupported.end(), lower) != kSupported.end();
}

}  // namespace lirn_lib::runs

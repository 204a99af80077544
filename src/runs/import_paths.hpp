#pragma once
// Which dropped files are imported: the extension rules and the names a file is shown by.

#include <optional>
#include <string>
#include <string_view>

namespace lirn_lib::runs {

/// The last component of a path; trailing separators and "." components do not count. None
/// for a path that ends in "..", is empty or is only separators.
std::optional<std::string_view> last_component(std::string_view path);

/// The extension of a path's last component: none without a dot, for a leading dot only,
/// or when it is not valid UTF-8; empty when the name ends in a dot.
std::optional<std::string> file_extension(std::string_view path);

/// Whether a lower-cased extension is one of the 18 imported ones.
bool is_supported_extension(std::string_view lower);

}  // namespace lirn_lib::runs

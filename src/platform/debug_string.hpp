#pragma once
// Texts written the way a debug rendering writes them.

#include <string>
#include <string_view>

namespace lirn::platform {

/// `s` in double quotes, with quotes and backslashes escaped by a backslash, "\n", "\r",
/// "\t" and "\0" for those characters and "\u{x}" for the other control characters; every
/// other byte as it is.
std::string debug_quoted(std::string_view s);

}  // namespace lirn::platform

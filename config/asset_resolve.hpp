#pragma once
// The path resolution of the asset set, apart from the table so it can be tried on any set
// of keys.

#include <functional>
#include <string>
#include <string_view>

namespace lirn::config::detail {

/// Percent-decodes bytes; a '%' without two hex digits after it stays as it is.
std::string percent_decode(std::string_view s);

/// Tries, in order, the path, path + ".html", path + "/index.html" and "/index.html" (keys
/// carry a leading "/"); returns the first key `exists` accepts, or "" when none does.
std::string resolve_key(std::string_view request_path,
                        const std::function<bool(std::string_view key)>& exists);

}  // namespace lirn::config::detail

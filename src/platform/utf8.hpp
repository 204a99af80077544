#pragma once

#include <string>
#include <string_view>

namespace lirn::platform {

bool is_valid_utf8(std::string_view s) noexcept;
/// Invalid sequences become U+FFFD.
std::string to_valid_utf8(std::string_view s);

}  // namespace lirn::platform

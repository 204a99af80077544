#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lirn::platform {

bool is_valid_utf8(std::string_view s) noexcept;
/// Invalid sequences become U+FFFD.
std::string to_valid_utf8(std::string_view s);

/// The byte length of the Unicode White_Space character at `s[i]`, or 0.
std::size_t white_space_at(std::string_view s, std::size_t i) noexcept;
/// `s` without Unicode White_Space at either end.
std::string_view trim_white_space(std::string_view s) noexcept;

}  // namespace lirn::platform

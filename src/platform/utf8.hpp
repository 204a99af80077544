#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lirn::platform {

bool is_valid_utf8(std::string_view s) noexcept;
/// Invalid sequences become U+FFFD.
std::string to_valid_utf8(std::string_view s);

/// The code points of `s`; invalid sequences become U+FFFD.
std::u32string decode_utf8(std::string_view s);
/// Appends the UTF-8 form of a code point.
void append_utf8(char32_t cp, std::string& out);

/// Full Unicode lower-casing: the C.UTF-8 locale's mapping, with capital I with dot above
/// keeping its dot and capital sigma at the end of a word becoming final sigma.
std::string to_lower_unicode(std::string_view text);

/// The byte length of the Unicode White_Space character at `s[i]`, or 0.
std::size_t white_space_at(std::string_view s, std::size_t i) noexcept;
/// `s` without Unicode White_Space at either end.
std::string_view trim_white_space(std::string_view s) noexcept;

}  // namespace lirn::platform

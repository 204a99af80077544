#pragma once
// Text that came from a page, fit for one log line: control characters are written as
// escapes, so a page cannot forge or split the log's lines.

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace lirn_lib::shell {

inline std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\x{:02x}", c);
        else
          out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace lirn_lib::shell

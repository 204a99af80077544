/*
 * Renders bytes as a double-quoted debug string, one byte at a time; bytes 0x80 and above pass
 * unchanged, so multibyte UTF-8 stays whole.
 */
#include "platform/debug_string.hpp"

#include <cstdio>

namespace lirn::platform {

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  out.reserve(s.size() + 2);
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char esc[16];
          std::snprintf(esc, sizeof esc, "\\u{%x}", c);
          out += esc;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace lirn::platform

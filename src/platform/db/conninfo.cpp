#include "platform/db/conninfo.hpp"

#include <algorithm>
#include <cctype>

namespace lirn::platform::db {
namespace {

constexpr std::string_view kHidden = "********";

// Only the characters of s are lowered, so `word` must already be lowercase; running past the end
// of s counts as no match.
bool iequals_at(std::string_view s, std::size_t pos, std::string_view word) {
  if (pos + word.size() > s.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[pos + i])) != word[i]) return false;
  return true;
}

std::string redact_uri(std::string_view uri) {
  std::string out(uri);
  auto scheme_end = out.find("://");
  std::size_t auth_start = scheme_end + 3;
  std::size_t auth_end = out.find_first_of("/?", auth_start);
  if (auth_end == std::string::npos) auth_end = out.size();
  // The last '@' of the authority ends the user info (a password may hold '@' unescaped).
  std::size_t at = out.rfind('@', auth_end);
  if (at != std::string::npos && at >= auth_start) {
    std::size_t colon = out.find(':', auth_start);
    if (colon != std::string::npos && colon < at)
      out.replace(colon + 1, at - colon - 1, kHidden);
  }
  // Query parameters.
  std::size_t q = out.find('?');
  // Steps through each '?' or '&' separator; a key spelled "password=" in any case has its value
  // masked up to the next '&' or the end.
  while (q != std::string::npos) {
    std::size_t key = q + 1;
    if (iequals_at(out, key, "password=")) {
      std::size_t v = key + 9;
      std::size_t end = out.find('&', v);
      if (end == std::string::npos) end = out.size();
      out.replace(v, end - v, kHidden);
    }
    q = out.find('&', key);
  }
  return out;
}

// Example: "host=h password = 'a\'b' user=x" becomes "host=h password = ******** user=x": the
// spacing around '=' is kept, and a quoted value runs to its closing quote, stepping over
// backslash-escaped characters.
std::string redact_keywords(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    // Keyword start: beginning or after whitespace.
    bool at_word = (i == 0 || std::isspace(static_cast<unsigned char>(s[i - 1])));
    if (at_word && iequals_at(s, i, "password")) {
      std::size_t j = i + 8;
      while (j < s.size() && std::isspace(static_cast<unsigned char>(s[j]))) ++j;
      if (j < s.size() && s[j] == '=') {
        ++j;
        while (j < s.size() && std::isspace(static_cast<unsigned char>(s[j]))) ++j;
        std::size_t end = j;
        if (end < s.size() && s[end] == '\'') {
          ++end;
          while (end < s.size() && s[end] != '\'') end += (s[end] == '\\' ? 2 : 1);
          end = std::min(end + 1, s.size());
        } else {
          while (end < s.size() && !std::isspace(static_cast<unsigned char>(s[end]))) ++end;
        }
        out.append(s.substr(i, j - i));
        out.append(kHidden);
        i = end;
        continue;
      }
    }
    out.push_back(s[i]);
    ++i;
  }
  return out;
}

}  // namespace

std::string redact_conninfo(std::string_view conninfo) {
  if (conninfo.starts_with("postgres://") || conninfo.starts_with("postgresql://"))
    return redact_uri(conninfo);
  return redact_keywords(conninfo);
}

}  // namespace lirn::platform::db

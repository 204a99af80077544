/*
 * Case-folds, trims and splits header-style text; trim and split return views into the caller's
 * string, so their results live only as long as that string does.
 */
#pragma once
// Small text helpers shared by the request parsers.

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace lirn::gateway::text {

inline std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char keeps std::tolower's argument in range for bytes above 127.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

inline std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

/// Splits on `sep` outside double quotes (a backslash escapes inside them).
inline std::vector<std::string_view> split_outside_quotes(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // An escaped character inside quotes is skipped, so an escaped quote does not end the quoted
    // run: a,"b\",c",d on ',' gives a, "b\",c" and d, quotes kept.
    if (quoted && c == '\\' && i + 1 < s.size()) {
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == sep) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  // The last piece is always pushed, so empty input yields one empty view.
  out.push_back(s.substr(start));
  return out;
}

}  // namespace lirn::gateway::text

/*
 * Header lookups scan the whole list and compare names exactly, so callers must pass lower-case
 * names to match what `request_of` stores.
 */
#include "core/http_types.hpp"

namespace lirn::gateway {

// Repeated headers are joined in arrival order: two `accept` entries "a" and "b" give "a, b".
std::string HttpRequest::header(std::string_view name) const {
  std::string out;
  bool first = true;
  for (auto& [k, v] : headers)
    if (k == name) {
      if (!first) out += ", ";
      out += v;
      first = false;
    }
  return out;
}

bool HttpRequest::has_header(std::string_view name) const {
  for (auto& [k, v] : headers)
    if (k == name) return true;
  return false;
}

std::vector<std::string> HttpRequest::all(std::string_view name) const {
  std::vector<std::string> out;
  for (auto& [k, v] : headers)
    if (k == name) out.push_back(v);
  return out;
}

// Only the first entry with this exact name is overwritten; later duplicates stay, and an absent
// name is appended.
void HttpResponse::set(std::string name, std::string value) {
  for (auto& [k, v] : headers)
    if (k == name) {
      v = std::move(value);
      return;
    }
  headers.emplace_back(std::move(name), std::move(value));
}

}  // namespace lirn::gateway

#pragma once
// A write's body, read for what the statement builder needs: its shape and the keys it writes.
// The values stay in the raw text, which goes to PostgreSQL as one parameter, so an 8 MiB
// body costs its text and a few keys rather than a tree ten to a hundred times its size.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace lirn::gateway {

/// No table has more columns than this, so a body with more distinct keys names a key that is
/// not a column: the outline keeps this many, and the statement builder refuses the body.
inline constexpr std::size_t kOutlineKeys = 1601;

struct OutlineFor {
  /// The insert fills a key a row lacks with its column's default, which it does row by row.
  bool fill_defaults = false;
  /// The written columns (`columns=`), when the request names them; else the body's keys.
  const std::vector<std::string>* columns = nullptr;
};

/// Validates `text` as one JSON document and fills `out` with its outline:
/// - an object becomes an object of its keys (values null);
/// - an array becomes one object holding every key of its elements (`[]` stays `[]`), then
///   null when some element is not an object (keys after that element are left out);
/// - with `fill_defaults`, when some element lacks a written column, an array becomes one
///   entry per element instead: the object of its keys (only the written columns, when named),
///   or null for an element that is not an object;
/// - a scalar becomes itself.
/// Keys beyond `kOutlineKeys` are dropped, except named columns. False when it is not JSON.
bool body_outline(std::string_view text, nlohmann::json& out, const OutlineFor& use = {});

}  // namespace lirn::gateway

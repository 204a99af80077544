#pragma once
// A write's body, read for what the statement builder needs: its shape and the keys it writes.
// The values stay in the raw text, which goes to PostgreSQL as one parameter, so an 8 MiB
// body costs its text and a few keys rather than a tree ten to a hundred times its size.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

/// What an insert that fills defaults needs of an array's rows: how many elements carry each
/// key, rather than an entry per element.
struct KeyTally {
  std::size_t rows = 0;      // the array's elements
  bool objects_only = true;  // false when some element is not an object
  /// With named columns: each of them (once) and how many elements carry it. Without: the keys
  /// of the elements before the first that is not an object, in the order the elements bring
  /// them (an element's new keys in sorted order), with their counts; at most `kOutlineKeys`.
  std::vector<std::pair<std::string, std::size_t>> keys;
};

/// Validates `text` as one JSON document and fills `out` with its outline:
/// - an object becomes an object of its keys (values null);
/// - an array becomes one object holding every key of its elements (`[]` stays `[]`), then
///   null when some element is not an object (keys after that element are left out);
/// - a scalar becomes itself.
/// Keys beyond `kOutlineKeys` are dropped, except named columns. With `fill_defaults`, when
/// some element of an array lacks a written column, `tally` (if given) gets the key counts;
/// otherwise it is left empty. False when it is not JSON.
bool body_outline(std::string_view text, nlohmann::json& out, const OutlineFor& use = {},
                  std::optional<KeyTally>* tally = nullptr);

}  // namespace lirn::gateway

#pragma once
// The request grammar: query string, Prefer, Accept and Range, parsed into plain values.
// Nothing here knows the schema; names are checked against it when the SQL is built.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api_error.hpp"

namespace lirn::gateway {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

/// Splits on '&' and the first '=', percent-decoding with '+' as space.
ApiResult<QueryPairs> decode_query(std::string_view raw);
/// Percent-decodes a path or query component; '+' becomes a space only when asked.
std::optional<std::string> percent_decode(std::string_view in, bool plus_is_space);
std::string percent_encode(std::string_view in);

struct SelectItem {
  std::string column;  // "*" for every column
  std::string alias;   // empty: the column's own name
};

enum class Op { eq, neq, gt, gte, lt, lte, isdistinct, like, ilike, match, imatch, is, in, cs, cd, ov };

enum class IsValue { null, not_null, true_, false_, unknown };

struct Filter {
  std::string column;
  bool negate = false;
  Op op = Op::eq;
  std::string value;              // one bound value (like/ilike already have '*' as '%')
  std::vector<std::string> list;  // the elements of `in`
  IsValue is = IsValue::null;
};

struct OrderTerm {
  std::string column;
  bool desc = false;
  enum class Nulls { default_, first, last } nulls = Nulls::default_;
};

struct QueryParams {
  std::vector<SelectItem> select;  // empty: "*"
  std::vector<Filter> filters;
  std::vector<OrderTerm> order;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
  std::optional<std::vector<std::string>> columns;
  std::optional<std::vector<std::string>> on_conflict;
};

ApiResult<QueryParams> parse_query(std::string_view raw);
ApiResult<std::vector<SelectItem>> parse_select(std::string_view text);
ApiResult<Filter> parse_filter(std::string_view column, std::string_view text);
ApiResult<std::vector<OrderTerm>> parse_order(std::string_view text);
ApiResult<std::vector<std::string>> parse_in_list(std::string_view text);

enum class ReturnPref { minimal, representation, headers_only };
enum class Resolution { none, merge_duplicates, ignore_duplicates };

struct Preferences {
  std::optional<ReturnPref> ret;
  bool count = false;
  bool missing_default = false;
  Resolution resolution = Resolution::none;
  std::vector<std::string> applied;  // for Preference-Applied
};

/// `values` are the raw Prefer headers; each is a comma list.
ApiResult<Preferences> parse_prefer(const std::vector<std::string>& values);

enum class Shape { array, object };
/// Chooses the representation from an Accept header (empty: the default array).
ApiResult<Shape> parse_accept(std::string_view accept);

/// `Range: a-b` (or `a-`) on reads; std::nullopt when absent or not an item range.
struct ItemRange {
  std::int64_t first = 0;
  std::optional<std::int64_t> last;
  bool unfit = false;  // well formed, but a number past the largest row number
};
std::optional<ItemRange> parse_range(std::string_view value);

}  // namespace lirn::gateway

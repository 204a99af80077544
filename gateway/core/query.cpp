/*
 * Turns a raw query string into QueryParams. decode_query splits the string into percent-decoded
 * pairs, then parse_query hands each key to the select, order, count, column-list or filter
 * parser, and each parser returns an ApiError as soon as its input does not fit. Names in select,
 * order, columns and on_conflict go through unquote_name. Casts, JSON paths, embeds, logical
 * filters and the listed text-search and range operators are refused with PGRST127 instead of
 * being read as plain names. percent_decode also decodes request paths; percent_encode escapes
 * every byte outside letters, digits and "-_.~".
 */
#include "core/query.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace lirn::gateway {
namespace {

using text::lower;
using text::split_outside_quotes;
using text::trim;

// Returns -1 for any character that is not a hex digit, which is how percent_decode spots a bad
// escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes the sequence length (1 to 4) from the high bits of the lead byte, then requires every
// following byte to have the form 10xxxxxx. "\xC3\xA9" passes as a 2-byte sequence. A lone "\xC3"
// at the end fails, because i + len passes the end, and so does any NUL byte.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (c == 0 || len == 0 || i + len > s.size()) return false;  // NUL cannot reach libpq
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += len;
  }
  return true;
}

// A name as written in select/order/columns: bare, or in double quotes.
std::optional<std::string> unquote_name(std::string_view s) {
  // Inside quotes a backslash takes the next character literally and a bare '"' makes the name
  // malformed: "\"a\\\"b\"" gives a"b. A backslash just before the closing quote is kept as it is,
  // so "\"a\\\"" gives a\. An unquoted name must be non-empty and contain no '"'.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') {
    std::string out;
    for (std::size_t i = 1; i + 1 < s.size(); ++i) {
      if (s[i] == '\\' && i + 2 < s.size()) ++i;
      else if (s[i] == '"') return std::nullopt;
      out += s[i];
    }
    return out;
  }
  if (s.empty() || s.find('"') != std::string_view::npos) return std::nullopt;
  return std::string(s);
}

// from_chars must consume the whole string, so "12a", "", "-1" and numbers too large for int64 are
// all refused. The error names the parameter and quotes the value.
ApiResult<std::int64_t> parse_count(std::string_view key, std::string_view v) {
  std::int64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc() || p != v.data() + v.size() || n < 0 || v.front() == '+')
    return parse_error("\"" + std::string(key) + "\" must be a non-negative integer",
                       "The value given was \"" + std::string(v) + "\".");
  return n;
}

// Flags casts ("::"), JSON arrows ("->", which also covers "->>"), parentheses as used by
// aggregates and embeds, and a leading "...".
bool unsupported_name(std::string_view s) {
  return s.find("->") != std::string_view::npos || s.find("::") != std::string_view::npos ||
         s.find('(') != std::string_view::npos || s.find(')') != std::string_view::npos ||
         s.substr(0, 3) == "...";
}

ApiError not_implemented(std::string what) {
  return pgrst("PGRST127", "Feature not implemented", std::move(what));
}

}  // namespace

// A '%' needs two hex digits after it, so "%4" at the end fails. "%41" gives 'A'. The decoded
// bytes must then be valid UTF-8 without NUL, so "%00" and a lone "%FF" both fail.
std::optional<std::string> percent_decode(std::string_view in, bool plus_is_space) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      if (i + 2 >= in.size()) return std::nullopt;
      int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  if (!valid_utf8(out)) return std::nullopt;
  return out;
}

// "a b/é" gives "a%20b%2F%C3%A9", with upper-case hex digits.
std::string percent_encode(std::string_view in) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : in) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Empty pieces, as in "a=1&&b=2" or a trailing '&', are skipped. A key with no '=' gets an empty
// value. A bad piece is quoted in the error, cut to its first 200 bytes.
ApiResult<QueryPairs> decode_query(std::string_view raw) {
  QueryPairs out;
  if (raw.empty()) return out;
  std::size_t start = 0;
  while (start <= raw.size()) {
    auto end = raw.find('&', start);
    if (end == std::string_view::npos) end = raw.size();
    auto part = raw.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    auto eq = part.find('=');
    auto k = percent_decode(part.substr(0, eq), true);
    auto v = percent_decode(eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1),
                            true);
    if (!k || !v)
      return parse_error("The query string holds a malformed percent-encoding or invalid UTF-8.",
                         std::string(part.substr(0, 200)));
    out.emplace_back(std::move(*k), std::move(*v));
  }
  return out;
}

// Each comma-separated item is "column" or "alias:column"; an empty text gives an empty list,
// which stands for "*". An empty item, for example after a trailing comma, is refused. "n:name"
// gives column name with alias n, while "*" cannot take an alias.
ApiResult<std::vector<SelectItem>> parse_select(std::string_view text) {
  std::vector<SelectItem> out;
  if (text.empty()) return out;
  for (auto item : split_outside_quotes(text, ',')) {
    item = trim(item);
    if (item.empty()) return parse_error("failed to parse select parameter (" + std::string(text) + ")",
                                         "An element of the select list is empty.");
    SelectItem s;
    auto parts = split_outside_quotes(item, ':');
    // "a::text" splits into three parts with an empty middle: a cast.
    if (parts.size() > 2 || unsupported_name(item))
      return not_implemented("Casts, JSON paths, aggregates and embedded resources in select are not supported: " +
                             std::string(item));
    // With no alias, the single part comes from the item that was already trimmed.
    std::string_view name = parts.back();
    if (parts.size() == 2) {
      auto alias = unquote_name(trim(parts[0]));
      if (!alias) return parse_error("failed to parse select parameter (" + std::string(text) + ")",
                                     "The alias " + std::string(parts[0]) + " is malformed.");
      s.alias = *alias;
      name = trim(name);
    }
    if (name == "*") {
      if (!s.alias.empty()) return parse_error("failed to parse select parameter (" + std::string(text) + ")",
                                               "\"*\" cannot take an alias.");
      s.column = "*";
    } else {
      auto col = unquote_name(name);
      if (!col) return parse_error("failed to parse select parameter (" + std::string(text) + ")",
                                   "The column name " + std::string(name) + " is malformed.");
      s.column = *col;
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Unquoted elements run up to the next comma and are kept untrimmed. Quoted elements take
// backslash escapes and must be followed by ',' or the end. "(1,\"a,b\",)" gives "1", "a,b" and
// "", and "()" gives an empty list.
ApiResult<std::vector<std::string>> parse_in_list(std::string_view text) {
  std::vector<std::string> out;
  if (text.size() < 2 || text.front() != '(' || text.back() != ')')
    return parse_error("failed to parse filter (in." + std::string(text) + ")",
                       "The list of \"in\" must be enclosed in parentheses.");
  auto inner = text.substr(1, text.size() - 2);
  if (inner.empty()) return out;
  std::size_t i = 0;
  while (true) {
    std::string elem;
    if (i < inner.size() && inner[i] == '"') {
      ++i;
      bool closed = false;
      for (; i < inner.size(); ++i) {
        if (inner[i] == '\\' && i + 1 < inner.size()) {
          elem += inner[++i];
        } else if (inner[i] == '"') {
          closed = true;
          ++i;
          break;
        } else {
          elem += inner[i];
        }
      }
      if (!closed || (i < inner.size() && inner[i] != ','))
        return parse_error("failed to parse filter (in." + std::string(text) + ")",
                           "A quoted element of \"in\" must end with '\"' before ',' or ')'.");
    } else {
      auto end = inner.find(',', i);
      if (end == std::string_view::npos) end = inner.size();
      elem.assign(inner.substr(i, end - i));
      i = end;
    }
    out.push_back(std::move(elem));
    if (i >= inner.size()) break;
    ++i;  // the comma
    if (i == inner.size()) {
      out.emplace_back();  // a trailing comma leaves an empty element
      break;
    }
  }
  return out;
}

// The text is [not.]operator.value, and the value is everything after the operator's dot, so
// "not.eq.1.5" gives negate, eq and "1.5". An empty column is a parse error, while a column with a
// cast, path or embed is PGRST127.
ApiResult<Filter> parse_filter(std::string_view column, std::string_view text) {
  Filter out;
  out.column = std::string(column);
  if (column.empty() || unsupported_name(column)) {
    if (column.empty()) return parse_error("failed to parse filter (" + std::string(text) + ")",
                                           "The filter names no column.");
    return not_implemented("JSON paths, casts and embedded filters are not supported: " +
                           std::string(column));
  }
  auto fail = [&](std::string why) {
    return parse_error("failed to parse filter (" + std::string(text) + ")", std::move(why));
  };
  std::string_view rest = text;
  auto dot = rest.find('.');
  if (dot == std::string_view::npos) return fail("A filter is written as operator.value, e.g. eq.1.");
  std::string_view op = rest.substr(0, dot);
  if (op == "not") {
    out.negate = true;
    rest = rest.substr(dot + 1);
    dot = rest.find('.');
    if (dot == std::string_view::npos) return fail("A filter is written as operator.value, e.g. eq.1.");
    op = rest.substr(0, dot);
  }
  std::string_view value = rest.substr(dot + 1);
  static const std::pair<std::string_view, Op> kOps[] = {
      {"eq", Op::eq},       {"neq", Op::neq},     {"gt", Op::gt},     {"gte", Op::gte},
      {"lt", Op::lt},       {"lte", Op::lte},     {"isdistinct", Op::isdistinct},
      {"like", Op::like},   {"ilike", Op::ilike}, {"match", Op::match}, {"imatch", Op::imatch},
      {"is", Op::is},       {"in", Op::in},       {"cs", Op::cs},     {"cd", Op::cd},
      {"ov", Op::ov},
  };
  // Operators that are recognised but refused, written either bare or with a parenthesised
  // argument such as "fts(english)".
  static constexpr std::string_view kKnownUnsupported[] = {"fts", "plfts", "phfts", "wfts", "sl",
                                                           "sr",  "nxr",   "nxl",   "adj"};
  bool found = false;
  for (auto& [name, o] : kOps)
    if (name == op) {
      out.op = o;
      found = true;
    }
  if (!found) {
    for (auto name : kKnownUnsupported)
      if (name == op || op.substr(0, name.size() + 1) == std::string(name) + "(")
        return not_implemented("The operator " + std::string(op) + " is not supported.");
    // Any other operator with '(' in it, such as "eq(any)", is refused as an operator modifier.
    // Anything else is an unknown operator.
    if (op.find('(') != std::string_view::npos)
      return not_implemented("Operator modifiers such as (any) and (all) are not supported.");
    return fail("Unknown operator \"" + std::string(op) + "\".");
  }
  switch (out.op) {
    case Op::is: {
      // The keyword after "is" is matched case-insensitively, so "is.NULL" works.
      auto v = lower(value);
      if (v == "null") out.is = IsValue::null;
      else if (v == "not_null") out.is = IsValue::not_null;
      else if (v == "true") out.is = IsValue::true_;
      else if (v == "false") out.is = IsValue::false_;
      else if (v == "unknown") out.is = IsValue::unknown;
      else return fail("\"is\" takes null, not_null, true, false or unknown.");
      break;
    }
    case Op::in: {
      auto list = parse_in_list(value);
      if (!list) return std::move(list).take_error();
      out.list = std::move(*list);
      break;
    }
    // '*' is the wildcard in the URL and becomes SQL '%', so "like.*abc*" binds "%abc%".
    case Op::like:
    case Op::ilike:
      out.value.assign(value);
      std::replace(out.value.begin(), out.value.end(), '*', '%');
      break;
    default:
      out.value.assign(value);
  }
  return out;
}

// Each term is column[.asc|desc][.nullsfirst|nullslast], and the direction, when given, must come
// before the nulls placement. "a.desc.nullslast,b" is accepted, while "a.nullslast.desc" and
// "a.asc.asc" are refused.
ApiResult<std::vector<OrderTerm>> parse_order(std::string_view text) {
  std::vector<OrderTerm> out;
  for (auto term : split_outside_quotes(text, ',')) {
    term = trim(term);
    auto fail = [&](std::string why) {
      return parse_error("failed to parse order (" + std::string(text) + ")", std::move(why));
    };
    if (term.empty()) return fail("An order term is empty.");
    auto parts = split_outside_quotes(term, '.');
    if (unsupported_name(parts[0]))
      return not_implemented("JSON paths and casts in order are not supported: " + std::string(parts[0]));
    auto name = unquote_name(parts[0]);
    if (!name) return fail("The column name " + std::string(parts[0]) + " is malformed.");
    OrderTerm t;
    t.column = *name;
    if (parts.size() > 3) return fail("An order term takes at most a direction and a nulls placement.");
    bool have_dir = false, have_nulls = false;
    for (std::size_t i = 1; i < parts.size(); ++i) {
      auto m = parts[i];
      if ((m == "asc" || m == "desc") && !have_dir && !have_nulls) {
        t.desc = m == "desc";
        have_dir = true;
      } else if ((m == "nullsfirst" || m == "nullslast") && !have_nulls) {
        t.nulls = m == "nullsfirst" ? OrderTerm::Nulls::first : OrderTerm::Nulls::last;
        have_nulls = true;
      } else {
        return fail("Unexpected order modifier \"" + std::string(m) +
                    "\"; use asc, desc, nullsfirst or nullslast.");
      }
    }
    out.push_back(std::move(t));
  }
  return out;
}

// Each reserved key may appear only once. Any other key is a filter on the column of that name,
// and a repeated filter key adds another filter. or, and, not.or and not.and are refused as
// logical filters.
ApiResult<QueryParams> parse_query(std::string_view raw) {
  QueryParams out;
  LIRN_TRY(pairs, decode_query(raw));
  std::vector<std::string> seen;
  for (auto& [k, v] : pairs) {
    static constexpr std::string_view kReserved[] = {"select", "order",       "limit", "offset",
                                                     "columns", "on_conflict", "or",   "and",
                                                     "not.or", "not.and"};
    bool reserved = std::find(std::begin(kReserved), std::end(kReserved), k) != std::end(kReserved);
    if (reserved) {
      // For example, "limit=1&limit=2" is refused here rather than letting the later value win.
      if (std::find(seen.begin(), seen.end(), k) != seen.end())
        return parse_error("The query parameter \"" + k + "\" is given more than once.");
      seen.push_back(k);
    }
    if (k == "select") {
      LIRN_TRY(select, parse_select(v));
      out.select = std::move(select);
    } else if (k == "order") {
      LIRN_TRY(order, parse_order(v));
      out.order = std::move(order);
    } else if (k == "limit") {
      LIRN_TRY(n, parse_count(k, v));
      out.limit = n;
    } else if (k == "offset") {
      LIRN_TRY(n, parse_count(k, v));
      out.offset = n;
    } else if (k == "columns" || k == "on_conflict") {
      std::vector<std::string> names;
      // Each comma-separated name is trimmed and unquoted, so an empty element as in "a,,b" is
      // refused as malformed.
      for (auto part : split_outside_quotes(v, ',')) {
        auto name = unquote_name(trim(part));
        if (!name) return parse_error("failed to parse " + k + " (" + v + ")",
                                      "The column name " + std::string(part) + " is malformed.");
        names.push_back(std::move(*name));
      }
      (k == "columns" ? out.columns : out.on_conflict) = std::move(names);
    } else if (reserved) {
      return not_implemented("Logical filters (" + k + ") are not supported.");
    } else {
      LIRN_TRY(f, parse_filter(k, v));
      out.filters.push_back(std::move(f));
    }
  }
  return out;
}

}  // namespace lirn::gateway

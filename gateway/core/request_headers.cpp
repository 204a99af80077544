// Prefer, Accept and Range: the request headers that shape a response.
#include <algorithm>
#include <charconv>

#include "core/query.hpp"
#include "core/text.hpp"

namespace lirn::gateway {

using text::lower;
using text::split_outside_quotes;
using text::trim;

// Splits every header value on commas outside quotes and trims each token. Each recognised token
// sets its field and is recorded in `applied`; unrecognised tokens are collected. With strict
// handling, unknown tokens produce the PGRST122 error; otherwise they are dropped.
ApiResult<Preferences> parse_prefer(const std::vector<std::string>& values) {
  Preferences out;
  bool strict = false;
  std::vector<std::string> unknown;
  for (auto& header : values) {
    for (auto tok : split_outside_quotes(header, ',')) {
      auto t = std::string(trim(tok));
      if (t.empty()) continue;
      // Runs the setter, then records the token only if it is not already listed. Repeated tokens
      // appear once, but conflicting ones such as return=minimal then return=representation both
      // appear, and the later one decides `ret`.
      auto apply = [&](auto fn) {
        fn();
        if (std::find(out.applied.begin(), out.applied.end(), t) == out.applied.end())
          out.applied.push_back(t);
      };
      if (t == "return=minimal") apply([&] { out.ret = ReturnPref::minimal; });
      else if (t == "return=representation") apply([&] { out.ret = ReturnPref::representation; });
      else if (t == "return=headers-only") apply([&] { out.ret = ReturnPref::headers_only; });
      else if (t == "count=exact" || t == "count=planned" || t == "count=estimated")
        apply([&] { out.count = true; });
      else if (t == "missing=default") apply([&] { out.missing_default = true; });
      else if (t == "missing=null") apply([&] { out.missing_default = false; });
      else if (t == "resolution=merge-duplicates") apply([&] { out.resolution = Resolution::merge_duplicates; });
      else if (t == "resolution=ignore-duplicates") apply([&] { out.resolution = Resolution::ignore_duplicates; });
      else if (t == "handling=strict") strict = true;
      else if (t == "handling=lenient") strict = false;
      else unknown.push_back(t);
    }
  }
  // Strictness is the last handling token seen across all headers: "handling=strict, foo,
  // handling=lenient" gives no error and drops foo.
  if (strict && !unknown.empty()) {
    std::string list;
    for (auto& u : unknown) list += (list.empty() ? "" : ", ") + u;
    return pgrst("PGRST122", "Invalid preferences given with handling=strict",
                 "Invalid preferences: " + list);
  }
  if (strict) out.applied.push_back("handling=strict");
  return out;
}

// Items are tried in order, with parameters after ';' ignored and the type lowercased. The first
// recognised type wins, so "application/vnd.pgrst.object+json, application/json" gives an object.
// If no item is recognised, the answer is 406.
ApiResult<Shape> parse_accept(std::string_view accept) {
  if (trim(accept).empty()) return Shape::array;
  for (auto item : split_outside_quotes(accept, ',')) {
    auto semi = item.find(';');
    auto type = lower(trim(item.substr(0, semi)));
    if (type == "*/*" || type == "application/*" || type == "application/json") return Shape::array;
    if (type == "application/vnd.pgrst.object+json" || type == "application/vnd.pgrst.object")
      return Shape::object;
  }
  ApiError e = pgrst("PGRST107", "None of these media types are available: " + std::string(trim(accept)));
  e.status = 406;
  return e;
}

// Accepts "first-last" or "first-", with an optional items= prefix. Returns nullopt on a missing
// or leading dash, a sign, stray characters, or a last below first. For example, "items=5-2"
// fails, while "0-" leaves last unset.
std::optional<ItemRange> parse_range(std::string_view value) {
  auto v = trim(value);
  if (v.substr(0, 6) == "items=") v.remove_prefix(6);
  auto dash = v.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  ItemRange r;
  auto a = v.substr(0, dash), b = v.substr(dash + 1);
  auto [p, ec] = std::from_chars(a.data(), a.data() + a.size(), r.first);
  if (p != a.data() + a.size() || a.front() == '-') return std::nullopt;
  // An overflowing number still consumes all its digits, so the check above passes; it sets unfit
  // instead of failing.
  if (ec == std::errc::result_out_of_range) r.unfit = true;
  else if (ec != std::errc()) return std::nullopt;
  if (!b.empty()) {
    std::int64_t last = 0;
    auto [q, ec2] = std::from_chars(b.data(), b.data() + b.size(), last);
    if (q != b.data() + b.size() || b.front() == '-') return std::nullopt;
    if (ec2 == std::errc::result_out_of_range) r.unfit = true;
    else if (ec2 != std::errc() || (!r.unfit && last < r.first)) return std::nullopt;
    else r.last = last;
  }
  return r;
}

}  // namespace lirn::gateway

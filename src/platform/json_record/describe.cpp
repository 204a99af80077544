// Names of unexpected values and the type constructors.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/debug_string.hpp"
#include "platform/json_record/detail.hpp"
#include "platform/json_record/record.hpp"

namespace lirn::platform::json_record {

// Builds the Type values that schemas are made of, and the wording of "invalid type" errors.
// describe names a JSON value by its kind, with scalars shown in backticks; expecting names what a
// Type's reader wanted; invalid_type joins the two into one message. format_float gives the
// shortest text that reads back as the same double, and default_value with absent_when_missing
// decides what a missing key becomes. record keeps only a pointer to its schema, so the schema
// must outlive every Type made from it.
Type text() { return Type{Type::Kind::text, {}, nullptr}; }
Type any() { return Type{Type::Kind::any, {}, nullptr}; }
Type optional(Type inner) { return Type{Type::Kind::optional, {std::move(inner)}, nullptr}; }
Type list(Type element) { return Type{Type::Kind::list, {std::move(element)}, nullptr}; }
Type record(const Schema& schema) { return Type{Type::Kind::record, {}, &schema}; }

std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The sign comes from signbit rather than a comparison, so -0.0 keeps its minus and becomes
  // "-0.0".
  std::string out = std::signbit(value) ? "-" : "";
  if (value == 0) return out + "0.0";
  char buf[64];
  // Scientific form without a precision yields the shortest digits that round-trip, e.g. 1.5 gives
  // "1.5e+00" and 1e20 gives "1e+20".
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  auto e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at))
    if (c != '.') digits += c;
  // atoi reads the exponent with its sign, so "+20" gives 20 and "-03" gives -3.
  int exp10 = std::atoi(std::string(sci.substr(e_at + 1)).c_str());
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;     // value < 10^kk
  const int k = kk - length;    // value = digits * 10^k
  // A whole number up to 16 digits is padded with zeros, e.g. 100 ("1e+02"): digits "1", kk 3, k
  // 2, giving "100.0".
  if (k >= 0 && kk <= 16) return out + digits + std::string(static_cast<std::size_t>(k), '0') + ".0";
  // The point falls inside the digits, e.g. 1.5: digits "15", kk 1, giving "1.5".
  if (kk > 0 && kk <= 16) return out + digits.substr(0, kk) + "." + digits.substr(kk);
  // Small fractions get leading zeros, e.g. 0.001 ("1e-03"): kk -2, giving "0.001".
  if (kk > -5 && kk <= 0) return out + "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
  std::string exp = "e" + std::to_string(kk - 1);
  // Anything else uses an exponent, e.g. 1e20: kk 21 fails the tests above and gives "1e20".
  if (length == 1) return out + digits + exp;
  return out + digits.substr(0, 1) + "." + digits.substr(1) + exp;
}

namespace detail {

std::string describe_string(std::string_view s) { return "string " + debug_quoted(s); }
std::string describe_unsigned(std::uint64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string describe_signed(std::int64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string describe_float(double v) { return "floating point `" + format_float(v) + "`"; }
std::string describe_bool(bool v) { return v ? "boolean `true`" : "boolean `false`"; }

std::string expecting(const Type& type) {
  switch (type.kind) {
    case Type::Kind::text: return "a string";
    case Type::Kind::any: return "any valid JSON value";
    case Type::Kind::optional: return "option";
    case Type::Kind::list: return "a sequence";
    // A record Type must carry a schema here; the name comes from it.
    case Type::Kind::record: return "struct " + std::string(type.schema->name);
  }
  return {};
}

std::string invalid_type(const std::string& found, const Type& type) {
  return "invalid type: " + found + ", expected " + expecting(type);
}

std::string array_text(const Schema& schema) {
  return "struct " + std::string(schema.name) + " with " + std::to_string(schema.fields.size()) +
         " elements";
}

Json default_value(const Type& type) {
  switch (type.kind) {
    case Type::Kind::text: return Json(std::string());
    case Type::Kind::list: return Json::array();
    // Optional, any and record values all default to null.
    default: return Json(nullptr);
  }
}

bool absent_when_missing(const Field& field) {
  return field.has_default || field.type.kind == Type::Kind::optional;
}

}  // namespace detail

std::string describe(const Json& value) {
  using detail::describe_string;
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return detail::describe_bool(value.get<bool>());
    case Json::value_t::number_unsigned: return detail::describe_unsigned(value.get<std::uint64_t>());
    case Json::value_t::number_integer: return detail::describe_signed(value.get<std::int64_t>());
    case Json::value_t::number_float: return detail::describe_float(value.get<double>());
    case Json::value_t::string: return describe_string(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    // Objects and every remaining kind are called "map".
    default: return "map";
  }
}

}  // namespace lirn::platform::json_record

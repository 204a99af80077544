#pragma once
// A strict reader for JSON records: exact keys, unknown keys skipped, a repeated key an
// error, null meaning absent for optional values, and an array form holding the fields in
// declaration order. Records are described by a Schema; reading yields the record as
// normalised JSON (an object with every key of the record, absent values null, defaults
// filled in) that typed code converts without further checks.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace lirn::platform::json_record {

using Json = nlohmann::json;

struct Schema;

/// What one field holds.
struct Type {
  enum class Kind { text, any, optional, list, record };
  Kind kind = Kind::text;
  std::vector<Type> inner;         // the element of an optional value or a list
  const Schema* schema = nullptr;  // for records; schemas live in static storage
};

Type text();
/// Any JSON value, null included.
Type any();
/// Null or missing means absent (written as null in the normalised form).
Type optional(Type inner);
Type list(Type element);
Type record(const Schema& schema);

struct Field {
  std::string_view key;
  Type type;
  /// A missing key, or a missing element in the array form, takes the type's default
  /// (empty text, empty list, absent) instead of failing.
  bool has_default = false;
};

struct Schema {
  std::string_view name;  // named in errors as "struct <name>"
  std::vector<Field> fields;
};

/// How deeply arrays and objects may nest in JSON read from outside: the serialiser and the
/// value's other recursive walks would run out of stack on a deeper value.
inline constexpr int kMaxDepth = 128;

/// Reads the whole of `text` as one value of `type`; errors end in " at line L column C".
Result<Json> read_text(const Type& type, std::string_view text);

/// Parses `text` as one JSON value of any shape, holding at most kMaxDepth - 1 nested arrays
/// and objects; errors are the parser's texts.
Result<Json> parse_json(std::string_view text);

/// Reads an already parsed value; errors carry no position.
Result<Json> read_value(const Type& type, const Json& value);

/// What an unexpected value is called in an "invalid type" error ("integer `5`", "map").
std::string describe(const Json& value);

/// The shortest text that reads back as `value` ("1.5", "1e20", "-0.0").
std::string format_float(double value);

}  // namespace lirn::platform::json_record

#pragma once
// Query parameters with explicit types, sent in text format. Each parameter carries its type
// OID so the server never has to guess (and never reads a text as a uuid by accident).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lirn::platform::db {

enum class Type : unsigned {
  unknown = 0,  // let the server infer it (untyped null)
  boolean = 16,
  bigint = 20,
  integer = 23,
  text = 25,
  timestamptz = 1184,
  uuid = 2950,
  jsonb = 3802,
  bytea = 17,
};

struct Param {
  Type type = Type::unknown;
  std::optional<std::string> value;  // nullopt is SQL NULL
};

Param uuid(std::string_view value);
Param text(std::string_view value);
Param jsonb(const nlohmann::json& value);
/// A JSON document already serialised.
Param jsonb_text(std::string_view serialised);
Param integer(std::int32_t value);
Param bigint(std::int64_t value);
Param boolean(bool value);
/// ISO 8601 text such as "2024-05-01T12:00:00Z".
Param timestamptz(std::string_view value);
Param timestamptz(std::chrono::system_clock::time_point value);
/// Raw bytes, sent in the server's hex form.
Param bytea(std::string_view bytes);
/// NULL of the given type (or untyped).
Param null(Type type = Type::unknown);

/// An optional value: NULL of `type` when absent.
template <class T, class Make>
Param optional(const std::optional<T>& v, Type type, Make make) {
  return v ? make(*v) : null(type);
}

}  // namespace lirn::platform::db

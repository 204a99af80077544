/*
 * Builds Param values: each pairs a type OID with the text form the server parses for that type,
 * and an absent value stands for SQL NULL. Numbers go out as decimal text, booleans as "t" or "f",
 * and JSON as compact dumped text.
 */
#include "platform/db/param.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace lirn::platform::db {

Param uuid(std::string_view v) { return {Type::uuid, std::string(v)}; }
Param text(std::string_view v) { return {Type::text, std::string(v)}; }
Param jsonb(const nlohmann::json& v) { return {Type::jsonb, v.dump()}; }
Param jsonb_text(std::string_view v) { return {Type::jsonb, std::string(v)}; }
Param integer(std::int32_t v) { return {Type::integer, std::to_string(v)}; }
Param bigint(std::int64_t v) { return {Type::bigint, std::to_string(v)}; }
Param boolean(bool v) { return {Type::boolean, v ? "t" : "f"}; }
Param timestamptz(std::string_view v) { return {Type::timestamptz, std::string(v)}; }

Param timestamptz(std::chrono::system_clock::time_point v) {
  auto us = std::chrono::time_point_cast<std::chrono::microseconds>(v);
  auto secs = std::chrono::time_point_cast<std::chrono::seconds>(us);
  auto frac = (us - secs).count();
  // Truncated to microseconds and split into whole seconds plus a six-digit fraction: 5 µs past
  // 12:00:00 gives "…T12:00:00.000005+00".
  return {Type::timestamptz, fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:06}+00", secs, frac)};
}

Param bytea(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  // "\x" followed by two lowercase hex digits per byte: bytes 0x0f 0xa0 give "\x0fa0", and empty
  // input gives just "\x".
  std::string out = "\\x";
  out.reserve(2 + bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return {Type::bytea, std::move(out)};
}

Param null(Type type) { return {type, std::nullopt}; }

}  // namespace lirn::platform::db

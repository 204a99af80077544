#pragma once
// Pieces shared by the text and the value reader.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/json_record/record.hpp"

namespace lirn::platform::json_record::detail {

std::string describe_string(std::string_view s);
std::string describe_unsigned(std::uint64_t v);
std::string describe_signed(std::int64_t v);
std::string describe_float(double v);
std::string describe_bool(bool v);

/// What a type's reader says it expected ("a string", "struct LirnConfig").
std::string expecting(const Type& type);
std::string invalid_type(const std::string& found, const Type& type);
/// "struct <name> with <n> elements".
std::string array_text(const Schema& schema);

/// The value a missing key takes when it may be missing.
Json default_value(const Type& type);
/// Whether a missing key leaves the field absent or at its default instead of failing.
bool absent_when_missing(const Field& field);

}  // namespace lirn::platform::json_record::detail

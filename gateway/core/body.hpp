#pragma once
// A write's body, read for what the statement builder needs: its shape and each row's keys.
// The values stay in the raw text, which goes to PostgreSQL as one parameter, so an 8 MiB
// body costs its text and its keys rather than a tree ten times its size.

#include <string_view>

#include <nlohmann/json.hpp>

namespace lirn::gateway {

/// Validates `text` as one JSON document and fills `out` with its outline: an object becomes
/// an object of its keys (values null); an array becomes an array of such objects, with null
/// for an element that is not an object; a scalar becomes itself. False when it is not JSON.
bool body_outline(std::string_view text, nlohmann::json& out);

}  // namespace lirn::gateway

#pragma once
// The parameters of a statement the gateway builds: text values of unknown type, so the
// server infers each from its use. Statements run through platform/db.

#include <optional>
#include <string>
#include <vector>

namespace lirn::gateway {

using Params = std::vector<std::optional<std::string>>;

}  // namespace lirn::gateway

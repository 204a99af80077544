#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace lirn_lib::commands {

using Json = nlohmann::json;
using Answer = lirn::platform::Result<Json>;

/// One call from a page: a command name, its argument object and the resolver that
/// answers it exactly once (from any thread; the shell marshals the reply).
struct Invocation {
  std::string command;
  Json args = Json::object();
  std::function<void(Answer)> resolve;
};

}  // namespace lirn_lib::commands

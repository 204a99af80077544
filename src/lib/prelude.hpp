#pragma once
// The vocabulary of every lirn_lib module, declared once in the root namespace: the modules
// (commands, plugins, runs, utils) are nested in it and see these names without `using`
// blocks of their own.

#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"
#include "platform/runtime.hpp"
#include "platform/time.hpp"
#include "platform/uuid.hpp"

namespace lirn::platform::db {}
namespace lirn::platform::http {}
namespace lirn::platform::json_record {}
namespace lirn::platform::process {}

namespace lirn_lib {

namespace fs = std::filesystem;
namespace db = lirn::platform::db;
namespace http = lirn::platform::http;
namespace jr = lirn::platform::json_record;
namespace process = lirn::platform::process;

using Json = nlohmann::json;
using lirn::platform::error;
using lirn::platform::errorf;
using lirn::platform::Result;
using lirn::platform::Runtime;
using lirn::platform::Status;
using lirn::platform::Task;
using lirn::platform::Uuid;
using lirn::platform::UtcTime;

}  // namespace lirn_lib

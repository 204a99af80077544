#pragma once

#include <string>

namespace lirn_test {

/// Whether an executable `tool` is on PATH (tests that need it skip without it).
bool have_tool(const std::string& tool);

}  // namespace lirn_test

/*
 * Answers true at the first PATH directory holding an executable named tool, using /usr/bin:/bin
 * when PATH is unset; empty entries are skipped.
 */
#include "support/tools.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace lirn_test {

bool have_tool(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && ::access((std::filesystem::path(dir) / tool).c_str(), X_OK) == 0)
      return true;
  return false;
}

}  // namespace lirn_test

/*
 * Answers the process's current working directory as text, or an error saying why it could not be
 * read.
 */
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "commands/commands.hpp"

namespace lirn_lib::commands {

Answer greet() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec)
    return lirn::platform::errorf("Failed to get current working directory: {}", ec.message());
  return Json("Current working directory: " + cwd.string());
}

}  // namespace lirn_lib::commands

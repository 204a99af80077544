#pragma once
// What to start: program, arguments, environment, working directory and the three standard
// streams. The environment starts empty; nothing of the application's is passed on unless asked.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lirn::platform::process {

/// Where a standard stream of the child goes.
enum class Stdio {
  inherit,  // the application's own descriptor
  null,     // /dev/null
  pipe,     // a pipe whose other end the Child handle keeps
};

struct Command {
  /// Executed as given (no search path); a relative path is taken from the application's
  /// working directory, not from `cwd`.
  std::filesystem::path program;
  /// argv[1..]; argv[0] is `program`.
  std::vector<std::string> args;
  /// Starts from the application's environment instead of an empty one.
  bool inherit_env = false;
  /// Set in this order; a later entry of the same name replaces the earlier value.
  std::vector<std::pair<std::string, std::string>> env;
  /// The child's working directory; none keeps the application's.
  std::optional<std::filesystem::path> cwd;
  Stdio std_in = Stdio::null;
  Stdio std_out = Stdio::inherit;
  Stdio std_err = Stdio::inherit;

  Command& arg(std::string a) {
    args.push_back(std::move(a));
    return *this;
  }
  Command& set_env(std::string name, std::string value) {
    env.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

}  // namespace lirn::platform::process

#pragma once

#include <optional>
#include <string>

namespace lirn::platform::process {

/// How a child ended, as waitpid reported it.
struct ExitStatus {
  int raw = 0;  // the wait status

  /// The exit code when the child exited on its own.
  std::optional<int> code() const noexcept;
  /// The signal that terminated the child.
  std::optional<int> signal() const noexcept;
  bool success() const noexcept { return code() == 0; }
  /// "exit status: 1", "signal: 9 (SIGKILL)", "signal: 6 (SIGABRT) (core dumped)".
  std::string to_string() const;

  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

}  // namespace lirn::platform::process

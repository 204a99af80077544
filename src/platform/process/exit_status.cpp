/*
 * Decodes a raw waitpid status into an exit code or a terminating signal, and renders it as text
 * with the signal's short name and a core-dump note where the C library and the status provide
 * them.
 */
#include "platform/process/exit_status.hpp"

#include <sys/wait.h>

#include <cstring>

#include <fmt/format.h>

namespace lirn::platform::process {

std::optional<int> ExitStatus::code() const noexcept {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  return std::nullopt;
}

std::optional<int> ExitStatus::signal() const noexcept {
  if (WIFSIGNALED(raw)) return WTERMSIG(raw);
  return std::nullopt;
}

std::string ExitStatus::to_string() const {
  if (auto c = code()) return fmt::format("exit status: {}", *c);
  if (auto s = signal()) {
    // sigabbrev_np gives the name without the SIG prefix, or null for a number it does not know,
    // hence the plain fallback.
    const char* abbrev = ::sigabbrev_np(*s);
    std::string out = abbrev ? fmt::format("signal: {} (SIG{})", *s, abbrev)
                             : fmt::format("signal: {}", *s);
    if (WCOREDUMP(raw)) out += " (core dumped)";
    return out;
  }
  return fmt::format("unrecognised wait status: {}", raw);
}

}  // namespace lirn::platform::process

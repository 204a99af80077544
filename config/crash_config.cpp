/*
 * Builds the crash client's options from the endpoint settings and the release name, spooling
 * under the XDG state home or else ~/.local/state.
 */
#include "config/crash_config.hpp"

#include <cstdlib>
#include <filesystem>

#include "config/app_config.hpp"
#include "config/endpoints.hpp"

namespace lirn::config {

platform::crash::Options crash_options() {
  platform::crash::Options o;
  o.dsn = endpoints().crash_dsn;
  o.release = crash_release();
  std::filesystem::path state;
  // An XDG_STATE_HOME that is empty or relative is ignored. If HOME is also unset or empty,
  // spool_dir keeps its default.
  if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x == '/')
    state = x;
  else if (const char* home = std::getenv("HOME"); home && *home)
    state = std::filesystem::path(home) / ".local/state";
  if (!state.empty()) o.spool_dir = state / std::string(kBundleIdentifier) / "crash";
  return o;
}

}  // namespace lirn::config

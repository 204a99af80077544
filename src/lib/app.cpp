/*
 * Holds the application's runtime, paths and a once-installed shared state, and resolves default
 * data, log and resource directories from the environment, the user database and the executable's
 * location.
 */
#include "lib/app.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "config/app_config.hpp"
#include "lib/prelude.hpp"

namespace lirn_lib {

App::App(lirn::platform::Runtime& runtime, AppPaths paths)
    : runtime_(runtime), paths_(std::move(paths)) {}

utils::SharedAppState App::state() const {
  std::lock_guard lk(m_);
  return state_;
}

void App::manage(utils::SharedAppState state) {
  std::lock_guard lk(m_);
  // A later call, or a call with null while none is set, changes nothing.
  if (!state_) state_ = std::move(state);  // installed once, never replaced
}

Result<fs::path> App::app_data_dir() const {
  // An explicit data_dir wins; otherwise the XDG default, which fails without a home directory.
  if (!paths_.data_dir.empty()) return paths_.data_dir;
  return default_data_dir();
}

namespace {

std::string home_dir() {
  // HOME counts only when non-empty; next the passwd entry for the real user id; empty when
  // neither gives one.
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

fs::path xdg_dir(const char* var, const char* fallback) {
  // Only an absolute value is used: XDG_DATA_HOME=data is ignored and ~/.local/share taken.
  if (const char* v = std::getenv(var); v && *v == '/') return v;
  auto home = home_dir();
  if (home.empty()) return {};
  return fs::path(home) / fallback;
}

}  // namespace

Result<fs::path> default_data_dir() {
  auto base = xdg_dir("XDG_DATA_HOME", ".local/share");
  if (base.empty()) return lirn::platform::error("no home directory");
  return base / lirn::config::kBundleIdentifier;
}

fs::path default_log_dir() {
  auto base = xdg_dir("XDG_STATE_HOME", ".local/state");
  // Never fails: without a home directory the logs go under the temp directory.
  if (base.empty()) base = fs::temp_directory_path();
  return base / lirn::config::kBundleIdentifier / "logs";
}

fs::path default_resource_dir() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto beside = exe.parent_path() / "resources";
    if (fs::is_directory(beside, ec)) return beside;
    auto shared = exe.parent_path().parent_path() / "share" / "lirn";
    if (fs::is_directory(shared, ec)) return shared;
    // When neither candidate exists, the build-tree path is answered anyway.
    return beside;
  }
  return fs::path("/usr/share/lirn");
}

}  // namespace lirn_lib

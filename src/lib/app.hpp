#pragma once
// The running application as commands see it: the runtime, the managed state, paths and
// the shell's services. Tests build one without a shell.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/result.hpp"
#include "platform/runtime.hpp"
#include "utils/app_state.hpp"

namespace lirn_lib {

/// What the desktop shell offers to native code (windows, menus); absent in tests.
class ShellServices {
 public:
  virtual ~ShellServices() = default;
  /// Opens the window with `label` showing `url`, or focuses it when it is already open.
  virtual void open_or_focus_window(const std::string& label, const std::string& url,
                                    const std::string& title, int width, int height) = 0;
  virtual void quit() = 0;
};

struct AppPaths {
  std::filesystem::path data_dir;      // empty: resolve from the environment
  std::filesystem::path resource_dir;  // scripts/ and other resources
  std::filesystem::path log_dir;
};

class App {
 public:
  App(lirn::platform::Runtime& runtime, AppPaths paths);

  lirn::platform::Runtime& runtime() noexcept { return runtime_; }

  /// The managed AppState, or null until the initialisation task has installed it.
  utils::SharedAppState state() const;
  void manage(utils::SharedAppState state);

  /// The platform's application-data directory for the bundle identifier.
  lirn::platform::Result<std::filesystem::path> app_data_dir() const;
  const std::filesystem::path& resource_dir() const noexcept { return paths_.resource_dir; }
  const std::filesystem::path& log_dir() const noexcept { return paths_.log_dir; }

  ShellServices* shell() const noexcept { return shell_; }
  void set_shell(ShellServices* shell) noexcept { shell_ = shell; }

 private:
  lirn::platform::Runtime& runtime_;
  AppPaths paths_;
  mutable std::mutex m_;
  utils::SharedAppState state_;
  ShellServices* shell_ = nullptr;
};

/// `$XDG_DATA_HOME/<bundle id>`, else `~/.local/share/<bundle id>`.
lirn::platform::Result<std::filesystem::path> default_data_dir();
/// `$XDG_STATE_HOME/<bundle id>/logs`, else `~/.local/state/<bundle id>/logs`.
std::filesystem::path default_log_dir();
/// The resource directory: beside the executable in the build tree, else `<prefix>/share/lirn`.
std::filesystem::path default_resource_dir();

}  // namespace lirn_lib

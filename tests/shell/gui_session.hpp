#pragma once
// A display of its own for GUI tests: Xvfb, a D-Bus session and WebKitWebDriver, started by
// tools/e2e/gui-session.sh in a process group that the session ends as a whole.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "support/free_port.hpp"

namespace lirn_test {

/// Why GUI tests cannot run here (a tool is not installed), or empty.
std::string gui_tools_missing();

class GuiSession {
 public:
  GuiSession() = default;
  ~GuiSession();
  GuiSession(const GuiSession&) = delete;
  GuiSession& operator=(const GuiSession&) = delete;

  /// Starts the session in `work_dir` (the application's working directory) with `env` added
  /// to the environment, and waits for the display.
  lirn::platform::Status start(const std::filesystem::path& work_dir,
                               const std::map<std::string, std::string>& env);
  void stop();

  int port() const { return port_; }
  const std::string& display() const { return display_; }
  const std::string& xauthority() const { return xauthority_; }
  /// Saves the whole screen as a PNG with ImageMagick.
  lirn::platform::Status screenshot(const std::filesystem::path& png) const;
  /// Runs a tool on this display (20 s at most) and returns its standard output.
  lirn::platform::Result<std::string> run_tool(const std::vector<std::string>& argv) const;

 private:
  pid_t pgid_ = -1;
  int port_ = 0;
  std::string display_;
  std::string xauthority_;
};

}  // namespace lirn_test

#pragma once
// What every suite that drives the application starts with: a folder for its screenshots, an
// empty home with XDG folders of its own, and a display with WebKitWebDriver answering on it.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "gui_session.hpp"
#include "webdriver.hpp"
#include "utils/kill_data_processes.hpp"

namespace lirn_shell_test {

namespace fs = std::filesystem;

inline constexpr const char* kAppBinary = LIRN_BINARY_DIR "/src/lirn";

// Screenshots stay in the build's test outputs; a build tree the test user cannot write to
// (built by another user) gets them in the temporary directory instead.
inline fs::path output_dir() {
  static const fs::path dir = [] {
    std::error_code ec;
    fs::path preferred = fs::path(LIRN_BINARY_DIR) / "test-output";
    fs::create_directories(preferred, ec);
    if (!ec && ::access(preferred.c_str(), W_OK) == 0) return preferred;
    fs::path fallback = fs::temp_directory_path() / "lirn-test-output";
    fs::create_directories(fallback, ec);
    std::fprintf(stderr, "test outputs go to %s (%s is not writable)\n", fallback.c_str(),
                 preferred.c_str());
    return fallback;
  }();
  return dir;
}

// Starts a display of its own with WebKitWebDriver on it into `gui` and `driver`, for an
// application whose home and XDG folders are new folders under `root`, with `extra` added to
// (or replacing part of) its environment. The application's working directory, which holds the
// session's log gui-session.log, becomes `work_dir` (root/work).
inline lirn::platform::Status start_app_session(const fs::path& root,
                                                const std::map<std::string, std::string>& extra,
                                                fs::path& work_dir,
                                                std::unique_ptr<lirn_test::GuiSession>& gui,
                                                std::unique_ptr<lirn_test::WebDriver>& driver) {
  work_dir = root / "work";
  fs::create_directories(work_dir);
  const fs::path runtime_dir = root / "run";
  fs::create_directories(runtime_dir);
  ::chmod(runtime_dir.c_str(), 0700);
  std::map<std::string, std::string> env = {
      {"HOME", (root / "home").string()},
      {"XDG_DATA_HOME", (root / "data").string()},
      {"XDG_STATE_HOME", (root / "state").string()},
      {"XDG_CONFIG_HOME", (root / "config").string()},
      {"XDG_CACHE_HOME", (root / "cache").string()},
      {"XDG_RUNTIME_DIR", runtime_dir.string()},
      {"LIRN_CRASH_DSN", ""},
      {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
  };
  for (const auto& [k, v] : extra) env[k] = v;
  gui = std::make_unique<lirn_test::GuiSession>();
  if (auto s = gui->start(work_dir, env); !s) return s;
  driver = std::make_unique<lirn_test::WebDriver>(gui->port());
  if (!driver->wait_until_ready(std::chrono::seconds(20)))
    return lirn::platform::error("WebKitWebDriver did not answer within 20 s");
  return {};
}

// PostgreSQL, the gateway and the queue worker outlive the application by design: a suite whose
// application reached its services' start stops them, so the next suite gets the fixed ports.
inline void stop_session_services(const fs::path& root) {
  std::error_code ec;
  const fs::path data = root / "data";
  if (fs::exists(data, ec)) lirn_lib::utils::kill_data_processes(fs::canonical(data, ec).string());
}

}  // namespace lirn_shell_test

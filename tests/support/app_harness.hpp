#pragma once
// An App without a shell, on its own runtime, and a way to call commands and wait for them.

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "commands/dispatcher.hpp"
#include "lib/app.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"

namespace lirn_test {

using lirn_lib::commands::Answer;
using lirn_lib::commands::Json;

class AppHarness {
 public:
  /// Without a data directory the App gets a temporary one, so no test touches the real home.
  explicit AppHarness(std::filesystem::path data_dir = {});
  ~AppHarness();

  lirn_lib::App& app() { return *app_; }
  lirn::platform::Runtime& runtime() { return runtime_; }

  /// Installs AppState (as the initialisation task would) for `data_dir`.
  lirn_lib::utils::SharedAppState install_state(std::string data_dir = "/nonexistent");

  /// Calls through the shell's path (dispatch, or not found) and waits for the answer.
  Answer call(const std::string& command, Json args = Json::object(),
              std::chrono::seconds timeout = std::chrono::seconds(60));

  /// Starts a call and returns the future of its answer.
  std::future<Answer> call_async(const std::string& command, Json args = Json::object());

  /// Runs a task on the runtime and waits for its result.
  template <class T>
  T run(lirn::platform::Task<T> task) {
    return run_on(runtime_, std::move(task));
  }

 private:
  TempDir home_;
  lirn::platform::Runtime runtime_;
  std::unique_ptr<lirn_lib::App> app_;
};

}  // namespace lirn_test

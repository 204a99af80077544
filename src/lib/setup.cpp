/*
 * Resolves the data directory, creating it and its parents when missing, checks that its path is
 * UTF-8, asks whether it is initialised, and installs a fresh AppState into the App. Filesystem
 * work runs on the blocking pool so the runtime thread is not held. Each early stop is logged and
 * reported through stop and returned as the Status.
 */
#include "lib/setup.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "lib/prelude.hpp"
#include "platform/crash/crash.hpp"
#include "platform/log.hpp"
#include "platform/utf8.hpp"

namespace lirn_lib {

namespace {
constexpr std::string_view kTarget = "lirn_lib";

// The task ends as a panic would: logged and sent to crash reporting; the process goes on.
Status stop(std::string message) {
  lirn::log::error(kTarget, "{}", lirn::log::escaped(message));
  lirn::platform::crash::capture_panic(message);
  return lirn::platform::error(std::move(message));
}

// Missing parents included, each made with 0o777 less the umask.
bool create_all(const fs::path& dir) {
  std::error_code ec;
  fs::path partial;
  for (const auto& part : dir) {
    partial /= part;
    // Existing levels are skipped; EEXIST is tolerated, so a directory made by another process in
    // between does not end the walk.
    if (fs::is_directory(partial, ec)) continue;
    if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  // Catches a path whose last part exists but is not a directory, where mkdir returned EEXIST.
  return fs::is_directory(dir, ec);
}
}  // namespace

lirn::platform::Task<Status> setup(App& app) {
  auto dir = co_await app.runtime().blocking([&app]() -> lirn::platform::Result<fs::path> {
    auto resolved = app.app_data_dir();
    if (!resolved) return lirn::platform::error("Failed to get data directory");
    struct stat st {};
    // Creation is tried only when stat fails, that is when the path is missing or cannot be
    // inspected.
    if (::stat(resolved->c_str(), &st) != 0 && !create_all(*resolved))
      return lirn::platform::error("Failed to create data directory");
    return resolved;
  });
  if (!dir) co_return stop(dir.error());
  std::string data_dir = dir->string();
  if (!lirn::platform::is_valid_utf8(data_dir))
    co_return stop("The data directory path is not valid UTF-8");

  auto check = [data_dir] { return utils::is_initialized(data_dir); };
  bool initialized = co_await app.runtime().blocking(std::move(check));
  // The state is filled under its own lock before manage publishes it, so no reader finds it half
  // set.
  auto state = std::make_shared<lirn::platform::AsyncMutex<utils::AppState>>();
  {
    auto guard = co_await state->lock();
    guard->data_dir = data_dir;
    guard->is_initialized = initialized;
  }
  app.manage(std::move(state));
  lirn::log::info(kTarget, "Application state installed for {}", data_dir);
  co_return Status{};
}

}  // namespace lirn_lib

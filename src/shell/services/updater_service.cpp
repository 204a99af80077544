/*
 * Connects the service channel to the platform updater. build_updater_settings gathers the
 * manifest URL, the public key, the running version and, when present, the install tree;
 * UpdaterService runs check and install as coroutines on the runtime. check stores the last result
 * in found_ under m_. download_and_install takes that result and sets installing_ under the same
 * lock, so only one install runs at a time; run_install clears the flag when it ends. Results
 * reach the page through call.reply and download progress through call.emit as "updater:progress".
 */
#include "shell/services/updater_service.hpp"

#include "config/app_config.hpp"
#include "config/updater_config.hpp"
#include "platform/log.hpp"
#include "platform/updater/relaunch.hpp"

namespace lirn_lib::shell {

namespace updater = lirn::platform::updater;
using lirn::platform::Task;

namespace {
constexpr std::string_view kTarget = "lirn_lib::shell";
}

lirn::platform::Result<updater::Settings> build_updater_settings() {
  LIRN_TRY(key, lirn::config::decode_minisign_public_key(lirn::config::updater_public_key()));
  updater::Settings s;
  s.manifest_url = lirn::config::update_manifest_url();
  s.key = key;
  s.current_version = std::string(lirn::config::kPackageVersion);
  s.is_newer = lirn::config::is_newer_version;
  const auto& exe = updater::started_executable();
  std::error_code ec;
  // The tree and executable name are set only when a file named kTreeMarker sits beside the
  // started executable. The error_code overload does not throw: an error counts as no marker.
  if (!exe.empty() && std::filesystem::is_regular_file(exe.parent_path() / std::string(kTreeMarker), ec)) {
    s.tree = exe.parent_path();
    s.executable_name = exe.filename().string();
  }
  return s;
}

commands::Json update_json(const std::optional<updater::Update>& u) {
  // No update is sent as JSON null.
  if (!u) return nullptr;
  return commands::Json{{"version", u->version},
                        {"currentVersion", u->current_version},
                        {"notes", u->notes},
                        {"date", u->date}};
}

commands::Json download_event_json(const updater::DownloadEvent& e) {
  switch (e.kind) {
    case updater::DownloadEvent::Kind::started:
      return {{"event", "started"},
              {"contentLength", e.content_length ? commands::Json(*e.content_length) : nullptr}};
    case updater::DownloadEvent::Kind::progress:
      return {{"event", "progress"}, {"chunkLength", e.chunk_length}};
    case updater::DownloadEvent::Kind::finished:
      return {{"event", "finished"}};
  }
  // Reached only for a kind outside the enum.
  return nullptr;
}

// updater_ is handed *http_, so the client must already exist when updater_ is built.
UpdaterService::UpdaterService(lirn::platform::Runtime& runtime, updater::Settings settings)
    : runtime_(runtime),
      http_(std::make_unique<lirn::platform::http::Client>(runtime)),
      updater_(*http_, std::move(settings)) {}

Task<void> run_check(UpdaterService* self, ServiceCall call) {
  auto found = co_await self->updater_.check();
  if (!found) {
    lirn::log::warn(kTarget, "update check failed: {}", found.error());
    call.reply(std::move(found).take_error());
    co_return;
  }
  {
    std::lock_guard lk(self->m_);
    // The check's result is an optional, so a successful check that finds nothing also clears
    // found_; a failed check leaves it unchanged.
    self->found_ = *found;
  }
  call.reply(update_json(*found));
}

Task<void> run_install(UpdaterService* self, ServiceCall call, updater::Update update) {
  auto emit = call.emit;
  updater::DownloadListener listener = [emit](const updater::DownloadEvent& e) {
    emit("updater:progress", download_event_json(e));
  };
  auto done = co_await self->updater_.download_and_install(std::move(update), std::move(listener));
  {
    std::lock_guard lk(self->m_);
    // Cleared on success and on failure alike, so a failed install can be tried again.
    self->installing_ = false;
  }
  if (!done) {
    lirn::log::error(kTarget, "update failed: {}", done.error());
    call.reply(std::move(done).take_error());
    co_return;
  }
  call.reply(commands::Json(nullptr));
}

void UpdaterService::check(ServiceCall call) { runtime_.spawn(run_check(this, std::move(call))); }

void UpdaterService::download_and_install(ServiceCall call) {
  std::optional<updater::Update> update;
  {
    std::lock_guard lk(m_);
    if (installing_) {
      call.reply(lirn::platform::error("An update is being installed already."));
      return;
    }
    update = found_;
    // installing_ is set only when there is an update to install.
    if (update) installing_ = true;
  }
  if (!update) {
    call.reply(lirn::platform::error("No update to install: check for updates first."));
    return;
  }
  runtime_.spawn(run_install(this, std::move(call), std::move(*update)));
}

}  // namespace lirn_lib::shell

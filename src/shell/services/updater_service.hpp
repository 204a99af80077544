#pragma once
// The updater as a shell service: "check" keeps the update it found, "download_and_install"
// installs that one and reports progress to the calling page as "updater:progress" events.

#include <memory>
#include <mutex>
#include <optional>

#include "platform/http/client.hpp"
#include "platform/runtime.hpp"
#include "platform/updater/updater.hpp"
#include "shell/service_call.hpp"

namespace lirn_lib::shell {

/// Marks an installed application tree; only such a tree is replaced by an update.
inline constexpr std::string_view kTreeMarker = "lirn.tree";

/// The build's settings: manifest address, public key, package version, and the tree of the
/// executable this process started from (empty when that is no installed tree).
lirn::platform::Result<lirn::platform::updater::Settings> build_updater_settings();

/// The answer of "check": null, or {version, currentVersion, notes, date}.
commands::Json update_json(const std::optional<lirn::platform::updater::Update>& update);
/// One progress event as the page receives it.
commands::Json download_event_json(const lirn::platform::updater::DownloadEvent& e);

class UpdaterService {
 public:
  UpdaterService(lirn::platform::Runtime& runtime, lirn::platform::updater::Settings settings);

  void check(ServiceCall call);
  void download_and_install(ServiceCall call);

 private:
  friend lirn::platform::Task<void> run_check(UpdaterService* self, ServiceCall call);
  friend lirn::platform::Task<void> run_install(UpdaterService* self, ServiceCall call,
                                                lirn::platform::updater::Update update);

  lirn::platform::Runtime& runtime_;
  std::unique_ptr<lirn::platform::http::Client> http_;
  lirn::platform::updater::Updater updater_;
  std::mutex m_;
  std::optional<lirn::platform::updater::Update> found_;
  bool installing_ = false;
};

}  // namespace lirn_lib::shell

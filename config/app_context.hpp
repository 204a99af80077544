#pragma once
// The application context: everything the shell reads from the configuration at start.

#include <string_view>

#include "config/app_config.hpp"
#include "config/endpoints.hpp"
#include "config/window_config.hpp"
#include "config/window_icon.hpp"
#include "platform/result.hpp"

namespace lirn::config {

struct PackageInfo {
  std::string_view name;
  std::string_view version;
  std::string_view authors;
  std::string_view description;
};

struct UpdaterConfig {
  std::string endpoint;        // the update manifest's URL
  std::string_view public_key;  // minisign, base64
};

/// Grants, the opener scope and the asset set are reached through their own functions
/// (grants.hpp, assets.hpp); they are compiled-in tables with nothing to build.
struct AppContext {
  std::string_view product_name;
  std::string_view bundle_identifier;
  SemVer version;
  PackageInfo package;
  WindowConfig main_window;
  UpdaterConfig updater;
  WindowIcon default_icon;
  Endpoints endpoints;
};

/// Fails only when check() does; the application must not start then.
platform::Result<AppContext> build_app_context();

}  // namespace lirn::config

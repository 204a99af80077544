/*
 * Builds the AppContext the shell reads at start. It runs check() first, so a bad version or
 * updater key stops construction with that error. Each field is then filled from compiled-in
 * constants and configuration functions.
 */
#include "config/app_context.hpp"

#include "config/updater_config.hpp"

namespace lirn::config {

platform::Result<AppContext> build_app_context() {
  LIRN_CHECK(check());
  LIRN_TRY(version, parse_semver(kAppVersion));
  AppContext c;
  c.product_name = kProductName;
  c.bundle_identifier = kBundleIdentifier;
  c.version = std::move(version);
  c.package = {kPackageName, kPackageVersion, kPackageAuthors, kPackageDescription};
  c.main_window = kMainWindow;
  c.updater = {update_manifest_url(), updater_public_key()};
  c.default_icon = default_window_icon();
  c.endpoints = endpoints();
  return c;
}

}  // namespace lirn::config

#include "commands/commands.hpp"
#include "platform/crypto/crypto.hpp"
#include "utils/install_settings.hpp"

namespace lirn_lib::commands {

// Runs on the runtime, the settings read on the blocking pool: a window's first call must
// not hold the main thread while another task creates the settings file.
lirn::platform::Task<Answer> on_window_open(App& app) {
  auto read = [&app]() -> lirn::platform::Result<utils::InstallSettings> {
    auto dir = app.app_data_dir();
    if (!dir) return lirn::platform::error("Failed to get data directory");
    return utils::install_settings(dir->string());
  };
  auto settings = co_await app.runtime().blocking(read);
  if (!settings) co_return std::move(settings).take_error();
  // Nothing in the token varies, so every window gets the same one for the installation.
  constexpr std::string_view kHeader = R"({"alg":"HS256"})";
  constexpr std::string_view kClaims = R"({"role":"appuser"})";
  std::string token = lirn::platform::crypto::jwt_sign_hs256(
      kHeader, kClaims, std::string_view(settings->jwt_secret));
  co_return Json{{"jwtToken", std::move(token)}};
}

}  // namespace lirn_lib::commands

#include "commands/commands.hpp"
#include "platform/crypto/crypto.hpp"
#include "utils/install_settings.hpp"

namespace lirn_lib::commands {

Answer on_window_open(App& app) {
  auto dir = app.app_data_dir();
  if (!dir) return lirn::platform::error("Failed to get data directory");
  auto settings = utils::install_settings(dir->string());
  if (!settings) return std::move(settings).take_error();
  // Nothing in the token varies, so every window gets the same one for the installation.
  constexpr std::string_view kHeader = R"({"alg":"HS256"})";
  constexpr std::string_view kClaims = R"({"role":"appuser"})";
  std::string token = lirn::platform::crypto::jwt_sign_hs256(
      kHeader, kClaims, std::string_view(settings->jwt_secret));
  return Json{{"jwtToken", std::move(token)}};
}

}  // namespace lirn_lib::commands

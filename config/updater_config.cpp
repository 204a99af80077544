#include "config/updater_config.hpp"

#include <cstring>
#include <string>

#include <sodium.h>

#include "config/build_settings.hpp"
#include "config/endpoints.hpp"

namespace lirn::config {
namespace {

platform::Result<std::string> base64_decode(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return platform::error("it is not base64");
  out.resize(len);
  return out;
}

}  // namespace

std::string_view updater_public_key() noexcept { return detail::kUpdaterPublicKey; }

std::string update_manifest_url() {
  std::string base = endpoints().update_host;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + std::string(kUpdateManifestPath);
}

platform::Result<MinisignPublicKey> decode_minisign_public_key(std::string_view setting) {
  if (setting.size() != 152)
    return platform::errorf("it has {} characters instead of 152", setting.size());
  LIRN_TRY(file, base64_decode(setting));
  const auto nl = file.find('\n');
  if (nl == std::string::npos || file.rfind("untrusted comment:", 0) != 0)
    return platform::error("it does not begin with an untrusted comment line");
  std::string line = file.substr(nl + 1);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  LIRN_TRY(raw, base64_decode(line));
  if (raw.size() != 42 || raw.compare(0, 2, "Ed") != 0)
    return platform::error("its key line is not an Ed25519 minisign key");
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw.data() + 2, 8);
  std::memcpy(key.ed25519.data(), raw.data() + 10, 32);
  return key;
}

}  // namespace lirn::config

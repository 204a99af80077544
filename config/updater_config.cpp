/*
 * Derives the updater's settings: the manifest URL from the endpoint host, the minisign key from
 * its build setting, and a semantic-version comparison that decides whether a release is newer.
 * Key decoding checks the setting's length and its comment line before the platform's key parser
 * sees the file text.
 */
#include "config/updater_config.hpp"

#include <cstring>
#include <string>

#include <sodium.h>

#include "config/build_settings.hpp"
#include "config/app_config.hpp"
#include "config/endpoints.hpp"

namespace lirn::config {
namespace {

// Decoded bytes never outnumber the input characters, so text.size() is a sufficient buffer,
// shrunk afterwards to the reported length. With no ignore set, whitespace or any other
// non-alphabet character makes decoding fail.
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
  // The length is checked before decoding, so a wrong setting is reported by its character count.
  if (setting.size() != 152)
    return platform::errorf("it has {} characters instead of 152", setting.size());
  LIRN_TRY(file, base64_decode(setting));
  if (file.rfind("untrusted comment:", 0) != 0)
    return platform::error("it does not begin with an untrusted comment line");
  return platform::updater::parse_public_key(file);
}

namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Pre-release precedence: identifiers compared left to right, numbers numerically and below
// alphanumerics, a shorter list first when all before are equal.
int compare_pre_release(std::string_view a, std::string_view b) {
  // A version without a pre-release ranks above one with it: an empty a returns 1, so 1.0.0 beats
  // 1.0.0-rc.1.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  while (true) {
    const auto da = a.find('.'), db = b.find('.');
    const auto pa = a.substr(0, da), pb = b.substr(0, db);
    const bool na = all_digits(pa), nb = all_digits(pb);
    int c = 0;
    if (na && nb)
      c = pa.size() != pb.size() ? (pa.size() < pb.size() ? -1 : 1) : pa.compare(pb);
    else if (na != nb)
      c = na ? -1 : 1;
    else
      c = pa.compare(pb);
    if (c != 0) return c < 0 ? -1 : 1;
    // If one list ends while all earlier identifiers are equal, that list is smaller: "alpha"
    // against "alpha.1" returns -1.
    if (da == std::string_view::npos || db == std::string_view::npos)
      return da == db ? 0 : (da == std::string_view::npos ? -1 : 1);
    a.remove_prefix(da + 1);
    b.remove_prefix(db + 1);
  }
}

}  // namespace

platform::Result<bool> is_newer_version(std::string_view candidate, std::string_view current) {
  LIRN_TRY(a, parse_semver(candidate));
  LIRN_TRY(b, parse_semver(current));
  if (a.major != b.major) return a.major > b.major;
  if (a.minor != b.minor) return a.minor > b.minor;
  if (a.patch != b.patch) return a.patch > b.patch;
  // Equal versions are not newer. Example: candidate 1.2.0-beta.11 against 1.2.0-beta.2 compares
  // 11 > 2 numerically and returns true.
  return compare_pre_release(a.pre_release, b.pre_release) > 0;
}

}  // namespace lirn::config

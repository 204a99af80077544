/*
 * Parses semantic version strings into SemVer in three stages: it cuts the build metadata off at
 * the first '+', then the pre-release at the first '-' of what remains, and finally splits the
 * core on exactly two dots, turning each part into a number with from_chars. The helpers in the
 * anonymous namespace check the identifier lists and numeric parts. Each error text quotes the
 * whole input and names the part that failed. check() parses the application version, then decodes
 * the updater key, and returns the first failure it meets.
 */
#include "config/app_config.hpp"

#include <charconv>

#include "config/updater_config.hpp"

namespace lirn::config {
namespace {

using platform::Error;
using platform::errorf;

// An empty part counts as not digits, so "1..3" fails as "not a number".
bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Dot-separated identifiers, none empty; numeric ones in a pre-release have no leading zero.
bool valid_identifiers(std::string_view s, bool numeric_without_leading_zero) {
  // A trailing dot leaves an empty last part, so "rc." is rejected by the empty-part test.
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    const std::string_view part =
        s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    for (char c : part)
      if (!is_identifier_char(c)) return false;
    // Only an all-digit identifier longer than one character is rejected: "0" and "0a" pass and
    // "01" fails. Build metadata passes false, so "+001" is accepted.
    if (numeric_without_leading_zero && is_digits(part) && part.size() > 1 && part[0] == '0')
      return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

platform::Result<std::uint64_t> number(std::string_view part, std::string_view what,
                                       std::string_view text) {
  if (!is_digits(part)) return errorf("invalid version \"{}\": the {} is not a number", text, what);
  // "0" is allowed and "00" is not.
  if (part.size() > 1 && part[0] == '0')
    return errorf("invalid version \"{}\": the {} has a leading zero", text, what);
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
  // from_chars reports values above the uint64 range, such as "18446744073709551616", as too
  // large.
  if (ec != std::errc() || end != part.data() + part.size())
    return errorf("invalid version \"{}\": the {} is too large", text, what);
  return v;
}

}  // namespace

std::string crash_release() {
  return std::string(kExecutablePackageName) + "@" + std::string(kExecutablePackageVersion);
}

platform::Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // Build metadata is cut first, so a '-' inside it ("1.0.0+a-b") stays in the build and does not
  // start a pre-release.
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
    if (!valid_identifiers(v.build, false))
      return errorf("invalid version \"{}\": bad build metadata", text);
  }
  // Only the first '-' splits, so "1.0.0-rc-1" keeps "rc-1" as the pre-release.
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    if (!valid_identifiers(v.pre_release, true))
      return errorf("invalid version \"{}\": bad pre-release", text);
  }
  const auto d1 = core.find('.');
  const auto d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
  if (d1 == std::string_view::npos || d2 == std::string_view::npos ||
      core.find('.', d2 + 1) != std::string_view::npos)
    return errorf("invalid version \"{}\": expected MAJOR.MINOR.PATCH", text);
  LIRN_TRY(major, number(core.substr(0, d1), "major version", text));
  // For "1.2.3", d1=1 and d2=3, so substr(2, 1) gives "2".
  LIRN_TRY(minor, number(core.substr(d1 + 1, d2 - d1 - 1), "minor version", text));
  LIRN_TRY(patch, number(core.substr(d2 + 1), "patch version", text));
  v.major = major;
  v.minor = minor;
  v.patch = patch;
  return v;
}

platform::Status check() {
  if (auto v = parse_semver(kAppVersion); !v)
    return errorf("The application version is not valid: {}", v.error());
  if (auto k = decode_minisign_public_key(updater_public_key()); !k)
    return errorf("The updater's public key is not valid: {}", k.error());
  return {};
}

}  // namespace lirn::config

#pragma once
// Identity and package information of the application, and the check that the configuration
// is fit to start with.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace lirn::config {

inline constexpr std::string_view kProductName = "lirn";
inline constexpr std::string_view kAppVersion = "0.2.10";
inline constexpr std::string_view kBundleIdentifier = "dev.lirn.desktop";
inline constexpr std::string_view kPackageName = "lirn";
inline constexpr std::string_view kPackageVersion = "0.2.10";
inline constexpr std::string_view kPackageAuthors = "you";
inline constexpr std::string_view kPackageDescription =
    "A personal, searchable archive kept on your own machine";

/// The executable's own package, which names the crash-reporting release; it is not the
/// application version.
inline constexpr std::string_view kExecutablePackageName = "lirn";
inline constexpr std::string_view kExecutablePackageVersion = "0.1.0";

/// "lirn@0.1.0".
std::string crash_release();

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // without the "-"
  std::string build;        // without the "+"
};

/// Semantic version 2.0.0: MAJOR.MINOR.PATCH[-pre.release][+build], no leading zeros.
platform::Result<SemVer> parse_semver(std::string_view text);

/// What must hold before the application starts: the version parses and the updater's key
/// is a minisign public key. The error text says which setting is wrong.
platform::Status check();

}  // namespace lirn::config

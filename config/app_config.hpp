#pragma once
// Identity and package information of the application.

#include <string_view>

namespace lirn::config {

inline constexpr std::string_view kProductName = "lirn";
inline constexpr std::string_view kAppVersion = "0.2.10";
inline constexpr std::string_view kBundleIdentifier = "dev.lirn.desktop";
inline constexpr std::string_view kPackageName = "lirn";
inline constexpr std::string_view kPackageVersion = "0.2.10";
inline constexpr std::string_view kPackageAuthors = "you";
inline constexpr std::string_view kPackageDescription =
    "A personal, searchable archive kept on your own machine";

}  // namespace lirn::config

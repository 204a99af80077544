#pragma once
// Capability grants: which commands of the shell's own services a page may call, and which
// URLs the opener may hand to the system. The application's IPC commands are not subject to
// grants.

#include <span>
#include <string_view>

namespace lirn::config {

/// Pages of the asset set are served from this origin; only they hold grants.
inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr std::string_view kAppOrigin = "app://localhost";

/// The front end's development server. Only while development mode runs (the environment
/// sets LIRN_DEV_SERVER=1) do the windows load its pages and the gateway answer its origin.
inline constexpr std::string_view kDevServerOrigin = "http://127.0.0.1:3000";
bool dev_server_mode() noexcept;

struct ServiceCommand {
  std::string_view service;
  std::string_view command;
};

/// One capability: a window-label pattern, the origin it holds for, and the commands.
struct Capability {
  std::string_view identifier;
  std::string_view window_pattern;  // glob; "*" matches every label
  std::string_view origin;
  std::span<const ServiceCommand> commands;
};

std::span<const Capability> capabilities() noexcept;

/// Each service's default permission set.
std::span<const ServiceCommand> default_permissions() noexcept;
/// Granted beyond the defaults.
std::span<const ServiceCommand> extra_grants() noexcept;

/// Whether a page of `origin` in the window `window_label` may call `service`'s `command`.
bool is_granted(std::string_view window_label, std::string_view origin, std::string_view service,
                std::string_view command) noexcept;

/// The opener's scope: "mailto:*", "tel:*", "http://*" and "https://*".
bool opener_allows(std::string_view url) noexcept;

/// '*' matches any run of characters, everything else itself.
bool glob_match(std::string_view pattern, std::string_view text) noexcept;

}  // namespace lirn::config

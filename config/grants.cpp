/*
 * Holds the capability tables and the checks made against them. Both capabilities match every
 * window label but only the app origin, and each points at a static command list. is_granted
 * accepts as soon as one capability matches the origin, the label glob and the service-command
 * pair. opener_allows separately vets URLs by a lower-cased scheme plus glob patterns, and
 * dev_server_mode reads its variable on each call. The tables are constexpr, so the returned spans
 * stay valid for the whole run.
 */
#include "config/grants.hpp"

#include <array>
#include <cstdlib>

namespace lirn::config {
namespace {

// The shell's default set per service: what a page needs that changes nothing outside it,
// plus each registered service's ordinary use.
constexpr ServiceCommand kDefaults[] = {
    {"app", "version"},
    {"app", "name"},
    {"app", "identifier"},
    {"app", "default_window_icon"},
    {"event", "listen"},
    {"event", "unlisten"},
    {"event", "emit"},
    {"event", "emit_to"},
    {"image", "new"},
    {"image", "from_bytes"},
    {"image", "from_path"},
    {"image", "rgba"},
    {"image", "size"},
    {"menu", "new"},
    {"menu", "append"},
    {"menu", "prepend"},
    {"menu", "insert"},
    {"menu", "remove"},
    {"menu", "items"},
    {"menu", "get"},
    {"menu", "popup"},
    {"menu", "set_text"},
    {"menu", "set_enabled"},
    {"path", "resolve_directory"},
    {"path", "resolve"},
    {"path", "normalize"},
    {"path", "join"},
    {"path", "dirname"},
    {"path", "extname"},
    {"path", "basename"},
    {"path", "is_absolute"},
    {"resources", "close"},
    {"tray", "new"},
    {"tray", "get_by_id"},
    {"tray", "remove_by_id"},
    {"tray", "set_icon"},
    {"tray", "set_menu"},
    {"tray", "set_tooltip"},
    {"tray", "set_visible"},
    {"window", "get_all_windows"},
    {"window", "inner_size"},
    {"window", "outer_size"},
    {"window", "inner_position"},
    {"window", "outer_position"},
    {"window", "scale_factor"},
    {"window", "is_fullscreen"},
    {"window", "is_maximized"},
    {"window", "is_minimized"},
    {"window", "is_focused"},
    {"window", "is_decorated"},
    {"window", "is_resizable"},
    {"window", "is_visible"},
    {"window", "title"},
    {"window", "theme"},
    {"window", "current_monitor"},
    {"window", "primary_monitor"},
    {"window", "available_monitors"},
    {"webview", "get_all_webviews"},
    {"webview", "webview_position"},
    {"webview", "webview_size"},
    {"crash", "breadcrumb"},
    {"crash", "envelope"},
    {"updater", "check"},
    {"updater", "download"},
    {"updater", "install"},
    {"updater", "download_and_install"},
    {"log", "log"},
    {"opener", "open_url"},
    {"opener", "reveal_item_in_dir"},
    {"dialog", "open"},
    {"dialog", "save"},
    {"dialog", "message"},
    {"dialog", "ask"},
    {"dialog", "confirm"},
    {"shell", "open"},
    {"notification", "is_permission_granted"},
    {"notification", "request_permission"},
    {"notification", "notify"},
    {"keychain", "get"},
    {"keychain", "set"},
    {"keychain", "delete"},
    {"process", "exit"},
    {"process", "restart"},
};

// Returned by extra_grants. The "granted" capability allows these exactly as "default" allows its
// list.
constexpr ServiceCommand kExtra[] = {
    {"window", "close"},
    {"window", "destroy"},
    {"window", "set_effects"},
    {"window", "set_focus"},
    {"window", "start_dragging"},
    {"webview", "create_webview_window"},
    {"webview", "webview_show"},
    {"shell", "execute"},
};

// is_granted stops at the first match, so the order here does not change its answer. A page from
// any other origin, the dev server's included, matches neither entry.
constexpr std::array<Capability, 2> kCapabilities{{
    {"default", "*", kAppOrigin, kDefaults},
    {"granted", "*", kAppOrigin, kExtra},
}};

// Linear scan with exact, case-sensitive comparison of both names.
bool contains(std::span<const ServiceCommand> set, std::string_view service,
              std::string_view command) noexcept {
  for (const auto& c : set)
    if (c.service == service && c.command == command) return true;
  return false;
}

bool is_alpha(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::span<const Capability> capabilities() noexcept { return kCapabilities; }
std::span<const ServiceCommand> default_permissions() noexcept { return kDefaults; }
std::span<const ServiceCommand> extra_grants() noexcept { return kExtra; }

bool glob_match(std::string_view pattern, std::string_view text) noexcept {
  // Iterative match with one backtrack point: linear in practice, no recursion.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool is_granted(std::string_view window_label, std::string_view origin, std::string_view service,
                std::string_view command) noexcept {
  for (const auto& cap : kCapabilities)
    if (cap.origin == origin && glob_match(cap.window_pattern, window_label) &&
        contains(cap.commands, service, command))
      return true;
  return false;
}

bool opener_allows(std::string_view url) noexcept {
  static constexpr std::string_view kScope[] = {"mailto:*", "tel:*", "http://*", "https://*"};
  // Schemes compare without regard to case; the rest of the URL as it is.
  const auto colon = url.find(':');
  // colon > 16 keeps the scheme within buf, and colon == 0 rejects an empty scheme. The first
  // character must be a letter; later ones may also be digits, '+', '-' or '.'.
  if (colon == std::string_view::npos || colon == 0 || colon > 16) return false;
  char buf[16];
  for (std::size_t i = 0; i < colon; ++i) {
    char c = url[i];
    if (!is_alpha(c) && !(i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))
      return false;
    buf[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  }
  // No control characters or spaces: the URL goes to another program as one argument.
  for (unsigned char c : url)
    if (c < 0x21 || c == 0x7f) return false;
  const std::string_view scheme(buf, colon);
  const std::string_view rest = url.substr(colon);
  for (std::string_view pattern : kScope) {
    const auto pc = pattern.find(':');
    if (pattern.substr(0, pc) == scheme && glob_match(pattern.substr(pc), rest)) return true;
  }
  return false;
}

bool dev_server_mode() noexcept {
  const char* v = std::getenv("LIRN_DEV_SERVER");
  // Only the exact text "1" enables the mode; "true" or "1 " do not.
  return v != nullptr && std::string_view(v) == "1";
}

}  // namespace lirn::config

/*
 * Decides whether a window may be made from its options: a label with length and characters in
 * range, an inner size within range, and a page of the application. It returns the error of the
 * first check that fails, or an empty status when all pass.
 */
#include "shell/window_options.hpp"

#include <cctype>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/origin.hpp"

namespace lirn_lib::shell {

// Labels are what openPopupWindow keeps of a route: ASCII letters, digits, "-", "/", ":", "_".
lirn::platform::Status check_window_options(const WindowOptions& o) {
  // Length is counted in bytes, so 256 ASCII characters is the limit.
  if (o.label.empty() || o.label.size() > 256)
    return lirn::platform::error("A window label must have 1 to 256 characters");
  // The unsigned char cast keeps bytes above 127 valid arguments to isalnum.
  for (unsigned char c : o.label)
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_')
      return lirn::platform::errorf(
          "The window label {} may hold only ASCII letters, digits, \"-\", \"/\", \":\" and \"_\"",
          nlohmann::json(o.label).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  // Each side must be 1 to 16384 pixels; for example, 0 x 600 fails here.
  if (o.width < 1 || o.width > 16384 || o.height < 1 || o.height > 16384)
    return lirn::platform::errorf("The window size {} x {} is out of range", o.width, o.height);
  auto url = std::string_view(o.url);
  // "/popups/settings" passes, "//host/x" fails as a protocol-relative address, "index.html"
  // passes only as an exact match, and "settings" fails.
  bool app_page = is_app_uri(url) || (!url.empty() && url.front() == '/' &&
                                      (url.size() < 2 || url[1] != '/')) ||
                  url == "index.html";
  if (!app_page)
    return lirn::platform::errorf(
        "The window's page {} is not a page of the application",
        nlohmann::json(o.url).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return {};
}


}  // namespace lirn_lib::shell

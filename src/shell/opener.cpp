/*
 * Hands an address to the desktop's default handler only when the grants' opener check passes. A
 * refusal is logged and answered at once. Otherwise an asynchronous GIO launch runs, and its
 * completion callback owns a heap Launch that carries the URL and the callback.
 */
#include "shell/opener.hpp"

#include <gio/gio.h>

#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/grants.hpp"
#include "platform/log.hpp"

namespace lirn_lib::shell {

// Text from pages goes into log lines escaped: a page cannot forge or split them.
using lirn::log::escaped;

namespace {

constexpr std::string_view kTarget = "lirn_lib::shell";
constexpr std::size_t kShownUrl = 200;

// A 250-byte address becomes its first 200 bytes plus "…", dumped as a quoted JSON string. The
// replace handler turns invalid UTF-8, such as a character cut at byte 200, into a replacement
// character instead of throwing.
std::string shown_url(std::string_view url) {
  std::string shown(url.substr(0, kShownUrl));
  if (url.size() > kShownUrl) shown += "…";
  return nlohmann::json(shown).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

struct Launch {
  std::string url;
  std::function<void(lirn::platform::Status)> done;
};

}  // namespace

std::string opener_refusal(std::string_view url) {
  return fmt::format(
      "Refused to open {}: only mailto:, tel:, http:// and https:// addresses may be opened",
      shown_url(url));
}

void open_url(const std::string& url, std::function<void(lirn::platform::Status)> done) {
  if (!lirn::config::opener_allows(url)) {
    lirn::log::warn(kTarget, "{}", escaped(opener_refusal(url)));
    done(lirn::platform::error(opener_refusal(url)));
    return;
  }
  lirn::log::info(kTarget, "Opening {} in the default handler", escaped(url));
  g_app_info_launch_default_for_uri_async(
      url.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        // Takes back ownership of the Launch created with new below, so it is freed on both the
        // success and the failure path.
        std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
        GError* err = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &err)) {
          launch->done({});
          return;
        }
        auto message = fmt::format("Failed to open {}: {}", shown_url(launch->url),
                                   err ? err->message : "no default handler");
        g_clear_error(&err);
        lirn::log::error(kTarget, "{}", escaped(message));
        launch->done(lirn::platform::error(std::move(message)));
      },
      new Launch{url, std::move(done)});
}

}  // namespace lirn_lib::shell

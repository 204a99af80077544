/*
 * Answers requests on the application's URI scheme. A request whose URI is outside the app origin
 * is finished as not found at once. Otherwise its path is resolved to an asset on the runtime's
 * blocking pool, and the response is finished through on_main_thread. A missing asset also ends as
 * not found, with a warning.
 */
#include "shell/app_scheme.hpp"

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/post.hpp>

#include "config/assets.hpp"
#include "platform/log.hpp"
#include "shell/callback.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/origin.hpp"

namespace lirn_lib::shell {

// Text from pages goes into log lines escaped: a page cannot forge or split them.
using lirn::log::escaped;

namespace {

constexpr std::string_view kTarget = "lirn_lib::shell";

void finish_not_found(WebKitURISchemeRequest* request, const std::string& uri) {
  GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No asset for %s", uri.c_str());
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

void finish(WebKitURISchemeRequest* request, const std::string& uri,
            std::optional<lirn::config::Asset> asset) {
  if (!asset) {
    lirn::log::warn(kTarget, "No asset for {}", escaped(uri));
    finish_not_found(request, uri);
    return;
  }
  // The asset's bytes move to the heap, and GBytes frees them through the callback, so the memory
  // stays valid for as long as the stream reads from it.
  auto* bytes = new std::string(std::move(asset->bytes));
  GBytes* gbytes = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
      bytes);
  auto size = static_cast<gint64>(g_bytes_get_size(gbytes));
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(gbytes));
  // The stream holds its own reference to the bytes.
  g_bytes_unref(gbytes);
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), asset->content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void handle_request(WebKitURISchemeRequest* raw, App& app) {
  std::string uri = webkit_uri_scheme_request_get_uri(raw);
  if (!is_app_uri(uri)) {
    lirn::log::warn(kTarget, "Refused a request outside the application's origin: {}",
                    escaped(uri));
    finish_not_found(raw, uri);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(raw);
  // When WebKit gives no path, an empty path is passed to resolve_asset.
  std::string request_path = path ? path : "";
  // A held reference inside a shared pointer keeps the request alive across the pool job and the
  // main-thread finish, however long resolving takes.
  auto request = std::make_shared<GObjectPtr<WebKitURISchemeRequest>>(
      GObjectPtr<WebKitURISchemeRequest>::ref(raw));
  boost::asio::post(app.runtime().blocking_pool(), [request, uri, request_path]() mutable {
    auto asset = lirn::config::resolve_asset(request_path);
    on_main_thread([request, uri = std::move(uri), asset = std::move(asset)]() mutable {
      finish(request->get(), uri, std::move(asset));
    });
  });
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, App& app) {
  std::string scheme(kAppScheme);
  auto* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // The callback captures app by reference, so app must outlive the web context.
  auto cb = own_callback<void(WebKitURISchemeRequest*)>(
      [&app](WebKitURISchemeRequest* request) { handle_request(request, app); });
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), cb.fn, cb.data, cb.destroy);
}

}  // namespace lirn_lib::shell

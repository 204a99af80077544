/*
 * Sends one desktop notification in three chained asynchronous steps: get the session bus, ask the
 * server for its capabilities, then call Notify. A heap-allocated Pending carries the title, body
 * and callback; each step adopts it into a unique_ptr and releases it into the next call's user
 * data, so it is freed at whichever step ends the chain. On every path `done` runs once, with the
 * notification id or with an error text from notify_error or from on_bus.
 */
#include "shell/services/notifications.hpp"

#include <gio/gio.h>

#include <memory>
#include <string_view>

#include "config/app_config.hpp"
#include "shell/gobject_ptr.hpp"

namespace lirn_lib::shell::notifications {
namespace {

using lirn::platform::Result;

// One string serves as both the bus name and the interface name.
constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

struct Pending {
  std::string title;
  std::string body;
  std::function<void(Result<unsigned>)> done;
};

lirn::platform::Error notify_error(const GError* e) {
  if (g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
    return lirn::platform::error("No notification service runs on the session bus.");
  // Any timeout-like failure gets one text; with kTimeoutMs at 10000 it reads "within 10 seconds".
  if (g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
      g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
      g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT))
    return lirn::platform::errorf("The notification service did not answer within {} seconds.",
                                  kTimeoutMs / 1000);
  return lirn::platform::errorf("The notification could not be sent: {}", e->message);
}

void on_reply(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  GError* err = nullptr;
  GVariant* out = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
  if (err) {
    auto e = notify_error(err);
    g_error_free(err);
    p->done(std::move(e));
    return;
  }
  guint32 id = 0;
  // The call passed G_VARIANT_TYPE("(u)") as the reply type, so the reply matches this format.
  g_variant_get(out, "(u)", &id);
  g_variant_unref(out);
  p->done(static_cast<unsigned>(id));
}

void send_notify(GDBusConnection* bus, std::unique_ptr<Pending> p, bool body_markup) {
  const std::string icon(lirn::config::kBundleIdentifier);
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // The desktop-entry hint names the application's desktop file, so the server can link the
  // notification to the application.
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(icon.c_str()));
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  const std::string app(lirn::config::kProductName);
  // A server that takes markup in bodies would read "<" and "&" of the text as markup.
  std::string body = p->body;
  // For example "a < b & c" becomes "a &lt; b &amp; c", which a markup server shows as written.
  if (body_markup) {
    GFreePtr<gchar> escaped{g_markup_escape_text(body.data(), static_cast<gssize>(body.size()))};
    body = escaped.get();
  }
  // Notify's arguments in order: application name, replaces-id 0 for a new notification, icon,
  // summary, body, no actions, hints, and -1 for the server's default expiry.
  GVariant* params = g_variant_new("(susssasa{sv}i)", app.c_str(), 0u, icon.c_str(),
                                   p->title.c_str(), body.c_str(), &actions, &hints, -1);
  g_dbus_connection_call(bus, kName, kPath, kName, "Notify", params, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, on_reply, p.release());
}

void on_capabilities(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  auto* bus = G_DBUS_CONNECTION(source);
  GError* err = nullptr;
  GVariant* out = g_dbus_connection_call_finish(bus, res, &err);
  if (err) {
    auto e = notify_error(err);
    g_error_free(err);
    p->done(std::move(e));
    return;
  }
  bool body_markup = false;
  GVariantIter* caps = nullptr;
  g_variant_get(out, "(as)", &caps);
  const gchar* cap = nullptr;
  // "&s" borrows each string from the variant; the loop itself handles the per-item cleanup.
  while (g_variant_iter_loop(caps, "&s", &cap))
    if (std::string_view(cap) == "body-markup") body_markup = true;
  g_variant_iter_free(caps);
  g_variant_unref(out);
  send_notify(bus, std::move(p), body_markup);
}

void on_bus(GObject*, GAsyncResult* res, gpointer data) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  GError* err = nullptr;
  // Adopted, so this handler's reference to the connection is dropped when it returns.
  auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(res, &err));
  if (!bus) {
    auto e = lirn::platform::errorf(
        "No notification service: there is no D-Bus session bus ({}).", err ? err->message : "");
    if (err) g_error_free(err);
    p->done(std::move(e));
    return;
  }
  // Asked every time: the service on the bus may have been replaced since the last one.
  g_dbus_connection_call(bus.get(), kName, kPath, kName, "GetCapabilities", nullptr,
                         G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr,
                         on_capabilities, p.release());
}

}  // namespace

void send(std::string title, std::string body, std::function<void(Result<unsigned>)> done) {
  auto* p = new Pending{std::move(title), std::move(body), std::move(done)};
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, p);
}

}  // namespace lirn_lib::shell::notifications

#include "shell/services/notifications.hpp"

#include <gio/gio.h>

#include <memory>

#include "config/app_config.hpp"

namespace lirn_lib::shell::notifications {
namespace {

using lirn::platform::Result;

struct Pending {
  std::string title;
  std::string body;
  std::function<void(Result<unsigned>)> done;
};

lirn::platform::Error notify_error(const GError* e) {
  if (g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
    return lirn::platform::error("No notification service runs on the session bus.");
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
  g_variant_get(out, "(u)", &id);
  g_variant_unref(out);
  p->done(static_cast<unsigned>(id));
}

void on_bus(GObject*, GAsyncResult* res, gpointer data) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_finish(res, &err);
  if (!bus) {
    auto e = lirn::platform::errorf(
        "No notification service: there is no D-Bus session bus ({}).", err ? err->message : "");
    if (err) g_error_free(err);
    p->done(std::move(e));
    return;
  }
  const std::string icon(lirn::config::kBundleIdentifier);
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(icon.c_str()));
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  const std::string app(lirn::config::kProductName);
  GVariant* params = g_variant_new("(susssasa{sv}i)", app.c_str(), 0u, icon.c_str(),
                                   p->title.c_str(), p->body.c_str(), &actions, &hints, -1);
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify", params, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, on_reply, p.release());
  g_object_unref(bus);
}

}  // namespace

void send(std::string title, std::string body, std::function<void(Result<unsigned>)> done) {
  auto* p = new Pending{std::move(title), std::move(body), std::move(done)};
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, p);
}

}  // namespace lirn_lib::shell::notifications

// A stand-in notification service for tests: owns org.freedesktop.Notifications on the
// session bus and prints every Notify call as one JSON line on standard output, after a
// first line "ready" once the name is owned. With --markup it says it takes body markup.
//
//   lirn_fake_notifications [--markup]

#include <gio/gio.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

namespace {

// The introspection XML declares the one interface registered below as info->interfaces[0];
// on_call receives every method it names, and the in-argument order here must match the format
// string used to unpack Notify.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>)";

// Ids handed back by Notify start at 1 and rise by one per call; the replaces argument is read but
// ignored, so every Notify gets a fresh id.
guint32 next_id = 1;
// Set once in main before the loop runs, and read by GetCapabilities.
bool body_markup = false;

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* params, GDBusMethodInvocation* inv, gpointer) {
  const std::string m = method;
  if (m == "Notify") {
    const gchar *app, *icon, *summary, *body;
    guint32 replaces;
    GVariant *actions, *hints;
    gint32 timeout;
    // The &s strings borrow from params and stay valid only while params lives; @as and @a{sv}
    // return new references, which is why actions and hints are unreffed below.
    g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                  &actions, &hints, &timeout);
    nlohmann::json line{{"app_name", app}, {"app_icon", icon}, {"summary", summary}, {"body", body}};
    const gchar* entry = nullptr;
    // desktop_entry is written only when the hint exists and holds a string; otherwise the key is
    // absent from the JSON line.
    if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) line["desktop_entry"] = entry;
    g_variant_unref(actions);
    g_variant_unref(hints);
    std::printf("%s\n", line.dump().c_str());
    // Flushing after each line lets a test reading the pipe see every call at once, since stdout
    // to a pipe is block buffered.
    std::fflush(stdout);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", next_id++));
  } else if (m == "GetCapabilities") {
    // Without markup the middle slot is nullptr, which ends the array early, so the reply is
    // ["body"]; with markup it is ["body", "body-markup"].
    const gchar* caps[] = {"body", body_markup ? "body-markup" : nullptr, nullptr};
    g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps));
  } else if (m == "GetServerInformation") {
    g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "fake", "lirn", "1", "1.2"));
  } else {
    // CloseNotification and any other method get an empty reply.
    g_dbus_method_invocation_return_value(inv, nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Only the first argument is looked at, and it must be exactly --markup.
  body_markup = argc > 1 && std::string(argv[1]) == "--markup";
  GError* err = nullptr;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, &err);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!info || !bus) {
    std::fprintf(stderr, "fake notifications: %s\n", err ? err->message : "no bus");
    return 1;
  }
  // Only the method-call handler is set; the interface has no properties.
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0],
                                    &vtable, nullptr, nullptr, &err);
  // Flag 4 is the D-Bus do-not-queue flag, so a held name fails at once instead of waiting; the
  // call gives up after 5000 ms.
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* do not queue */),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  guint32 answer = 0;
  // If the call failed r is null and answer stays 0, which is reported the same as a taken name; 1
  // means this process became primary owner.
  if (r) g_variant_get(r, "(u)", &answer);
  if (answer != 1) {
    std::fprintf(stderr, "fake notifications: the name is taken\n");
    return 1;
  }
  // ready is printed only after the object is registered and the name owned, so a test that waits
  // for it can call Notify at once.
  std::printf("ready\n");
  std::fflush(stdout);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}

/*
 * Builds the application submenu (About, Settings..., Hide, Quit) and registers one "app." action
 * per item on the shell's GtkApplication. Every action reports to on_action, which handles About,
 * Hide and Quit itself and passes any other id to handle_menu_event. setup_application_menu and
 * every activation go through Shell::from and do nothing when there is no shell.
 */
#include "shell/app_menu.hpp"

#include <string>

#include "config/app_config.hpp"
#include "platform/log.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/shell.hpp"

namespace lirn_lib::utils {
namespace {

using shell::GObjectPtr;

constexpr std::string_view kTarget = "lirn_lib::utils";
constexpr const char* kSettingsLabel = "/popups/settings";

// One entry: the label shown, the action name without its "app." prefix, and an optional
// accelerator in GTK's syntax, or nullptr for none.
struct MenuItem {
  const char* label;
  const char* action;  // in the "app." namespace
  const char* accel;
};

// Sections stand for the separators between the entries.
const MenuItem kSections[][1] = {
    {{"About lirn", "about", nullptr}},
    {{"Settings...", "settings", "<Control>comma"}},
    {{"Hide lirn", "hide", "<Control>h"}},
    {{"Quit lirn", "quit", "<Control>q"}},
};

void show_about(GtkApplication* gtk_app) {
  // Copied because the dialog takes NUL-terminated strings and the config values are string views.
  std::string name(lirn::config::kProductName);
  std::string version(lirn::config::kAppVersion);
  GtkWindow* parent = gtk_application_get_active_window(gtk_app);
  gtk_show_about_dialog(parent, "program-name", name.c_str(), "version", version.c_str(),
                        "modal", TRUE, nullptr);
}

// The platform's Hide: every window of the application leaves the screen.
void hide_windows(GtkApplication* gtk_app) {
  // The window list belongs to GTK and is not freed here.
  for (GList* l = gtk_application_get_windows(gtk_app); l; l = l->next)
    gtk_window_minimize(GTK_WINDOW(l->data));
}

// Per-action data for on_action: the app to reach the shell through and the action's id. Each one
// is heap-allocated and deleted by the signal connection's destroy callback.
struct ActionContext {
  App* app;
  std::string id;
};

void on_action(GSimpleAction*, GVariant*, gpointer data) {
  auto& ctx = *static_cast<ActionContext*>(data);
  auto* sh = shell::Shell::from(*ctx.app);
  // Without a shell the activation is dropped.
  if (!sh) return;
  if (ctx.id == "about")
    show_about(sh->gtk_app());
  else if (ctx.id == "hide")
    hide_windows(sh->gtk_app());
  else if (ctx.id == "quit")
    sh->quit();
  else
    handle_menu_event(*ctx.app, ctx.id);
}

GObjectPtr<GMenu> build_app_submenu() {
  auto menu = GObjectPtr<GMenu>::adopt(g_menu_new());
  // Each section becomes a separate GMenu appended without a label, so the menu shows separators
  // between them. Accelerators are set on the actions, not on these items.
  for (const auto& section : kSections) {
    auto items = GObjectPtr<GMenu>::adopt(g_menu_new());
    for (const auto& item : section) {
      std::string detailed = std::string("app.") + item.action;
      g_menu_append(items.get(), item.label, detailed.c_str());
    }
    g_menu_append_section(menu.get(), nullptr, G_MENU_MODEL(items.get()));
  }
  return menu;
}

}  // namespace

void setup_application_menu(App& app) {
  auto* sh = shell::Shell::from(app);
  if (!sh) return;
  GtkApplication* gtk_app = sh->gtk_app();

  for (const auto& section : kSections) {
    for (const auto& item : section) {
      // The action map takes its own reference, so the adopted one is released when this iteration
      // ends.
      auto action = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new(item.action, nullptr));
      g_signal_connect_data(action.get(), "activate", G_CALLBACK(on_action),
                            new ActionContext{&app, item.action},
                            [](gpointer p, GClosure*) { delete static_cast<ActionContext*>(p); },
                            GConnectFlags{});
      g_action_map_add_action(G_ACTION_MAP(gtk_app), G_ACTION(action.get()));
      if (item.accel) {
        std::string detailed = std::string("app.") + item.action;
        const char* accels[] = {item.accel, nullptr};
        gtk_application_set_accels_for_action(gtk_app, detailed.c_str(), accels);
      }
    }
  }

  auto submenu = build_app_submenu();
  // The shell's own first submenu, if it has one, gives way to ours; the rest stay.
  GMenuModel* existing = gtk_application_get_menubar(gtk_app);
  GObjectPtr<GMenu> bar;
  // An existing GMenu is reused through a new reference, and its first submenu is removed if it
  // has any items. Ours then goes in at position 0, so a bar of [A, B] becomes [ours, B].
  if (existing && G_IS_MENU(existing)) {
    bar = GObjectPtr<GMenu>::ref(G_MENU(existing));
    if (g_menu_model_get_n_items(existing) > 0) g_menu_remove(bar.get(), 0);
  } else {
    bar = GObjectPtr<GMenu>::adopt(g_menu_new());
  }
  g_menu_insert_submenu(bar.get(), 0, std::string(lirn::config::kProductName).c_str(),
                        G_MENU_MODEL(submenu.get()));
  gtk_application_set_menubar(gtk_app, G_MENU_MODEL(bar.get()));
  sh->set_window_menu(G_MENU_MODEL(submenu.get()));
}

void handle_menu_event(App& app, std::string_view id) {
  // Only "settings" is handled here.
  if (id != "settings") return;
  lirn::log::info(kTarget, "`settings` triggered, do something!");
  if (ShellServices* services = app.shell())
    services->open_or_focus_window(kSettingsLabel, kSettingsLabel, "Settings", 400, 500);
}

}  // namespace lirn_lib::utils

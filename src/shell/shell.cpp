/*
 * Builds the GTK application, its single WebKit context and the windows, which it keeps in a map
 * keyed by label. The constructor connects the startup and activate handlers, and run() stores the
 * options before entering the event loop. Startup creates the context, starts the main page's view
 * early and installs the styles; activate then opens the main window. Every new window passes
 * check_new_window, gets a view, an overlay and a press tracker, and its destroy handler removes
 * its map entry. quit, exit and restart post to the main thread and set flags that run() reads
 * after the loop returns.
 */
#include "shell/shell.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "config/app_config.hpp"
#include "platform/log.hpp"
#include "platform/updater/relaunch.hpp"
#include "shell/app_scheme.hpp"
#include "shell/automation_ticker.hpp"
#include "shell/bridge.hpp"
#include "shell/callback.hpp"
#include "shell/drop_target.hpp"
#include "shell/events.hpp"
#include "shell/first_paint.hpp"
#include "shell/navigation.hpp"
#include "shell/origin.hpp"
#include "shell/window_style.hpp"

namespace lirn_lib::shell {
namespace {

using lirn::platform::Status;

constexpr std::string_view kTarget = "lirn_lib::shell";

// Set by the constructor and cleared only by the destructor of the same instance, so current()
// gives null once that shell is gone.
Shell* g_current = nullptr;

}  // namespace

// The last primary press on a window's page: what a move started from the page needs.
struct Shell::Press {
  // Held by reference so that the move can still name the device after the press event itself is
  // gone.
  GObjectPtr<GdkDevice> device;
  guint button = 0;
  double x = 0, y = 0;  // surface coordinates
  guint32 time = 0;
  // Cleared on any button release, so start_dragging refuses once the press has ended.
  bool down = false;
};

Shell::Shell(App& app) : app_(app) {
  g_set_prgname(std::string(lirn::config::kProductName).c_str());
  g_set_application_name(std::string(lirn::config::kProductName).c_str());
  std::string id(lirn::config::kBundleIdentifier);
  // NON_UNIQUE makes each process run its own application instead of handing activation to an
  // instance already running under the same id.
  gtk_app_ = GObjectPtr<GtkApplication>::adopt(
      gtk_application_new(id.c_str(), G_APPLICATION_NON_UNIQUE));
  g_signal_connect(gtk_app_.get(), "startup", G_CALLBACK(on_startup), this);
  g_signal_connect(gtk_app_.get(), "activate", G_CALLBACK(on_activate), this);
  // Read now, before an update can move the installed tree: what restart() runs again.
  (void)lirn::platform::updater::started_executable();
  app_.set_shell(this);
  g_current = this;
}

Shell::~Shell() {
  if (g_current == this) g_current = nullptr;
  app_.set_shell(nullptr);
  // Drops every handler that carries this shell as data, on the application and on the context, so
  // that no signal reaches a destroyed shell.
  g_signal_handlers_disconnect_by_data(gtk_app_.get(), this);
  if (context_) g_signal_handlers_disconnect_by_data(context_.get(), this);
}

// Null both when the app has no shell and when its shell is not a Shell.
Shell* Shell::from(const App& app) { return dynamic_cast<Shell*>(app.shell()); }
Shell* Shell::current() noexcept { return g_current; }

int Shell::run(ShellOptions options) {
  options_ = std::move(options);
  // No argv is passed, so GApplication parses no command line; everything it needs comes from
  // options_.
  int status = g_application_run(G_APPLICATION(gtk_app_.get()), 0, nullptr);
  if (restart_) {
    // The executable this process started from, which an installed update has replaced by
    // now; no descriptor of this run reaches the next one.
    const auto& exe = lirn::platform::updater::started_executable();
    lirn::log::info(kTarget, "Restarting {}", exe.string());
    std::fflush(nullptr);
    // Reaching the next line is treated as failure; the exit path below then runs as usual.
    auto failed =
        lirn::platform::updater::relaunch(exe, lirn::platform::updater::started_arguments());
    lirn::log::error(kTarget, "Failed to restart: {}", failed.error());
  }
  // A code of 0 falls through to the loop's status. A nonzero code ends the process with _Exit,
  // which skips destructors and does not flush stdio, hence the flush first.
  if (exit_code_ && *exit_code_ != 0) {
    std::fflush(nullptr);
    std::_Exit(*exit_code_);
  }
  return status;
}

void Shell::on_startup(GApplication*, gpointer self_ptr) {
  auto& self = *static_cast<Shell*>(self_ptr);
  // Found in the hicolor theme once installed; windows of a build-tree copy show none.
  gtk_window_set_default_icon_name(std::string(lirn::config::kBundleIdentifier).c_str());
  // Created in startup, before any view, because create_web_view builds every view on this
  // context.
  self.context_ = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new());
  register_app_scheme(self.context_.get(), self.app_);
  if (self.options_.automation) {
    webkit_web_context_set_automation_allowed(self.context_.get(), TRUE);
    g_signal_connect(self.context_.get(), "automation-started",
                     G_CALLBACK(on_automation_started), self_ptr);
    lirn::log::info(kTarget, "Automation allowed: a WebDriver session drives the main window");
  }
  // The main page starts loading now, so the web process starts beside the menu, the style
  // and the window; the window takes the view once it is made.
  if (check_window_options(self.options_.main_window)) {
    self.early_view_ = GObjectPtr<WebKitWebView>::adopt(
        WEBKIT_WEB_VIEW(g_object_ref_sink(self.start_view(self.options_.main_window))));
  }
  self.materials_.install();
  // The hook runs after the styles are installed and before activate opens any window.
  if (self.setup_hook_) self.setup_hook_();
}

void Shell::on_activate(GApplication*, gpointer self_ptr) {
  auto& self = *static_cast<Shell*>(self_ptr);
  self.open_window(self.options_.main_window);
}

void Shell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                  gpointer self_ptr) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(lirn::config::kProductName).c_str());
  webkit_application_info_set_version(info, 0, 2, 10);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self_ptr);
  lirn::log::info(kTarget, "Automation session {} started",
                  webkit_automation_session_get_id(session));
}

// The driver's first browsing context is the main window itself; later ones get windows
// of their own.
WebKitWebView* Shell::on_automation_create_view(WebKitAutomationSession*, gpointer self_ptr) {
  auto& self = *static_cast<Shell*>(self_ptr);
  std::string label = self.options_.main_window.label;
  // The first create-view request takes over the main window, opened or brought forward. Later
  // requests get the labels "automation-1", "automation-2" and so on.
  if (!self.main_window_handed_to_driver_) {
    self.main_window_handed_to_driver_ = true;
    self.open_window(self.options_.main_window);
  } else {
    WindowOptions extra = self.options_.main_window;
    extra.label = label = "automation-" + std::to_string(++self.automation_windows_);
    self.open_window(extra);
  }
  // Null when open_window failed, for example when the options do not pass the checks.
  return self.find_view(label);
}

void Shell::set_window_menu(GMenuModel* menu) { menu_ = GObjectPtr<GMenuModel>::ref(menu); }

WebKitWebView* Shell::create_web_view(const std::string& window_label) {
  // The view keeps the manager; ours goes with this scope.
  auto owned_manager = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  WebKitUserContentManager* manager = owned_manager.get();
  // Under automation, views use the context's automation network session; otherwise they use the
  // default session.
  WebKitNetworkSession* session =
      options_.automation ? webkit_web_context_get_network_session_for_automation(context_.get())
                          : webkit_network_session_get_default();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "network-session", session,
      "user-content-manager", manager, "is-controlled-by-automation",
      options_.automation ? TRUE : FALSE, nullptr));
  // Order per view: bridge, navigation policy, the automation ticker, then the services in
  // registration order.
  attach_bridge(view, manager, app_, window_label);
  attach_navigation_policy(view);
  if (options_.automation) add_automation_ticker(manager);
  for (const auto& service : services_)
    if (service.attach_to_view) service.attach_to_view(view, manager, window_label);
  auto* settings = webkit_web_view_get_settings(view);
  // Every view has developer extras off and cannot open windows from script on its own.
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  return view;
}

WebKitWebView* Shell::start_view(const WindowOptions& o) {
  WebKitWebView* view = create_web_view(o.label);
  log_first_paint(view, o.label);
  webkit_web_view_load_uri(view, app_url(o.url).c_str());
  return view;
}

const Shell::Window* Shell::find(const std::string& label) const {
  auto it = windows_.find(label);
  // The pointer stays valid across later inserts into the std::map and lasts until the destroy
  // handler erases this entry.
  return it == windows_.end() ? nullptr : &it->second;
}

GtkWindow* Shell::find_window(const std::string& label) const {
  const Window* w = find(label);
  return w ? w->window : nullptr;
}

WebKitWebView* Shell::find_view(const std::string& label) const {
  const Window* w = find(label);
  return w ? w->view : nullptr;
}

std::vector<std::string> Shell::labels() const {
  std::vector<std::string> out;
  // A std::map iterates in key order, which gives the label order the header promises.
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

// A window that may not be made is logged and reported to its "create-failed" listeners.
Status Shell::check_new_window(const WindowOptions& o) const {
  Status valid = check_window_options(o);
  // The duplicate check runs only on valid options, so the first problem found is the one
  // reported.
  if (valid && find(o.label))
    valid = lirn::platform::errorf("a window with the label {} already exists", o.label);
  if (!valid) {
    lirn::log::warn(kTarget, "Window {} failed to be created: {}",
                    nlohmann::json(o.label).dump(-1, ' ', false,
                                                 nlohmann::json::error_handler_t::replace),
                    valid.error());
    // Listeners may be registered right after the request: tell them on the next turn.
    on_main_thread_later([label = o.label, error = valid.error()] {
      event_hub().emit(kWindowCreateFailed, label, {{"label", label}, {"error", error}});
    });
  }
  return valid;
}

// Remember the last press of any button on the page: a drag region's move starts from it.
void Shell::remember_presses(WebKitWebView* view, std::shared_ptr<Press> press) {
  // In the capture phase, presses reach this controller before the view handles them; returning
  // FALSE passes them on to the page.
  GtkEventController* legacy = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(legacy, GTK_PHASE_CAPTURE);
  connect_signal<gboolean(GtkEventControllerLegacy*, GdkEvent*)>(
      legacy, "event", [press](GtkEventControllerLegacy*, GdkEvent* event) {
        auto type = gdk_event_get_event_type(event);
        if (type == GDK_BUTTON_PRESS) {
          press->device = GObjectPtr<GdkDevice>::ref(gdk_event_get_device(event));
          press->button = gdk_button_event_get_button(event);
          gdk_event_get_position(event, &press->x, &press->y);
          press->time = gdk_event_get_time(event);
          press->down = true;
        } else if (type == GDK_BUTTON_RELEASE) {
          press->down = false;
        }
        return FALSE;
      });
  gtk_widget_add_controller(GTK_WIDGET(view), legacy);
}

void Shell::connect_window_signals(GtkWindow* window, WebKitWebView* view,
                                   const std::string& label) {
  GtkWidget* widget = GTK_WIDGET(window);
  // Returning TRUE keeps the window open; the listening page can then close it through close().
  connect_signal<gboolean(GtkWindow*)>(window, "close-request", [label](GtkWindow*) -> gboolean {
    // A page that listens decides; without one the window closes.
    if (!event_hub().has_listener(kWindowCloseRequested, label)) return FALSE;
    event_hub().emit(kWindowCloseRequested, label, {{"label", label}});
    return TRUE;
  });
  connect_signal<void(GtkWidget*)>(widget, "destroy", [this, label](GtkWidget* w) {
    auto it = windows_.find(label);
    // The entry is erased only if it still refers to this window, so an entry under the same label
    // for another window is left alone.
    if (it != windows_.end() && it->second.window == GTK_WINDOW(w)) windows_.erase(it);
    event_hub().emit(kWindowDestroyed, label, {{"label", label}});
    lirn::log::info(kTarget, "Window {} closed", label);
  });
  // Map can fire again after a window is hidden and shown; the shared flag keeps "created" to once
  // per window.
  auto announced = std::make_shared<bool>(false);
  connect_signal<void(GtkWidget*)>(widget, "map", [label, announced](GtkWidget*) {
    if (std::exchange(*announced, true)) return;
    event_hub().emit(kWindowCreated, label, {{"label", label}});
  });

  // A view asked to close (window.close() on a page, or a driver closing it) takes its window.
  connect_signal<void(WebKitWebView*)>(view, "close",
                                       [window](WebKitWebView*) { gtk_window_destroy(window); });
}

lirn::platform::Result<GtkWindow*> Shell::create_window(const WindowOptions& o) {
  // A failed check returns before any widget exists.
  if (Status valid = check_new_window(o); !valid) return std::move(valid).take_error();

  GtkWindow* window = new_window(gtk_app_.get(), o);
  // Asking for transparency is not enough: without translucent_windows() the window stays opaque,
  // and set_view_background paints the view in the opaque colour.
  const bool translucent = o.transparent && translucent_windows();
  if (translucent) gtk_widget_add_css_class(GTK_WIDGET(window), "lirn-translucent");
  materials_.apply(window, o.effects);

  // The main window's view was made at start-up; our reference lasts until the overlay holds it.
  GObjectPtr<WebKitWebView> early;
  // Only the main window's label takes the early view, and only once, since the move leaves
  // early_view_ empty. A later main window opened after the first one closed gets a fresh view
  // from start_view.
  if (o.label == options_.main_window.label) early = std::move(early_view_);
  WebKitWebView* view = early ? early.get() : start_view(o);
  if (o.transparent) set_view_background(view, translucent);
  GtkWidget* overlay = gtk_overlay_new();
  // The overlay now holds the view, so the early reference can be released when this scope ends.
  gtk_overlay_set_child(GTK_OVERLAY(overlay), GTK_WIDGET(view));
  if (o.title_bar == TitleBarStyle::overlay)
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), window_buttons(o, menu_.get()));
  gtk_window_set_child(window, overlay);

  // The press is shared by the map entry, which start_dragging reads, and the controller's
  // closure, which writes it.
  auto press = std::make_shared<Press>();
  // The entry is stored before the signals are connected, so the destroy handler can always find
  // it.
  windows_[o.label] = Window{window, view, o, press};
  remember_presses(view, press);
  if (o.drag_drop) attach_drop_target(overlay, o.label);
  connect_window_signals(window, view, o.label);

  if (o.focus)
    gtk_window_present(window);
  else
    gtk_widget_set_visible(GTK_WIDGET(window), TRUE);
  lirn::log::info(kTarget, "Opened window {} ({} x {})", o.label, o.width, o.height);
  return window;
}

GtkWindow* Shell::open_window(const WindowOptions& o) {
  // A window already open under the label is only brought forward; the new options are not applied
  // to it.
  if (GtkWindow* open = find_window(o.label)) {
    gtk_window_present(open);
    lirn::log::info(kTarget, "Window {} brought forward", o.label);
    return open;
  }
  auto created = create_window(o);
  // On failure the result is null; the error has already been logged and sent to the
  // "create-failed" listeners.
  return created ? *created : nullptr;
}

Status Shell::focus(const std::string& label) {
  GtkWindow* w = find_window(label);
  if (!w) return lirn::platform::errorf("No window with the label {}", label);
  gtk_window_present(w);
  lirn::log::info(kTarget, "Window {} brought forward", label);
  return {};
}

Status Shell::set_effects(const std::string& label, const WindowEffects& effects) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return lirn::platform::errorf("No window with the label {}", label);
  // The stored options keep the new effects along with the window's styling.
  it->second.options.effects = effects;
  materials_.apply(it->second.window, effects);
  return {};
}

Status Shell::close(const std::string& label) {
  GtkWindow* w = find_window(label);
  if (!w) return lirn::platform::errorf("No window with the label {}", label);
  // Destroying directly skips close-request; the destroy handler then removes the entry and emits
  // "destroyed".
  gtk_window_destroy(w);
  return {};
}

Status Shell::show_view(const std::string& label) {
  const Window* w = find(label);
  if (!w) return lirn::platform::errorf("No web view with the label {}", label);
  gtk_widget_set_visible(GTK_WIDGET(w->view), TRUE);
  gtk_window_present(w->window);
  return {};
}

Status Shell::start_dragging(const std::string& label) {
  const Window* w = find(label);
  if (!w) return lirn::platform::errorf("No window with the label {}", label);
  const Press& p = *w->last_press;
  // For example, a press that has already been released, or one made with the right button, fails
  // here.
  if (!p.down || p.button != GDK_BUTTON_PRIMARY || !p.device)
    return lirn::platform::error("The primary button is not held down on the window");
  // The surface is null until the window is realized on screen.
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(w->window));
  if (!surface || !GDK_IS_TOPLEVEL(surface))
    return lirn::platform::errorf("The window {} is not on screen", label);
  // The move starts from the stored press: its device, button, surface position and timestamp.
  gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), p.device.get(), static_cast<int>(p.button), p.x,
                          p.y, p.time);
  return {};
}

void Shell::open_or_focus_window(const std::string& label, const std::string& url,
                                 const std::string& title, int width, int height) {
  WindowOptions o = popup_window_options(label, url, title, width, height);
  // Default effects (radius 0) give the window its material class but no rounded corners.
  o.effects = WindowEffects{};
  // Posted to the main thread, because every window operation below runs only there.
  on_main_thread([this, o = std::move(o)] { open_window(o); });
}

void Shell::quit() {
  on_main_thread([this] { g_application_quit(G_APPLICATION(gtk_app_.get())); });
}

void Shell::exit(int code) {
  on_main_thread([this, code] {
    // Stored before quitting, so run() finds the code once the loop returns.
    exit_code_ = code;
    g_application_quit(G_APPLICATION(gtk_app_.get()));
  });
}

void Shell::restart() {
  on_main_thread([this] {
    restart_ = true;
    g_application_quit(G_APPLICATION(gtk_app_.get()));
  });
}

}  // namespace lirn_lib::shell

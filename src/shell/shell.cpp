#include "shell/shell.hpp"

#include "config/app_config.hpp"
#include "config/window_config.hpp"
#include "platform/log.hpp"
#include "shell/app_scheme.hpp"
#include "shell/bridge.hpp"
#include "shell/navigation.hpp"
#include "shell/origin.hpp"

namespace lirn_lib::shell {
namespace {

constexpr std::string_view kTarget = "lirn_lib::shell";
constexpr const char* kLabelKey = "lirn-window-label";
constexpr const char* kViewKey = "lirn-web-view";

std::string css_color(const lirn::config::Rgba& c) {
  auto channel = [](double v) { return static_cast<int>(v * 255.0 + 0.5); };
  return "rgba(" + std::to_string(channel(c.r)) + ", " + std::to_string(channel(c.g)) + ", " +
         std::to_string(channel(c.b)) + ", " + std::to_string(c.a) + ")";
}

// The window material: translucent dark where a compositor blends it, opaque dark where none
// does (the class is chosen per window when it is created).
std::string style_sheet() {
  return "window.lirn-window { background-color: " + css_color(lirn::config::kHudOpaque) +
         "; }\n"
         "window.lirn-window.lirn-translucent { background-color: " +
         css_color(lirn::config::kHudTranslucent) +
         "; }\n"
         // Without a compositor the toolkit frames the window; the page must fill it.
         "window.lirn-window.solid-csd { padding: 0; border: none; box-shadow: none; }\n"
         ".lirn-window-buttons { margin: 6px; }\n"
         ".lirn-window-buttons button { min-height: 20px; min-width: 20px; padding: 2px; }\n";
}

// Logs the first frame the window paints once its page has loaded: the start-up figure
// that tools/bench-startup.sh reads.
void log_first_paint(WebKitWebView* view, const std::string& label) {
  g_object_set_data_full(G_OBJECT(view), "lirn-first-paint", new std::string(label),
                         [](gpointer p) { delete static_cast<std::string*>(p); });
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     auto* label = static_cast<std::string*>(
                         g_object_steal_data(G_OBJECT(v), "lirn-first-paint"));
                     GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(v));
                     if (!label || !clock) {
                       delete label;
                       return;
                     }
                     g_signal_connect_data(
                         clock, "after-paint",
                         G_CALLBACK(+[](GdkFrameClock* c, gpointer d) {
                           lirn::log::info(kTarget, "Window {} painted its first page",
                                           *static_cast<std::string*>(d));
                           g_signal_handlers_disconnect_by_data(c, d);
                         }),
                         label, [](gpointer d, GClosure*) { delete static_cast<std::string*>(d); },
                         GConnectFlags{});
                     gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_PAINT);
                   }),
                   nullptr);
}

}  // namespace

Shell::Shell(App& app) : app_(app) {
  g_set_prgname(std::string(lirn::config::kProductName).c_str());
  g_set_application_name(std::string(lirn::config::kProductName).c_str());
  std::string id(lirn::config::kBundleIdentifier);
  gtk_app_ = GObjectPtr<GtkApplication>::adopt(
      gtk_application_new(id.c_str(), G_APPLICATION_NON_UNIQUE));
  g_signal_connect(gtk_app_.get(), "startup", G_CALLBACK(on_startup), this);
  g_signal_connect(gtk_app_.get(), "activate", G_CALLBACK(on_activate), this);
  app_.set_shell(this);
}

Shell::~Shell() {
  app_.set_shell(nullptr);
  g_signal_handlers_disconnect_by_data(gtk_app_.get(), this);
  if (context_) g_signal_handlers_disconnect_by_data(context_.get(), this);
}

Shell* Shell::from(const App& app) { return dynamic_cast<Shell*>(app.shell()); }

int Shell::run(ShellOptions options) {
  options_ = std::move(options);
  return g_application_run(G_APPLICATION(gtk_app_.get()), 0, nullptr);
}

void Shell::on_startup(GApplication*, gpointer self_ptr) {
  auto& self = *static_cast<Shell*>(self_ptr);
  self.install_style();
  self.context_ = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new());
  register_app_scheme(self.context_.get(), self.app_);
  if (self.options_.automation) {
    webkit_web_context_set_automation_allowed(self.context_.get(), TRUE);
    g_signal_connect(self.context_.get(), "automation-started",
                     G_CALLBACK(on_automation_started), self_ptr);
    lirn::log::info(kTarget, "Automation allowed: a WebDriver session drives the main window");
  }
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
  GtkWindow* window = nullptr;
  if (!self.main_window_handed_to_driver_) {
    self.main_window_handed_to_driver_ = true;
    window = self.open_window(self.options_.main_window);
  } else {
    WindowOptions extra = self.options_.main_window;
    extra.label = "automation-" + std::to_string(++self.automation_windows_);
    window = self.open_window(extra);
  }
  return static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(window), kViewKey));
}

void Shell::install_style() {
  auto provider = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
  auto css = style_sheet();
  gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1);
  gtk_style_context_add_provider_for_display(gdk_display_get_default(),
                                             GTK_STYLE_PROVIDER(provider.get()),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void Shell::set_window_menu(GMenuModel* menu) { menu_ = GObjectPtr<GMenuModel>::ref(menu); }

WebKitWebView* Shell::create_web_view(const std::string& window_label) {
  auto* manager = webkit_user_content_manager_new();
  WebKitNetworkSession* session =
      options_.automation ? webkit_web_context_get_network_session_for_automation(context_.get())
                          : webkit_network_session_get_default();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "network-session", session,
      "user-content-manager", manager, "is-controlled-by-automation",
      options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(manager);  // the view keeps it
  attach_bridge(view, manager, app_);
  attach_navigation_policy(view);
  for (const auto& service : services_)
    if (service.attach_to_view) service.attach_to_view(view, manager, window_label);
  auto* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  return view;
}

GtkWindow* Shell::find_window(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

GtkWindow* Shell::open_window(const WindowOptions& o) {
  if (GtkWindow* open = find_window(o.label)) {
    gtk_window_present(open);
    return open;
  }
  GtkWidget* widget = gtk_application_window_new(gtk_app_.get());
  auto* window = GTK_WINDOW(widget);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(widget), FALSE);
  gtk_window_set_title(window, o.title.c_str());
  gtk_window_set_default_size(window, o.width, o.height);
  gtk_window_set_resizable(window, o.resizable);

  // The content reaches the top edge; only the window buttons sit over it.
  GtkWidget* no_titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_visible(no_titlebar, FALSE);
  gtk_window_set_titlebar(window, no_titlebar);
  gtk_widget_add_css_class(widget, "lirn-window");
  bool translucent = o.transparent && gdk_display_is_composited(gdk_display_get_default());
  if (translucent) gtk_widget_add_css_class(widget, "lirn-translucent");

  WebKitWebView* view = create_web_view(o.label);
  if (o.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  GtkWidget* overlay = gtk_overlay_new();
  gtk_overlay_set_child(GTK_OVERLAY(overlay), GTK_WIDGET(view));
  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
  gtk_widget_add_css_class(buttons, "lirn-window-buttons");
  gtk_widget_set_halign(buttons, GTK_ALIGN_END);
  gtk_widget_set_valign(buttons, GTK_ALIGN_START);
  if (menu_) {
    GtkWidget* menu_button = gtk_menu_button_new();
    gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(menu_button), "open-menu-symbolic");
    gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(menu_button), menu_.get());
    gtk_menu_button_set_has_frame(GTK_MENU_BUTTON(menu_button), FALSE);
    gtk_box_append(GTK_BOX(buttons), menu_button);
  }
  gtk_box_append(GTK_BOX(buttons), gtk_window_controls_new(GTK_PACK_END));
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), buttons);
  gtk_window_set_child(window, overlay);

  g_object_set_data_full(G_OBJECT(window), kLabelKey, g_strdup(o.label.c_str()), g_free);
  g_object_set_data(G_OBJECT(window), kViewKey, view);
  windows_[o.label] = window;
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer self_ptr) {
                     auto& self = *static_cast<Shell*>(self_ptr);
                     const char* label =
                         static_cast<const char*>(g_object_get_data(G_OBJECT(w), kLabelKey));
                     auto it = label ? self.windows_.find(label) : self.windows_.end();
                     if (it != self.windows_.end() && it->second == GTK_WINDOW(w))
                       self.windows_.erase(it);
                   }),
                   this);

  // A view asked to close (window.close() on a page, or a driver closing it) takes its window.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer w) {
                     gtk_window_destroy(GTK_WINDOW(w));
                   }),
                   window);
  log_first_paint(view, o.label);
  webkit_web_view_load_uri(view, app_url(o.url).c_str());
  gtk_window_present(window);
  lirn::log::info(kTarget, "Opened window {} ({} x {})", o.label, o.width, o.height);
  return window;
}

void Shell::open_or_focus_window(const std::string& label, const std::string& url,
                                 const std::string& title, int width, int height) {
  WindowOptions o;
  o.label = label;
  o.url = url;
  o.title = title;
  o.width = width;
  o.height = height;
  o.resizable = false;
  o.maximizable = false;
  on_main_thread([this, o = std::move(o)] { open_window(o); });
}

void Shell::quit() {
  on_main_thread([this] { g_application_quit(G_APPLICATION(gtk_app_.get())); });
}

}  // namespace lirn_lib::shell

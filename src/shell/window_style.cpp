#include "shell/window_style.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

#include "config/window_config.hpp"

namespace lirn_lib::shell {
namespace {

std::string css_color(const lirn::config::Rgba& c) {
  auto channel = [](double v) { return static_cast<int>(v * 255.0 + 0.5); };
  return "rgba(" + std::to_string(channel(c.r)) + ", " + std::to_string(channel(c.g)) + ", " +
         std::to_string(channel(c.b)) + ", " + std::to_string(c.a) + ")";
}

// The window material: opaque dark where no compositor blends; where one does, clear until
// the page sets its material, then translucent dark.
std::string style_sheet() {
  return "window.lirn-window { background-color: " + css_color(lirn::config::kHudOpaque) +
         "; }\n"
         "window.lirn-window.lirn-translucent { background-color: transparent; }\n"
         "window.lirn-window.lirn-translucent.lirn-material { background-color: " +
         css_color(lirn::config::kHudTranslucent) +
         "; }\n"
         // The toolkit frames a window without a title bar; the page must fill it.
         "window.lirn-window.csd, window.lirn-window.solid-csd "
         "{ padding: 0; border: none; box-shadow: none; }\n"
         // Compact, so the four buttons stay clear of the tab bar's centred pill.
         ".lirn-window-buttons { margin: 4px; }\n"
         ".lirn-window-buttons button { min-height: 18px; min-width: 18px; padding: 2px; }\n";
}

std::string radius_class(int radius) { return "lirn-radius-" + std::to_string(radius); }

}  // namespace

// A toplevel for `o`'s page, still empty.
GtkWindow* new_window(GtkApplication* app, const WindowOptions& o) {
  GtkWidget* widget = gtk_application_window_new(app);
  auto* window = GTK_WINDOW(widget);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(widget), FALSE);
  gtk_window_set_title(window, o.title.c_str());
  gtk_window_set_default_size(window, o.width, o.height);
  gtk_window_set_resizable(window, o.resizable);
  gtk_window_set_deletable(window, o.closable);
  gtk_widget_add_css_class(widget, "lirn-window");

  if (o.title_bar == TitleBarStyle::overlay) {
    // The content reaches the top edge; only the window buttons sit over it.
    GtkWidget* no_titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_visible(no_titlebar, FALSE);
    gtk_window_set_titlebar(window, no_titlebar);
  }
  return window;
}

// Where the window cannot be translucent the view is opaque in the window's own colour,
// so that every update of a page paints over a fresh background.
void set_view_background(WebKitWebView* view, bool translucent) {
  const auto& hud = lirn::config::kHudOpaque;
  GdkRGBA background = translucent ? GdkRGBA{0, 0, 0, 0}
                                   : GdkRGBA{static_cast<float>(hud.r), static_cast<float>(hud.g),
                                             static_cast<float>(hud.b), 1};
  webkit_web_view_set_background_color(view, &background);
}

// The window buttons and the menu button, over the page's top-left corner.
GtkWidget* window_buttons(const WindowOptions& o, GMenuModel* menu) {
  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
  gtk_widget_add_css_class(buttons, "lirn-window-buttons");
  // The pages keep their top-left corner free for these (the header's inner space, the tab
  // bar's empty left side) and put their own controls, the settings button among them, at
  // the top right.
  gtk_widget_set_halign(buttons, GTK_ALIGN_START);
  gtk_widget_set_valign(buttons, GTK_ALIGN_START);
  GtkWidget* controls = gtk_window_controls_new(GTK_PACK_START);
  // A window that may not be maximised shows no maximise button.
  std::string layout = std::string(o.closable ? "close," : "") + "minimize" +
                       (o.maximizable && o.resizable ? ",maximize" : "") + ":";
  gtk_window_controls_set_decoration_layout(GTK_WINDOW_CONTROLS(controls), layout.c_str());
  gtk_box_append(GTK_BOX(buttons), controls);
  if (menu) {
    GtkWidget* menu_button = gtk_menu_button_new();
    gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(menu_button), "open-menu-symbolic");
    gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(menu_button), menu);
    gtk_menu_button_set_has_frame(GTK_MENU_BUTTON(menu_button), FALSE);
    gtk_box_append(GTK_BOX(buttons), menu_button);
  }
  return buttons;
}

bool composited() { return gdk_display_is_composited(gdk_display_get_default()); }

// Without its DMA-BUF renderer (turned off through this variable, as WebKit reads it) WebKit
// paints each update of a view over the view's previous frame: where a transparent page stops
// drawing, the earlier page's pixels stay. Windows are opaque then, as without a compositor.
bool translucent_windows() {
  const char* dmabuf_off = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  return composited() && (!dmabuf_off || std::string_view(dmabuf_off) == "0");
}

void WindowMaterials::install() {
  auto provider = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
  auto css = style_sheet();
  gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1);
  gtk_style_context_add_provider_for_display(gdk_display_get_default(),
                                             GTK_STYLE_PROVIDER(provider.get()),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  radius_style_ = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
  gtk_style_context_add_provider_for_display(gdk_display_get_default(),
                                             GTK_STYLE_PROVIDER(radius_style_.get()),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void WindowMaterials::apply(GtkWindow* window, const std::optional<WindowEffects>& effects) {
  auto* widget = GTK_WIDGET(window);
  for (int r : radii_) gtk_widget_remove_css_class(widget, radius_class(r).c_str());
  if (!effects) {
    gtk_widget_remove_css_class(widget, "lirn-material");
    return;
  }
  gtk_widget_add_css_class(widget, "lirn-material");
  int radius = effects->corner_radius;
  // An opaque window would show black outside the radius.
  if (radius <= 0 || !translucent_windows()) return;
  if (radii_.insert(radius).second) {
    std::string css;
    for (int r : radii_)
      css += "window.lirn-window." + radius_class(r) + " { border-radius: " + std::to_string(r) +
             "px; }\n";
    gtk_css_provider_load_from_data(radius_style_.get(), css.c_str(), -1);
  }
  gtk_widget_add_css_class(widget, radius_class(radius).c_str());
  gtk_widget_set_overflow(widget, GTK_OVERFLOW_HIDDEN);
}

}  // namespace lirn_lib::shell

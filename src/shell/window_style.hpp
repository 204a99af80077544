#pragma once
// How the windows look around their pages: the style sheet of every window, the window and
// its buttons, and each window's material (the background behind transparent parts of a
// page, its corner radius).

#include <optional>
#include <set>

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "shell/gobject_ptr.hpp"
#include "shell/window_options.hpp"

namespace lirn_lib::shell {

/// Whether a compositor blends translucent windows.
bool composited();
/// Whether windows are translucent: a compositor blends them and WebKit's renderer clears
/// what a page stops drawing.
bool translucent_windows();

/// A toplevel for `options`' page, still empty; its title bar hidden for an overlay style.
GtkWindow* new_window(GtkApplication* app, const WindowOptions& options);
/// A transparent window's view: clear where the window is translucent, else opaque in the
/// window's colour.
void set_view_background(WebKitWebView* view, bool translucent);
/// The window buttons (and the application menu's button, when there is a menu) that sit
/// over the page's top-left corner.
GtkWidget* window_buttons(const WindowOptions& options, GMenuModel* menu);

/// Main thread only.
class WindowMaterials {
 public:
  /// Adds the windows' style sheet to the display; once, after the toolkit is up.
  void install();
  /// Sets `window`'s material, or takes it away.
  void apply(GtkWindow* window, const std::optional<WindowEffects>& effects);

 private:
  GObjectPtr<GtkCssProvider> radius_style_;
  std::set<int> radii_;
};

}  // namespace lirn_lib::shell

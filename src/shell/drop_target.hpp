#pragma once
// Native drops of files and folders onto a window: the page hears "drag-drop" events (enter
// with the paths, over with the position, leave, drop with the absolute paths). The drop
// never reaches WebKit, so the view never navigates to a dropped file.

#include <string>

#include <gtk/gtk.h>

namespace lirn_lib::shell {

/// Catches file drops on `widget` (the view's parent) before the web view sees them.
void attach_drop_target(GtkWidget* widget, const std::string& window_label);

}  // namespace lirn_lib::shell

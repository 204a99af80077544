#pragma once

#include <optional>
#include <string>

#include "platform/result.hpp"

namespace lirn_lib::shell {

enum class TitleBarStyle {
  overlay,  // the page reaches the top edge; only the window buttons sit over it
  visible,  // a title bar above the page
};

/// The material behind transparent parts of a page: translucent dark where a compositor
/// blends, opaque dark where none runs. Corners are rounded only where a compositor runs.
struct WindowEffects {
  int corner_radius = 0;  // logical pixels
};

/// How a window looks; every window shows one page of the asset set.
struct WindowOptions {
  std::string label;  // unique among open windows
  std::string url;    // a route or asset path ("/popups/settings", "index.html")
  std::string title;  // seen only where the system lists windows: the title text is hidden
  int width = 800;    // inner size, logical pixels
  int height = 600;
  bool resizable = true;
  bool maximizable = true;
  bool transparent = true;
  bool focus = true;
  bool closable = true;
  /// Native file drops reach the page as "drag-drop" events.
  bool drag_drop = false;
  TitleBarStyle title_bar = TitleBarStyle::overlay;
  std::optional<WindowEffects> effects;
};

/// Whether a window may be made from `options`: its label, its size and its page (one of
/// the application's); the error says what is wrong.
lirn::platform::Status check_window_options(const WindowOptions& options);

/// The popup windows' look, whichever path opens them (a page or the application menu).
inline WindowOptions popup_window_options(std::string label, std::string url, std::string title,
                                          int width, int height) {
  WindowOptions o;
  o.label = std::move(label);
  o.url = std::move(url);
  o.title = std::move(title);
  o.width = width;
  o.height = height;
  o.resizable = false;
  o.maximizable = false;
  o.transparent = true;
  o.focus = true;
  o.closable = true;
  return o;
}

}  // namespace lirn_lib::shell

#pragma once
// The one window the shell creates at start.

#include <string_view>

namespace lirn::config {

enum class TitleBarStyle { visible, transparent, overlay };

/// The material behind transparent parts of a page. Here: a translucent dark background
/// where a compositor blends, an opaque dark one where none runs.
enum class WindowEffect { none, hud };

struct Rgba {
  double r, g, b, a;
};

inline constexpr Rgba kHudTranslucent{0.11, 0.11, 0.12, 0.82};
inline constexpr Rgba kHudOpaque{0.11, 0.11, 0.12, 1.0};

struct WindowConfig {
  std::string_view label;
  std::string_view url;    // an asset path
  std::string_view title;  // empty: the shell's default title
  int width;               // inner size, logical pixels
  int height;
  bool transparent;
  bool title_hidden;
  TitleBarStyle title_bar;
  WindowEffect effect;
  bool file_drop;
  bool create_at_start;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool visible = true;
  bool decorations = true;
  bool shadow = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool center = false;
};

inline constexpr WindowConfig kMainWindow{
    .label = "main",
    .url = "index.html",
    .title = "",
    .width = 500,
    .height = 400,
    .transparent = true,
    .title_hidden = true,
    .title_bar = TitleBarStyle::overlay,
    .effect = WindowEffect::hud,
    .file_drop = true,
    .create_at_start = true,
};

}  // namespace lirn::config

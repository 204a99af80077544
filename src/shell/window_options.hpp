#pragma once

#include <string>

namespace lirn_lib::shell {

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
};

}  // namespace lirn_lib::shell

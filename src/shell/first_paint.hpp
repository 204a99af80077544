#pragma once
// The start-up figure that tools/bench-startup.sh reads.

#include <string>

#include <webkit/webkit.h>

namespace lirn_lib::shell {

/// Logs "Window <label> painted its first page" once the view has painted a frame after its
/// first page finished loading.
void log_first_paint(WebKitWebView* view, const std::string& label);

}  // namespace lirn_lib::shell

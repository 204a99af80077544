#pragma once
// The IPC bridge between a web view's pages and the command dispatcher.

#include <string>
#include <string_view>

#include <webkit/webkit.h>

#include "lib/app.hpp"

namespace lirn_lib::shell {

/// The rejection for a call from a page outside the application's origin.
inline constexpr std::string_view kForeignCallError =
    "IPC calls are accepted only from the application's own pages";

/// The document-start script of every frame: `window.lirn.invoke(cmd, args)` and console
/// forwarding in the app's own frames, whose messages carry the view's `token`.
std::string bridge_script(std::string_view token);

/// Installs the script and the message handlers on `manager`, which belongs to `view` alone.
/// A message does not say which frame sent it: a call is taken only while the view shows the
/// app's origin and only with the view's token, which frames of other origins never see.
void attach_bridge(WebKitWebView* view, WebKitUserContentManager* manager, App& app);

}  // namespace lirn_lib::shell

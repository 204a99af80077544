#pragma once
// The script channel between a web view's pages and the native side: one document-start
// script and one message handler with reply per view. It carries the application's commands
// (to the dispatcher, ungranted), the shell's service commands (grant-checked), event
// listeners and console lines.

#include <string>
#include <string_view>

#include <webkit/webkit.h>

#include "lib/app.hpp"

namespace lirn_lib::shell {

/// The rejection for a call from a page outside the application's origin.
inline constexpr std::string_view kForeignCallError =
    "IPC calls are accepted only from the application's own pages";

/// The attribute that marks an element as its window's drag region.
inline constexpr std::string_view kDragRegionAttribute = "data-lirn-drag-region";

/// The document-start script of every frame: `window.lirn` {label, invoke, service, listen,
/// endpoints},
/// drag regions and console forwarding in the app's own frames, whose messages carry the
/// view's `token`.
std::string bridge_script(std::string_view token, std::string_view window_label);

/// The endpoint settings the pages read, as the JSON object `window.lirn.endpoints` holds:
/// {crashDsn, officialAuthor, pluginDocsUrl, twitterUrl, ollamaWebsite, openaiBaseUrl,
/// anthropicBaseUrl}, each the compiled value unless its variable is set.
const std::string& page_endpoints();

/// Installs the script and the message handler on `manager`, which belongs to `view` alone.
/// A message does not say which frame sent it: a call is taken only while the view shows the
/// app's origin and only with the view's token, which frames of other origins never see.
void attach_bridge(WebKitWebView* view, WebKitUserContentManager* manager, App& app,
                   const std::string& window_label);

}  // namespace lirn_lib::shell

#pragma once
// The crash-report bridge: the pages' crash client hands its breadcrumbs and envelopes to the
// native client through the handler "lirnCrash".

#include <string>

#include <webkit/webkit.h>

namespace lirn_lib::shell {

void attach_crash_bridge(WebKitWebView* view, WebKitUserContentManager* manager,
                         const std::string& window_label);

}  // namespace lirn_lib::shell

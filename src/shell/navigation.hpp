#pragma once
// Keeps every frame of a web view on the application's origin; links to the web, mail and
// phone go to the system's default handler when the user asked for them.

#include <webkit/webkit.h>

namespace lirn_lib::shell {

void attach_navigation_policy(WebKitWebView* view);

}  // namespace lirn_lib::shell

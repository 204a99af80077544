#pragma once
// What a view driven by WebDriver needs on top of the others.

#include <webkit/webkit.h>

namespace lirn_lib::shell {

/// Keeps the view's top frame presenting frames while a driver controls it.
void add_automation_ticker(WebKitUserContentManager* manager);

}  // namespace lirn_lib::shell

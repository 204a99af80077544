#pragma once
// The crash-report bridge: the pages' crash client hands its breadcrumbs and envelopes to the
// native client as the service commands "crash.breadcrumb" and "crash.envelope"; a script of
// its own in every frame reports what fails before that client starts.

#include <string>

#include <webkit/webkit.h>

#include "shell/service_call.hpp"

namespace lirn_lib::shell {

void crash_breadcrumb(ServiceCall call);
void crash_envelope(ServiceCall call);

/// The document-start script of every frame: reports uncaught errors, unhandled rejections
/// and scripts that fail to load, through "crash.envelope", until the page's client calls
/// `window.__lirnEarlyCrash.handOff()`.
std::string crash_page_script();

/// Adds that script to a view's content manager; it runs after the script channel's.
void attach_crash_script(WebKitWebView* view, WebKitUserContentManager* manager,
                         const std::string& window_label);

}  // namespace lirn_lib::shell

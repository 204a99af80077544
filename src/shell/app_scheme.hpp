#pragma once
// The application's URI scheme: serves the compiled-in asset set to every web view.

#include <webkit/webkit.h>

#include "lib/app.hpp"

namespace lirn_lib::shell {

/// Registers the scheme on `context`, marked secure and CORS-enabled so the pages may call the
/// local gateway. Assets are decompressed off the main thread.
void register_app_scheme(WebKitWebContext* context, App& app);

}  // namespace lirn_lib::shell

#pragma once
// The application's own origin and what a web view may navigate to.

#include <string>
#include <string_view>

#include "config/grants.hpp"

namespace lirn_lib::shell {

/// Pages of the asset set are served as `app://localhost/<path>`.
using lirn::config::kAppHost;
using lirn::config::kAppOrigin;
using lirn::config::kAppScheme;
/// The front end's development server, whose pages the shell shows in development mode.
using lirn::config::kDevServerOrigin;

/// The origin the pages come from: the app scheme, or the development server.
std::string_view page_origin();

/// The URL of an asset path or route ("/popups/settings", "index.html").
std::string app_url(std::string_view path);

/// Whether `uri` belongs to the application's origin (scheme and host, no port).
bool is_app_uri(std::string_view uri);

enum class Navigation {
  allow,     // the app's own pages, and blank documents that inherit their origin
  external,  // in the opener's scope: refused in the view, handed to the system's default
             // handler on a user gesture
  refuse,
};

Navigation classify_navigation(std::string_view uri);

}  // namespace lirn_lib::shell

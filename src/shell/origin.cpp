/*
 * Decides what a web view may load: the app's own origin, which page_origin picks between the app
 * scheme and the development server, blank documents, app blobs, or opener addresses. Everything
 * else is refused.
 */
#include "shell/origin.hpp"

#include <algorithm>
#include <cctype>

namespace lirn_lib::shell {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The scheme of an absolute URI, lower-cased; empty when there is none.
std::string scheme_of(std::string_view uri) {
  auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  auto scheme = uri.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return {};
  for (unsigned char c : scheme)
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
  return lower(scheme);
}

}  // namespace

std::string_view page_origin() { return lirn::config::dev_server_mode() ? kDevServerOrigin : kAppOrigin; }

// Leading slashes are dropped and "index.html" maps to the root, so "/index.html" gives the origin
// plus "/".
std::string app_url(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path == "index.html") path = {};  // the route "/"
  std::string url(page_origin());
  url += '/';
  url += path;
  return url;
}

bool is_app_uri(std::string_view uri) {
  if (page_origin() == kDevServerOrigin) {
    // The dev origin must end the URI or be followed by '/', '?' or '#', so a longer host or an
    // added port is not taken. This match is case-sensitive.
    auto rest = uri.substr(std::min(uri.size(), kDevServerOrigin.size()));
    return uri.substr(0, kDevServerOrigin.size()) == kDevServerOrigin &&
           (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#');
  }
  if (scheme_of(uri) != kAppScheme) return false;
  auto rest = uri.substr(kAppScheme.size() + 1);
  if (rest.substr(0, 2) != "//") return false;
  rest.remove_prefix(2);
  auto end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, end);
  // No user info and no port: exactly the host.
  return lower(authority) == kAppHost;
}

Navigation classify_navigation(std::string_view uri) {
  if (is_app_uri(uri)) return Navigation::allow;
  auto scheme = scheme_of(uri);
  if (scheme == "about") {
    // Skips "about:", then lower-cases and drops any query or fragment: "about:Blank#x" is
    // allowed, "about:config" is refused.
    auto what = lower(uri.substr(6));
    auto end = what.find_first_of("?#");
    what = what.substr(0, end);
    return what == "blank" || what == "srcdoc" ? Navigation::allow : Navigation::refuse;
  }
  if (scheme == "blob") return is_app_uri(uri.substr(5)) ? Navigation::allow : Navigation::refuse;
  if (lirn::config::opener_allows(uri)) return Navigation::external;
  return Navigation::refuse;
}

}  // namespace lirn_lib::shell

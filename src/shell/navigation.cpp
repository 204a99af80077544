#include "shell/navigation.hpp"

#include <memory>
#include <string>

#include "platform/log.hpp"
#include "shell/callback.hpp"
#include "shell/opener.hpp"
#include "shell/origin.hpp"

namespace lirn_lib::shell {

// Text from pages goes into log lines escaped: a page cannot forge or split them.
using lirn::log::escaped;

namespace {

constexpr std::string_view kTarget = "lirn_lib::shell";

// True when the navigation may go ahead in the view.
bool admit(WebKitNavigationAction* action) {
  auto* request = webkit_navigation_action_get_request(action);
  const char* raw = request ? webkit_uri_request_get_uri(request) : nullptr;
  std::string uri = raw ? raw : "";
  switch (classify_navigation(uri)) {
    case Navigation::allow:
      return true;
    case Navigation::external:
      if (webkit_navigation_action_is_user_gesture(action))
        open_url(uri, [](lirn::platform::Status) {});
      else
        lirn::log::warn(kTarget, "Refused to open {} without a user gesture", escaped(uri));
      return false;
    case Navigation::refuse:
      break;
  }
  lirn::log::warn(kTarget, "Refused navigation to {}", escaped(uri));
  return false;
}

gboolean on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  // A page never gets a new window; an external link in one is handed on by admit().
  bool is_new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  if (!admit(action) || is_new_window) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// window.open does not pass decide-policy; it arrives here. Pages never get a new view.
GtkWidget* on_create(WebKitNavigationAction* action) {
  admit(action);
  return nullptr;
}

}  // namespace

void attach_navigation_policy(WebKitWebView* view) {
  connect_signal<gboolean(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType)>(
      view, "decide-policy",
      [](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t) {
        return on_decide_policy(d, t);
      });
  connect_signal<GtkWidget*(WebKitWebView*, WebKitNavigationAction*)>(
      view, "create", [](WebKitWebView*, WebKitNavigationAction* a) { return on_create(a); });
}

}  // namespace lirn_lib::shell

#include "shell/navigation.hpp"

#include <memory>
#include <string>

#include "platform/log.hpp"
#include "shell/origin.hpp"

namespace lirn_lib::shell {
namespace {

constexpr std::string_view kTarget = "lirn_lib::shell";

void open_externally(const std::string& uri) {
  lirn::log::info(kTarget, "Opening {} in the default handler", uri);
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::string> uri(static_cast<std::string*>(data));
        GError* err = nullptr;
        if (!g_app_info_launch_default_for_uri_finish(result, &err)) {
          lirn::log::error(kTarget, "Failed to open {}: {}", *uri, err ? err->message : "");
          g_clear_error(&err);
        }
      },
      new std::string(uri));
}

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
        open_externally(uri);
      else
        lirn::log::warn(kTarget, "Refused to open {} without a user gesture", uri);
      return false;
    case Navigation::refuse:
      break;
  }
  lirn::log::warn(kTarget, "Refused navigation to {}", uri);
  return false;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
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
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  admit(action);
  return nullptr;
}

}  // namespace

void attach_navigation_policy(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
}

}  // namespace lirn_lib::shell

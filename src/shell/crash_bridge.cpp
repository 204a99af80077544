#include "shell/crash_bridge.hpp"

#include "config/grants.hpp"
#include "platform/crash/crash.hpp"
#include "platform/log.hpp"
#include "shell/origin.hpp"
#include "shell/script_reply.hpp"

namespace lirn_lib::shell {
namespace {

using commands::Json;

constexpr std::string_view kTarget = "lirn_lib::shell";
constexpr const char* kHandler = "lirnCrash";

struct CrashTarget {
  GWeakRef view;
  std::string label;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto& target = *static_cast<CrashTarget*>(data);
  PendingReply pending(reply, jsc_value_get_context(value));

  std::string uri;
  if (auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&target.view))) {
    if (const char* u = webkit_web_view_get_uri(view)) uri = u;
    g_object_unref(view);
  }
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  Json message = text ? Json::parse(text, nullptr, false) : Json();
  g_free(text);
  std::string command = message.is_object() && message.contains("cmd") && message["cmd"].is_string()
                            ? message["cmd"].get<std::string>()
                            : std::string();
  if (!is_app_uri(uri) ||
      !lirn::config::is_granted(target.label, kAppOrigin, "crash", command)) {
    lirn::log::warn(kTarget, "Refused crash-report bridge command {} from {}",
                    Json(command).dump(-1, ' ', false, Json::error_handler_t::replace), uri);
    pending.answer(lirn::platform::errorf("crash.{} not allowed", command));
    return TRUE;
  }
  auto args = message.contains("args") ? message["args"] : Json();
  auto status = lirn::platform::crash::handle_bridge_command(command, args);
  if (status)
    pending.answer(Json());
  else
    pending.answer(std::move(status).take_error());
  return TRUE;
}

}  // namespace

void attach_crash_bridge(WebKitWebView* view, WebKitUserContentManager* manager,
                         const std::string& window_label) {
  // Only the app's own frames get the client's transport.
  std::string script = "if (self.origin === \"" + std::string(page_origin()) + "\") {\n" +
                       lirn::platform::crash::browser_script(kHandler) + "\n}\n";
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, user_script);
  webkit_user_script_unref(user_script);

  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandler,
                                                                         nullptr);
  auto* target = new CrashTarget{{}, window_label};
  g_weak_ref_init(&target->view, view);
  g_signal_connect_data(manager, "script-message-with-reply-received::lirnCrash",
                        G_CALLBACK(on_message), target,
                        [](gpointer p, GClosure*) {
                          auto* t = static_cast<CrashTarget*>(p);
                          g_weak_ref_clear(&t->view);
                          delete t;
                        },
                        GConnectFlags{});
}

}  // namespace lirn_lib::shell

#include "shell/bridge.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"
#include "platform/log.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/origin.hpp"
#include "shell/script_reply.hpp"

namespace lirn_lib::shell {
namespace {

using commands::Answer;
using commands::Json;

constexpr std::string_view kTarget = "lirn_lib::shell";
constexpr const char* kInvokeHandler = "lirn";
constexpr const char* kConsoleHandler = "lirnConsole";
constexpr std::size_t kMaxConsoleText = 16 * 1024;

struct BridgeTarget {
  App* app;
  GWeakRef view;
  std::string token;
};

// 128 bits from the kernel's CSPRNG as hex, one per web view.
std::string new_token() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0)
      got += static_cast<std::size_t>(n);
    else if (errno != EINTR)
      std::abort();  // no randomness: nothing safe to hand out
  }
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

bool same_token(const Json& message, const std::string& token) {
  auto it = message.find("token");
  if (it == message.end() || !it->is_string()) return false;
  const auto& given = it->get_ref<const std::string&>();
  if (given.size() != token.size()) return false;
  unsigned diff = 0;
  for (std::size_t i = 0; i < token.size(); ++i)
    diff |= static_cast<unsigned char>(given[i] ^ token[i]);
  return diff == 0;
}

std::string current_uri(BridgeTarget& target) {
  auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&target.view));
  if (!view) return {};
  const char* uri = webkit_web_view_get_uri(view);
  std::string out = uri ? uri : "";
  g_object_unref(view);
  return out;
}

gboolean on_invoke(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                   gpointer data) {
  auto& target = *static_cast<BridgeTarget*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));

  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  Json message = text ? Json::parse(text, nullptr, false) : Json();
  g_free(text);
  std::string uri = current_uri(target);
  if (!is_app_uri(uri) || !message.is_object() || !same_token(message, target.token)) {
    lirn::log::warn(kTarget, "Refused an IPC call not made by the application's own pages ({})",
                    uri.empty() ? "no page" : uri);
    pending->answer(lirn::platform::error(std::string(kForeignCallError)));
    return TRUE;
  }

  commands::Invocation inv;
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) {
    pending->answer(lirn::platform::error("The IPC message names no command"));
    return TRUE;
  }
  inv.command = cmd->get<std::string>();
  auto args = message.find("args");
  inv.args = args == message.end() ? Json() : std::move(*args);
  inv.resolve = [pending](Answer a) {
    on_main_thread([pending, a = std::move(a)] { pending->answer(a); });
  };
  commands::invoke(*target.app, std::move(inv));
  return TRUE;
}

void on_console(WebKitUserContentManager*, JSCValue* value, gpointer data) {
  auto& target = *static_cast<BridgeTarget*>(data);
  std::string uri = current_uri(target);
  if (!is_app_uri(uri) || !jsc_value_is_string(value)) return;
  char* raw = jsc_value_to_string(value);
  Json message = Json::parse(raw, nullptr, false);
  g_free(raw);
  if (!message.is_object() || !same_token(message, target.token)) return;
  std::string level = message.value("level", "log");
  std::string text = message.value("text", "");
  if (text.size() > kMaxConsoleText) text = text.substr(0, kMaxConsoleText) + "…";
  auto line = fmt::format("console.{}: {} ({})", level, text, uri);
  if (level == "error")
    lirn::log::error(kTarget, "{}", line);
  else if (level == "warn")
    lirn::log::warn(kTarget, "{}", line);
  else if (level == "debug")
    lirn::log::debug(kTarget, "{}", line);
  else
    lirn::log::info(kTarget, "{}", line);
}

constexpr std::string_view kScript = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.@INVOKE@) return;
  // Every frame may reach the handlers and the native side sees only the top-level page's
  // address, so calls carry this view's token, which only the app's own frames hold.
  if (self.origin !== "@ORIGIN@") return;
  const token = "@TOKEN@";
  const ipc = handlers.@INVOKE@;
  const sink = handlers.@CONSOLE@;
  // Lone surrogates become U+FFFD so that every message is valid UTF-8 JSON.
  const wellFormed = (s) => (typeof s.toWellFormed === "function" ? s.toWellFormed() : s);
  const clean = (_key, v) => (typeof v === "string" ? wellFormed(v) : v);
  const invoke = (cmd, args) => {
    let message;
    try {
      message = JSON.stringify(
        { token, cmd: wellFormed(String(cmd)), args: args === undefined ? {} : args }, clean);
    } catch (e) {
      return Promise.reject(String((e && e.message) || e));
    }
    return ipc.postMessage(message).then((reply) => {
      const r = JSON.parse(reply);
      if (Object.prototype.hasOwnProperty.call(r, "error")) throw r.error;
      return r.ok;
    });
  };
  Object.defineProperty(window, "lirn", {
    value: Object.freeze({ invoke }), writable: false, configurable: false,
  });

  const show = (v) => {
    if (typeof v === "string") return v;
    if (v instanceof Error) return v.stack ? `${v.message}\n${v.stack}` : String(v);
    try { const s = JSON.stringify(v); return s === undefined ? String(v) : s; }
    catch (_) { return String(v); }
  };
  const forward = (level, parts) => {
    try {
      sink.postMessage(JSON.stringify({ token, level, text: parts.map(show).join(" ") }));
    } catch (_) {}
  };
  for (const level of ["log", "info", "warn", "error", "debug"]) {
    const original = console[level];
    console[level] = function (...parts) {
      forward(level, parts);
      return original.apply(this, parts);
    };
  }
  window.addEventListener("error", (e) => forward("error", [e.error || e.message]));
  window.addEventListener("unhandledrejection", (e) =>
    forward("error", ["Unhandled rejection:", e.reason]));
})();
)JS";

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

}  // namespace

std::string bridge_script(std::string_view token) {
  std::string s(kScript);
  replace_all(s, "@TOKEN@", token);
  replace_all(s, "@INVOKE@", kInvokeHandler);
  replace_all(s, "@CONSOLE@", kConsoleHandler);
  replace_all(s, "@ORIGIN@", page_origin());
  return s;
}

void attach_bridge(WebKitWebView* view, WebKitUserContentManager* manager, App& app) {
  std::string token = new_token();
  auto script = bridge_script(token);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, user_script);
  webkit_user_script_unref(user_script);

  auto make_target = [&] {
    auto* t = new BridgeTarget{&app, {}, token};
    g_weak_ref_init(&t->view, view);
    return t;
  };
  auto free_target = [](gpointer data, GClosure*) {
    auto* t = static_cast<BridgeTarget*>(data);
    g_weak_ref_clear(&t->view);
    delete t;
  };
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kInvokeHandler,
                                                                         nullptr);
  g_signal_connect_data(manager, "script-message-with-reply-received::lirn",
                        G_CALLBACK(on_invoke), make_target(), free_target, GConnectFlags{});
  webkit_user_content_manager_register_script_message_handler(manager, kConsoleHandler, nullptr);
  g_signal_connect_data(manager, "script-message-received::lirnConsole", G_CALLBACK(on_console),
                        make_target(), free_target, GConnectFlags{});
}

}  // namespace lirn_lib::shell

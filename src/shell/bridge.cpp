/*
 * Connects a web view's pages to the native side: attach_bridge injects a script into every frame
 * that exposes window.lirn, and registers a message handler that answers the page through a
 * PendingReply. A message is served only when the view is still alive, its top-level URI is an app
 * URI, the text parses as a JSON object and its token matches the one generated for that view. Its
 * "kind" then selects a command invocation, a service call, an event listener change or a console
 * line. Event listeners live in event_hub and are forgotten when a new document commits or the
 * view is finalized.
 */
#include "shell/bridge.hpp"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"
#include "config/endpoints.hpp"
#include "platform/log.hpp"
#include "shell/callback.hpp"
#include "shell/events.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/origin.hpp"
#include "shell/script_reply.hpp"
#include "shell/service_dispatch.hpp"

namespace lirn_lib::shell {

// Text from pages goes into log lines escaped: a page cannot forge or split them.
using lirn::log::escaped;

namespace {

using commands::Answer;
using commands::Json;

constexpr std::string_view kTarget = "lirn_lib::shell";
constexpr const char* kHandler = "lirn";
// Console text longer than this many bytes is cut and ends with an ellipsis.
constexpr std::size_t kMaxConsoleText = 16 * 1024;

// What one view's handler needs; owned by the signal connection.
struct Channel {
  App* app = nullptr;
  // Weak, so the channel does not keep the view alive; on_message finds it null once the view is
  // gone.
  GWeakRef view{};
  // Hex token that this view's script must echo in every message.
  std::string token;
  std::string label;
  Channel() = default;
  // No copies, so the weak reference is cleared exactly once, by the destructor.
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel() { g_weak_ref_clear(&view); }
};

// 128 bits from the kernel's CSPRNG as hex, one per web view.
std::string new_token() {
  unsigned char bytes[16];
  std::size_t got = 0;
  // getrandom may return fewer bytes or fail with EINTR, so the loop goes on until all 16 bytes
  // are filled; 16 bytes give 32 hex characters.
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
  // Unequal lengths fail at once; for equal lengths every byte is XORed into diff, so the time
  // taken does not depend on where the first mismatch lies.
  if (given.size() != token.size()) return false;
  unsigned diff = 0;
  for (std::size_t i = 0; i < token.size(); ++i)
    diff |= static_cast<unsigned char>(given[i] ^ token[i]);
  return diff == 0;
}

std::string string_field(const Json& message, const char* key) {
  auto it = message.find(key);
  // A missing or non-string field reads as an empty string.
  return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Json take_args(Json& message) {
  auto it = message.find("args");
  // Moves the arguments out of the message; a message without "args" gets an empty object.
  return it == message.end() ? Json::object() : std::move(*it);
}

// Answers once, from any thread; later answers are dropped.
std::function<void(Answer)> reply_once(std::shared_ptr<PendingReply> pending) {
  // Shared by every copy of the returned function, so the first call wins even from another
  // thread; later calls return without answering.
  auto done = std::make_shared<std::atomic<bool>>(false);
  return [pending = std::move(pending), done](Answer a) {
    if (done->exchange(true)) return;
    on_main_thread([pending, a = std::move(a)] { pending->answer(a); });
  };
}

void on_invoke(Channel& ch, Json& message, std::shared_ptr<PendingReply> pending) {
  auto cmd = message.find("cmd");
  // A message without a string "cmd" is answered with an error here and never reaches the
  // dispatcher.
  if (cmd == message.end() || !cmd->is_string()) {
    pending->answer(lirn::platform::error("The IPC message names no command"));
    return;
  }
  commands::Invocation inv;
  inv.command = cmd->get<std::string>();
  inv.args = take_args(message);
  inv.resolve = reply_once(std::move(pending));
  commands::invoke(*ch.app, std::move(inv));
}

void on_service(Channel& ch, WebKitWebView* view, Json& message,
                std::shared_ptr<PendingReply> pending) {
  ServiceCall call;
  call.window_label = ch.label;
  // The window is the view's root widget, cast to a GtkWindow.
  call.window = GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(view)));
  call.args = take_args(message);
  call.reply = reply_once(std::move(pending));
  // Events a service emits are posted through on_main_thread and carry this window's label.
  call.emit = [label = ch.label](std::string_view event, Json payload) {
    on_main_thread([label, event = std::string(event), payload = std::move(payload)] {
      event_hub().emit(event, label, payload);
    });
  };
  dispatch_service(kAppOrigin, string_field(message, "service"), string_field(message, "command"),
                   std::move(call));
}

void on_listen(WebKitWebView* view, const Json& message, PendingReply& pending) {
  auto id = message.find("id");
  auto event = message.find("event");
  // Both fields are required: id must be a JSON integer and event a string. target is optional and
  // is ignored unless it is a string.
  if (id == message.end() || !id->is_number_integer() || event == message.end() ||
      !event->is_string()) {
    pending.answer(lirn::platform::error("listen needs an id and an event name"));
    return;
  }
  std::optional<std::string> target;
  if (auto t = message.find("target"); t != message.end() && t->is_string())
    target = t->get<std::string>();
  // These limits count bytes of the UTF-8 text, not characters.
  if (event->get_ref<const std::string&>().size() > 256 || (target && target->size() > 256)) {
    pending.answer(lirn::platform::error("An event name or window label has at most 256 characters"));
    return;
  }
  // A false return means the view already holds the maximum number of listeners.
  if (!event_hub().listen(view, id->get<std::int64_t>(), event->get<std::string>(),
                          std::move(target))) {
    pending.answer(lirn::platform::errorf("A page may hold at most {} event listeners",
                                          EventHub::kMaxListenersPerView));
    return;
  }
  // Success is answered with JSON null.
  pending.answer(Json());
}

void on_console(const Channel& ch, const Json& message, const std::string& uri) {
  std::string level = string_field(message, "level");
  std::string text = string_field(message, "text");
  if (text.size() > kMaxConsoleText) text = text.substr(0, kMaxConsoleText) + "…";
  auto line = fmt::format("console.{} [{}]: {} ({})", escaped(level), ch.label, escaped(text),
                          escaped(uri));
  // "log", an empty level and any unknown level all go to info.
  if (level == "error")
    lirn::log::error(kTarget, "{}", line);
  else if (level == "warn")
    lirn::log::warn(kTarget, "{}", line);
  else if (level == "debug")
    lirn::log::debug(kTarget, "{}", line);
  else
    lirn::log::info(kTarget, "{}", line);
}

gboolean on_message(Channel& ch, JSCValue* value, WebKitScriptMessageReply* reply) {
  // A command's answer may drop the last hold on the reply on a runtime thread.
  auto pending = shared_on_main_thread(new PendingReply(reply, jsc_value_get_context(value)));
  // g_weak_ref_get returns a strong reference or null, so the result is adopted.
  auto view = GObjectPtr<WebKitWebView>::adopt(
      static_cast<WebKitWebView*>(g_weak_ref_get(&ch.view)));
  const char* raw_uri = view ? webkit_web_view_get_uri(view.get()) : nullptr;
  std::string uri = raw_uri ? raw_uri : "";

  GFreePtr<char> text{jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr};
  // Parsing without exceptions yields a discarded value on bad JSON, which fails the object check
  // below. A non-string value gives null and is refused too.
  Json message = text ? Json::parse(text.get(), nullptr, false) : Json();
  if (!view || !is_app_uri(uri) || !message.is_object() || !same_token(message, ch.token)) {
    lirn::log::warn(kTarget, "Refused a call not made by the application's own pages ({})",
                    uri.empty() ? std::string("no page") : escaped(uri));
    pending->answer(lirn::platform::error(std::string(kForeignCallError)));
    return TRUE;
  }

  const std::string kind = string_field(message, "kind");
  if (kind == "invoke") {
    on_invoke(ch, message, std::move(pending));
  } else if (kind == "service") {
    on_service(ch, view.get(), message, std::move(pending));
  } else if (kind == "listen") {
    on_listen(view.get(), message, *pending);
  } else if (kind == "unlisten") {
    // An unlisten without an integer id still answers null.
    if (auto id = message.find("id"); id != message.end() && id->is_number_integer())
      event_hub().unlisten(view.get(), id->get<std::int64_t>());
    pending->answer(Json());
  } else if (kind == "console") {
    on_console(ch, message, uri);
    pending->answer(Json());
  } else {
    // The kind is quoted and escaped as a JSON string.
    pending->answer(lirn::platform::errorf("Unknown message kind {}", Json(kind).dump()));
  }
  // TRUE tells WebKit that the message is answered through the reply object.
  return TRUE;
}

// The page-side half, with @NAME@ placeholders filled in by bridge_script. Every message carries
// the token and gets back a JSON reply holding "ok" or "error". Listeners are kept on the page by
// id, and the native side delivers events by calling __lirnDeliver with the matching ids. Console
// calls, uncaught errors and unhandled rejections are forwarded as "console" messages, while the
// original console method still runs.
constexpr std::string_view kScript = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.@HANDLER@) return;
  // Every frame may reach the handler and the native side sees only the top-level page's
  // address, so messages carry this view's token, which only the app's own frames hold.
  if (self.origin !== "@ORIGIN@") return;
  const token = "@TOKEN@";
  const label = @LABEL@;
  const endpoints = Object.freeze(@ENDPOINTS@);
  const port = handlers.@HANDLER@;
  const hasOwn = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  // Lone surrogates become U+FFFD so that every message is valid UTF-8 JSON.
  const wellFormed = (s) => (typeof s.toWellFormed === "function" ? s.toWellFormed() : s);
  const clean = (_key, v) => (typeof v === "string" ? wellFormed(v) : v);
  const send = (message) => {
    let text;
    try {
      text = JSON.stringify(Object.assign({ token }, message), clean);
    } catch (e) {
      return Promise.reject(String((e && e.message) || e));
    }
    return port.postMessage(text).then((reply) => {
      const r = JSON.parse(reply);
      if (hasOwn(r, "error")) throw r.error;
      return r.ok;
    });
  };
  const argsOf = (args) => (args === undefined ? {} : args);
  const invoke = (cmd, args) =>
    send({ kind: "invoke", cmd: wellFormed(String(cmd)), args: argsOf(args) });
  const service = (name, command, args) =>
    send({ kind: "service", service: String(name), command: String(command), args: argsOf(args) });

  const show = (v) => {
    if (typeof v === "string") return v;
    if (v instanceof Error) return v.stack ? `${v.message}\n${v.stack}` : String(v);
    try { const s = JSON.stringify(v); return s === undefined ? String(v) : s; }
    catch (_) { return String(v); }
  };
  const forward = (level, parts) => {
    send({ kind: "console", level, text: parts.map(show).join(" ") }).catch(() => {});
  };

  const listeners = new Map();
  let nextId = 1;
  const listen = (event, handler, target) => {
    if (typeof handler !== "function") throw new TypeError("listen needs a handler function");
    const id = nextId++;
    listeners.set(id, handler);
    send({ kind: "listen", id, event: String(event),
           target: target === undefined || target === null ? null : String(target) })
      .catch((e) => forward("error", ["listen failed:", e]));
    return () => {
      if (!listeners.delete(id)) return;
      send({ kind: "unlisten", id }).catch(() => {});
    };
  };
  const deliver = (ids, payload) => {
    for (const id of ids) {
      const handler = listeners.get(id);
      if (!handler) continue;
      try { handler(payload); } catch (e) { forward("error", ["event handler failed:", e]); }
    }
  };
  Object.defineProperty(window, "__lirnDeliver", {
    value: deliver, writable: false, configurable: false, enumerable: false,
  });
  Object.defineProperty(window, "lirn", {
    value: Object.freeze({ label, invoke, service, listen, endpoints }), writable: false,
    configurable: false,
  });

  // Drag regions: a primary-button press on a marked element (not on its children, which
  // keep their own clicks) moves the window; a double click does nothing else.
  window.addEventListener("mousedown", (e) => {
    const el = e.target;
    if (e.button !== 0 || !(el instanceof Element)) return;
    const mark = el.getAttribute("@DRAG@");
    if (mark === null || mark === "false") return;
    e.preventDefault();
    if (e.detail === 1)
      service("window", "start_dragging", { label })
        .catch((err) => forward("debug", ["Window move not started:", err]));
  }, true);
  window.addEventListener("dblclick", (e) => {
    if (e.target instanceof Element && e.target.hasAttribute("@DRAG@")) e.preventDefault();
  }, true);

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
  // The search resumes after the inserted text, so a replacement that itself contains the
  // placeholder is not expanded again. For example, replacing "@A@" with "x@A@" in "@A@@A@" gives
  // "x@A@x@A@".
  for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

}  // namespace

// The token, handler name, origin and drag attribute go in verbatim; only the label and endpoints
// are JSON text.
std::string bridge_script(std::string_view token, std::string_view window_label) {
  std::string s(kScript);
  replace_all(s, "@TOKEN@", token);
  replace_all(s, "@HANDLER@", kHandler);
  replace_all(s, "@ORIGIN@", page_origin());
  replace_all(s, "@DRAG@", kDragRegionAttribute);
  // Last, as JSON: a label holds no "@", the settings may hold anything.
  replace_all(s, "@LABEL@",
              Json(std::string(window_label)).dump(-1, ' ', true, Json::error_handler_t::replace));
  replace_all(s, "@ENDPOINTS@", page_endpoints());
  return s;
}

// Read once: the environment that overrides the compiled values does not change while the
// application runs.
const std::string& page_endpoints() {
  // A function-local static is initialized once, even when several threads make the first call.
  static const std::string text = [] {
    const auto e = lirn::config::endpoints();
    Json j = {{"crashDsn", e.crash_dsn},
              {"officialAuthor", e.official_author},
              {"pluginDocsUrl", e.plugin_docs_url},
              {"twitterUrl", e.twitter_url},
              {"ollamaWebsite", e.ollama_website},
              {"openaiBaseUrl", e.openai_base_url},
              {"anthropicBaseUrl", e.anthropic_base_url}};
    // ASCII only, so "</script>"-like text or U+2028 cannot end or break the script.
    return j.dump(-1, ' ', true, Json::error_handler_t::replace);
  }();
  return text;
}

void attach_bridge(WebKitWebView* view, WebKitUserContentManager* manager, App& app,
                   const std::string& window_label) {
  // Each call makes a fresh token, so every view's script and channel hold their own.
  std::string token = new_token();
  auto script = bridge_script(token, window_label);
  // Injected into all frames at document start, before any page script runs; the script itself
  // returns early in frames of another origin.
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, user_script);
  webkit_user_script_unref(user_script);

  // Registered in the default script world, with replies, under the same name the script posts to.
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandler,
                                                                         nullptr);
  // Held by the signal's lambda, so the channel lives as long as that connection.
  auto channel = std::make_shared<Channel>();
  channel->app = &app;
  channel->token = std::move(token);
  channel->label = window_label;
  g_weak_ref_init(&channel->view, view);
  // The "::lirn" detail limits the signal to messages for this handler.
  connect_signal<gboolean(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*)>(
      manager, "script-message-with-reply-received::lirn",
      [channel](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply) {
        return on_message(*channel, value, reply);
      });

  // A new document starts without listeners; so does a view that goes away.
  connect_signal<void(WebKitWebView*, WebKitLoadEvent)>(
      view, "load-changed", [](WebKitWebView* v, WebKitLoadEvent event) {
        // Committing a new document drops the listeners the old one registered.
        if (event == WEBKIT_LOAD_COMMITTED) event_hub().forget(v);
      });
  // When the view is finalized, its listeners are dropped too, keyed by the finalized pointer.
  g_object_weak_ref(
      G_OBJECT(view), [](gpointer, GObject* gone) {
        event_hub().forget(reinterpret_cast<WebKitWebView*>(gone));
      },
      nullptr);
}

}  // namespace lirn_lib::shell

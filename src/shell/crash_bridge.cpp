/*
 * Hands the pages' crash breadcrumbs and envelopes to the native crash client, and builds the
 * early-crash script that every frame runs at document start. forward passes a command name and
 * the call's arguments to the platform handler, then turns its status into the call's reply.
 * crash_page_script fills the script's three placeholders. attach_crash_script builds that text
 * once and installs it on each view's content manager.
 */
#include "shell/crash_bridge.hpp"

#include <nlohmann/json.hpp>

#include "config/crash_config.hpp"
#include "platform/crash/crash.hpp"
#include "shell/origin.hpp"

namespace lirn_lib::shell {
namespace {

// Both service commands share this. The command name chooses what the platform handler does with
// call.args, and the call is answered either way: with an empty Json on success or with the
// handler's error. The page's promise therefore always settles, which is what lets the script's
// catch turn forwarding off after a failure.
void forward(std::string_view command, ServiceCall& call) {
  auto status = lirn::platform::crash::handle_bridge_command(command, call.args);
  if (status)
    call.reply(commands::Json());
  else
    call.reply(std::move(status).take_error());
}

// Runs in every frame at document start, after the script channel's script and before any
// page script: what goes wrong before the page's own client has started (a chunk that fails
// to load, an exception in a module's top level, a rejection nobody handles) is reported in
// the envelope that client sends. Once the page's client runs it takes over (handOff), and
// the script reports nothing more. The first failed forward ends forwarding for the frame.
constexpr std::string_view kScript = R"JS((() => {
  const lirn = window.lirn;
  if (self.origin !== "@ORIGIN@" || !lirn || !lirn.endpoints.crashDsn) return;
  const debug = @DEBUG@;
  const release = @RELEASE@;
  const dsn = lirn.endpoints.crashDsn;
  const publicKey = (/^[a-z][a-z0-9+.-]*:\/\/([^:@/]*)/i.exec(dsn) || [])[1] || "";
  const sdk = { name: "lirn.webview", version: "0.1.0" };
  let reporting = true;
  let forwarding = true;

  const hex = (bytes) =>
    Array.from(crypto.getRandomValues(new Uint8Array(bytes)), (b) => b.toString(16).padStart(2, "0")).join("");
  // WebKit's stack lines: "name@url:line:column"; the report lists the oldest call first.
  const framesOf = (stack) => {
    const frames = [];
    for (const line of String(stack || "").split("\n")) {
      const m = /^(?:(.*)@)?(.+):(\d+):(\d+)$/.exec(line.trim());
      if (m) frames.push({ filename: m[2], function: m[1] || "?", in_app: true,
                           lineno: Number(m[3]), colno: Number(m[4]) });
    }
    return frames.reverse();
  };
  const exceptionOf = (value, mechanism, fallback) => {
    const e = { type: "Error", value: "" };
    if (value instanceof Error || (value && typeof value === "object" && "message" in value)) {
      e.type = String(value.name || "Error");
      e.value = String(value.message);
      const frames = framesOf(value.stack);
      if (frames.length) e.stacktrace = { frames };
    } else if (fallback) {
      Object.assign(e, fallback);
    } else {
      e.type = "UnhandledRejection";
      e.value = "Non-Error promise rejection captured with value: " + String(value);
    }
    e.mechanism = { type: "auto.browser.global_handlers." + mechanism, handled: false };
    return e;
  };
  const report = (exception) => {
    if (!reporting || !forwarding) return;
    const eventId = hex(16);
    const traceId = hex(16);
    const culture = Intl.DateTimeFormat().resolvedOptions();
    const event = {
      exception: { values: [exception] },
      level: "error",
      platform: "javascript",
      request: { url: location.href, headers: { "User-Agent": navigator.userAgent } },
      contexts: {
        trace: { trace_id: traceId, span_id: hex(8) },
        culture: { locale: culture.locale, timezone: culture.timeZone, calendar: culture.calendar },
      },
      event_id: eventId,
      timestamp: Date.now() / 1000,
      environment: "production",
      release,
      sdk,
    };
    const header = {
      event_id: eventId,
      sent_at: new Date().toISOString(),
      sdk,
      trace: { environment: "production", release, public_key: publicKey, trace_id: traceId },
    };
    const envelope = JSON.stringify(header) + "\n" + JSON.stringify({ type: "event" }) + "\n" +
                     JSON.stringify(event);
    lirn.service("crash", "envelope", { envelope }).catch((e) => {
      forwarding = false;
      if (debug) console.warn("Crash-report forwarding is off for this frame:", e);
    });
  };

  // Capturing: a script or module preload that fails to load fires at its element and does
  // not bubble.
  window.addEventListener("error", (e) => {
    const el = e.target;
    if (el instanceof HTMLScriptElement || el instanceof HTMLLinkElement) {
      const url = el instanceof HTMLScriptElement ? el.src : el.href;
      report(exceptionOf(null, "onerror", { type: "Error", value: "Failed to load " + (url || location.href) }));
    } else if (e instanceof ErrorEvent) {
      const frames = e.filename ? [{ filename: e.filename, function: "?", in_app: true,
                                     lineno: e.lineno, colno: e.colno }] : [];
      const fallback = { type: "Error", value: String(e.message || "Unknown error") };
      if (frames.length) fallback.stacktrace = { frames };
      report(exceptionOf(e.error, "onerror", fallback));
    }
  }, true);
  window.addEventListener("unhandledrejection", (e) => report(exceptionOf(e.reason, "onunhandledrejection")));

  // The page's client calls this once it has started; the answer says whether forwarding
  // still works.
  Object.defineProperty(window, "__lirnEarlyCrash", {
    value: Object.freeze({ handOff: () => { reporting = false; return forwarding; } }),
    writable: false, configurable: false, enumerable: false,
  });
})();
)JS";

// Replaces every occurrence of `from` in place. The next search starts after the inserted text, so
// a replacement is never rescanned. For example, replacing "@DEBUG@" with "false" in
// "@DEBUG@@DEBUG@" finds position 0, then 5, and gives "falsefalse" before the search from 10
// ends.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

}  // namespace

std::string crash_page_script() {
  std::string s(kScript);
  // The origin goes in as it is, between the script's double quotes. The script compares it with
  // self.origin, so frames of any other origin return before installing a handler.
  replace_all(s, "@ORIGIN@", page_origin());
  // Debug output is fixed off here, so the script's console.warn branch for a failed forward never
  // runs.
  replace_all(s, "@DEBUG@", "false");
  // The release is written as a JSON literal, which JavaScript reads as it stands. ensure_ascii
  // escapes non-ASCII characters, and the replace handler substitutes invalid UTF-8 instead of
  // throwing.
  replace_all(s, "@RELEASE@",
              nlohmann::json(lirn::config::crash_options().release)
                  .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
  return s;
}

void attach_crash_script(WebKitWebView*, WebKitUserContentManager* manager, const std::string&) {
  // Built on the first call and reused for every later view. The view and window label go unused
  // because the script reads what it needs from window.lirn when it runs.
  static const std::string script = crash_page_script();
  // Injected into all frames at document start, with no allow or block lists. The script returns
  // on its own where the origin differs or where window.lirn or its crash DSN is missing.
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, user_script);
  // The content manager holds its own reference to the script once it is added, so this one is
  // released at once.
  webkit_user_script_unref(user_script);
}

// Each command takes the call by value and lends it to forward, which replies before the call goes
// out of scope.
void crash_breadcrumb(ServiceCall call) { forward("breadcrumb", call); }
void crash_envelope(ServiceCall call) { forward("envelope", call); }

}  // namespace lirn_lib::shell

#include <string>

#include "platform/crash/crash.hpp"

namespace lirn::platform::crash {
namespace {

// The pages' crash client reads `window.__lirnCrash`: its transport hands each envelope to
// sendEnvelope and each breadcrumb to addBreadcrumb, both promises that reject when the
// native side refuses (the page then stops forwarding).
constexpr std::string_view kScript = R"JS((() => {
  if (window.__lirnCrash) return;
  const debug = @DEBUG@;
  const handler = () => {
    const handlers = window.webkit && window.webkit.messageHandlers;
    return handlers && handlers["@HANDLER@"];
  };
  const call = (cmd, args) => {
    const h = handler();
    if (!h) return Promise.reject("crash-report bridge unavailable");
    let message;
    try {
      message = JSON.stringify({ cmd, args });
    } catch (e) {
      return Promise.reject(String((e && e.message) || e));
    }
    return h.postMessage(message).then((reply) => {
      const r = typeof reply === "string" ? JSON.parse(reply) : reply;
      if (r && Object.prototype.hasOwnProperty.call(r, "error")) throw r.error;
      return r ? r.ok : undefined;
    });
  };
  const api = Object.freeze({
    debug,
    sendEnvelope: (envelope) => call("envelope", { envelope: String(envelope) }),
    addBreadcrumb: (breadcrumb) => call("breadcrumb", { breadcrumb }),
  });
  Object.defineProperty(window, "__lirnCrash", { value: api, writable: false, configurable: false });
  if (debug) console.debug("crash-report bridge ready");
})();
)JS";

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

}  // namespace

std::string browser_script(std::string_view handler_name) {
  std::string s(kScript);
  replace_all(s, "@DEBUG@", "false");
  // The handler name lands in a JS string: keep it to a plain identifier.
  std::string name;
  for (char c : handler_name)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')
      name += c;
  replace_all(s, "@HANDLER@", name);
  return s;
}

}  // namespace lirn::platform::crash

#include "shell/automation_ticker.hpp"

namespace lirn_lib::shell {
namespace {

// Driven by WebDriver, a view must keep presenting frames: with the DMA-BUF renderer off (as
// under Xvfb in CI), Take Screenshot waits for the page's next rendering update, which a page
// that does not change never makes. A 1 x 1 element outside the body toggles between two
// fully transparent colours, so a frame follows within 100 ms and nothing shows.
constexpr const char* kAutomationTicker = R"JS((() => {
  if (window.top !== window) return;
  const tick = document.createElement("lirn-automation-tick");
  tick.setAttribute("aria-hidden", "true");
  tick.style.cssText =
    "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;display:block";
  document.documentElement.appendChild(tick);
  let on = false;
  setInterval(() => {
    on = !on;
    tick.style.backgroundColor = on ? "rgba(255,255,255,0)" : "rgba(0,0,0,0)";
  }, 100);
})();
)JS";

}  // namespace

void add_automation_ticker(WebKitUserContentManager* manager) {
  WebKitUserScript* ticker =
      webkit_user_script_new(kAutomationTicker, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, ticker);
  webkit_user_script_unref(ticker);
}

}  // namespace lirn_lib::shell

/*
 * Logs, once per view, the first frame painted after a page finishes loading. It waits for
 * load-changed, then hooks the frame clock's after-paint for a single frame.
 */
#include "shell/first_paint.hpp"

#include <memory>

#include "platform/log.hpp"
#include "shell/callback.hpp"

namespace lirn_lib::shell {
namespace {

constexpr std::string_view kTarget = "lirn_lib::shell";

}  // namespace

// Logs the first frame the window paints once its page has loaded: the start-up figure
// that tools/bench-startup.sh reads.
void log_first_paint(WebKitWebView* view, const std::string& label) {
  // Shared with the closure, so a later finished load does nothing once the paint hook is set.
  auto logged = std::make_shared<bool>(false);
  connect_signal<void(WebKitWebView*, WebKitLoadEvent)>(
      view, "load-changed", [label, logged](WebKitWebView* v, WebKitLoadEvent event) {
        if (event != WEBKIT_LOAD_FINISHED || *logged) return;
        GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(v));
        // Without a frame clock, logged stays false and the next finished load tries again.
        if (!clock) return;
        *logged = true;
        // The handler's own id is filled in after connecting, which lets the handler disconnect
        // itself after its one log line.
        auto id = std::make_shared<gulong>(0);
        *id = connect_signal<void(GdkFrameClock*)>(clock, "after-paint",
                                                   [label, id](GdkFrameClock* c) {
                                                     lirn::log::info(
                                                         kTarget,
                                                         "Window {} painted its first page",
                                                         label);
                                                     g_signal_handler_disconnect(c, *id);
                                                   });
        // Requests a paint so that after-paint fires even when the page would not redraw
        // otherwise.
        gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_PAINT);
      });
}

}  // namespace lirn_lib::shell

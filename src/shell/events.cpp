/*
 * Keeps one flat list of page listeners and delivers matching events by running a script in each
 * listening view. Listeners are added and removed by id, and forget drops all of a view's
 * listeners at once. emit groups matching ids per view, so each view gets one script call per
 * event.
 */
#include "shell/events.hpp"

#include <algorithm>
#include <map>

#include "shell/origin.hpp"

namespace lirn_lib::shell {

bool EventHub::listen(WebKitWebView* view, std::int64_t id, std::string event,
                      std::optional<std::string> target) {
  // Counts only this view's listeners; with 4096 already held, the next one is refused.
  auto held = std::count_if(listeners_.begin(), listeners_.end(),
                            [view](const Listener& l) { return l.view == view; });
  if (static_cast<std::size_t>(held) >= kMaxListenersPerView) return false;
  listeners_.push_back({view, id, std::move(event), std::move(target)});
  return true;
}

void EventHub::unlisten(WebKitWebView* view, std::int64_t id) {
  // Removes every listener of this view that has this id, duplicates included.
  std::erase_if(listeners_, [&](const Listener& l) { return l.view == view && l.id == id; });
}

void EventHub::forget(WebKitWebView* view) {
  std::erase_if(listeners_, [view](const Listener& l) { return l.view == view; });
}

bool EventHub::has_listener(std::string_view event, std::string_view target) const {
  return std::any_of(listeners_.begin(), listeners_.end(),
                     [&](const Listener& l) { return matches(l, event, target); });
}

void EventHub::emit(std::string_view event, std::string_view target,
                    const nlohmann::json& payload) {
  // One script per listening view, naming its listeners; the page's bridge calls them.
  std::map<WebKitWebView*, nlohmann::json> ids;
  // The map groups ids per view: two matching listeners in one view give one script carrying both
  // ids.
  for (const auto& l : listeners_)
    if (matches(l, event, target)) ids[l.view].push_back(l.id);
  if (ids.empty()) return;
  // Dumped once for all views; invalid UTF-8 in the payload is replaced rather than thrown on.
  const auto text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  for (auto& [view, list] : ids) {
    const char* uri = webkit_web_view_get_uri(view);
    if (!uri || !is_app_uri(uri)) continue;  // only the app's own pages hear events
    std::string script = "window.__lirnDeliver && window.__lirnDeliver(" + list.dump() + ", " +
                         text + ");";
    // No callback is given, so the script's result and any error it raises are dropped.
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

EventHub& event_hub() {
  // Created on first use and kept for the rest of the process.
  static EventHub hub;
  return hub;
}

}  // namespace lirn_lib::shell

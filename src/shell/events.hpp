#pragma once
// Shell events for the pages: a page listens to an event by name, optionally narrowed to the
// window (label) the event concerns; the shell delivers each event to every page listening.
// Main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <webkit/webkit.h>

namespace lirn_lib::shell {

/// Event names on the wire.
inline constexpr std::string_view kWindowCreated = "window:created";
inline constexpr std::string_view kWindowCreateFailed = "window:create-failed";
inline constexpr std::string_view kWindowCloseRequested = "window:close-requested";
inline constexpr std::string_view kWindowDestroyed = "window:destroyed";
inline constexpr std::string_view kDragDrop = "drag-drop";

class EventHub {
 public:
  /// A page's listeners end when its view navigates or goes away.
  static constexpr std::size_t kMaxListenersPerView = 4096;

  /// False when the view already holds kMaxListenersPerView listeners.
  bool listen(WebKitWebView* view, std::int64_t id, std::string event,
              std::optional<std::string> target);
  void unlisten(WebKitWebView* view, std::int64_t id);
  /// Drops every listener of `view` (a new document, or the view is gone).
  void forget(WebKitWebView* view);

  /// Whether any page listens to `event` of the window `target`.
  bool has_listener(std::string_view event, std::string_view target) const;

  /// Delivers `payload` to every page listening to `event` of `target`.
  void emit(std::string_view event, std::string_view target, const nlohmann::json& payload);

 private:
  struct Listener {
    WebKitWebView* view;  // not owned: forget() runs before a view is finalised
    std::int64_t id;
    std::string event;
    std::optional<std::string> target;
  };
  static bool matches(const Listener& l, std::string_view event, std::string_view target) {
    return l.event == event && (!l.target || *l.target == target);
  }
  std::vector<Listener> listeners_;
};

/// The process's one hub (the shell's).
EventHub& event_hub();

}  // namespace lirn_lib::shell

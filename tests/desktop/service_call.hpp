#pragma once
// Calls a desktop service the way the channel does: the handler from the table, on this
// thread's main context, with the answer and the events it sends collected.

#include <gtk/gtk.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/services/desktop_services.hpp"

namespace lirn_test {

struct ServiceOutcome {
  std::mutex m;
  std::optional<lirn_lib::commands::Answer> answer;
  std::vector<std::pair<std::string, lirn_lib::commands::Json>> events;
};

/// Iterates the default main context until `done` holds or `limit` passes.
template <class Pred>
bool pump_until(Pred done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

/// Starts the call; the outcome fills in as the handler answers.
inline std::shared_ptr<ServiceOutcome> start_service(std::string_view service, std::string_view command,
                                                     lirn_lib::commands::Json args,
                                                     GtkWindow* window = nullptr) {
  auto out = std::make_shared<ServiceOutcome>();
  lirn_lib::shell::ServiceCall call;
  call.window_label = "main";
  call.window = window;
  call.args = std::move(args);
  call.reply = [out](lirn_lib::commands::Answer a) {
    std::lock_guard lk(out->m);
    out->answer = std::move(a);
  };
  call.emit = [out](std::string_view event, lirn_lib::commands::Json payload) {
    std::lock_guard lk(out->m);
    out->events.emplace_back(std::string(event), std::move(payload));
  };
  for (const auto& e : lirn_lib::shell::desktop_services())
    if (e.service == service && e.command == command) {
      e.handler(std::move(call));
      return out;
    }
  out->answer = lirn::platform::error("no such service command");
  return out;
}

inline bool answered(const std::shared_ptr<ServiceOutcome>& o) {
  std::lock_guard lk(o->m);
  return o->answer.has_value();
}

/// Calls and waits (at most `limit`) for the answer.
inline lirn_lib::commands::Answer call_service(std::string_view service, std::string_view command,
                                               lirn_lib::commands::Json args = lirn_lib::commands::Json::object(),
                                               GtkWindow* window = nullptr,
                                               std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto o = start_service(service, command, std::move(args), window);
  if (!pump_until([&] { return answered(o); }, limit))
    return lirn::platform::error("no answer within the time limit");
  std::lock_guard lk(o->m);
  return std::move(*o->answer);
}

}  // namespace lirn_test

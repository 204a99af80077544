#pragma once
// One call of a shell service command from a page: what the handler gets, and how it answers.
// Handlers run on the GTK main thread after the grant check; long work goes to the runtime or
// the blocking pool and answers through `reply`, which may be called from any thread once.

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

#include "commands/invocation.hpp"

namespace lirn_lib::shell {

struct ServiceCall {
  std::string window_label;  // the calling window's label
  GtkWindow* window = nullptr;  // the calling window, for modal dialogs; null once it is gone
  commands::Json args;          // the page's arguments (an object)
  /// Answers the page: a JSON value, or the error text the call rejects with.
  std::function<void(commands::Answer)> reply;
  /// Sends an event to the calling page (e.g. download progress); main thread or not.
  std::function<void(std::string_view event, commands::Json payload)> emit;
};

using ServiceHandler = void (*)(ServiceCall call);

struct ServiceEntry {
  std::string_view service;
  std::string_view command;
  ServiceHandler handler;
};

}  // namespace lirn_lib::shell

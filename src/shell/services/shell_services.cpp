// The shell's own service commands: windows and web views, application information, the
// opener, process control, the pages' log lines and the crash-report bridge.
#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "commands/args.hpp"
#include "config/app_config.hpp"
#include "platform/log.hpp"
#include "shell/crash_bridge.hpp"
#include "shell/opener.hpp"
#include "shell/service_dispatch.hpp"
#include "shell/shell.hpp"

namespace lirn_lib::shell {

// Text from pages goes into log lines escaped: a page cannot forge or split them.
using lirn::log::escaped;

namespace {

using commands::Json;
using lirn::platform::Result;
using lirn::platform::Status;

// Page log lines go to their own target, apart from the shell's own lines.
constexpr std::string_view kPageLogTarget = "lirn_lib::shell::page";
// In bytes: a longer message keeps its first 16384 bytes plus an ellipsis.
constexpr std::size_t kMaxLogText = 16 * 1024;

// Success replies with JSON null; a failure replies with its error.
void answer(ServiceCall& call, Status status) {
  if (status)
    call.reply(Json());
  else
    call.reply(std::move(status).take_error());
}

// On rejection the reply has already been sent, so callers only return when this gives null.
Shell* shell_or_reject(ServiceCall& call) {
  Shell* sh = Shell::current();
  if (!sh) call.reply(lirn::platform::error("The shell is not running"));
  return sh;
}

// The shell's services word a rejected argument as "command: "key" must be ...".
commands::Args args_of(const ServiceCall& call, std::string_view command) {
  return commands::Args(call.args, command, commands::ArgumentTexts::service);
}

// The window a command names, the calling one when it names none.
template <class F>
void with_label(ServiceCall& call, const char* command, F f) {
  Shell* sh = shell_or_reject(call);
  if (!sh) return;
  // A missing "label" falls back to the calling window's label; a label of the wrong type is
  // replied as an error.
  auto label = args_of(call, command).optional_text("label", call.window_label);
  if (!label) {
    call.reply(std::move(label).take_error());
    return;
  }
  // f's Status becomes the reply through answer.
  answer(call, f(*sh, *label));
}

// --- windows and web views --------------------------------------------------------------

void window_set_focus(ServiceCall call) {
  with_label(call, "window.set_focus",
             [](Shell& sh, const std::string& label) { return sh.focus(label); });
}

void window_close(ServiceCall call) {
  with_label(call, "window.close",
             [](Shell& sh, const std::string& label) { return sh.close(label); });
}

void window_destroy(ServiceCall call) {
  with_label(call, "window.destroy",
             [](Shell& sh, const std::string& label) { return sh.close(label); });
}

void window_start_dragging(ServiceCall call) {
  with_label(call, "window.start_dragging",
             [](Shell& sh, const std::string& label) { return sh.start_dragging(label); });
}

void webview_show(ServiceCall call) {
  with_label(call, "webview.webview_show",
             [](Shell& sh, const std::string& label) { return sh.show_view(label); });
}

Result<WindowEffects> effects_arg(const Json& args, std::string_view command) {
  commands::Args a(args, command, commands::ArgumentTexts::service);
  auto list = args.find("effects");
  // "effects" is required, and each item must be the string "hudWindow" or "headerView".
  if (list == args.end() || !list->is_array())
    return a.failure("\"effects\" must be a list of effect names");
  for (const auto& e : *list)
    if (!e.is_string() || (e != "hudWindow" && e != "headerView"))
      return a.failure(fmt::format("unknown window effect {}",
                                   e.dump(-1, ' ', false, Json::error_handler_t::replace)));
  LIRN_TRY(radius, a.optional_int("radius", 0));
  // The radius defaults to 0 and must lie in 0 to 64, both ends included.
  if (radius < 0 || radius > 64)
    return a.failure(fmt::format("the corner radius {} is out of range (0 to 64)", radius));
  return WindowEffects{radius};
}

void window_set_effects(ServiceCall call) {
  // The arguments are parsed before the shell is looked up, so bad arguments are rejected even
  // when no shell runs.
  auto effects = effects_arg(call.args, "window.set_effects");
  if (!effects) {
    call.reply(std::move(effects).take_error());
    return;
  }
  // Capturing by reference works because with_label calls f before it returns.
  with_label(call, "window.set_effects", [&](Shell& sh, const std::string& label) {
    return sh.set_effects(label, *effects);
  });
}

void list_labels(ServiceCall call) {
  Shell* sh = shell_or_reject(call);
  if (!sh) return;
  // The same label list answers both get_all_windows and get_all_webviews.
  call.reply(Json(sh->labels()));
}

Result<WindowOptions> window_options_arg(const Json& args, std::string_view command) {
  commands::Args a(args, command, commands::ArgumentTexts::service);
  LIRN_TRY(label, a.optional_text("label"));
  auto options_it = args.find("options");
  // An absent or null "options" becomes an empty object, so every default applies; any other
  // non-object is rejected below.
  const Json options =
      options_it != args.end() && options_it->is_object() ? *options_it : Json::object();
  if (options_it != args.end() && !options_it->is_object() && !options_it->is_null())
    return a.failure("\"options\" must be an object");

  WindowOptions o;
  o.label = std::move(label);
  std::string bar = "overlay";
  std::optional<lirn::platform::Error> failure;
  // take records only the first failed read and keeps going; that first error is what gets
  // returned.
  auto take = [&](auto read, auto& into) {
    if (!read) {
      if (!failure) failure = std::move(read).take_error();
    } else {
      into = *read;
    }
  };
  commands::Args opt(options, command, commands::ArgumentTexts::service);
  take(opt.optional_text("url"), o.url);
  take(opt.optional_text("title"), o.title);
  // The defaults give a 400 by 500 window that takes focus and is maximizable, resizable and
  // closable.
  take(opt.optional_int("width", 400), o.width);
  take(opt.optional_int("height", 500), o.height);
  take(opt.optional_flag("focus", true), o.focus);
  take(opt.optional_flag("maximizable", true), o.maximizable);
  take(opt.optional_flag("resizable", true), o.resizable);
  take(opt.optional_flag("transparent", false), o.transparent);
  take(opt.optional_flag("closable", true), o.closable);
  take(opt.optional_flag("dragDropEnabled", false), o.drag_drop);
  take(opt.optional_text("titleBarStyle", "overlay"), bar);
  if (failure) return std::move(*failure);
  if (bar != "overlay" && bar != "visible")
    return a.failure(fmt::format("unknown title bar style {}",
                                 Json(bar).dump(-1, ' ', false, Json::error_handler_t::replace)));
  // Bytes of the form 10xxxxxx continue a UTF-8 character. E.g. a 2-byte character at bytes 1023
  // and 1024: title[1024] is a continuation byte, so cut drops to 1023, and the whole character is
  // removed.
  if (o.title.size() > 1024) {
    // Cut at a character boundary: the toolkit takes UTF-8 only.
    std::size_t cut = 1024;
    while (cut > 0 && (static_cast<unsigned char>(o.title[cut]) & 0xC0) == 0x80) --cut;
    o.title.resize(cut);
  }
  o.title_bar = bar == "visible" ? TitleBarStyle::visible : TitleBarStyle::overlay;
  return o;
}

// The outcome reaches the page as "created" or "create-failed"; the call itself answers once
// the request is taken, and rejects only arguments it cannot read.
void webview_create_window(ServiceCall call) {
  Shell* sh = shell_or_reject(call);
  if (!sh) return;
  auto options = window_options_arg(call.args, "webview.create_webview_window");
  if (!options) {
    call.reply(std::move(options).take_error());
    return;
  }
  (void)sh->create_window(*options);
  call.reply(Json());
}

// --- application, opener, process, log, crash -------------------------------------------

void app_version(ServiceCall call) { call.reply(Json(std::string(lirn::config::kAppVersion))); }
void app_name(ServiceCall call) { call.reply(Json(std::string(lirn::config::kProductName))); }
void app_identifier(ServiceCall call) {
  call.reply(Json(std::string(lirn::config::kBundleIdentifier)));
}

void opener_open_url(ServiceCall call) {
  auto url = args_of(call, "opener.open_url").optional_text("url");
  if (!url) {
    call.reply(std::move(url).take_error());
    return;
  }
  // The reply callback is copied, so the completion below can answer after this handler has
  // returned.
  auto reply = call.reply;
  open_url(*url, [reply](Status s) {
    if (s)
      reply(Json());
    else
      reply(std::move(s).take_error());
  });
}

void process_exit(ServiceCall call) {
  Shell* sh = shell_or_reject(call);
  if (!sh) return;
  auto code = args_of(call, "process.exit").optional_int("code", 0);
  // A read failure and an out-of-range code get the same text.
  if (!code || *code < 0 || *code > 255) {
    call.reply(lirn::platform::error("process.exit: \"code\" must be a number from 0 to 255"));
    return;
  }
  lirn::log::info("lirn_lib::shell", "Exit with status {} asked by window {}", *code,
                  call.window_label);
  // The page gets its answer before the shell starts exiting.
  call.reply(Json());
  sh->exit(*code);
}

void process_restart(ServiceCall call) {
  Shell* sh = shell_or_reject(call);
  if (!sh) return;
  lirn::log::info("lirn_lib::shell", "Restart asked by window {}", call.window_label);
  call.reply(Json());
  sh->restart();
}

void log_log(ServiceCall call) {
  const auto a = args_of(call, "log.log");
  auto level = a.optional_text("level", "info");
  auto message = a.optional_text("message");
  if (!level || !message) {
    call.reply(!level ? std::move(level).take_error() : std::move(message).take_error());
    return;
  }
  // E.g. a 20000-byte message is logged as its first 16384 bytes followed by "…".
  std::string text = message->size() > kMaxLogText ? message->substr(0, kMaxLogText) + "…"
                                                   : *message;
  auto line = fmt::format("[{}] {}", call.window_label, escaped(text));
  // "debug" and "trace" both log at debug; any other level is rejected and nothing is logged.
  if (*level == "error")
    lirn::log::error(kPageLogTarget, "{}", line);
  else if (*level == "warn")
    lirn::log::warn(kPageLogTarget, "{}", line);
  else if (*level == "info")
    lirn::log::info(kPageLogTarget, "{}", line);
  else if (*level == "debug" || *level == "trace")
    lirn::log::debug(kPageLogTarget, "{}", line);
  else {
    call.reply(lirn::platform::errorf(
        "log.log: unknown level {}", Json(*level).dump(-1, ' ', false, Json::error_handler_t::replace)));
    return;
  }
  call.reply(Json());
}

// Each row gives a service name, a command name and the handler that answers it.
constexpr ServiceEntry kShellServices[] = {
    {"window", "set_focus", window_set_focus},
    {"window", "set_effects", window_set_effects},
    {"window", "close", window_close},
    {"window", "destroy", window_destroy},
    {"window", "start_dragging", window_start_dragging},
    {"window", "get_all_windows", list_labels},
    {"webview", "create_webview_window", webview_create_window},
    {"webview", "webview_show", webview_show},
    {"webview", "get_all_webviews", list_labels},
    {"app", "version", app_version},
    {"app", "name", app_name},
    {"app", "identifier", app_identifier},
    {"opener", "open_url", opener_open_url},
    {"process", "exit", process_exit},
    {"process", "restart", process_restart},
    {"log", "log", log_log},
    {"crash", "breadcrumb", crash_breadcrumb},
    {"crash", "envelope", crash_envelope},
};

}  // namespace

// The span views a static array, so it stays valid for the whole program.
std::span<const ServiceEntry> shell_services() noexcept { return kShellServices; }

}  // namespace lirn_lib::shell

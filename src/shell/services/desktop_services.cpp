/*
 * Serves the desktop commands (dialogs, notifications, keychain, updater) from a table of handlers
 * that find_service consults after the shell's own. Each handler first reads and validates its
 * arguments and answers any argument error through call.reply. Work that finishes later answers
 * through a copy of reply, because the ServiceCall is gone once the handler returns. Keychain and
 * updater commands rely on the process-wide Services that init_desktop_services fills, and they
 * answer "not ready" before it has run or when the updater could not be built.
 */
#include "shell/services/desktop_services.hpp"

#include <memory>

#include <sodium.h>

#include "commands/args.hpp"
#include "platform/log.hpp"
#include "platform/updater/relaunch.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/services/dialogs.hpp"
#include "shell/services/keychain.hpp"
#include "shell/services/notifications.hpp"
#include "shell/services/updater_service.hpp"

namespace lirn_lib::shell {
namespace {

using commands::Json;
using lirn::platform::Result;
constexpr std::string_view kTarget = "lirn_lib::shell";

// Bounds a keychain call that waits for the user to unlock the keyring.
constexpr guint kKeychainDeadlineSeconds = 120;

// Process-wide state: app is set once by init_desktop_services, and updater stays null when its
// settings fail.
struct Services {
  App* app = nullptr;
  std::unique_ptr<UpdaterService> updater;
};

Services& services() {
  static Services s;
  return s;
}

lirn::platform::Error not_ready(std::string_view service) {
  return lirn::platform::errorf("The {} service is not ready yet.", service);
}

// --- argument readers: the commands' argument errors; a missing or null optional value takes
// its default --------------------------------------------------------------------------------

Result<dialogs::Kind> kind_arg(const commands::Args& a, dialogs::Kind fallback) {
  LIRN_TRY(kind, a.optional_text("kind"));
  // An empty kind takes the fallback. Otherwise only the three lower-case names are accepted, so
  // "Info" is rejected, and Kind::question can come only from a fallback.
  if (kind.empty()) return fallback;
  if (kind == "info") return dialogs::Kind::info;
  if (kind == "warning") return dialogs::Kind::warning;
  if (kind == "error") return dialogs::Kind::error;
  return a.invalid("kind", "expected \"info\", \"warning\" or \"error\"");
}

Result<std::vector<dialogs::Filter>> filters_arg(const commands::Args& a) {
  std::vector<dialogs::Filter> out;
  if (!a.is_object()) return out;
  LIRN_TRY(given, a.optional_value("filters"));
  if (!given) return out;
  const auto bad = [&] { return a.invalid("filters", "expected a list of {name, extensions}"); };
  if (!given->is_array()) return bad();
  // Any malformed filter or extension rejects the whole list. Each filter needs a string name and
  // an array of string extensions.
  for (const auto& f : *given) {
    if (!f.is_object() || !f.contains("name") || !f["name"].is_string() ||
        !f.contains("extensions") || !f["extensions"].is_array())
      return bad();
    dialogs::Filter filter{f["name"].get<std::string>(), {}};
    for (const auto& e : f["extensions"]) {
      if (!e.is_string()) return bad();
      std::string ext = e.get<std::string>();
      // Only one leading dot is removed: ".txt" becomes "txt", and "..txt" becomes ".txt".
      if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
      filter.extensions.push_back(std::move(ext));
    }
    out.push_back(std::move(filter));
  }
  return out;
}

// --- dialog ----------------------------------------------------------------------------------

void dialog_open(ServiceCall call) {
  const commands::Args a(call.args, "dialog.open");
  dialogs::OpenOptions o;
  auto title = a.optional_text("title");
  if (!title) return call.reply(std::move(title).take_error());
  auto directory = a.optional_flag("directory");
  if (!directory) return call.reply(std::move(directory).take_error());
  auto multiple = a.optional_flag("multiple");
  if (!multiple) return call.reply(std::move(multiple).take_error());
  auto filters = filters_arg(a);
  if (!filters) return call.reply(std::move(filters).take_error());
  // The options are assigned only after every argument has been read, so no dialog opens when any
  // argument is bad.
  o.title = *title;
  o.directory = *directory;
  o.multiple = *multiple;
  o.filters = std::move(*filters);
  // Copied out of the call, because the callback runs after dialog_open has returned and the call
  // has been destroyed.
  auto reply = call.reply;
  dialogs::open(call.window, o, [reply](std::optional<std::vector<std::string>> paths) {
    // An empty optional answers null; otherwise the page gets the list of paths.
    reply(paths ? Json(*paths) : Json(nullptr));
  });
}

void dialog_message(ServiceCall call) {
  const commands::Args a(call.args, "dialog.message");
  auto text = a.text("text");
  if (!text) return call.reply(std::move(text).take_error());
  auto title = a.optional_text("title");
  if (!title) return call.reply(std::move(title).take_error());
  auto kind = kind_arg(a, dialogs::Kind::info);
  if (!kind) return call.reply(std::move(kind).take_error());
  auto reply = call.reply;
  dialogs::message(call.window, *kind, *title, *text, [reply] { reply(Json(nullptr)); });
}

void dialog_confirm(ServiceCall call) {
  const commands::Args a(call.args, "dialog.confirm");
  auto text = a.text("text");
  if (!text) return call.reply(std::move(text).take_error());
  auto title = a.optional_text("title");
  if (!title) return call.reply(std::move(title).take_error());
  // A confirmation defaults to the question kind, which the kind argument itself cannot name. The
  // page receives true or false.
  auto kind = kind_arg(a, dialogs::Kind::question);
  if (!kind) return call.reply(std::move(kind).take_error());
  auto reply = call.reply;
  dialogs::confirm(call.window, *kind, *title, *text, [reply](bool yes) { reply(Json(yes)); });
}

// --- notification ----------------------------------------------------------------------------

void notification_granted(ServiceCall call) { call.reply(Json(true)); }
// Answers "granted" without asking anything, just as notification_granted answers true.
void notification_request(ServiceCall call) { call.reply(Json("granted")); }

void notification_notify(ServiceCall call) {
  const commands::Args a(call.args, "notification.notify");
  auto title = a.text("title");
  if (!title) return call.reply(std::move(title).take_error());
  auto body = a.optional_text("body");
  if (!body) return call.reply(std::move(body).take_error());
  auto reply = call.reply;
  // The notification's unsigned result is not passed on. Success answers null, and a failure is
  // logged and becomes the rejection.
  notifications::send(std::move(*title), std::move(*body), [reply](Result<unsigned> sent) {
    if (!sent) {
      lirn::log::warn(kTarget, "notification not shown: {}", sent.error());
      return reply(std::move(sent).take_error());
    }
    reply(Json(nullptr));
  });
}

// --- keychain --------------------------------------------------------------------------------

enum class KeyOp { get, set, remove };

void keychain_call(ServiceCall call, KeyOp op, std::string_view cmd) {
  // The call needs the App for its blocking pool, so before init_desktop_services it is rejected
  // as not ready.
  if (!services().app) return call.reply(not_ready("keychain"));
  const commands::Args a(call.args, cmd);
  auto name = a.text("entry");
  if (!name) return call.reply(std::move(name).take_error());
  auto entry = keychain::entry_named(*name);
  if (!entry)
    return call.reply(a.invalid(
        "entry", "expected \"assistant-openai\", \"assistant-anthropic\" or \"embedding-openai\""));
  // Only set reads a key; get and remove leave it empty.
  std::string key;
  if (op == KeyOp::set) {
    auto k = a.text("key");
    if (!k) return call.reply(std::move(k).take_error());
    key = std::move(*k);
  }
  // libsecret blocks on D-Bus (and on an unlock prompt): off the main thread, with a deadline
  // that cancels the call.
  auto cancel = std::shared_ptr<GCancellable>(g_cancellable_new(), g_object_unref);
  // The deadline is 120 seconds on the default main context. Its callback holds its own reference
  // to the cancellable, which g_object_unref releases when the source goes.
  auto timer = std::shared_ptr<GSource>(g_timeout_source_new_seconds(kKeychainDeadlineSeconds),
                                        g_source_unref);
  g_source_set_callback(
      timer.get(),
      [](gpointer c) -> gboolean {
        g_cancellable_cancel(static_cast<GCancellable*>(c));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(cancel.get()), g_object_unref);
  g_source_attach(timer.get(), nullptr);
  auto reply = call.reply;
  boost::asio::post(services().app->runtime().blocking_pool(),
                    [reply, cancel, timer, op, e = *entry, key = std::move(key)]() mutable {
                      Result<Json> answer = Json(nullptr);
                      if (op == KeyOp::get) {
                        auto got = keychain::get(e, cancel.get());
                        answer = got ? Result<Json>(Json(*got)) : Result<Json>(std::move(got).take_error());
                      } else {
                        auto s = op == KeyOp::set ? keychain::set(e, key, cancel.get())
                                                  : keychain::remove(e, cancel.get());
                        if (!s) answer = std::move(s).take_error();
                      }
                      // The key's bytes are wiped once the keychain call is done and before the
                      // reply is sent.
                      sodium_memzero(key.data(), key.size());
                      // Removes the deadline once the call has finished, so it cannot cancel
                      // anything later. The destroy is posted to the main thread.
                      on_main_thread([timer] { g_source_destroy(timer.get()); });
                      reply(std::move(answer));
                    });
}

void keychain_get(ServiceCall call) { keychain_call(std::move(call), KeyOp::get, "keychain.get"); }
void keychain_set(ServiceCall call) { keychain_call(std::move(call), KeyOp::set, "keychain.set"); }
void keychain_delete(ServiceCall call) {
  keychain_call(std::move(call), KeyOp::remove, "keychain.delete");
}

// --- updater ---------------------------------------------------------------------------------

void updater_check(ServiceCall call) {
  // Without updater settings no UpdaterService exists, and both updater commands answer not ready.
  if (!services().updater) return call.reply(not_ready("updater"));
  services().updater->check(std::move(call));
}

void updater_install(ServiceCall call) {
  if (!services().updater) return call.reply(not_ready("updater"));
  services().updater->download_and_install(std::move(call));
}

// Looked up by exact service and command names. A pair that is missing both here and from the
// shell's table is answered as not available.
constexpr ServiceEntry kEntries[] = {
    {"dialog", "open", dialog_open},
    {"dialog", "message", dialog_message},
    {"dialog", "confirm", dialog_confirm},
    {"notification", "is_permission_granted", notification_granted},
    {"notification", "request_permission", notification_request},
    {"notification", "notify", notification_notify},
    {"keychain", "get", keychain_get},
    {"keychain", "set", keychain_set},
    {"keychain", "delete", keychain_delete},
    {"updater", "check", updater_check},
    {"updater", "download_and_install", updater_install},
};

}  // namespace

std::span<const ServiceEntry> desktop_services() noexcept { return kEntries; }

void init_desktop_services(App& app) {
  auto& s = services();
  // A second call changes nothing; the first App and updater stay.
  if (s.app) return;
  s.app = &app;
  (void)lirn::platform::updater::started_executable();
  auto settings = build_updater_settings();
  // A settings failure is logged and leaves the updater off for the rest of the process, while the
  // keychain still works with the App already set.
  if (!settings) {
    lirn::log::error(kTarget, "the updater is off: {}", settings.error());
    return;
  }
  s.updater = std::make_unique<UpdaterService>(app.runtime(), std::move(*settings));
}

}  // namespace lirn_lib::shell

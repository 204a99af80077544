#include "shell/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "config/app_config.hpp"
#include "config/app_context.hpp"
#include "config/crash_config.hpp"
#include "lib/app.hpp"
#include "lib/setup.hpp"
#include "platform/crash/crash.hpp"
#include "platform/log.hpp"
#include "platform/proctable/proctable.hpp"
#include "platform/runtime.hpp"
#include "shell/crash_bridge.hpp"
#include "shell/services/desktop_services.hpp"
#include "shell/shell.hpp"
#include "shell/app_menu.hpp"

namespace lirn_lib {
namespace {

constexpr std::string_view kTarget = "lirn_lib";
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// A failure while the application is being built ends the process, as a panic would.
[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

// The shell's view of a configured window.
shell::WindowOptions window_options(const lirn::config::WindowConfig& w) {
  shell::WindowOptions o;
  o.label = std::string(w.label);
  o.url = std::string(w.url);
  o.title = w.title.empty() ? std::string(lirn::config::kProductName) : std::string(w.title);
  o.width = w.width;
  o.height = w.height;
  o.resizable = w.resizable;
  o.maximizable = w.maximizable;
  o.transparent = w.transparent;
  o.focus = w.focus;
  o.closable = w.closable;
  o.drag_drop = w.file_drop;
  o.title_bar = w.title_bar == lirn::config::TitleBarStyle::visible ? shell::TitleBarStyle::visible
                                                                     : shell::TitleBarStyle::overlay;
  if (w.effect != lirn::config::WindowEffect::none) o.effects = shell::WindowEffects{};
  return o;
}

// The context embeds the whole configuration and asset table: it is built on a thread of its
// own with an 8 MiB stack, and the main thread waits for it.
lirn::config::AppContext build_context_on_big_stack() {
  struct Job {
    std::optional<lirn::config::AppContext> context;
    std::string failure;
  } job;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto& j = *static_cast<Job*>(p);
        pthread_setname_np(pthread_self(), "lirn-context");
        try {
          auto built = lirn::config::build_app_context();
          if (built)
            j.context = std::move(*built);
          else
            j.failure = built.error();
        } catch (const std::exception& e) {
          j.failure = e.what();
        } catch (...) {
          j.failure = "unknown error";
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) die("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.context) die("Failed to build the application context: " + job.failure);
  return std::move(*job.context);
}

// The shell's services, in the order they are registered. Pages reach them through the
// script channel as grant-checked service commands (src/shell/services).
//   1. crash-report bridge  "crash": the pages' crash client forwards through it; its own
//                           script in every frame reports what fails before that client runs
//   2. updater              "updater" (desktop services)
//   3. logging              "log": standard output and <log dir>/lirn.log, pages' lines too
//   4. opener               "opener", and every web view's navigation rules: URLs of the
//                           opener scope go to the system's default handler
//   5. dialogs              "dialog" (desktop services)
//   6. shell                "shell": execute is granted with no program scope
//   7. notifications        "notification" (desktop services)
//   8. process control      "process": exit and restart
void register_services(shell::Shell& shell) {
  shell.register_service({"crash-report bridge", shell::attach_crash_script});
  for (const char* name :
       {"updater", "logging", "opener", "dialogs", "shell", "notifications", "process control"})
    shell.register_service({name, nullptr});
  lirn::log::init_file(default_log_dir(), "lirn.log");
}

}  // namespace

std::vector<std::string> process_arguments() { return lirn::platform::proctable::own_arguments(); }

void run() {
  // Standard output is often a file or a pipe (a session's log): written line by line, the
  // log of a process that hangs or is killed still ends with its last line.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  bool automation = false;
  for (const auto& arg : process_arguments())
    if (arg == "--automation") automation = true;

  // 1. Crash reporting; the guard lives until run returns.
  auto guard = lirn::platform::crash::init(lirn::config::crash_options());
  if (!guard) die(guard.error());

  // The runtime, the App and the shell are left to the process's end: a blocking call may
  // still be under way when the loop returns, and no code of ours runs at exit.
  auto* runtime = new lirn::platform::Runtime();
  auto* app = new App(*runtime, AppPaths{{}, default_resource_dir(), default_log_dir()});

  // 2.-3. The builder and its services.
  auto* shell = new shell::Shell(*app);
  register_services(*shell);
  shell::init_desktop_services(*app);
  lirn::log::info(kTarget, "lirn {} starting", lirn::config::kAppVersion);

  // 4. The dispatcher answers every web view's bridge; the setup hook runs once the toolkit
  // is up, before the first window.
  shell->on_setup([app] {
    utils::setup_application_menu(*app);
    app->runtime().spawn(setup(*app));
  });

  // 5. The application context.
  lirn::config::AppContext context = build_context_on_big_stack();
  shell::ShellOptions shell_options;
  shell_options.main_window = window_options(context.main_window);
  shell_options.automation = automation;

  // 6. The event loop.
  int status = shell->run(std::move(shell_options));
  if (status != 0)
    die("error while running application: the event loop ended with status " +
        std::to_string(status));
  lirn::log::info(kTarget, "lirn exiting");
  runtime->io().stop();
}

}  // namespace lirn_lib

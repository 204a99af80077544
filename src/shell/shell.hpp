#pragma once
// The desktop shell: one GtkApplication on the main thread, one web context for every
// window, the app scheme, the IPC bridge and the navigation rules on every web view.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "lib/app.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/window_options.hpp"

namespace lirn_lib::shell {

/// A service of the shell; the ones with a web-view part add it to every view created.
struct ShellService {
  std::string name;
  std::function<void(WebKitWebView*, WebKitUserContentManager*, const std::string& window_label)>
      attach_to_view;
};

struct ShellOptions {
  WindowOptions main_window;
  /// Lets WebKitWebDriver drive the windows (the `--automation` flag).
  bool automation = false;
};

class Shell final : public ShellServices {
 public:
  /// The builder: services and the setup hook are added before run().
  explicit Shell(App& app);
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  /// The shell behind `app`, or null when the app runs without one (tests).
  static Shell* from(const App& app);

  /// Registered before run(), in order; each view gets the services in that order.
  void register_service(ShellService service) { services_.push_back(std::move(service)); }
  const std::vector<ShellService>& services() const noexcept { return services_; }

  /// Runs once the toolkit is up and before any window exists (the setup hook).
  void on_setup(std::function<void()> hook) { setup_hook_ = std::move(hook); }

  /// Builds the application from the context's options and runs the event loop on the
  /// calling (main) thread; its exit status.
  int run(ShellOptions options);

  GtkApplication* gtk_app() const noexcept { return gtk_app_.get(); }
  /// The application menu, shown from a button in every window's title area.
  void set_window_menu(GMenuModel* menu);

  void open_or_focus_window(const std::string& label, const std::string& url,
                            const std::string& title, int width, int height) override;
  void quit() override;

  /// Main thread only: the open window with `label`, or null.
  GtkWindow* find_window(const std::string& label) const;
  /// Main thread only: opens a window, or focuses the one already open under its label.
  GtkWindow* open_window(const WindowOptions& options);

 private:
  static void on_startup(GApplication*, gpointer self);
  static void on_activate(GApplication*, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);

  WebKitWebView* create_web_view(const std::string& window_label);
  void install_style();

  App& app_;
  ShellOptions options_;
  GObjectPtr<GtkApplication> gtk_app_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<GMenuModel> menu_;
  std::function<void()> setup_hook_;
  std::vector<ShellService> services_;
  std::map<std::string, GtkWindow*> windows_;  // not owned: GTK destroys them, we forget them
  bool main_window_handed_to_driver_ = false;
  int automation_windows_ = 0;
};

}  // namespace lirn_lib::shell

#pragma once
// The desktop shell: one GtkApplication on the main thread, one web context for every
// window, the app scheme, the script channel and the navigation rules on every web view.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "lib/app.hpp"
#include "platform/result.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/window_options.hpp"
#include "shell/window_style.hpp"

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
  /// The process's shell, or null before one is built.
  static Shell* current() noexcept;

  /// Registered before run(), in order; each view gets the services in that order.
  void register_service(ShellService service) { services_.push_back(std::move(service)); }
  const std::vector<ShellService>& services() const noexcept { return services_; }

  /// Runs once the toolkit is up and before any window exists (the setup hook).
  void on_setup(std::function<void()> hook) { setup_hook_ = std::move(hook); }

  /// Builds the application from the context's options and runs the event loop on the
  /// calling (main) thread; its exit status. After restart() it re-executes the application.
  int run(ShellOptions options);

  App& app() noexcept { return app_; }
  GtkApplication* gtk_app() const noexcept { return gtk_app_.get(); }
  /// The application menu, shown from a button in every window's title area.
  void set_window_menu(GMenuModel* menu);

  /// The menu's path to a window: focuses the one open under `label`, or creates it with the
  /// popup windows' options.
  void open_or_focus_window(const std::string& label, const std::string& url,
                            const std::string& title, int width, int height) override;
  void quit() override;
  /// Ends the event loop with `code` as the process's exit status.
  void exit(int code);
  /// Ends the event loop and starts the application again in this process.
  void restart();

  // Main thread only, from here on.

  /// The open window with `label`, or null.
  GtkWindow* find_window(const std::string& label) const;
  WebKitWebView* find_view(const std::string& label) const;
  /// The labels of the open windows, in label order.
  std::vector<std::string> labels() const;

  /// Creates a window; "created" follows once it is on screen. A label in use, or options
  /// that are not valid, fail with "create-failed" and the error.
  lirn::platform::Result<GtkWindow*> create_window(const WindowOptions& options);
  /// Focuses the window open under the options' label, or creates it.
  GtkWindow* open_window(const WindowOptions& options);

  lirn::platform::Status focus(const std::string& label);
  lirn::platform::Status set_effects(const std::string& label, const WindowEffects& effects);
  /// Closes the window without asking its close-requested listeners again: a page that
  /// asks to close a window has decided.
  lirn::platform::Status close(const std::string& label);
  /// Shows the window's web view and brings the window forward.
  lirn::platform::Status show_view(const std::string& label);
  /// Moves the window with the pointer while the primary button that pressed on its page
  /// stays down.
  lirn::platform::Status start_dragging(const std::string& label);

 private:
  struct Press;
  struct Window {
    GtkWindow* window;  // not owned: GTK destroys it, we forget it
    WebKitWebView* view;
    WindowOptions options;
    std::shared_ptr<Press> last_press;
  };

  static void on_startup(GApplication*, gpointer self);
  static void on_activate(GApplication*, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);

  WebKitWebView* create_web_view(const std::string& window_label);
  /// A view for the window `options` describes, already loading its page.
  WebKitWebView* start_view(const WindowOptions& options);
  const Window* find(const std::string& label) const;
  lirn::platform::Status check_new_window(const WindowOptions& options) const;
  static void remember_presses(WebKitWebView* view, std::shared_ptr<Press> press);
  void connect_window_signals(GtkWindow* window, WebKitWebView* view, const std::string& label);

  App& app_;
  ShellOptions options_;
  GObjectPtr<GtkApplication> gtk_app_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<GMenuModel> menu_;
  GObjectPtr<WebKitWebView> early_view_;  // the main window's view until its window takes it
  WindowMaterials materials_;
  std::function<void()> setup_hook_;
  std::vector<ShellService> services_;
  std::map<std::string, Window> windows_;
  std::optional<int> exit_code_;
  bool restart_ = false;
  bool main_window_handed_to_driver_ = false;
  int automation_windows_ = 0;
};

}  // namespace lirn_lib::shell

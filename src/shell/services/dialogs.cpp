/*
 * Wraps GTK's file chooser and message dialogs so that each one answers through a single callback.
 * The connect helper puts a callable on the heap and ties its lifetime to the signal closure, so
 * each response handler owns its `done`. Each handler empties `done` with std::exchange before it
 * destroys the dialog, so any later response finds it empty and returns. message_box builds the
 * modal box that message and confirm share; they differ only in their buttons and in how they read
 * the response.
 */
#include "shell/services/dialogs.hpp"

#include <memory>
#include <utility>

#include "config/app_config.hpp"
#include "shell/gobject_ptr.hpp"

namespace lirn_lib::shell::dialogs {
namespace {

// Heap wrapper that lets a callable of any type travel through the gpointer user data of a GLib
// signal.
template <class F>
struct Boxed {
  F fn;
};

// Connects `fn` to `signal` of `instance`; the closure owns `fn` and frees it with the
// instance. `fn` receives the signal's arguments after the instance.
template <class Fn, class... Args>
void connect(gpointer instance, const char* signal, Fn fn) {
  using Box = Boxed<Fn>;
  // The destroy notify deletes the Box when GLib finalizes the closure, so the callable lives
  // exactly as long as the connection.
  g_signal_connect_data(
      instance, signal,
      G_CALLBACK(+[](gpointer self, Args... args, gpointer data) {
        // The trampoline's parameters must match the signal's C signature: instance, then Args,
        // then user data. With Args = int this fits "response" (dialog, response id, data).
        static_cast<Box*>(data)->fn(self, args...);
      }),
      new Box{std::move(fn)},
      [](gpointer data, GClosure*) { delete static_cast<Box*>(data); }, GConnectFlags{});
}

GtkMessageType message_type(Kind kind) {
  switch (kind) {
    case Kind::info: return GTK_MESSAGE_INFO;
    case Kind::warning: return GTK_MESSAGE_WARNING;
    case Kind::error: return GTK_MESSAGE_ERROR;
    case Kind::question: return GTK_MESSAGE_QUESTION;
  }
  // Reached only for a value outside the enum, such as an integer cast to Kind.
  return GTK_MESSAGE_INFO;
}

// The title, when given, is the box's heading and the text below it; without a title the
// text is the heading.
GtkWidget* message_box(GtkWindow* parent, Kind kind, GtkButtonsType buttons,
                       const std::string& title, const std::string& text) {
  const bool titled = !title.empty();
  // The "%s" format keeps percent signs in the title or text from being read as format directives.
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      message_type(kind), buttons, "%s", titled ? title.c_str() : text.c_str());
  if (titled) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog),
                       titled ? title.c_str() : std::string(lirn::config::kProductName).c_str());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  return dialog;
}

}  // namespace

void open(GtkWindow* parent, const OpenOptions& options,
          std::function<void(std::optional<std::vector<std::string>>)> done) {
  // An empty title picks one from the options, e.g. directory and multiple give "Choose Folders",
  // and neither gives "Choose a File".
  const std::string title =
      !options.title.empty() ? options.title
                             : (options.directory ? (options.multiple ? "Choose Folders" : "Choose a Folder")
                                                  : (options.multiple ? "Choose Files" : "Choose a File"));
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), parent,
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      "_Open", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), options.multiple);
  for (const auto& f : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      // An empty extension or "*" adds a pattern matching every file; anything else, e.g. "txt",
      // is added as a suffix filter.
      if (ext.empty() || ext == "*")
        gtk_file_filter_add_pattern(filter, "*");
      else
        gtk_file_filter_add_suffix(filter, ext.c_str());
    }
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);  // takes the reference
  }

  connect<std::function<void(gpointer, int)>, int>(
      chooser, "response", [done = std::move(done)](gpointer self, int response) mutable {
        // The std::exchange below leaves `done` empty, so a later response emission returns here.
        if (!done) return;  // answered already
        auto* native = static_cast<GtkFileChooserNative*>(self);
        std::optional<std::vector<std::string>> paths;
        if (response == GTK_RESPONSE_ACCEPT) {
          paths.emplace();
          auto files = GObjectPtr<GListModel>::adopt(
              gtk_file_chooser_get_files(GTK_FILE_CHOOSER(native)));
          const guint n = g_list_model_get_n_items(files.get());
          for (guint i = 0; i < n; ++i) {
            auto file = GObjectPtr<GFile>::adopt(
                static_cast<GFile*>(g_list_model_get_item(files.get(), i)));
            // g_file_get_path gives null for a file without a local path; such files are skipped.
            if (GFreePtr<char> path{g_file_get_path(file.get())}) paths->emplace_back(path.get());
          }
          // An accept that yields no local path at all is reported like a cancel, as nullopt.
          if (paths->empty()) paths.reset();
        }
        // The reference taken at creation, dropped once the dialog is gone.
        auto created = GObjectPtr<GtkFileChooserNative>::adopt(native);
        // `done` is emptied before it runs, so a response emitted while it runs sees it empty.
        std::exchange(done, nullptr)(std::move(paths));
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(native));
      });
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void message(GtkWindow* parent, Kind kind, const std::string& title, const std::string& text,
             std::function<void()> done) {
  GtkWidget* dialog = message_box(parent, kind, GTK_BUTTONS_OK, title, text);
  connect<std::function<void(gpointer, int)>, int>(
      dialog, "response", [done = std::move(done)](gpointer self, int) mutable {
        if (!done) return;
        std::exchange(done, nullptr)();
        gtk_window_destroy(GTK_WINDOW(self));
      });
  gtk_window_present(GTK_WINDOW(dialog));
}

void confirm(GtkWindow* parent, Kind kind, const std::string& title, const std::string& text,
             std::function<void(bool)> done) {
  GtkWidget* dialog = message_box(parent, kind, GTK_BUTTONS_YES_NO, title, text);
  connect<std::function<void(gpointer, int)>, int>(
      dialog, "response", [done = std::move(done)](gpointer self, int response) mutable {
        if (!done) return;
        // Only GTK_RESPONSE_YES counts as yes; No, Escape and closing the window send other ids
        // and answer false.
        std::exchange(done, nullptr)(response == GTK_RESPONSE_YES);
        gtk_window_destroy(GTK_WINDOW(self));
      });
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace lirn_lib::shell::dialogs

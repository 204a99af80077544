#pragma once
// GTK's own dialogs, modal to the calling window: the file chooser (through the desktop
// portal where GTK finds one), message boxes and yes/no questions. Main thread only; each
// answers once through `done`, also when the user closes the dialog.

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace lirn_lib::shell::dialogs {

struct Filter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" matches every file
};

struct OpenOptions {
  std::string title;
  bool directory = false;
  bool multiple = false;
  std::vector<Filter> filters;
};

enum class Kind { info, warning, error, question };

/// The chosen absolute paths, or nothing when the user cancelled.
void open(GtkWindow* parent, const OpenOptions& options,
          std::function<void(std::optional<std::vector<std::string>>)> done);

/// A message with an OK button.
void message(GtkWindow* parent, Kind kind, const std::string& title, const std::string& text,
             std::function<void()> done);

/// A Yes/No question: true for Yes; No, Escape and closing answer false.
void confirm(GtkWindow* parent, Kind kind, const std::string& title, const std::string& text,
             std::function<void(bool)> done);

}  // namespace lirn_lib::shell::dialogs

#pragma once
// The application menu: About, "Settings...", Hide and Quit. It drives the toolkit, so it
// lives with the shell, under the name the rest of the application knows it by.

#include <string_view>

#include "lib/app.hpp"

namespace lirn_lib::utils {

/// Puts the application submenu first in the shell's menu bar and wires its items. Without a
/// shell (tests) nothing is built.
void setup_application_menu(App& app);

/// What activating a menu item does beyond the standard items' own actions: "settings" opens
/// the Settings window or focuses it; any other id is ignored.
void handle_menu_event(App& app, std::string_view id);

}  // namespace lirn_lib::utils

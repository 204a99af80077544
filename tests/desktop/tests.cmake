# Dialogs, notifications, the keychain, the updater and the install rules, each against the
# real desktop piece: GTK's dialogs on an Xvfb display, a private session bus with a stand-in
# notification service or gnome-keyring, local HTTP servers and Debian's minisign.
add_executable(lirn_fake_notifications ${CMAKE_CURRENT_LIST_DIR}/../desktop_fakes/notification_server.cpp)
target_link_libraries(lirn_fake_notifications PRIVATE PkgConfig::GTK nlohmann_json::nlohmann_json)

lirn_test(lirn_desktop_tests DIRS desktop LIBS lirn_shell LABELS gui)
add_dependencies(lirn_desktop_tests lirn_fake_notifications lirn)
target_compile_definitions(lirn_desktop_tests PRIVATE
  LIRN_FAKE_NOTIFICATIONS="$<TARGET_FILE:lirn_fake_notifications>"
  LIRN_CMAKE_COMMAND="${CMAKE_COMMAND}")

# `cmake --install <build> [--prefix <dir>]`: the application tree in <prefix>/lib/lirn (the
# executable and its plugin sandbox beside its resources, replaced as a whole by the updater),
# a command in <prefix>/bin, a desktop entry named after the bundle identifier and the icons in
# the hicolor theme.

set(LIRN_BUNDLE_ID "dev.lirn.desktop")
set(LIRN_TREE_DIR "lib/lirn")

install(TARGETS lirn lirn-sandbox RUNTIME DESTINATION ${LIRN_TREE_DIR})
install(DIRECTORY ${CMAKE_BINARY_DIR}/src/resources/ DESTINATION ${LIRN_TREE_DIR}/resources
        USE_SOURCE_PERMISSIONS)
# Marks an installed tree: only such a tree is replaced by an update.
install(CODE [[
  file(WRITE "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/lirn/lirn.tree" "lirn application tree\n")
]])

foreach(icon 32x32:32x32.png 128x128:128x128.png 256x256:128x128@2x.png)
  string(REPLACE ":" ";" parts ${icon})
  list(GET parts 0 size)
  list(GET parts 1 file)
  install(FILES ${CMAKE_SOURCE_DIR}/config/icons/${file}
          DESTINATION share/icons/hicolor/${size}/apps RENAME ${LIRN_BUNDLE_ID}.png)
endforeach()

# The command and the desktop entry name the final prefix, known only at install time.
install(CODE "set(LIRN_BUNDLE_ID \"${LIRN_BUNDLE_ID}\")")
install(CODE [[
  set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  file(MAKE_DIRECTORY "${root}/bin")
  file(REMOVE "${root}/bin/lirn")
  file(CREATE_LINK "../lib/lirn/lirn" "${root}/bin/lirn" SYMBOLIC)
  message(STATUS "Installing: ${root}/bin/lirn -> ../lib/lirn/lirn")
  set(entry "${root}/share/applications/${LIRN_BUNDLE_ID}.desktop")
  file(WRITE "${entry}" "[Desktop Entry]
Type=Application
Name=lirn
Comment=A personal, searchable archive kept on your own machine
Exec=\"${CMAKE_INSTALL_PREFIX}/bin/lirn\"
Icon=${LIRN_BUNDLE_ID}
Terminal=false
Categories=Utility;
StartupWMClass=lirn
")
  message(STATUS "Installing: ${entry}")
  find_program(LIRN_ICON_CACHE gtk4-update-icon-cache gtk-update-icon-cache)
  if(LIRN_ICON_CACHE AND EXISTS "${root}/share/icons/hicolor/index.theme")
    execute_process(COMMAND ${LIRN_ICON_CACHE} -q -t -f "${root}/share/icons/hicolor")
  endif()
]])

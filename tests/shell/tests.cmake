# The GUI tests' drag source: a GTK program of its own (a .cc file, so the suite's glob of
# *.cpp leaves it out).
add_executable(lirn_test_drag_source ${CMAKE_CURRENT_LIST_DIR}/drag_source.cc)
target_link_libraries(lirn_test_drag_source PRIVATE PkgConfig::GTK)
if(TARGET lirn_shell_tests)
  add_dependencies(lirn_shell_tests lirn_test_drag_source)
  # The real-application suites start the built executable, or a copy installed with cmake.
  add_dependencies(lirn_shell_tests lirn)
  target_compile_definitions(lirn_shell_tests PRIVATE
    LIRN_TEST_DRAG_SOURCE="$<TARGET_FILE:lirn_test_drag_source>"
    LIRN_CMAKE_COMMAND="${CMAKE_COMMAND}")
  # Each real-application suite starts the application from an empty data directory.
  set_tests_properties(lirn_shell_tests PROPERTIES TIMEOUT 2400)
endif()

# The GUI tests' drag source: a GTK program of its own (a .cc file, so the suite's glob of
# *.cpp leaves it out).
add_executable(lirn_test_drag_source ${CMAKE_CURRENT_LIST_DIR}/drag_source.cc)
target_link_libraries(lirn_test_drag_source PRIVATE PkgConfig::GTK)
if(TARGET lirn_shell_tests)
  add_dependencies(lirn_shell_tests lirn_test_drag_source)
  target_compile_definitions(lirn_shell_tests PRIVATE
    LIRN_TEST_DRAG_SOURCE="$<TARGET_FILE:lirn_test_drag_source>")
endif()

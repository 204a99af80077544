# The target program of the process tests.
add_executable(lirn_test_child ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
if(TARGET lirn_unit_tests)
  add_dependencies(lirn_unit_tests lirn_test_child)
  target_compile_definitions(lirn_unit_tests PRIVATE
    LIRN_TEST_CHILD="$<TARGET_FILE:lirn_test_child>")
endif()

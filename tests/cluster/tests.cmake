# A throwaway cluster with the application's schema, for test suites outside C++ (the gateway's
# conformance tests spawn it).
add_executable(lirn_test_cluster ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(lirn_test_cluster PRIVATE lirn_test_support)

# The gateway: its unit tests link the gateway library; the conformance suite drives the
# built executable with the real client library from Node against PostgreSQL 17.
if(TARGET lirn_unit_tests)
  target_link_libraries(lirn_unit_tests PRIVATE lirn_gateway_core)
endif()

find_program(LIRN_NODE node)
if(LIRN_NODE AND TARGET lirn_gateway)
  file(GLOB LIRN_GATEWAY_SUITE CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/suite/*.test.mjs)
  add_test(NAME gateway_conformance
    COMMAND ${LIRN_NODE} --test --test-concurrency=1 ${LIRN_GATEWAY_SUITE}
    WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(gateway_conformance PROPERTIES
    TIMEOUT 600
    LABELS "db"
    ENVIRONMENT "LIRN_GATEWAY_BIN=$<TARGET_FILE:lirn_gateway>;LIRN_TEST_CLUSTER=${CMAKE_BINARY_DIR}/tests/lirn_test_cluster;LIRN_POSTGRES_BIN=${CMAKE_BINARY_DIR}/services/postgres-17/17/bin")
endif()

# The database tests also run the gateway in their own process, against a cluster they restart.
if(TARGET lirn_db_tests)
  target_link_libraries(lirn_db_tests PRIVATE lirn_gateway_core)
endif()

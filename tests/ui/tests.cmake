# The front end's Vitest suites: logic and components under jsdom, and the model
# configuration's save and the pages that write the settings row (every *.gateway.test.* file)
# against the real gateway and PostgreSQL 17.
find_program(LIRN_NPX npx)
if(LIRN_NPX)
  set(LIRN_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
  add_test(NAME ui_vitest
    COMMAND ${LIRN_NPX} --no-install vitest run --reporter=dot
    WORKING_DIRECTORY ${LIRN_UI_DIR})
  set_tests_properties(ui_vitest PROPERTIES TIMEOUT 600)

  add_test(NAME ui_gateway_vitest
    COMMAND ${LIRN_NPX} --no-install vitest run --reporter=dot --no-file-parallelism .gateway.test.
    WORKING_DIRECTORY ${LIRN_UI_DIR})
  set_tests_properties(ui_gateway_vitest PROPERTIES
    TIMEOUT 600
    LABELS "db"
    ENVIRONMENT "LIRN_GATEWAY_BIN=$<TARGET_FILE:lirn_gateway>;LIRN_TEST_CLUSTER=${CMAKE_BINARY_DIR}/tests/lirn_test_cluster;LIRN_POSTGRES_BIN=${CMAKE_BINARY_DIR}/services/postgres-17/17/bin")
endif()

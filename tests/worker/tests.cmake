# The queue worker under the Deno the application ships (services/deno), run from the built
# resource directory against a throwaway PostgreSQL 17 cluster with the application's schema.
# Deno's test runner reads the *_test.ts files of this folder; the worker's own pg (beside it in
# node_modules) is loaded as CommonJS, hence --unstable-detect-cjs.
add_test(NAME lirn_worker_tests
  COMMAND ${CMAKE_BINARY_DIR}/services/deno test --no-config --no-lock --no-check
    --unstable-detect-cjs --allow-all ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(lirn_worker_tests PROPERTIES
  LABELS db
  TIMEOUT 600
  REQUIRED_FILES "${CMAKE_BINARY_DIR}/services/deno;${CMAKE_BINARY_DIR}/src/resources/scripts/queue-worker.ts;${CMAKE_BINARY_DIR}/tests/lirn_test_cluster"
  ENVIRONMENT "LIRN_DENO=${CMAKE_BINARY_DIR}/services/deno;LIRN_WORKER_SCRIPTS=${CMAKE_BINARY_DIR}/src/resources/scripts;LIRN_TEST_CLUSTER=${CMAKE_BINARY_DIR}/tests/lirn_test_cluster;NO_COLOR=1")

# The service mirror: the three service archives under the download paths the application
# fetches them from, and their SHA256SUMS, from which the configuration takes the expected
# digests. The application's default endpoints point here (no internet on these machines).

set(LIRN_MIRROR ${LIRN_SERVICE_MIRROR_DIR})
set(LIRN_MIRROR_POSTGRES ${LIRN_MIRROR}/releases/download/v0.1.0/postgres-17.zip)
set(LIRN_MIRROR_GATEWAY ${LIRN_MIRROR}/PostgREST/postgrest/releases/download/v13.0.2/${LIRN_GATEWAY_ARCHIVE_NAME})
set(LIRN_MIRROR_DENO ${LIRN_MIRROR}/denoland/deno/releases/download/v2.3.5/${LIRN_DENO_ARCHIVE_NAME})
set(LIRN_MIRROR_SUMS ${LIRN_MIRROR}/SHA256SUMS)

add_custom_command(
  OUTPUT ${LIRN_MIRROR_SUMS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${LIRN_MIRROR}/releases/download/v0.1.0
          ${LIRN_MIRROR}/PostgREST/postgrest/releases/download/v13.0.2
          ${LIRN_MIRROR}/denoland/deno/releases/download/v2.3.5
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/mirror/postgres-17.zip ${LIRN_MIRROR_POSTGRES}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/mirror/deno.zip ${LIRN_MIRROR_DENO}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/mirror/${LIRN_GATEWAY_ARCHIVE_NAME} ${LIRN_MIRROR_GATEWAY}
  COMMAND sh -c "cd '${LIRN_MIRROR}' && sha256sum releases/download/v0.1.0/postgres-17.zip PostgREST/postgrest/releases/download/v13.0.2/${LIRN_GATEWAY_ARCHIVE_NAME} denoland/deno/releases/download/v2.3.5/${LIRN_DENO_ARCHIVE_NAME} > SHA256SUMS.tmp && mv SHA256SUMS.tmp SHA256SUMS"
  DEPENDS lirn_postgres_bundle lirn_deno lirn_gateway_archive
    ${CMAKE_BINARY_DIR}/mirror/postgres-17.zip ${CMAKE_BINARY_DIR}/mirror/deno.zip
    ${CMAKE_BINARY_DIR}/mirror/${LIRN_GATEWAY_ARCHIVE_NAME}
  COMMENT "Assembling the service mirror"
  VERBATIM)
add_custom_target(lirn_service_mirror ALL DEPENDS ${LIRN_MIRROR_SUMS})
add_dependencies(lirn_service_digests lirn_service_mirror)

# Writes the service archives' expected digests into a header, from the SHA256SUMS file that
# assembling the service mirror leaves (sha256sum format). Without that file the digests are
# empty, which no archive matches. Rewrites the header only when its text changes.
#   cmake -DSUMS=<file> -DOUT=<header> -DPOSTGRES=<name> -DGATEWAY=<name> -DDENO=<name> -P ...
set(POSTGRES_SHA256 "")
set(GATEWAY_SHA256 "")
set(DENO_SHA256 "")
if(EXISTS "${SUMS}")
  file(STRINGS "${SUMS}" lines)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([0-9a-fA-F]+)[ \t]+\\*?(.+)$")
      string(TOLOWER "${CMAKE_MATCH_1}" digest)
      get_filename_component(name "${CMAKE_MATCH_2}" NAME)
      string(LENGTH "${digest}" len)
      if(NOT len EQUAL 64)
        continue()
      endif()
      if(name STREQUAL POSTGRES)
        set(POSTGRES_SHA256 "${digest}")
      elseif(name STREQUAL GATEWAY)
        set(GATEWAY_SHA256 "${digest}")
      elseif(name STREQUAL DENO)
        set(DENO_SHA256 "${digest}")
      endif()
    endif()
  endforeach()
endif()
set(text "// Generated from the service mirror's SHA256SUMS; do not edit.
#pragma once
#include <string_view>
namespace lirn::config::detail {
inline constexpr std::string_view kPostgresArchiveName = \"${POSTGRES}\";
inline constexpr std::string_view kPostgresArchiveSha256 = \"${POSTGRES_SHA256}\";
inline constexpr std::string_view kGatewayArchiveName = \"${GATEWAY}\";
inline constexpr std::string_view kGatewayArchiveSha256 = \"${GATEWAY_SHA256}\";
inline constexpr std::string_view kDenoArchiveName = \"${DENO}\";
inline constexpr std::string_view kDenoArchiveSha256 = \"${DENO_SHA256}\";
}  // namespace lirn::config::detail
")
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()

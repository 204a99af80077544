# Precompiled headers: the library headers that most objects of the application library and the
# tests include, parsed once per target instead of once per object. Only headers outside the tree,
# so editing our own headers rebuilds no more than before. The small libraries (platform, gateway,
# config) have few objects that use these and load a precompiled header slower than they parse
# what they include.
option(LIRN_PCH "Precompile the common library headers" ON)

set(LIRN_PCH_COMMON
  <algorithm> <chrono> <filesystem> <functional> <map> <memory> <optional> <sstream> <string>
  <string_view> <unordered_map> <variant> <vector>
  <fmt/format.h> <nlohmann/json.hpp>
  <boost/asio/as_tuple.hpp> <boost/asio/co_spawn.hpp> <boost/asio/io_context.hpp>
  <boost/asio/post.hpp> <boost/asio/steady_timer.hpp> <boost/asio/this_coro.hpp>
  <boost/asio/thread_pool.hpp> <boost/asio/use_awaitable.hpp> <boost/asio/use_future.hpp>)

# lirn_precompile(<target> [HEADERS <extra headers>...]): the target's own precompiled header.
# lirn_precompile(<target> FROM <other>): reuse <other>'s, for targets with the same flags.
function(lirn_precompile target)
  cmake_parse_arguments(P "" "FROM" "HEADERS" ${ARGN})
  if(NOT LIRN_PCH)
    return()
  endif()
  if(P_FROM)
    target_precompile_headers(${target} REUSE_FROM ${P_FROM})
  else()
    target_precompile_headers(${target} PRIVATE ${LIRN_PCH_COMMON} ${P_HEADERS})
  endif()
endfunction()

# ccache takes objects built with a precompiled header only with this sloppiness.
if(LIRN_PCH AND CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_SLOPPINESS=pch_defines,time_macros
    ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()

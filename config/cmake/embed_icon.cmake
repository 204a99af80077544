# Turns the raw 32x32 RGBA window icon into a C++ source.
#   cmake -DIN=<icon.rgba> -DOUT=<source.cpp> -P embed_icon.cmake
file(SIZE "${IN}" size)
if(NOT size EQUAL 4096)
  message(FATAL_ERROR "${IN} has ${size} bytes; a 32x32 RGBA icon has 4096")
endif()
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUT}" "// Generated from ${IN}; do not edit.
#include \"config/window_icon.hpp\"

namespace lirn::config {
namespace {
constexpr std::uint8_t kIcon[4096] = {
    ${bytes}
};
}  // namespace

WindowIcon default_window_icon() noexcept { return {32, 32, kIcon}; }

}  // namespace lirn::config
")

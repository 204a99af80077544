#pragma once
// The default icon of every window, compiled in from icons/32x32.rgba.

#include <cstdint>
#include <span>

namespace lirn::config {

struct WindowIcon {
  int width;
  int height;
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
};

WindowIcon default_window_icon() noexcept;

}  // namespace lirn::config

#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace lirn::platform {

class Uuid {
 public:
  Uuid() = default;  // the nil UUID
  explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  /// A random version-4 UUID from the system's CSPRNG.
  static Uuid v4();
  /// Hyphenated (8-4-4-4-12), simple (32 digits), braced or "urn:uuid:" forms, any case.
  static Result<Uuid> parse(std::string_view text);

  /// Lowercase hyphenated form.
  std::string str() const;
  const std::array<std::uint8_t, 16>& bytes() const noexcept { return bytes_; }
  bool is_nil() const noexcept;

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace lirn::platform

/*
 * Makes random version-4 UUIDs from getrandom, parses the accepted text forms into 16 bytes, and
 * writes bytes back as text. A Uuid holds only its byte array. parse takes any letter case and
 * strips a prefix or braces first. str always writes the lowercase 36-character hyphenated form,
 * so parsing its output gives back equal bytes.
 */
#include "platform/uuid.hpp"

#include <sys/random.h>

#include <cerrno>

namespace lirn::platform {
namespace {

// Returns the value of one hex digit in either case, or -1, which parse checks for each character
// of a pair.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The message quotes the whole input as given, prefix and braces included.
Error invalid(std::string_view text, std::string_view why) {
  return errorf("invalid UUID `{}`: {}", text, why);
}

}  // namespace

Uuid Uuid::v4() {
  std::array<std::uint8_t, 16> b{};
  std::size_t got = 0;
  // getrandom may fill fewer bytes than asked, so this loops until all 16 are filled; an
  // interrupted call is retried.
  while (got < b.size()) {
    ssize_t n = ::getrandom(b.data() + got, b.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) std::abort();  // no entropy source: nothing safe to fall back to
    got += static_cast<std::size_t>(n);
  }
  // Sets the version nibble to 4 and the top bits of byte 8 to binary 10: for example, byte 6 of
  // 0xA7 becomes 0x47 and byte 8 of 0xFF becomes 0xBF.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return Uuid(b);
}

Result<Uuid> Uuid::parse(std::string_view text) {
  std::string_view s = text;
  // The prefix must be all lowercase or all uppercase; mixed case is left in place and then fails
  // the length check.
  if (s.size() >= 9 && (s.substr(0, 9) == "urn:uuid:" || s.substr(0, 9) == "URN:UUID:")) s.remove_prefix(9);
  // Braces are stripped only around 36 characters, so a braced 32-digit form is rejected.
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  std::string digits;
  if (s.size() == 36) {
    for (std::size_t i = 0; i < 36; ++i) {
      // Indexes 8, 13, 18 and 23 separate the 8-4-4-4-12 groups, and the message counts from 1, so
      // a missing first hyphen is reported at position 9.
      bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
      if (hyphen_place) {
        if (s[i] != '-') return invalid(text, "expected a hyphen at position " + std::to_string(i + 1));
      } else {
        digits.push_back(s[i]);
      }
    }
  } else if (s.size() == 32) {
    digits = s;
  } else {
    return invalid(text, "expected 32 hexadecimal digits, with or without hyphens");
  }
  std::array<std::uint8_t, 16> b{};
  // Both branches leave exactly 32 characters, taken in pairs with the high nibble first: "4f"
  // gives 4*16+15 = 79.
  for (std::size_t i = 0; i < 16; ++i) {
    int hi = hex_value(digits[2 * i]), lo = hex_value(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return invalid(text, "found a character that is not a hexadecimal digit");
    b[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return Uuid(b);
}

std::string Uuid::str() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // A hyphen before bytes 4, 6, 8 and 10 rebuilds the 8-4-4-4-12 grouping.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes_[i] >> 4]);
    out.push_back(kHex[bytes_[i] & 0x0F]);
  }
  return out;
}

bool Uuid::is_nil() const noexcept {
  for (auto v : bytes_)
    if (v) return false;
  return true;
}

}  // namespace lirn::platform

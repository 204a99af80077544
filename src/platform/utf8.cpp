#include "platform/utf8.hpp"

#include <locale.h>
#include <wctype.h>

#include <cctype>
#include <cstdint>

namespace lirn::platform {
namespace {

// Length of the valid sequence at s[i], or 0.
std::size_t valid_at(std::string_view s, std::size_t i) noexcept {
  auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t c = b(i);
  if (c < 0x80) return 1;
  std::size_t n;
  std::uint32_t cp;
  if ((c & 0xE0) == 0xC0) n = 2, cp = c & 0x1F;
  else if ((c & 0xF0) == 0xE0) n = 3, cp = c & 0x0F;
  else if ((c & 0xF8) == 0xF0) n = 4, cp = c & 0x07;
  else return 0;
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) ||
      cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

// Bytes at s[i] that one U+FFFD stands for, where no valid sequence starts there: the longest
// prefix of a sequence that could still have been valid, or the one byte. A truncated
// character is then one replacement, not one per byte.
std::size_t ill_formed_at(std::string_view s, std::size_t i) noexcept {
  auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t c = b(i);
  std::size_t n = 4;
  std::uint8_t lo = 0x80, hi = 0xBF;  // the range of the next byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;  // shorter forms are overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c == 0xF0) {
    lo = 0x90;
  } else if (c == 0xF4) {
    hi = 0x8F;  // past U+10FFFF
  } else if (c < 0xF1 || c > 0xF3) {
    return 1;
  }
  std::size_t k = 1;
  for (; k < n && i + k < s.size() && b(i + k) >= lo && b(i + k) <= hi; ++k) lo = 0x80, hi = 0xBF;
  return k;
}

// A UTF-8 character-type locale of its own, so lower-casing needs no global locale.
locale_t unicode_ctype() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

bool is_valid_utf8(std::string_view s) noexcept {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = valid_at(s, i);
    if (!n) return false;
    i += n;
  }
  return true;
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = valid_at(s, i);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += ill_formed_at(s, i);
    }
  }
  return out;
}

std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = valid_at(s, i);
    if (!n) {
      out.push_back(0xFFFD);
      i += ill_formed_at(s, i);
      continue;
    }
    auto c = static_cast<unsigned char>(s[i]);
    char32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

void append_utf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string to_lower_unicode(std::string_view text) {
  std::u32string cps = decode_utf8(text);
  locale_t loc = unicode_ctype();
  auto cased = [&](char32_t c) {
    return loc ? iswalpha_l(static_cast<wint_t>(c), loc) != 0
               : (c < 0x80 && std::isalpha(static_cast<int>(c)));
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < cps.size(); ++i) {
    char32_t c = cps[i];
    if (c == 0x130) {  // capital I with dot above keeps its dot
      out.append("i\xCC\x87");
      continue;
    }
    if (c == 0x3A3) {  // capital sigma ends a word as final sigma
      bool after_letter = i > 0 && cased(cps[i - 1]);
      bool before_letter = i + 1 < cps.size() && cased(cps[i + 1]);
      append_utf8(after_letter && !before_letter ? 0x3C2 : 0x3C3, out);
      continue;
    }
    char32_t lower = c;
    if (loc)
      lower = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
    else if (c >= 'A' && c <= 'Z')
      lower = c + 32;
    append_utf8(lower, out);
  }
  return out;
}

std::size_t white_space_at(std::string_view s, std::size_t i) noexcept {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && i + 1 < s.size() && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) return 2;
  if (i + 2 >= s.size()) return 0;
  unsigned char c1 = b(i + 1), c2 = b(i + 2);
  if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;  // U+1680
  if (c == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF))
    return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
  if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
  return 0;
}

std::string_view trim_white_space(std::string_view s) noexcept {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t ws = white_space_at(s, begin);
    if (!ws) break;
    begin += ws;
  }
  // Scanning forward keeps multi-byte characters whole; `end` follows the last other one.
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size();) {
    if (std::size_t ws = white_space_at(s, i)) {
      i += ws;
      continue;
    }
    std::size_t n = valid_at(s, i);
    i += n ? n : 1;
    end = i;
  }
  return s.substr(begin, end - begin);
}

}  // namespace lirn::platform

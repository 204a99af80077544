/*
 * Byte-level scanning for the text reader. A TextLexer walks the text s_ with the cursor i_ and
 * reads the rest of a literal word, a number or a string body, checking escapes and UTF-8 as it
 * goes. Each method returns an empty Fail on success and an error on failure, leaving the cursor
 * where scanning stopped. at_index turns a byte index into the line and column that end an error.
 */
#include "platform/json_record/text_lexer.hpp"

#include <cmath>
#include <cstdlib>

namespace lirn::platform::json_record::detail {

Failure TextLexer::at_index(std::string message, std::size_t index) const {
  // Searching from index - 1 skips the byte at index itself; the guard for index 0 avoids wrapping
  // below zero.
  std::size_t start = s_.rfind('\n', index == 0 ? std::string_view::npos : index - 1);
  start = (index == 0 || start == std::string_view::npos) ? 0 : start + 1;
  std::size_t line = 1;
  for (std::size_t k = 0; k < start; ++k)
    if (s_[k] == '\n') ++line;
  return Failure{std::move(message), true, line, index - start};
}

// Compares the next bytes one by one against rest; running out is reported as EOF rather than as a
// mismatch.
Fail TextLexer::ident(std::string_view rest) {
  for (char want : rest) {
    int c = next();
    if (c < 0) return error("EOF while parsing a value");
    if (c != static_cast<unsigned char>(want)) return error("expected ident");
  }
  return std::nullopt;
}

Fail TextLexer::number(Number& n) {
  // The token's start is kept so its exact text can go to strtod.
  const std::size_t start = i_;
  bool negative = false;
  if (peek() == '-') {
    negative = true;
    eat();
  }
  int c = next();
  if (c < 0) return error("EOF while parsing a value");
  bool is_float = false;
  bool overflow = false;
  std::uint64_t sig = 0;
  if (c == '0') {
    int d = peek_or_null();
    // A zero followed by another digit, as in "01", is rejected.
    if (d >= '0' && d <= '9') return peek_error("invalid number");
  } else if (c >= '1' && c <= '9') {
    sig = static_cast<std::uint64_t>(c - '0');
    for (int d = peek_or_null(); d >= '0' && d <= '9'; d = peek_or_null()) {
      auto digit = static_cast<std::uint64_t>(d - '0');
      // Past UINT64_MAX the digits are still consumed, but the number is read as a double, e.g.
      // 18446744073709551616.
      if (sig > (UINT64_MAX - digit) / 10) overflow = true;
      if (!overflow) sig = sig * 10 + digit;
      eat();
    }
  } else {
    return error("invalid number");
  }
  if (peek_or_null() == '.') {
    is_float = true;
    eat();
    bool digit = false;
    for (int d = peek_or_null(); d >= '0' && d <= '9'; d = peek_or_null()) {
      eat();
      digit = true;
    }
    // A point with no digit after it is an EOF error at the end of the text and an invalid number
    // anywhere else.
    if (!digit) return peek() < 0 ? peek_error("EOF while parsing a value") : peek_error("invalid number");
  }
  if (peek_or_null() == 'e' || peek_or_null() == 'E') {
    is_float = true;
    eat();
    if (peek_or_null() == '+' || peek_or_null() == '-') eat();
    int d = next();
    if (d < 0) return error("EOF while parsing a value");
    if (d < '0' || d > '9') return error("invalid number");
    while (peek_or_null() >= '0' && peek_or_null() <= '9') eat();
  }
  if (!is_float && !overflow) {
    if (!negative) {
      n.kind = NumberKind::unsigned_int;
      n.u = sig;
      return std::nullopt;
    }
    // A negative magnitude may reach 2^63, one beyond INT64_MAX.
    if (sig != 0 && sig <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
      n.kind = NumberKind::signed_int;
      // 2^63 maps straight to INT64_MIN, because negating it as an int64 would overflow.
      n.i = sig == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<std::int64_t>(sig);
      return std::nullopt;
    }
    // -0 and integers below the signed range read as doubles.
  }
  std::string digits(s_.substr(start, i_ - start));
  char* end = nullptr;
  double v = std::strtod(digits.c_str(), &end);
  // A value too large for a double, such as 1e400, fails, while one too small to represent becomes
  // zero and is accepted.
  if (std::isinf(v)) return error("number out of range");
  n.kind = NumberKind::floating;
  n.f = v;
  return std::nullopt;
}

Fail TextLexer::string_body(std::string& out) {
  for (;;) {
    if (i_ >= s_.size()) return error("EOF while parsing a string");
    auto c = static_cast<unsigned char>(s_[i_]);
    if (c == '"') {
      eat();
      return std::nullopt;
    }
    if (c == '\\') {
      eat();
      if (auto f = escape(out)) return f;
      continue;
    }
    // Raw control bytes must be escaped inside a string.
    if (c < 0x20) {
      eat();
      return error("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      eat();
      continue;
    }
    // Bytes from 0x80 upward must form one complete, valid UTF-8 sequence, which is copied
    // unchanged.
    std::size_t len = utf8_length(i_);
    if (len == 0) {
      eat();
      return error("invalid unicode code point");
    }
    out.append(s_.substr(i_, len));
    i_ += len;
  }
}

std::size_t TextLexer::utf8_length(std::size_t at) const {
  auto b = [&](std::size_t k) -> int {
    // Past the end this gives -1, so a sequence cut short by the end fails the range checks.
    return at + k < s_.size() ? static_cast<unsigned char>(s_[at + k]) : -1;
  };
  int c0 = b(0);
  auto cont = [&](std::size_t k, int lo = 0x80, int hi = 0xBF) {
    int c = b(k);
    return c >= lo && c <= hi;
  };
  // The lead bytes C0 and C1, and the second-byte bounds for E0 and F0, reject overlong forms; ED
  // excludes the surrogates, and F4 with F5 and above keeps code points within 0x10FFFF.
  if (c0 >= 0xC2 && c0 <= 0xDF) return cont(1) ? 2 : 0;
  if (c0 == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if (c0 == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c0 >= 0xE1 && c0 <= 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c0 == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c0 >= 0xF1 && c0 <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c0 == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

Fail TextLexer::escape(std::string& out) {
  int c = next();
  switch (c) {
    case -1: return error("EOF while parsing a string");
    case '"': out += '"'; return std::nullopt;
    case '\\': out += '\\'; return std::nullopt;
    case '/': out += '/'; return std::nullopt;
    case 'b': out += '\b'; return std::nullopt;
    case 'f': out += '\f'; return std::nullopt;
    case 'n': out += '\n'; return std::nullopt;
    case 'r': out += '\r'; return std::nullopt;
    case 't': out += '\t'; return std::nullopt;
    case 'u': break;
    default: return error("invalid escape");
  }
  std::uint32_t cp = 0;
  if (auto f = hex4(cp)) return f;
  // A low surrogate that does not follow a high one is rejected.
  if (cp >= 0xDC00 && cp <= 0xDFFF) return error("lone leading surrogate in hex escape");
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (peek() < 0) return error("EOF while parsing a string");
    if (next() != '\\') return error("unexpected end of hex escape");
    if (peek() < 0) return error("EOF while parsing a string");
    if (next() != 'u') return error("unexpected end of hex escape");
    std::uint32_t low = 0;
    if (auto f = hex4(low)) return f;
    if (low < 0xDC00 || low > 0xDFFF) return error("lone leading surrogate in hex escape");
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  append_utf8(out, cp);
  return std::nullopt;
}

Fail TextLexer::hex4(std::uint32_t& cp) {
  // With fewer than four bytes left, the cursor moves to the end so that the error is reported
  // there.
  if (s_.size() - i_ < 4) {
    i_ = s_.size();
    return error("EOF while parsing a string");
  }
  for (int k = 0; k < 4; ++k) {
    int c = next();
    int v = c >= '0' && c <= '9' ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (v < 0) return error("invalid escape");
    // Digits accumulate into cp, so the caller must pass it in at zero.
    cp = cp * 16 + static_cast<std::uint32_t>(v);
  }
  return std::nullopt;
}

void TextLexer::append_utf8(std::string& out, std::uint32_t cp) {
  // cp comes from escape, so it is at most 0x10FFFF and fits in the four-byte form, e.g. 0xE9
  // becomes C3 A9.
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace lirn::platform::json_record::detail
